#include "devpanel.h"

#include "base/hex.h"
#include "base/json_members.h"
#include "base/unicode_case.h"
#include "net/sha256.h"
#include "panel_impl.h"
#include "protocol/message.h"
#include "server/server.h"

namespace devpanel {

using zelk::Fail;

namespace {

constexpr char kDiagPath[] = "/api/pcs/diag";

DiagPost diagOf(const RecordedRequest& r) {
  DiagPost d;
  std::string auth = r.Header("Authorization");
  if (auth.starts_with("Bearer ")) d.token = auth.substr(7);
  d.agent = r.Header("User-Agent");
  d.contentType = r.Header("Content-Type");
  const Json body = zelk::ParseJson(r.body).value_or(Json());
  zelk::MemberReader in(body);
  in.Read("version", d.version);
  in.Read("text", d.text);
  return d;
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (zelk::equalAsciiFold(k, name)) return v;
  }
  return "";
}

Result<std::string> FileSha256(const std::string& path) {
  auto digest = zelk::Sha256OfFile(path);
  if (!digest) return Fail(digest.error());
  return zelk::HexEncode(digest->sha256);
}

std::vector<DiagPost> Panel::Diags() const {
  std::vector<DiagPost> out;
  for (const auto& r : Requests(kDiagPath)) out.push_back(diagOf(r));
  return out;
}

std::optional<DiagPost> Panel::WaitDiag(Duration timeout, size_t n) {
  auto r = WaitRequest(kDiagPath, timeout, n);
  if (!r) return std::nullopt;
  return diagOf(*r);
}

Result<std::unique_ptr<Panel>> Panel::Start(const Options& opt) {
  auto p = std::make_unique<PanelImpl>(opt);
  auto r = p->Init();
  if (!r) return Fail(r.error());
  return std::unique_ptr<Panel>(std::move(p));
}

PanelImpl::PanelImpl(const Options& opt)
    : opt_(opt),
      records_(ioc_, opt),
      server_(std::make_unique<Server>(ioc_, opt, records_, *this)) {}

PanelImpl::~PanelImpl() { Stop(); }

Result<void> PanelImpl::Init() { return server_->Start(); }

std::string PanelImpl::Url() const {
  return std::string(opt_.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port());
}

uint16_t PanelImpl::Port() const { return server_->guard().port; }
std::string PanelImpl::CertPem() const { return server_->CertPem(); }
std::string PanelImpl::OperatorToken() const { return server_->guard().token; }
std::string PanelImpl::PageUrl() const { return Url() + "/?token=" + OperatorToken(); }
std::string PanelImpl::McpToken() const { return server_->guard().mcpToken; }
void PanelImpl::Stop() { server_->Stop(); }
void PanelImpl::SetReading(bool on) { server_->SetReading(on); }

Result<void> PanelImpl::enqueue(const std::string& pc, Outgoing o) {
  auto s = records_.OpenSession(pc);
  if (!s) return Fail(s.error());
  // A request written by hand is awaited like one of SendRequest's.
  if (o.kind == Outgoing::kText && o.data.find("\"req\"") != std::string::npos) {
    const Json m = zelk::ParseJson(o.data).value_or(Json());
    int64_t id = 0;
    zelk::MemberReader in(m);
    in.Read("id", id);
    if (messageType(m) == "req" && m.contains("id") && !in.miss()) records_.Expect(**s, id);
  }
  (*s)->Send(std::move(o));
  return {};
}

Result<Json> PanelImpl::Request(const std::string& pc, const std::string& op, const Json& args,
                                Duration timeout, const std::string& who) {
  auto id = SendRequest(pc, op, args, who);
  if (!id) return Fail(id.error());
  return WaitReply(*id, timeout);
}

Result<void> PanelImpl::Send(const std::string& pc, const Json& msg) {
  return enqueue(pc, Outgoing{Outgoing::kText, zelk::DumpJson(msg), 0, 0});
}

Result<void> PanelImpl::SendRaw(const std::string& pc, const std::string& text) {
  return enqueue(pc, Outgoing{Outgoing::kText, text, 0, 0});
}

Result<void> PanelImpl::SendBinary(const std::string& pc, const std::string& bytes) {
  return enqueue(pc, Outgoing{Outgoing::kBinary, bytes, 0, 0});
}

Result<void> PanelImpl::SendPadded(const std::string& pc, uint64_t bytes) {
  static const std::string head = R"({"t":"pad","x":")", tail = R"("})";
  if (bytes < head.size() + tail.size()) return Fail("слишком мало байт");
  std::string s;
  s.reserve(bytes);
  s += head;
  s.append(bytes - head.size() - tail.size(), 'a');
  s += tail;
  return enqueue(pc, Outgoing{Outgoing::kText, std::move(s), 0, 0});
}

Result<void> PanelImpl::SendAccess(const std::string& pc, std::optional<bool> on,
                                   const std::string& who) {
  Json m = {{"t", "access"}};
  if (on) m["on"] = *on;
  m["who"] = who;
  return Send(pc, m);
}

Result<void> PanelImpl::SendLatest(const std::string& pc, const std::optional<zelk::Latest>& l) {
  Json m = {{"t", "latest"}};
  if (l) m["latest"] = zelk::LatestJson(*l);
  return Send(pc, m);
}

Result<void> PanelImpl::SendNotify(const std::string& pc, const Json& fields) {
  Json m = {{"t", "notify"}};
  if (fields.is_object())
    for (auto it = fields.begin(); it != fields.end(); ++it)
      if (it.key() != "t") m[it.key()] = it.value();
  return Send(pc, m);
}

Result<void> PanelImpl::SendRevoked(const std::string& pc) {
  return Send(pc, Json{{"t", "revoked"}});
}

Result<void> PanelImpl::Revoke(const std::string& pc) {
  const std::string token = pc.empty() ? records_.CurrentPc() : pc;
  if (!records_.KnownToken(token)) {
    return Fail(pc.empty() ? "нет подключённых ПК" : "нет такого ПК: " + pc);
  }
  // The message, then the close, in the order they are queued on each connection.
  for (const auto& s : records_.ForgetToken(token)) {
    s->Send(Outgoing{Outgoing::kText, zelk::DumpJson(Json{{"t", "revoked"}}), 0, 0});
    s->Send(Outgoing{Outgoing::kClose, "revoked", 4401, 0, CloseEnd::kCutTcp});
  }
  return {};
}

Result<void> PanelImpl::CloseLink(const std::string& pc, int code, const std::string& reason,
                                  CloseEnd end) {
  if (code < kMinCloseCode || code > kMaxCloseCode) {
    return Fail("код закрытия должен быть от " + std::to_string(kMinCloseCode) + " до " +
                std::to_string(kMaxCloseCode));
  }
  if (reason.size() > kMaxCloseReason) {
    return Fail("причина закрытия длиннее " + std::to_string(kMaxCloseReason) + " байт");
  }
  return enqueue(pc, Outgoing{Outgoing::kClose, reason, code, 0, end});
}

size_t PanelImpl::Unsent(const std::string& pc) const {
  auto s = records_.OpenSession(pc);
  return s ? (*s)->Unsent() : 0;
}

Result<void> PanelImpl::Drop(const std::string& pc) {
  return enqueue(pc, Outgoing{Outgoing::kDrop, "", 0, 0});
}

Result<void> PanelImpl::DropMidMessage(const std::string& pc, uint64_t bytes) {
  return enqueue(pc, Outgoing{Outgoing::kCutFrame, "", 0, bytes < 2 ? 2 : bytes});
}

}  // namespace devpanel
