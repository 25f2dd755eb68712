#include "protocol/message.h"

#include "base/json_members.h"
#include "base/utf8.h"

namespace zelk {

namespace {

Error wrongMember(const MemberReader::Miss& m) {
  return Error(m.within + "непонятное поле \"" + m.key + "\": ожидается " + std::string(m.want));
}

void readLatest(MemberReader& r, std::optional<Latest>& out) {
  const Json* obj = r.Object("latest");
  if (!obj) return;
  // Built on the outer reader, so a wrong member in here also shows in the m.miss() that
  // decodeRequest checks.
  MemberReader lr(r, "latest", *obj);
  Latest l;
  lr.Read("version", l.Version);
  lr.Read("sha256", l.Sha256);
  lr.Read("size", l.Size);
  out = l;
}

}  // namespace

Result<request> decodeRequest(const std::string& text) {
  Result<Json> parsed = ParseJson(text, kMaxMessageValues);
  if (!parsed && !validUtf8(text)) parsed = ParseJson(toValidUtf8(text), kMaxMessageValues);
  if (!parsed) return Fail(parsed.error().Wrap("сообщение "));
  Json& v = *parsed;
  if (!v.is_object()) return Fail("сообщение не объект JSON");
  request r;
  MemberReader m(v);
  m.Read("t", r.T);
  m.Read("id", r.ID);
  m.Read("op", r.Op);
  m.Read("who", r.Who);
  m.Read("on", r.On);
  m.Read("name", r.Name);
  m.Read("pc", r.PcID);
  readLatest(m, r.Latest);
  m.Read("kind", r.Kind);
  m.Read("title", r.Title);
  m.Read("body", r.Body);
  m.Read("hash", r.Hash);
  m.Read("tag", r.Tag);
  // Moved rather than copied: a chunk's arguments may run to megabytes.
  if (m.Object("args")) r.Args = std::move(v["args"]);
  if (m.miss()) return Fail(wrongMember(*m.miss()));
  return r;
}

Json LatestJson(const Latest& l) {
  return Json{{"version", l.Version}, {"sha256", l.Sha256}, {"size", l.Size}};
}

}  // namespace zelk
