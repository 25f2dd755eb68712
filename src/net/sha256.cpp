#include "net/sha256.h"

#include <openssl/evp.h>

#include <utility>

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

}  // namespace zelk
