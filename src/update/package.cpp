// The package download: one pass over the body feeds the file and its SHA-256 digest.
#include <fcntl.h>
#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include "base/files.h"
#include "base/scoped_fd.h"
#include "base/unicode_case.h"
#include "protocol/user_agent.h"
#include "update/update.h"

namespace zelk {

namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string hexOf(const unsigned char* p, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; i++) {
    // Each byte gives two digits, high half first: 0xAF yields 10 and 15, so "af".
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

}  // namespace

Result<void> fetchPackage(Transport& t, const ContextPtr& ctx, const std::string& url,
                          const std::string& token, Duration limit, const std::string& path,
                          const std::string& sha256) {
  HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + token}, {"User-Agent", macAgent()}};

  std::unique_ptr<EVP_MD_CTX, DigestFree> md(EVP_MD_CTX_new());
  // The digest is set up before the request, so a failure here leaves no file and sends nothing.
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    return Fail("sha256: не удалось начать подсчёт");
  }
  ScopedFd file;
  // Our own failures keep their exact text whatever the transport makes of them.
  std::optional<Error> own;
  auto create = [&]() -> Result<void> {
    // onStatus, every piece and the final step all call this. Without the early return a later
    // call would reopen with O_TRUNC and wipe the pieces already written.
    if (file.valid()) return {};
    file.reset(HANDLE_EINTR(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)));
    if (!file.valid()) {
      own = SysError("open", path, errno);
      return Fail(*own);
    }
    return {};
  };
  auto onStatus = [&](int status) -> Result<void> {
    // Refusing before create() means a 404, say, does not truncate whatever is at path.
    if (status != 200) {
      own = Error("панель ответила " + std::to_string(status));
      return Fail(*own);
    }
    return create();
  };
  auto sink = [&](std::string_view piece) -> Result<void> {
    if (auto r = create(); !r) return r;
    // Hashing comes before writing, but a failure of either ends the download, so the digest is
    // only compared once both have taken the same bytes.
    if (EVP_DigestUpdate(md.get(), piece.data(), piece.size()) != 1) {
      own = Error("sha256: сбой подсчёта");
      return Fail(*own);
    }
    if (auto r = writeAll(file.get(), piece, path); !r) {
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
  // Closed by hand because a write error can surface only at close, and the destructor has no way
  // to report it.
  if (int e = file.Close(); e != 0) return Fail(SysError("close", path, e));

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  // SHA-256 sets n to 32, so hexOf returns 64 characters for the comparison.
  if (EVP_DigestFinal_ex(md.get(), digest, &n) != 1) return Fail("sha256: сбой подсчёта");
  if (!equalAsciiFold(hexOf(digest, n), sha256)) return Fail("контрольная сумма не сошлась");
  return {};
}

}  // namespace zelk
