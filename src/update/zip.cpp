// Unpacking the update package with libzip. The package comes from the network, so every
// entry's name is cleaned and must stay inside the destination.
#include "update/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "platform/paths.h"

namespace zelk {

namespace {

constexpr uint8_t kOpsysDos = 0, kOpsysUnix = 3, kOpsysNtfs = 10, kOpsysVfat = 14, kOpsysOsx = 19;

struct EntryMode {
  bool dir = false;
  unsigned perm = 0;  // permission bits only: never set-id or sticky bits from the network
};

// The entry's kind and permission bits as the creating system recorded them.
EntryMode entryMode(zip_t* za, zip_uint64_t i, std::string_view name) {
  EntryMode m;
  zip_uint8_t opsys = 0;
  zip_uint32_t attr = 0;
  if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) == 0) {
    if (opsys == kOpsysUnix || opsys == kOpsysOsx) {
      unsigned mode = attr >> 16;
      m.dir = S_ISDIR(mode);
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
  if (!name.empty() && name.back() == '/') m.dir = true;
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

Result<void> writeEntry(zip_t* za, zip_uint64_t i, const std::string& target, unsigned perm,
                        const std::string& name) {
  std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, i, 0));
  if (!zf) return Fail("zip: " + name + ": " + zip_strerror(za));
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm ? perm : 0644);
  if (fd < 0) return Fail(SysError("open", target, errno));
  std::string buf(256 * 1024, '\0');
  for (;;) {
    zip_int64_t n = zip_fread(zf.get(), buf.data(), buf.size());
    if (n < 0) {
      std::string why = zip_file_strerror(zf.get());
      ::close(fd);
      return Fail("zip: " + name + ": " + why);
    }
    if (n == 0) break;
    if (auto r = writeAll(fd, std::string_view(buf.data(), static_cast<size_t>(n)), target); !r) {
      ::close(fd);
      return r;
    }
  }
  if (::close(fd) != 0) return Fail(SysError("close", target, errno));
  return {};
}

}  // namespace

Result<void> unzip(const std::string& archivePath, const std::string& destDir) {
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_open(archivePath.c_str(), ZIP_RDONLY, &code));
  if (!za) return Fail("zip: " + archivePath + ": " + zipErrorText(code));

  const std::string root = cleanPath(destDir);
  const std::string prefix = root == "/" ? "/" : root + "/";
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
      return Fail("в архиве путь вне папки");
    }
    EntryMode m = entryMode(za.get(), i, name);
    if (m.dir) {
      if (auto r = mkdirAll(target, 0755); !r) return r;
      continue;
    }
    if (auto r = mkdirAll(dirName(target), 0755); !r) return r;
    if (auto r = writeEntry(za.get(), i, target, m.perm, name); !r) return r;
  }
  return {};
}

}  // namespace zelk
