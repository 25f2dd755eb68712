// The application bundle on disk: where the running and the installed copies are, copying a
// bundle tree, swapping it in by renames, and removing replaced bundles.
#include "update/update.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/files.h"
#include "platform/app_paths.h"
#include "platform/paths.h"

namespace zelk {

namespace {

// How many "old-<seconds>[-n].app" names one swap tries before it gives up.
constexpr int kMaxOldNames = 1000;

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

Error linkError(const char* op, const std::string& from, const std::string& to, int err) {
  return Error(std::string(op) + " " + from + " " + to + ": " + std::strerror(err));
}

// Copies `path` (whose file information is `st`) to `target`, then, for a folder, its
// entries in name order. The first error stops the walk.
Result<void> copyTree(const std::string& path, const struct stat& st, const std::string& target) {
  if (S_ISLNK(st.st_mode)) {
    std::string text(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n < 0) return Fail(SysError("readlink", path, errno));
    text.resize(static_cast<size_t>(n));
    int rc;
    do {
      rc = ::symlink(text.c_str(), target.c_str());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Fail(linkError("symlink", text, target, errno));
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return copyFile(path, target, st.st_mode & 0777);

  if (auto r = mkdirAll(target, 0755); !r) return r;
  auto names = sortedNames(path);
  if (!names) return Fail(names.error());
  for (const auto& name : *names) {
    std::string child = join(path, name);
    struct stat cst;
    if (::lstat(child.c_str(), &cst) != 0) return Fail(SysError("lstat", child, errno));
    if (auto r = copyTree(child, cst, join(target, name)); !r) return r;
  }
  return {};
}

}  // namespace

Result<void> copyFile(const std::string& src, const std::string& dst, unsigned perm) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(SysError("open", src, errno));
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return Fail(SysError("open", dst, e));
  }
  Result<void> copied;
  std::string buf(256 * 1024, '\0');
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copied = Fail(SysError("read", src, errno));
      break;
    }
    if (n == 0) break;
    copied = writeAll(out, std::string_view(buf.data(), static_cast<size_t>(n)), dst);
    if (!copied) break;
  }
  ::close(in);
  int rc = ::close(out);
  if (!copied) return copied;
  if (rc != 0) return Fail(SysError("close", dst, errno));
  return {};
}

Result<void> copyBundle(const std::string& src, const std::string& dst) {
  if (src.empty()) return Fail("программа запущена не из ZELK.app");
  if (auto r = mkdirAll(dirName(dst), 0755); !r) return r;
  const std::string incoming = dst + ".new";
  removeAll(incoming);
  struct stat st;
  Result<void> walked;
  if (::lstat(src.c_str(), &st) != 0) {
    walked = Fail(SysError("lstat", src, errno));
  } else {
    walked = copyTree(src, st, incoming);
  }
  // Every file on disk before a rename gives the tree the installed name.
  if (walked) walked = syncTree(incoming);
  if (!walked) {
    removeAll(incoming);
    return walked;
  }
  return swapBundle(incoming, dst);
}

Result<void> swapBundle(const std::string& src, const std::string& dst) {
  struct stat st;
  std::string old;  // where dst went; empty when there was none
  if (::lstat(dst.c_str(), &st) == 0) {
    const std::string dir = dataDir();
    if (auto r = mkdirAll(dir, 0700); !r) return r;
    // A free name: a second swap within the same second, or a bundle an earlier start has
    // not removed yet, holds the plain one. A rename onto an empty folder would replace it,
    // so taken names are skipped before trying.
    const std::string stem =
        dir + "/old-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    bool moved = false;
    int err = EEXIST;
    for (int n = 1; n <= kMaxOldNames && !moved; n++) {
      old = n == 1 ? stem + ".app" : stem + "-" + std::to_string(n) + ".app";
      if (::lstat(old.c_str(), &st) == 0) continue;
      moved = ::rename(dst.c_str(), old.c_str()) == 0;
      err = errno;
      if (!moved && err != EEXIST && err != ENOTEMPTY) break;
    }
    if (!moved) return Fail(linkError("rename", dst, old, err));
  }
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    const int err = errno;
    // The installed path is never left without a bundle: the old one goes back.
    if (!old.empty()) ::rename(old.c_str(), dst.c_str());
    return Fail(linkError("rename", src, dst, err));
  }
  // The swap is done, and answered so even when a folder cannot be flushed now: the system
  // then writes the new names out in its own time.
  (void)syncDir(dirName(dst));
  if (!old.empty()) (void)syncDir(dirName(old));
  return {};
}

void cleanupOld() {
  const std::string dir = dataDir();
  auto names = sortedNames(dir);
  if (!names) return;
  for (const auto& name : *names) {
    if (::fnmatch("old-*.app", name.c_str(), 0) == 0) removeAll(join(dir, name));
  }
}

void cleanupOldAfter(const ContextPtr& ctx, Duration delay) {
  if (ctx->Sleep(delay)) return;
  cleanupOld();
}

}  // namespace zelk
