#include "link/reply_budget.h"

#include <string_view>

#include "base/cleanup.h"
#include "ops/ops.h"

namespace zelk {

namespace {

constexpr uint64_t kShotBytes = 32ull << 20;  // a large screen's capture and its picture
constexpr uint64_t kEnvelope = 4u << 10;      // the message around the data

// `n` bytes of a file as the reply carries them: read, then as base64 beside them.
uint64_t fileAndBase64(uint64_t n) { return n + (n + 2) / 3 * 4 + kEnvelope; }

uint64_t inRange(const Json& args, const char* key, int64_t def, int64_t ceiling) {
  const int64_t n = integerArg(args, key, def);
  return static_cast<uint64_t>(n >= 1 && n <= ceiling ? n : def);
}

}  // namespace

uint64_t ReplyBudget::Estimate(const OpDef& op, const Json& args) {
  const std::string_view name = op.name;
  if (name == "read_chunk")
    return fileAndBase64(inRange(args, "size", kChunkDefault, kChunkCeiling));
  // A text file: its bytes, their text in UTF-8 (up to three bytes a byte) and its escapes.
  if (name == "read") return 6 * inRange(args, "max_bytes", kReadDefault, kReadCeiling) + kEnvelope;
  if (name == "screenshot") return kShotBytes;
  return 0;
}

Result<ReplyBudget::Hold> ReplyBudget::Reserve(const ContextPtr& ctx, uint64_t bytes) {
  if (bytes == 0) return Hold();
  const uint64_t wake = ctx->OnDone([this] {
    MutexLock l(mu_);
    room_.SignalAll();
  });
  Cleanup unwatch([&] { ctx->Unwatch(wake); });
  MutexLock l(mu_);
  while (reserved_ != 0 && reserved_ + bytes > kBytes) {
    if (ctx->Done()) return Fail(ctx->Err().value_or(errCanceled));
    room_.Wait(mu_);
  }
  reserved_ += bytes;
  return Hold(this, bytes);
}

uint64_t ReplyBudget::Reserved() const {
  MutexLock l(mu_);
  return reserved_;
}

void ReplyBudget::release(uint64_t bytes) {
  MutexLock l(mu_);
  reserved_ -= bytes;
  room_.SignalAll();
}

}  // namespace zelk
