#include "net/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/scoped_fd.h"

namespace zelk {

namespace {

const char kFailed[] = "sha256: сбой подсчёта";

}  // namespace

void Sha256::freeCtx::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Result<Sha256> Sha256::Start() {
  ctxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Fail("sha256: не удалось начать подсчёт");
  }
  return Sha256(std::move(ctx));
}

Result<void> Sha256::Add(std::string_view piece) {
  if (!ctx_ || EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()) != 1) {
    return Fail(kFailed);
  }
  return {};
}

Result<std::string> Sha256::Finish() {
  // Freed on every way out: a finished context takes no more pieces.
  ctxPtr ctx = std::move(ctx_);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (!ctx || EVP_DigestFinal_ex(ctx.get(), digest, &n) != 1 || n != kSha256Bytes) {
    return Fail(kFailed);
  }
  return std::string(reinterpret_cast<const char*>(digest), n);
}

Result<std::string> Sha256Of(std::string_view data) {
  Result<Sha256> md = Sha256::Start();
  if (!md) return Fail(md.error());
  if (auto added = md->Add(data); !added) return Fail(added.error());
  return md->Finish();
}

Result<FileDigest> Sha256OfFile(const std::string& path) {
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Fail(SysError("open", path, errno));
  Result<Sha256> md = Sha256::Start();
  if (!md) return Fail(md.error());
  FileDigest out;
  std::string buf(256 * 1024, '\0');
  for (;;) {
    ssize_t n = HANDLE_EINTR(::read(fd.get(), buf.data(), buf.size()));
    if (n < 0) return Fail(SysError("read", path, errno));
    if (n == 0) break;
    if (auto added = md->Add(std::string_view(buf.data(), static_cast<size_t>(n))); !added) {
      return Fail(added.error());
    }
    out.size += n;
  }
  auto digest = md->Finish();
  if (!digest) return Fail(digest.error());
  out.sha256 = std::move(*digest);
  return out;
}

}  // namespace zelk
