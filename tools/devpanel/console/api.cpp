// The /dev/ API for people: each call a handler that turns the request body into an answer.
#include <limits>
#include <map>

#include "console/console.h"
#include "fields.h"
#include "records.h"
#include "protocol/message.h"
#include "protocol/vocabulary.h"

namespace devpanel {

namespace {

constexpr int64_t kMaxReplyWaitSeconds = 86400;
// The newest messages /dev/messages shows, each of their texts cut to kShownText bytes: a
// look at what came, not the data (a reply goes whole to the call that waits for it).
constexpr size_t kMessagesShown = 200;
constexpr size_t kShownText = 4096;

Reply okReply() { return Reply{200, Json{{"ok", true}}}; }
Reply badRequest(const std::string& text) { return failReply(400, text); }
Reply resultReply(const zelk::Result<void>& r) {
  return r ? okReply() : badRequest(r.error().Text());
}

}  // namespace

boost::asio::awaitable<Reply> Console::Api(const std::string& path, std::string_view body) {
  using Handler = Reply (Console::*)(Fields&);
  static const std::map<std::string_view, Handler> routes = {
      {"/dev/pcs", &Console::pcs},         {"/dev/messages", &Console::messages},
      {"/dev/confirm", &Console::confirm}, {"/dev/access", &Console::access},
      {"/dev/notify", &Console::notify},   {"/dev/revoke", &Console::revoke},
      {"/dev/close", &Console::close},     {"/dev/drop", &Console::drop},
      {"/dev/latest", &Console::latest},   {"/dev/raw", &Console::raw},
      {"/dev/ops", &Console::ops},
  };
  Fields in(body);
  if (path == "/dev/send") co_return co_await send(in);
  auto route = routes.find(path);
  if (route == routes.end()) co_return failReply(404, "not found");
  co_return (this->*route->second)(in);
}

// The reply as /dev/send answers: 200 with it, 502 once its connection ended without one,
// 504 after the timeout.
boost::asio::awaitable<Reply> Console::send(Fields& in) {
  std::string pc = in.Text("pc"), op = in.Text("op"), who = in.Text("who");
  Json args = in.Member("args", Json::object());
  double seconds = in.Number("timeout", 60, 0, kMaxReplyWaitSeconds);
  if (in.Problem()) co_return badRequest(*in.Problem());
  if (op.empty()) co_return badRequest("нет op");
  auto id = op_.Ask(pc, op, args, who.empty() ? "человек у панели" : who);
  if (!id) co_return badRequest(id.error().Text());
  const auto deadline =
      zelk::Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  Answer a = co_await op_.Await(*id, deadline);
  if (a.state == Answer::kReply) {
    co_return Reply{200, Json{{"ok", true}, {"reply", std::move(a.reply)}}};
  }
  if (a.state == Answer::kEnded) {
    co_return Reply{502, Json{{"ok", false}, {"error", "ПК отключился, не ответив"}, {"id", *id}}};
  }
  op_.Withdraw(*id);  // a late reply is no longer anyone's
  co_return Reply{504, Json{{"ok", false}, {"error", "нет ответа"}, {"id", *id}}};
}

Reply Console::pcs(Fields&) {
  Json pcs = Json::array(), pairs = Json::array();
  for (const auto& p : op_.Computers()) {
    pcs.push_back({{"token", p.token},
                   {"id", p.id},
                   {"name", p.name},
                   {"connected", p.connected},
                   {"access", p.access ? Json(*p.access) : Json()},
                   {"hello", p.lastHello},
                   {"handshakes", p.handshakes},
                   {"pings", p.pings}});
  }
  for (const auto& p : panel_.Pairs()) {
    pairs.push_back({{"code", p.code},
                     {"confirmed", p.confirmed},
                     {"expired", p.expired},
                     {"start", p.startBody}});
  }
  const auto offer = panel_.Offer();
  Json latest = offer ? zelk::LatestJson(*offer) : Json();
  return Reply{200, Json{{"ok", true}, {"pcs", pcs}, {"pairs", pairs}, {"latest", latest}}};
}

// The vocabulary as the page's operation form offers it.
Reply Console::ops(Fields&) {
  static const char* const kKinds[] = {"text", "number", "integer", "flag"};
  auto optional = [](const std::optional<double>& v) { return v ? Json(*v) : Json(); };
  Json list = Json::array();
  for (const zelk::OpDef& op : zelk::vocabulary()) {
    Json args = Json::array();
    for (const zelk::OpArg& a : op.args) {
      args.push_back({{"name", a.name},
                      {"kind", kKinds[a.kind]},
                      {"note", a.note},
                      {"default", optional(a.def)},
                      {"min", optional(a.lo)},
                      {"max", optional(a.hi)},
                      {"required", a.required}});
    }
    list.push_back({{"name", op.name}, {"summary", op.summary}, {"args", std::move(args)}});
  }
  return Reply{200, Json{{"ok", true}, {"ops", std::move(list)}}};
}

Reply Console::messages(Fields&) {
  Json list = Json::array();
  for (const auto& m : op_.MessagesAfter(0, kMessagesShown).messages)
    list.push_back({{"pc", m->pc}, {"msg", cutStrings(m->msg, kShownText)}});
  return Reply{200, Json{{"ok", true}, {"messages", list}}};
}

Reply Console::confirm(Fields& in) {
  std::string code = in.Text("code");
  if (in.Problem()) return badRequest(*in.Problem());
  return resultReply(panel_.Confirm(code));
}

Reply Console::access(Fields& in) {
  std::string pc = in.Text("pc"), who = in.Text("who");
  std::optional<bool> on = in.Flag("on");
  if (in.Problem()) return badRequest(*in.Problem());
  return resultReply(panel_.SendAccess(pc, on, who));
}

// Every member but "t" goes into the notice as it is, wrong types included: the computer's
// answer to a malformed notice is worth testing.
Reply Console::notify(Fields& in) {
  std::string pc = in.Text("pc");
  if (in.Problem()) return badRequest(*in.Problem());
  return resultReply(panel_.SendNotify(pc, in.All()));
}

// Without "pc", the current computer is unlinked.
Reply Console::revoke(Fields& in) {
  std::string pc = in.Text("pc");
  if (in.Problem()) return badRequest(*in.Problem());
  return resultReply(panel_.Revoke(pc));
}

Reply Console::close(Fields& in) {
  std::string pc = in.Text("pc"), reason = in.Text("reason"), endName = in.Text("end");
  int64_t code = in.Integer("code", 4409, kMinCloseCode, kMaxCloseCode);
  if (in.Problem()) return badRequest(*in.Problem());
  CloseEnd end = CloseEnd::kHandshake;
  if (endName == "cut") {
    end = CloseEnd::kCutTcp;
  } else if (endName == "reset") {
    end = CloseEnd::kReset;
  } else if (!endName.empty() && endName != "handshake") {
    return badRequest(R"(поле "end": ожидается handshake, cut или reset)");
  }
  return resultReply(panel_.CloseLink(pc, static_cast<int>(code), reason, end));
}

Reply Console::drop(Fields& in) {
  std::string pc = in.Text("pc");
  if (in.Problem()) return badRequest(*in.Problem());
  return resultReply(panel_.Drop(pc));
}

// An offer without a version withdraws the offer. It is announced at once to every
// connected computer.
Reply Console::latest(Fields& in) {
  std::string version = in.Text("version"), sha256 = in.Text("sha256");
  int64_t size = in.Integer("size", 0, 0, std::numeric_limits<int64_t>::max());
  if (in.Problem()) return badRequest(*in.Problem());
  std::optional<zelk::Latest> offer;
  if (!version.empty()) offer = zelk::Latest{version, sha256, size};
  panel_.SetLatest(offer);
  for (const auto& p : op_.Computers())
    if (p.connected) (void)panel_.SendLatest(p.token, offer);  // one gone meanwhile is no error
  return okReply();
}

Reply Console::raw(Fields& in) {
  std::string pc = in.Text("pc"), text = in.Text("text");
  if (in.Problem()) return badRequest(*in.Problem());
  return resultReply(panel_.SendRaw(pc, text));
}

}  // namespace devpanel
