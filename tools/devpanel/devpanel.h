// The development panel: a small stand-in for the ZELK web panel, for tests (in-process) and
// for people (the devpanel executable). It serves, on 127.0.0.1 only, over HTTP or HTTPS
// (a self-signed certificate for 127.0.0.1 and localhost made at start):
//   POST /api/pcs/pair/start, POST /api/pcs/pair/claim   pairing by code
//   GET  /ws/pc                                          the computer's WebSocket link
//   POST /api/pcs/diag                                   diagnostic reports (recorded)
//   GET  /api/pcs/update                                 the update package
//   GET  /, /dev/...                                     a web page and JSON API for people
//   POST /mcp                                            MCP clients, when enabled (mcp/server.h)
//
// Computers are named by their token ("pc" arguments below). An empty pc means the most
// recently connected computer. Every wait takes a timeout and never blocks longer.
//
// A request's reply is taken only from the connection it went out on, once. The panel keeps
// a bounded record of what it received (RecordBounds); requests the guard refuses are not
// recorded.
//
// Thread rules: a Panel is safe to use from any thread. Its network work runs on one thread
// of its own; calls from other threads take a lock and hand work to that thread, except that
// a small message to a computer leaves from the caller's thread when the connection takes it
// at once. Messages go out in the order they were sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "net/transport.h"
#include "protocol/latest.h"

namespace devpanel {

using zelk::Duration;
using zelk::Json;
using zelk::Result;

// The bounds of the panel's record of what it received, per kind (requests, messages): the
// newest `count` entries within `bytes` are kept, and a body or message longer than `whole`
// is cut there (a message's strings to `whole` / 16), never in what a waiter is handed.
struct RecordBounds {
  size_t count = 16384;
  size_t bytes = 64u << 20;
  size_t whole = 1u << 20;
};

struct Options {
  uint16_t port = 0;                   // 0: an ephemeral port
  bool https = false;                  // serve TLS with a self-signed certificate
  bool autoConfirm = false;            // pairing codes are confirmed by the first claim
  std::string pcName = "Тестовый ПК";  // the name a paired computer gets ("" = its own)
  bool quiet = true;                   // no log lines on stderr
  // The secret of the page and the /dev/ API; empty: a random one made at start.
  std::string operatorToken{};
  // The MCP endpoint at /mcp, for MCP clients that drive the linked computers; it wants
  // mcpToken as a bearer token (empty: a random one made at start).
  bool mcp = false;
  std::string mcpToken{};
  Duration mcpReplyTimeout = std::chrono::seconds(600);  // how long a tool call waits for "res"
  RecordBounds record{};
};

// One HTTP request the panel received (also the WebSocket handshake).
struct RecordedRequest {
  std::string method;
  std::string target;
  zelk::Headers headers;         // as received, in order
  std::string body;              // cut in the record beyond RecordBounds::whole
  zelk::Clock::time_point at{};  // when it was read whole
  // The value of the first header named `name` (case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

// One message received over a link.
struct RecordedMessage {
  std::string pc;  // the token of the connection
  Json msg;        // the decoded object (a text that is not JSON is kept as a JSON string)
  std::string raw;
  uint64_t bytes = 0;  // the size of the message as it came, before any cut
};

// One diagnostic report a computer posted to /api/pcs/diag, read from its recorded request.
struct DiagPost {
  std::string token;        // of "Authorization: Bearer <token>"; "" without one
  std::string agent;        // User-Agent
  std::string contentType;  // Content-Type
  std::string version;      // the body's "version"; "" when the body has none
  std::string text;         // the body's "text"
};

struct PcInfo {
  std::string token;
  std::string id;    // the panel's identifier ("pc" in welcome)
  std::string name;  // the name sent in welcome
  bool connected = false;
  Json lastHello;  // the last "hello" message (null before any)
  int handshakes = 0;
  int pings = 0;
  std::optional<bool> access;  // the switch as its last "hello" or "state" gave it
};

struct PendingPair {
  std::string code;
  std::string secret;
  Json startBody;  // what the computer sent to pair/start
  bool confirmed = false;
  bool expired = false;
};

// Scripted answers of the pairing endpoints. status != 200 answers with that status and a
// small JSON error body.
struct PairScript {
  int startStatus = 200;
  bool startOk = true;
  std::string startError;  // the "error" when startOk is false
  int64_t ttl = 600;       // the "ttl" handed out, seconds
  int claimStatus = 200;
  std::optional<Json> claimReply;  // answered to every claim instead of the real state
};

// Scripted behaviour of the link endpoint, for connections opened from now on.
struct LinkScript {
  int handshakeStatus = 0;            // non-zero: refuse the handshake with this HTTP status
  bool stallHandshake = false;        // accept TCP and never read the handshake
  bool silent = false;                // complete the handshake, then never read nor write
  bool welcome = true;                // answer "hello" with "welcome"
  bool answerCheck = true;            // answer "check" with "latest"
  uint64_t readLimit = 256ull << 20;  // largest message accepted from a computer
};

// The close codes a panel may send, and the longest reason a close frame holds.
inline constexpr int kMinCloseCode = 1000, kMaxCloseCode = 4999;
inline constexpr size_t kMaxCloseReason = 123;

// How a scripted close of a link ends after the close frame.
enum class CloseEnd {
  kHandshake,  // the closing handshake, as a well-behaved panel does
  kCutTcp,     // the TCP connection at once, as many servers do
  kReset,      // a TCP reset once the computer answered the close frame
};

// Scripted answers of GET /api/pcs/update.
struct UpdateScript {
  int status = 200;                  // non-200: answer with that status, no package
  bool chunked = false;              // chunked transfer instead of Content-Length
  std::optional<uint64_t> cutAfter;  // send this many body bytes, then drop the connection
  bool requireToken = true;          // 401 unless a known Bearer token is given
};

class Panel {
 public:
  // Starts listening on 127.0.0.1. Fails when the port cannot be bound or TLS cannot be set.
  static Result<std::unique_ptr<Panel>> Start(const Options& opt = {});
  virtual ~Panel() = default;  // stops: closes every connection and joins the thread

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT" (no trailing "/").
  virtual std::string Url() const = 0;
  virtual uint16_t Port() const = 0;
  // The self-signed certificate in PEM (empty over plain HTTP), e.g. for SSL_CERT_FILE.
  virtual std::string CertPem() const = 0;
  // The operator token: the page and the /dev/ API answer only requests that carry it
  // ("Authorization: Bearer <token>"; the page also takes "/?token=<token>").
  virtual std::string OperatorToken() const = 0;
  // The page's address with the token: what a person opens.
  virtual std::string PageUrl() const = 0;
  // The bearer token of /mcp; empty when the endpoint is off.
  virtual std::string McpToken() const = 0;
  // Closes the listener and every connection; idempotent. Waits for the thread.
  virtual void Stop() = 0;

  // ---- pairing
  virtual void SetAutoConfirm(bool on) = 0;
  virtual void SetPairScript(const PairScript& s) = 0;
  virtual std::vector<PendingPair> Pairs() const = 0;
  // Confirms a pending code, as the person does in the panel. Fails for an unknown code.
  virtual Result<void> Confirm(const std::string& code) = 0;
  // Waits until a pairing code has been handed out; returns it, or nullopt on time-out.
  virtual std::optional<std::string> WaitPairCode(Duration timeout) = 0;
  virtual int PairStarts() const = 0;
  virtual int PairClaims() const = 0;

  // ---- tokens and computers
  // Makes `token` known (so a test can skip pairing); returns the computer's id.
  virtual std::string AddToken(const std::string& token, const std::string& name = "") = 0;
  // Forgets a token: later handshakes with it are answered 401, and its open connections are
  // no longer any call's target (they stay open; /dev/revoke also closes them).
  virtual void ForgetToken(const std::string& token) = 0;
  // Every token handed out by a successful claim, in order.
  virtual std::vector<std::string> IssuedTokens() const = 0;
  virtual std::vector<PcInfo> Pcs() const = 0;

  // ---- the link
  virtual void SetLinkScript(const LinkScript& s) = 0;
  // Waits until `pc` (empty: any computer) has a connection whose "hello" has arrived.
  // Returns the token of that computer, or nullopt on time-out.
  virtual std::optional<std::string> WaitHello(const std::string& pc, Duration timeout) = 0;
  // Waits until `pc` (empty: every computer) has no open connection.
  virtual bool WaitDisconnected(const std::string& pc, Duration timeout) = 0;
  // Sends {"t":"req","id",...} and returns its id without waiting for the reply.
  virtual Result<int64_t> SendRequest(const std::string& pc, const std::string& op,
                                      const Json& args, const std::string& who = "агент") = 0;
  // Waits for the "res" with this id from the connection it went to, and hands it out once;
  // fails on time-out, when that connection ended first, or for an id not pending.
  virtual Result<Json> WaitReply(int64_t id, Duration timeout) = 0;
  // SendRequest + WaitReply.
  virtual Result<Json> Request(const std::string& pc, const std::string& op, const Json& args,
                               Duration timeout, const std::string& who = "агент") = 0;
  // Sends one message (its JSON text) or any raw text as a text message.
  virtual Result<void> Send(const std::string& pc, const Json& msg) = 0;
  virtual Result<void> SendRaw(const std::string& pc, const std::string& text) = 0;
  // The bytes as one binary message, which the link does not carry.
  virtual Result<void> SendBinary(const std::string& pc, const std::string& bytes) = 0;
  // {"t":"pad","x":"..."} of exactly `bytes` bytes (at least 18), for the message limit.
  virtual Result<void> SendPadded(const std::string& pc, uint64_t bytes) = 0;
  virtual Result<void> SendAccess(const std::string& pc, std::optional<bool> on,
                                  const std::string& who) = 0;
  // {"t":"latest"} with the descriptor, or without one when nullopt.
  virtual Result<void> SendLatest(const std::string& pc, const std::optional<zelk::Latest>& l) = 0;
  virtual Result<void> SendNotify(const std::string& pc, const Json& fields) = 0;
  virtual Result<void> SendRevoked(const std::string& pc) = 0;
  // Unlinks `pc` ("" = the current computer), as the person does in the panel: sends
  // "revoked", forgets the token and closes its connections with 4401, so that a computer
  // that ignores the message is cut all the same. Fails when the token is not known.
  virtual Result<void> Revoke(const std::string& pc) = 0;
  // A WebSocket close frame with the code and reason, ended as `end` says. Fails for a code
  // outside 1000..4999 or a reason over 123 bytes (what a close frame holds).
  virtual Result<void> CloseLink(const std::string& pc, int code, const std::string& reason,
                                 CloseEnd end = CloseEnd::kHandshake) = 0;
  // Drops the TCP connection without any close frame.
  virtual Result<void> Drop(const std::string& pc) = 0;
  // Stops (false) or resumes (true) reading every link, as a panel that no longer reads its
  // sockets: what computers send waits in the network, while messages to them still go out.
  virtual void SetReading(bool on) = 0;
  // Messages sent to `pc` (empty: the most recent computer) that its socket has not taken
  // yet; 0 when it is not connected.
  virtual size_t Unsent(const std::string& pc) const = 0;
  // Writes the start of a text frame announcing `bytes`, half of it, then drops the TCP
  // connection: a message cut in the middle.
  virtual Result<void> DropMidMessage(const std::string& pc, uint64_t bytes = 4096) = 0;

  // Received link messages kept in the record, oldest first; `type` filters on "t" when not
  // empty. A message longer than the record keeps is cut there (its strings too).
  virtual std::vector<RecordedMessage> Messages(const std::string& type = "") const = 0;
  // Waits for the n-th (1-based) message of `type` from any computer, among those kept.
  virtual std::optional<RecordedMessage> WaitMessage(const std::string& type, Duration timeout,
                                                     size_t n = 1) = 0;
  virtual int Handshakes() const = 0;  // WebSocket handshakes attempted (any answer)
  virtual int Pings() const = 0;       // "ping" messages received, all computers
  // The codes of the close frames computers sent, oldest first (also their answers to the
  // panel's own close frames).
  virtual std::vector<int> ClosesReceived() const = 0;

  // ---- HTTP records
  // Requests received, oldest first, whose path begins with `pathPrefix` (the WebSocket
  // handshakes are recorded under "/ws/pc").
  virtual std::vector<RecordedRequest> Requests(const std::string& pathPrefix = "") const = 0;
  virtual std::optional<RecordedRequest> WaitRequest(const std::string& pathPrefix,
                                                     Duration timeout, size_t n = 1) = 0;

  // ---- diagnostics and updates
  // The status /api/pcs/diag answers (200 by default); every post is recorded whatever it is.
  virtual void SetDiagStatus(int status) = 0;
  // The diagnostic reports received, oldest first.
  std::vector<DiagPost> Diags() const;
  // Waits for the n-th (1-based) diagnostic report.
  std::optional<DiagPost> WaitDiag(Duration timeout, size_t n = 1);
  // The offer sent in "welcome" and in answers to "check"; nullopt: none.
  virtual void SetLatest(const std::optional<zelk::Latest>& l) = 0;
  virtual std::optional<zelk::Latest> Offer() const = 0;
  // The package served at /api/pcs/update: a file streamed from disk, or bytes.
  virtual void SetUpdateFile(const std::string& path) = 0;
  virtual void SetUpdateBytes(std::string bytes) = 0;
  virtual void SetUpdateScript(const UpdateScript& s) = 0;
  virtual int UpdateDownloads() const = 0;  // GET /api/pcs/update answered 200
};

// SHA-256 of a file in lower-case hex (for SetLatest); fails when it cannot be read or
// digested.
Result<std::string> FileSha256(const std::string& path);

}  // namespace devpanel
