// SHA-256 over OpenSSL's EVP: of a whole text at once, of pieces as they come (a download),
// or of a file read in blocks. A digest is its 32 raw bytes; HexEncode (base/hex.h) writes it
// out. A Sha256 is a plain value for one thread; Sha256Of and Sha256OfFile are safe
// from any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX, kept out of this header

namespace zelk {

inline constexpr size_t kSha256Bytes = 32;

class Sha256 {
 public:
  // A digest begun. Fails with "sha256: не удалось начать подсчёт".
  static Result<Sha256> Start();

  // Adds `piece` to what is digested. Fails with "sha256: сбой подсчёта", also after Finish.
  Result<void> Add(std::string_view piece);
  // The kSha256Bytes of the digest of everything added. Ends the digest: afterwards Add and
  // Finish fail. Fails with "sha256: сбой подсчёта".
  Result<std::string> Finish();

 private:
  struct freeCtx {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  using ctxPtr = std::unique_ptr<evp_md_ctx_st, freeCtx>;
  explicit Sha256(ctxPtr ctx) : ctx_(std::move(ctx)) {}

  ctxPtr ctx_;  // null once finished
};

// The digest of `data`: kSha256Bytes bytes. Fails as Sha256 does.
Result<std::string> Sha256Of(std::string_view data);

// A file's digest and its size in bytes.
struct FileDigest {
  std::string sha256;  // kSha256Bytes bytes
  int64_t size = 0;
};
// The digest of the file at `path`, read in blocks. Fails with the open's or a read's error,
// or as Sha256 does.
Result<FileDigest> Sha256OfFile(const std::string& path);

}  // namespace zelk
