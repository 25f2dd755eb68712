// Installing an offered version: the download with its checksum, unpacking, the swap of the
// installed bundle, and the restart through "open". The package is code we are about to run,
// so nothing of it is unpacked, let alone started, before its SHA-256 matched the checksum
// the panel announced over the authenticated link.
#include "app.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "config.h"
#include "fsutil.h"
#include "platform.h"
#include "update.h"
#include "update_files.h"

extern char** environ;

namespace zelk {

namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Closes a file descriptor on every way out unless closed explicitly.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and returns the close's errno (0 on success).
  int Close() {
    int rc = fd >= 0 ? ::close(fd) : 0;
    fd = -1;
    return rc == 0 ? 0 : errno;
  }
};

std::string hexOf(const unsigned char* p, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

bool equalFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Runs `path` with `args` (standard input from /dev/null, output inherited) and waits for
// it. Fails when it cannot be started, ends with a non-zero status or by a signal.
Result<void> runAndWait(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Fail(SysError("fork/exec", path, rc));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Fail(SysError("wait", path, errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return Fail("exit status " + std::to_string(WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return Fail(std::string("signal: ") + strsignal(WTERMSIG(status)));
  return Fail("exit status " + std::to_string(status));
}

}  // namespace

Result<void> fetchPackage(Transport& t, const ContextPtr& ctx, const std::string& url,
                          const std::string& token, Duration limit, const std::string& path,
                          const std::string& sha256) {
  HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + token},
                 {"User-Agent", std::string("ZELKMac/") + version}};

  std::unique_ptr<EVP_MD_CTX, DigestFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return Fail("sha256: не удалось начать подсчёт");
  }
  Fd file;
  // Our own failures keep their exact text whatever the transport makes of them.
  std::optional<Error> own;
  auto create = [&]() -> Result<void> {
    if (file.fd >= 0) return {};
    file.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0) {
      own = SysError("open", path, errno);
      return Fail(*own);
    }
    return {};
  };
  auto onStatus = [&](int status) -> Result<void> {
    if (status != 200) {
      own = Error("панель ответила " + std::to_string(status));
      return Fail(*own);
    }
    return create();
  };
  auto sink = [&](std::string_view piece) -> Result<void> {
    if (auto r = create(); !r) return r;
    if (EVP_DigestUpdate(md.get(), piece.data(), piece.size()) != 1) {
      own = Error("sha256: сбой подсчёта");
      return Fail(*own);
    }
    if (auto r = writeAll(file.fd, piece, path); !r) {
      own = r.error();
      return r;
    }
    return {};
  };

  auto res = HttpDo(t, ctx, req, limit, onStatus, sink);
  if (own) return Fail(*own);
  if (!res) return Fail(res.error());
  if (res->status != 200) return Fail("панель ответила " + std::to_string(res->status));
  if (auto r = create(); !r) return r;  // an empty body still makes the (empty) file
  if (int e = file.Close(); e != 0) return Fail(SysError("close", path, e));

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (EVP_DigestFinal_ex(md.get(), digest, &n) != 1) return Fail("sha256: сбой подсчёта");
  if (!equalFold(hexOf(digest, n), sha256)) return Fail("контрольная сумма не сошлась");
  return {};
}

Result<void> App::applyUpdate(const ContextPtr& ctx, const Latest& l) {
  if (!updateLock_.TryLock()) return {};  // another installation is under way
  setUpdating(l.Version);
  auto r = updateMac(ctx, l);
  if (!r) setUpdating("");
  updateLock_.Unlock();
  return r;
}

Result<void> App::updateMac(const ContextPtr& ctx, const Latest& l) {
  const std::string dir = dataDir();
  const std::string package = dir + "/update.zip";
  const std::string unpacked = dir + "/update";
  // Neither the package nor its unpacked tree outlives this attempt, whatever the outcome.
  RemoveOnExit cleanup;
  cleanup.Add(package);
  cleanup.Add(unpacked);
  if (auto r = mkdirAll(dir, 0700); !r) return r;

  if (auto r = fetchPackage(*client, ctx, cfg->Server() + "/api/pcs/update", cfg->Token(),
                            timings.updateLimit, package, l.Sha256);
      !r) {
    return r;
  }

  // Verified: from here on the package is what the panel announced.
  removeAll(unpacked);
  if (auto r = unzip(package, unpacked); !r) return r;
  const std::string bundle = unpacked + "/ZELK.app";
  struct stat st;
  if (::lstat((bundle + "/Contents/MacOS/ZELK").c_str(), &st) != 0) {
    return Fail("в архиве нет ZELK.app");
  }

  const std::string installed = installedBundle();
  const std::string incoming = installed + ".new";
  removeAll(incoming);
  if (::rename(bundle.c_str(), incoming.c_str()) != 0) {
    return Fail("rename " + bundle + " " + incoming + ": " + std::strerror(errno));
  }
  if (auto r = swapBundle(incoming, installed); !r) return r;
  journal->Add("ПК", "обновление", "до " + l.Version);

  if (auto r = runAndWait(platform().open, {"-n", installed, "--args", "--updated", "--tray"});
      !r) {
    return r;
  }
  if (quitAfterUpdate) quitAfterUpdate();
  return {};
}

}  // namespace zelk
