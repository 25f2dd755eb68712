#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelk {

std::string dirName(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<void> mkdirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", path, ENOTDIR));
  }
  // Make the parent first, then this folder.
  size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') i--;
  size_t j = i;
  while (j > 0 && path[j - 1] != '/') j--;
  if (j > 1) {
    if (auto r = mkdirAll(path.substr(0, j - 1), mode); !r) return r;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(SysError("mkdir", path, err));
  }
  return {};
}

Result<std::string> readFile(const std::string& path, int* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = errno;
    return Fail(SysError("open", path, errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      if (err) *err = e;
      return Fail(SysError("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(SysError("write", path, errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> replaceFile(const std::string& path, const std::string& data, mode_t mode) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysError("open", tmp, errno));
  if (auto r = writeAll(fd, data, tmp); !r) {
    ::close(fd);
    return r;
  }
  // The content must be on disk before the rename makes it the file.
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return Fail(SysError("sync", tmp, e));
  }
  if (::close(fd) != 0) return Fail(SysError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return Fail(SysError("rename " + tmp, path, errno));
  }
  // And the rename itself must survive a power loss.
  std::string dir = dirName(path);
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    int rc = ::fsync(dfd);
    int e = errno;
    ::close(dfd);
    if (rc != 0 && e != EINVAL) return Fail(SysError("sync", dir, e));
  }
  return {};
}

}  // namespace zelk
