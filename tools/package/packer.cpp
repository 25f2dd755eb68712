#include "packer.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <deque>
#include <memory>

#include "base/files.h"
#include "base/hex.h"
#include "net/sha256.h"
#include "platform/paths.h"
#include "update/setup.h"

namespace zelk {

namespace {

// 1 January 2000, 00:00, as MS-DOS writes a date and a time: no time zone to depend on.
constexpr zip_uint16_t kDosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

class Packer {
 public:
  explicit Packer(zip_t* za) : za_(za) {}

  // Adds `path` (whose file information is `st`) as `name`, then a folder's entries.
  Result<void> add(const std::string& path, const struct stat& st, const std::string& name) {
    const unsigned perm = st.st_mode & 0777;
    if (S_ISDIR(st.st_mode)) {
      zip_int64_t i = zip_dir_add(za_, name.c_str(), 0);
      if (auto r = stamp(i, name, S_IFDIR | perm); !r) return r;
      auto names = sortedNames(path);
      if (!names) return Fail(names.error());
      for (const auto& child : *names) {
        const std::string childPath = path + "/" + child;
        struct stat cst;
        if (::lstat(childPath.c_str(), &cst) != 0) {
          return Fail(SysError("lstat", childPath, errno));
        }
        if (auto r = add(childPath, cst, name + "/" + child); !r) return r;
      }
      return {};
    }
    if (S_ISLNK(st.st_mode)) {
      std::string text(PATH_MAX, '\0');
      ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
      if (n < 0) return Fail(SysError("readlink", path, errno));
      text.resize(static_cast<size_t>(n));
      // libzip reads the buffer when the archive is written: it lives as long as the packer.
      const std::string& kept = texts_.emplace_back(std::move(text));
      zip_source_t* src = zip_source_buffer(za_, kept.data(), kept.size(), 0);
      if (auto r = addFile(src, name, S_IFLNK | perm); !r) return r;
      return {};
    }
    if (!S_ISREG(st.st_mode)) return Fail(path + ": не файл, не папка и не ссылка");
    return addFile(zip_source_file(za_, path.c_str(), 0, -1), name, S_IFREG | perm);
  }

 private:
  Result<void> addFile(zip_source_t* src, const std::string& name, unsigned mode) {
    if (!src) return Fail(libzipError(name));
    zip_int64_t i = zip_file_add(za_, name.c_str(), src, 0);
    if (i < 0) {
      zip_source_free(src);
      return Fail(libzipError(name));
    }
    // A link's few bytes gain nothing from compression; stored, they read as they are.
    if (S_ISLNK(mode) &&
        zip_set_file_compression(za_, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0) != 0) {
      return Fail(libzipError(name));
    }
    return stamp(i, name, mode);
  }

  // The entry's Unix mode in the high half of its external attributes, and the fixed time.
  Result<void> stamp(zip_int64_t i, const std::string& name, unsigned mode) {
    if (i < 0) return Fail(libzipError(name));
    auto at = static_cast<zip_uint64_t>(i);
    if (zip_file_set_external_attributes(za_, at, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(mode) << 16) != 0 ||
        zip_file_set_dostime(za_, at, kDosTime, kDosDate, 0) != 0) {
      return Fail(libzipError(name));
    }
    return {};
  }

  Error libzipError(const std::string& name) const {
    return Error("zip: " + name + ": " + zip_strerror(za_));
  }

  zip_t* za_;
  std::deque<std::string> texts_;  // the links' texts, until the archive is written
};

}  // namespace

Result<void> PackBundle(const std::string& bundle, const std::string& zipPath) {
  const std::string root = cleanPath(bundle);
  struct stat st;
  if (::lstat(root.c_str(), &st) != 0) return Fail(SysError("lstat", root, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(SysError("zip", root, ENOTDIR));

  int code = 0;
  std::unique_ptr<zip_t, ZipDiscard> za(
      zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    Error err("zip: " + zipPath + ": " + zip_error_strerror(&e));
    zip_error_fini(&e);
    return Fail(std::move(err));
  }
  Packer packer(za.get());
  const std::string top = root.substr(root.find_last_of('/') + 1);
  if (auto r = packer.add(root, st, top); !r) return r;
  // zip_close writes the archive beside zipPath and renames it into place.
  if (zip_close(za.get()) != 0) return Fail("zip: " + zipPath + ": " + zip_strerror(za.get()));
  za.release();
  return {};
}

Result<Latest> MakePackage(const std::string& bundle, const std::string& zipPath) {
  Latest offer;
  offer.Version = bundleVersion(bundle);
  if (offer.Version.empty()) return Fail(bundle + ": в Contents/Info.plist нет версии");
  if (auto r = PackBundle(bundle, zipPath); !r) return Fail(r.error());
  auto digest = Sha256OfFile(zipPath);
  if (!digest) return Fail(digest.error());
  offer.Sha256 = HexEncode(digest->sha256);
  offer.Size = digest->size;
  return offer;
}

}  // namespace zelk
