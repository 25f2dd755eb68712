#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/scoped_fd.h"

namespace zelk {

// The result can always be opened as a folder: "a" gives ".", "/a" gives "/", "/a/b" gives "/a".
std::string dirName(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void> mkdirAll(const std::string& path, mode_t mode, std::vector<std::string>* made) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", path, ENOTDIR));
  }
  // Make the parent first, then this folder.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') i--;
  // For "/a/b/", i stops at 4 and j at 3, so the recursion gets "/a"; for "/a" or "a" j is at most
  // 1 and the recursion ends.
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') j--;
  if (j > 1) {
    if (auto r = mkdirAll(path.substr(0, j - 1), mode, made); !r) return r;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Another process may have created the folder since the stat above, which counts as success;
    // err was saved first because lstat can overwrite errno.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", path, err));
  }
  // Parents are recorded before children, without trailing slashes, so that dirName yields the
  // real parent.
  if (made) made->push_back(path.substr(0, i));
  return {};
}

Result<void> mkdirAllSynced(const std::string& path, mode_t mode) {
  std::vector<std::string> made;
  if (auto r = mkdirAll(path, mode, &made); !r) return r;
  for (const std::string& dir : made) {
    // A new folder's name is stored in its parent, so the parent is what needs syncing.
    if (auto r = syncDir(dirName(dir)); !r) return r;
  }
  return {};
}

namespace {

// The one flush: 0, or the errno of its failure.
int flush(int fd) {
#ifdef F_FULLFSYNC
  // Some file systems refuse it (a network share, say); fsync is the most they give.
  if (HANDLE_EINTR(::fcntl(fd, F_FULLFSYNC)) == 0) return 0;
#endif
  return HANDLE_EINTR(::fsync(fd)) == 0 ? 0 : errno;
}

}  // namespace

Result<void> syncFile(int fd, const std::string& path) {
  if (int err = flush(fd); err != 0) return Fail(SysError("sync", path, err));
  return {};
}

Result<void> syncDir(const std::string& dir) {
  ScopedFd fd(HANDLE_EINTR(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!fd.valid()) return Fail(SysError("open", dir, errno));
  // EINVAL: a file system that keeps folders in a way fsync does not reach.
  if (int err = flush(fd.get()); err != 0 && err != EINVAL) {
    return Fail(SysError("sync", dir, err));
  }
  return {};
}

Result<void> syncTree(const std::string& root) {
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) return Fail(SysError("lstat", root, errno));
  if (S_ISREG(st.st_mode)) {
    ScopedFd fd(HANDLE_EINTR(::open(root.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)));
    if (!fd.valid()) return Fail(SysError("open", root, errno));
    return syncFile(fd.get(), root);
  }
  if (!S_ISDIR(st.st_mode)) return {};
  auto names = sortedNames(root);
  if (!names) return Fail(names.error());
  for (const std::string& name : *names) {
    if (auto r = syncTree(root + "/" + name); !r) return r;
  }
  return syncDir(root);
}

Result<std::string> readFile(const std::string& path, int* err) {
  ScopedFd fd(HANDLE_EINTR(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
  if (!fd.valid()) {
    if (err) *err = errno;
    return Fail(SysError("open", path, errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = HANDLE_EINTR(::read(fd.get(), buf, sizeof buf));
    if (n < 0) {
      if (err) *err = errno;
      return Fail(SysError("read", path, errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

Result<std::vector<std::string>> sortedNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return Fail(SysError("open", dir, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno, cleared before each call,
  // tells them apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return Fail(SysError("readdirent", dir, err));
  std::sort(names.begin(), names.end());
  return names;
}

void removeAll(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = HANDLE_EINTR(::write(fd, data.data(), data.size()));
    if (n < 0) return Fail(SysError("write", path, errno));
    // write may accept only part: if it takes 4 of 10 bytes, the loop goes on with the other 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode) {
  ScopedFd fd(HANDLE_EINTR(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)));
  if (!fd.valid()) return Fail(SysError("open", path, errno));
  if (auto r = writeAll(fd.get(), data, path); !r) return r;
  if (int e = fd.Close(); e != 0) return Fail(SysError("close", path, e));
  return {};
}

Result<void> replaceFile(const std::string& path, const std::string& data, mode_t mode) {
  const std::string tmp = path + ".tmp";
  // Writers in other processes (a copy of the program starting beside it, say) take turns:
  // each holds a lock on the ".tmp" file from its truncation to its rename. One that opened
  // the file just before another's rename made it the real one opens the new ".tmp" instead.
  for (;;) {
    ScopedFd fd(HANDLE_EINTR(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode)));
    if (!fd.valid()) return Fail(SysError("open", tmp, errno));
    if (HANDLE_EINTR(::flock(fd.get(), LOCK_EX)) != 0) return Fail(SysError("lock", tmp, errno));
    struct stat held, named;
    if (::fstat(fd.get(), &held) != 0) return Fail(SysError("stat", tmp, errno));
    if (::stat(tmp.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
        held.st_dev != named.st_dev) {
      continue;
    }
    if (::ftruncate(fd.get(), 0) != 0) return Fail(SysError("truncate", tmp, errno));
    if (auto r = writeAll(fd.get(), data, tmp); !r) return r;
    // The content must be on disk before the rename makes it the file.
    if (auto r = syncFile(fd.get(), tmp); !r) return r;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      return Fail(SysError("rename " + tmp, path, errno));
    }
    if (int e = fd.Close(); e != 0) return Fail(SysError("close", path, e));
    // And the rename itself must survive a power loss.
    return syncDir(dirName(path));
  }
}

}  // namespace zelk
