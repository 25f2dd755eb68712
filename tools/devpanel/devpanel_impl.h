// Inside the development panel: the shared state (under mu_) and the network side, which
// runs on the panel's one io_context thread. Handlers touch sessions and connections only
// on that thread; API calls from other threads post work there.
#pragma once

#include "net/beast_config.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <map>
#include <thread>

#include "base/thread_annotations.h"
#include "devpanel.h"
#include "devpanel_changes.h"
#include "devpanel_guard.h"

namespace devpanel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using zelk::Clock;
using zelk::CondVar;
using zelk::Mutex;
using zelk::MutexLock;

class Fields;
class McpServer;
struct LiveView;

// The answer of one JSON endpoint: the HTTP status and the body.
struct Reply {
  int status = 200;
  Json body;
};

// {"ok": false, "error": text}, the body of every refusal.
inline Json failJson(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

// The close codes a panel may send, and the longest reason a close frame holds.
constexpr int64_t kMinCloseCode = 1000, kMaxCloseCode = 4999;
constexpr size_t kMaxCloseReason = websocket::reason_string::static_capacity;

// The "t" of a link message, or "" when it has none that is a string.
std::string messageType(const Json& msg);

// One thing to do on a link connection's writing side.
struct Outgoing {
  enum Kind { kText, kBinary, kClose, kDrop, kCutFrame, kRaw } kind = kText;
  std::string data;    // kText, kBinary: the message; kClose: the reason; kRaw: bytes
  int code = 0;        // kClose
  uint64_t bytes = 0;  // kCutFrame: announced payload length
  CloseEnd end = CloseEnd::kHandshake;  // kClose
};

// One open link connection. Lives on the io_context thread; other threads hold it only to
// send through it.
class Session {
 public:
  virtual ~Session() = default;
  virtual void Send(Outgoing o) = 0;     // any thread; things sent go out in order
  virtual void Enqueue(Outgoing o) = 0;  // io_context thread
  virtual size_t Unsent() = 0;           // any thread: messages not yet being written
  std::string token;
  uint64_t seq = 0;
  bool helloSeen = false;  // under the panel's mu_
  bool open = true;        // under the panel's mu_
};

struct PairRec {
  std::string code, secret;
  Json startBody;
  bool confirmed = false;
  zelk::Clock::time_point expires;
  std::string token;  // handed out once the claim succeeded
};

struct PcRec {
  std::string id, name;
  Json lastHello;
  int handshakes = 0, pings = 0;
};

class PanelImpl final : public Panel {
 public:
  explicit PanelImpl(const Options& opt);
  ~PanelImpl() override;
  Result<void> Init();

  std::string Url() const override;
  uint16_t Port() const override { return port_; }
  std::string CertPem() const override { return certPem_; }
  std::string OperatorToken() const override { return guard_.token; }
  std::string PageUrl() const override;
  std::string McpToken() const override { return guard_.mcpToken; }
  void Stop() override;

  void SetAutoConfirm(bool on) override;
  void SetPairScript(const PairScript& s) override;
  std::vector<PendingPair> Pairs() const override;
  Result<void> Confirm(const std::string& code) override;
  std::optional<std::string> WaitPairCode(Duration timeout) override;
  int PairStarts() const override;
  int PairClaims() const override;

  std::string AddToken(const std::string& token, const std::string& name) override;
  void ForgetToken(const std::string& token) override;
  std::vector<std::string> IssuedTokens() const override;
  std::vector<PcInfo> Pcs() const override;

  void SetLinkScript(const LinkScript& s) override;
  std::optional<std::string> WaitHello(const std::string& pc, Duration timeout) override;
  bool WaitDisconnected(const std::string& pc, Duration timeout) override;
  Result<int64_t> SendRequest(const std::string& pc, const std::string& op, const Json& args,
                              const std::string& who) override;
  Result<Json> WaitReply(int64_t id, Duration timeout) override;
  Result<Json> Request(const std::string& pc, const std::string& op, const Json& args,
                       Duration timeout, const std::string& who) override;
  Result<void> Send(const std::string& pc, const Json& msg) override;
  Result<void> SendRaw(const std::string& pc, const std::string& text) override;
  Result<void> SendBinary(const std::string& pc, const std::string& bytes) override;
  Result<void> SendPadded(const std::string& pc, uint64_t bytes) override;
  Result<void> SendAccess(const std::string& pc, std::optional<bool> on,
                          const std::string& who) override;
  Result<void> SendLatest(const std::string& pc, const std::optional<zelk::Latest>& l) override;
  Result<void> SendNotify(const std::string& pc, const Json& fields) override;
  Result<void> SendRevoked(const std::string& pc) override;
  Result<void> CloseLink(const std::string& pc, int code, const std::string& reason,
                         CloseEnd end) override;
  Result<void> Drop(const std::string& pc) override;
  void SetReading(bool on) override { readingPaused_ = !on; }
  size_t Unsent(const std::string& pc) const override;
  Result<void> DropMidMessage(const std::string& pc, uint64_t bytes) override;

  std::vector<RecordedMessage> Messages(const std::string& type) const override;
  std::optional<RecordedMessage> WaitMessage(const std::string& type, Duration timeout,
                                             size_t n) override;
  int Handshakes() const override;
  int Pings() const override;
  std::vector<int> ClosesReceived() const override;
  std::vector<RecordedRequest> Requests(const std::string& pathPrefix) const override;
  std::optional<RecordedRequest> WaitRequest(const std::string& pathPrefix, Duration timeout,
                                             size_t n) override;

  void SetDiagStatus(int status) override;
  void SetLatest(const std::optional<zelk::Latest>& l) override;
  void SetUpdateFile(const std::string& path) override;
  void SetUpdateBytes(std::string bytes) override;
  void SetUpdateScript(const UpdateScript& s) override;
  int UpdateDownloads() const override;

  // ---- the network side (devpanel_serve.cpp), io_context thread
  asio::awaitable<void> acceptLoop();
  template <class Stream>
  asio::awaitable<void> serveConn(Stream s, uint64_t connId);
  // The link endpoint: the handshake as scripted, then the session until either side ends it.
  template <class Stream>
  asio::awaitable<void> runLink(Stream s, http::request<http::string_body> req, uint64_t connId);
  struct LinkAdmission {
    LinkScript script;
    bool known = false;  // the token belongs to a computer
  };
  // Counts a handshake with `token` and tells how to answer it.
  LinkAdmission admitLink(const std::string& token) EXCLUDES(mu_);
  void addSession(const std::shared_ptr<Session>& ses) EXCLUDES(mu_);
  void recordClose(int code) EXCLUDES(mu_);
  void removeSession(const std::shared_ptr<Session>& ses) EXCLUDES(mu_);
  // Routes one HTTP request; false when the connection is to end.
  template <class Stream>
  asio::awaitable<bool> handleHttp(Stream& s, const http::request<http::string_body>& req);
  template <class Stream>
  asio::awaitable<bool> serveUpdate(Stream& s, const http::request<http::string_body>& req);
  // The page's live channel (devpanel_live.h); ends the connection.
  template <class Stream>
  asio::awaitable<bool> serveLive(Stream& s);
  // The live channel's next events; "" when nothing it shows changed.
  std::string liveEvents(LiveView& view) EXCLUDES(mu_);
  void onLinkMessage(Session& ses, std::string text) EXCLUDES(mu_);

  // ---- the JSON endpoints (devpanel_routes.cpp), io_context thread. Each reads the body
  // with Fields and answers 400 with its problem when it has one.
  Reply pairStart(std::string_view body) EXCLUDES(mu_);
  Reply pairClaim(std::string_view body) EXCLUDES(mu_);
  void issueToken(PairRec& rec) REQUIRES(mu_);
  Reply diag() EXCLUDES(mu_);
  // Answers one /dev/ call; may wait (for a reply) without blocking the thread.
  asio::awaitable<Reply> devApi(const std::string& path, std::string_view body) EXCLUDES(mu_);
  asio::awaitable<Reply> devSend(Fields& in) EXCLUDES(mu_);
  Reply devPcs(Fields& in) EXCLUDES(mu_);
  Reply devMessages(Fields& in) EXCLUDES(mu_);
  Reply devConfirm(Fields& in) EXCLUDES(mu_);
  Reply devAccess(Fields& in) EXCLUDES(mu_);
  Reply devNotify(Fields& in) EXCLUDES(mu_);
  Reply devRevoke(Fields& in) EXCLUDES(mu_);
  Reply devClose(Fields& in) EXCLUDES(mu_);
  Reply devDrop(Fields& in) EXCLUDES(mu_);
  Reply devLatest(Fields& in) EXCLUDES(mu_);
  Reply devRaw(Fields& in) EXCLUDES(mu_);

  Json welcomeFor(const std::string& token);
  Json latestJson() const;
  bool knownToken(const std::string& token) const;
  void log(const std::string& line) const;

  // Finds the session for pc ("" = newest open).
  std::shared_ptr<Session> findLocked(const std::string& pc) const REQUIRES(mu_);
  // Waits until `found` holds or `timeout` passes; true when it holds.
  template <class F>
  bool waitLocked(Duration timeout, F found) REQUIRES(mu_) {
    const auto deadline = Clock::now() + timeout;
    while (!found()) {
      if (!cv_.WaitUntil(mu_, deadline)) return found();
    }
    return true;
  }
  // The open connection of `pc` ("" = newest), or the text that says there is none.
  Result<std::shared_ptr<Session>> openSession(const std::string& pc) const EXCLUDES(mu_);
  void postTo(std::shared_ptr<Session> s, Outgoing o);
  Result<void> enqueue(const std::string& pc, Outgoing o);

  // SendRequest that also gives the connection the request went out on, so that a waiter can
  // tell when that connection ends.
  struct Sent {
    int64_t id;
    std::shared_ptr<Session> session;
  };
  Result<Sent> sendRequestOn(const std::string& pc, const std::string& op, const Json& args,
                             const std::string& who) EXCLUDES(mu_);
  // The reply to `sent` as /dev/send answers: 200 with it, 502 once its connection ended
  // without one, 504 after `timeout`.
  asio::awaitable<Reply> awaitReply(const Sent& sent, Duration timeout) EXCLUDES(mu_);
  // The "res" with this id once it has come.
  std::optional<Json> replyFor(int64_t id) const EXCLUDES(mu_);
  bool isOpen(const Session& s) const EXCLUDES(mu_);
  // The token calls without a computer go to: the newest open connection's ("" when none).
  std::string currentPc() const EXCLUDES(mu_);
  // io_context thread: looks at `done` every 20 ms, so that the thread serves others meanwhile,
  // until it holds (true) or `deadline` passes (false).
  asio::awaitable<bool> pollUntil(Clock::time_point deadline, std::function<bool()> done);

  Options opt_;
  asio::io_context ioc_{1};  // first: outlives everything bound to it
  std::optional<ssl::context> tls_;
  tcp::acceptor acceptor_{ioc_};
  std::thread thread_;
  uint16_t port_ = 0;
  std::string certPem_;
  Guard guard_;   // set by Init, read-only afterwards
  Mutex stopMu_;  // one Stop at a time
  bool stopped_ GUARDED_BY(stopMu_) = false;

  // io_context thread only: closers of every open connection.
  std::map<uint64_t, std::function<void()>> conns_;
  // The MCP endpoint (null when off), set by Init; its coroutines share it, so it stays while
  // the io_context destroys them.
  std::shared_ptr<McpServer> mcp_;
  uint64_t nextConn_ = 1;

  mutable Mutex mu_;
  Changes cv_{ioc_};  // signalled on every recorded change; the live channels wait on it too
  bool autoConfirm_ GUARDED_BY(mu_) = false;
  PairScript pairScript_ GUARDED_BY(mu_);
  std::vector<PairRec> pairs_ GUARDED_BY(mu_);
  int pairStarts_ GUARDED_BY(mu_) = 0;
  int pairClaims_ GUARDED_BY(mu_) = 0;
  std::map<std::string, PcRec> pcs_ GUARDED_BY(mu_);
  std::vector<std::string> pcOrder_ GUARDED_BY(mu_);
  std::vector<std::string> issued_ GUARDED_BY(mu_);
  int nextPc_ GUARDED_BY(mu_) = 1;
  LinkScript linkScript_ GUARDED_BY(mu_);
  std::atomic<bool> readingPaused_{false};  // SetReading(false); read by the link loops
  std::vector<std::shared_ptr<Session>> sessions_ GUARDED_BY(mu_);
  uint64_t nextSeq_ GUARDED_BY(mu_) = 1;
  int64_t nextReq_ GUARDED_BY(mu_) = 1;
  // A reply is shared, so a waiter copies it out of the lock.
  std::map<int64_t, std::shared_ptr<const Json>> replies_ GUARDED_BY(mu_);
  std::deque<RecordedMessage> messages_ GUARDED_BY(mu_);  // grows without moving the old
  std::vector<RecordedRequest> requests_ GUARDED_BY(mu_);
  int handshakes_ GUARDED_BY(mu_) = 0;
  int pings_ GUARDED_BY(mu_) = 0;
  std::vector<int> closesReceived_ GUARDED_BY(mu_);
  int diagStatus_ GUARDED_BY(mu_) = 200;
  std::optional<zelk::Latest> latest_ GUARDED_BY(mu_);
  std::string updateFile_ GUARDED_BY(mu_);
  std::optional<std::string> updateBytes_ GUARDED_BY(mu_);
  UpdateScript updateScript_ GUARDED_BY(mu_);
  int downloads_ GUARDED_BY(mu_) = 0;
};

// Random lower-case hex of n bytes.
std::string randomHex(size_t n);

}  // namespace devpanel
