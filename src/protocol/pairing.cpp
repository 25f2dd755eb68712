/*
 * Decodes the panel's two pairing replies and bounds the lifetime of a code. Both decoders hand
 * decodeReply a lambda that lists their members, so null, non-object and wrong-type replies are
 * treated alike.
 */
#include "protocol/pairing.h"

#include <algorithm>

#include "base/json_members.h"

namespace zelk {

namespace {

Error wrongMember(const MemberReader::Miss& m) {
  std::string want(m.want);
  return Error("ответ панели: поле \"" + m.key + "\" не " + want);
}

// The reply read by `read` from `v`: null is the empty reply, anything but an object fails.
template <typename Reply, typename ReadMembers>
Result<Reply> decodeReply(const Json& v, ReadMembers read) {
  if (v.is_null()) return Reply{};
  if (!v.is_object()) return Fail("ответ панели не объект JSON");
  Reply r;
  MemberReader m(v);
  read(m, r);
  // Checked after all members are read; a miss drops the whole reply, including the fields already
  // filled.
  if (m.miss()) return Fail(wrongMember(*m.miss()));
  return r;
}

}  // namespace

Result<pairStartReply> decodeStart(const Json& v) {
  return decodeReply<pairStartReply>(v, [](MemberReader& m, pairStartReply& r) {
    m.Read("ok", r.OK);
    m.Read("code", r.Code);
    m.Read("secret", r.Secret);
    m.Read("ttl", r.TTL);
    m.Read("error", r.Error);
  });
}

Result<pairClaimReply> decodeClaim(const Json& v) {
  return decodeReply<pairClaimReply>(v, [](MemberReader& m, pairClaimReply& r) {
    m.Read("ok", r.OK);
    m.Read("wait", r.Wait);
    m.Read("expired", r.Expired);
    m.Read("id", r.ID);
    m.Read("token", r.Token);
    m.Read("name", r.Name);
    m.Read("error", r.Error);
  });
}

// The bound is applied to the plain number, before it becomes a Duration: 600 gives 600 s,
// 40000000 gives 31536000 s (365 days), and 0 or -5 gives the fallback.
Duration codeLifetime(const pairStartReply& start, Duration fallback) {
  constexpr int64_t kYear = 365LL * 24 * 3600;
  if (start.TTL <= 0) return fallback;
  return std::chrono::seconds(std::min(start.TTL, kYear));
}

}  // namespace zelk
