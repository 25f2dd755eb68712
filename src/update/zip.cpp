// Unpacking the update package with libzip. The package comes from the network, so every
// entry's name is cleaned and must stay inside the destination.
#include "update/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "platform/paths.h"

namespace zelk {

namespace {

constexpr std::string_view kOutside = "в архиве путь вне папки";

constexpr uint8_t kOpsysDos = 0, kOpsysUnix = 3, kOpsysNtfs = 10, kOpsysVfat = 14, kOpsysOsx = 19;

struct EntryMode {
  bool dir = false;
  bool link = false;  // a symbolic link: the entry's content is its target
  unsigned perm = 0;  // permission bits only: never set-id or sticky bits from the network
};

// The longest link target taken from a package.
constexpr size_t kMaxLinkText = 4096;

// The entry's kind and permission bits as the creating system recorded them.
EntryMode entryMode(zip_t* za, zip_uint64_t i, std::string_view name) {
  EntryMode m;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) == 0) {
    if (opsys == kOpsysUnix || opsys == kOpsysOsx) {
      unsigned mode = attr >> 16;
      m.dir = S_ISDIR(mode);
      m.link = S_ISLNK(mode);
      m.perm = mode & 0777;
    } else if (opsys == kOpsysDos || opsys == kOpsysNtfs || opsys == kOpsysVfat) {
      if (attr & 0x10) {
        m.dir = true;
        m.perm = 0777;
      } else {
        m.perm = (attr & 0x01) ? 0444 : 0666;
      }
    }
  }
  if (!name.empty() && name.back() == '/') {
    m.dir = true;
    m.link = false;
  }
  return m;
}

std::string zipErrorText(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Feeds the entry's contents to `sink` piece by piece.
Result<void> readEntry(zip_t* za, zip_uint64_t i, const std::string& name,
                       const std::function<Result<void>(std::string_view)>& sink) {
  std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, i, 0));
  if (!zf) return Fail("zip: " + name + ": " + zip_strerror(za));
  std::string buf(256 * 1024, '\0');
  for (;;) {
    zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
    if (n < 0) return Fail("zip: " + name + ": " + zip_file_strerror(zf.get()));
    if (n == 0) return {};
    if (auto r = sink(std::string_view(buf.data(), static_cast<size_t>(n))); !r) return r;
  }
}

Result<void> writeEntry(zip_t* za, zip_uint64_t i, const std::string& target, unsigned perm,
                        const std::string& name) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm ? perm : 0644);
  if (fd < 0) return Fail(SysError("open", target, errno));
  auto r =
      readEntry(za, i, name, [&](std::string_view piece) { return writeAll(fd, piece, target); });
  if (::close(fd) != 0 && r) return Fail(SysError("close", target, errno));
  return r;
}

// Creates `path` and its missing parents below `root` (0755), never through a link: a link
// on the way would lead anywhere, so it refuses the package.
Result<void> makeFolders(const std::string& root, const std::string& path) {
  if (auto r = mkdirAll(root, 0755); !r) return r;
  for (size_t at = root.size() + 1; at <= path.size(); at++) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string dir = path.substr(0, at);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
      if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return Fail(SysError("mkdir", dir, errno));
      }
      continue;
    }
    if (S_ISLNK(st.st_mode)) return Fail(std::string(kOutside));
    if (!S_ISDIR(st.st_mode)) return Fail(SysError("mkdir", dir, ENOTDIR));
  }
  return {};
}

// Whether a link at `path` (under `prefix`, the destination followed by "/") with target
// `text` keeps to the bundle holding it, the top-level folder of its path: the target is
// relative, ".." comes only at its start (so it climbs real folders, never out of another
// link), and the place it names lies within that folder. A link at the top level belongs
// to no bundle.
bool linkStaysInside(const std::string& prefix, const std::string& path, std::string_view text) {
  if (text.empty() || text[0] == '/' || text.find('\0') != std::string_view::npos) return false;
  bool descended = false;
  for (size_t at = 0; at <= text.size();) {
    size_t end = std::min(text.find('/', at), text.size());
    std::string_view part = text.substr(at, end - at);
    if (part == "..") {
      if (descended) return false;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    at = end + 1;
  }
  const size_t slash = path.find('/', prefix.size());
  if (slash == std::string::npos) return false;
  const std::string bundle = path.substr(0, slash);
  const std::string lands = cleanPath(dirName(path) + "/" + std::string(text));
  return lands == bundle || lands.starts_with(bundle + "/");
}

}  // namespace

Result<void> unzip(const std::string& archivePath, const std::string& destDir) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_open(archivePath.c_str(), ZIP_RDONLY, &code));
  if (!za) return Fail("zip: " + archivePath + ": " + zipErrorText(code));

  const std::string root = cleanPath(destDir);
  const std::string prefix = root == "/" ? "/" : root + "/";
  // Links wait until every folder and file is written, so no entry is written through one.
  struct Link {
    std::string path, text;
  };
  std::vector<Link> links;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t k = 0; k < count; k++) {
    auto i = static_cast<zip_uint64_t>(k);
    const char* raw = zip_get_name(za.get(), i, ZIP_FL_ENC_RAW);
    if (!raw) return Fail("zip: " + archivePath + ": " + zip_strerror(za.get()));
    std::string name = raw;
    // Joining first and cleaning after keeps a leading "/" inside destDir; what still
    // escapes ("../x", "a/../../x") or names destDir itself is refused.
    std::string target = cleanPath(destDir + "/" + name);
    if (target.size() <= prefix.size() || target.compare(0, prefix.size(), prefix) != 0) {
      return Fail(std::string(kOutside));
    }
    EntryMode m = entryMode(za.get(), i, name);
    if (m.dir) {
      if (auto r = makeFolders(root, target); !r) return r;
      continue;
    }
    if (m.link) {
      std::string text;
      auto r = readEntry(za.get(), i, name, [&](std::string_view piece) -> Result<void> {
        if (text.size() + piece.size() > kMaxLinkText) {
          return Fail(SysError("symlink", target, ENAMETOOLONG));
        }
        text.append(piece);
        return {};
      });
      if (!r) return r;
      if (!linkStaysInside(prefix, target, text)) return Fail(std::string(kOutside));
      links.push_back({std::move(target), std::move(text)});
      continue;
    }
    if (auto r = makeFolders(root, dirName(target)); !r) return r;
    if (auto r = writeEntry(za.get(), i, target, m.perm, name); !r) return r;
  }
  for (const Link& l : links) {
    if (auto r = makeFolders(root, dirName(l.path)); !r) return r;
    int rc;
    do {
      rc = ::symlink(l.text.c_str(), l.path.c_str());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Fail(SysError("symlink " + l.text, l.path, errno));
  }
  return {};
}

}  // namespace zelk
