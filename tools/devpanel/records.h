// What the panel knows and keeps: pairings, computers and their tokens, the open links, the
// requests awaiting replies, and a bounded record of the HTTP requests and link messages it
// received; with the scripts that shape its answers. One lock guards it all; every change
// is signalled on changes(). Any thread.
//
// The record is bounded as Options::record says, the oldest dropped first, every long text
// cut in the record (what a waiter is handed is whole).
// A reply is taken only from the connection its request went out on, only while the request
// is pending there, and only once.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"
#include "changes.h"
#include "devpanel.h"
#include "fields.h"
#include "link.h"
#include "operator.h"
#include "reply.h"
#include "secret.h"

namespace devpanel {

// Pairings not yet claimed that are kept at once; a start beyond them is refused.
constexpr size_t kMaxPendingPairs = 64;
// The longest value of a pairing start's field that is kept.
constexpr size_t kPairFieldBytes = 256;

// The "t" of a link message, or "" when it has none that is a string.
std::string messageType(const Json& msg);
// `v` with every string longer than `n` bytes cut (on a character's boundary, "…" added).
Json cutStrings(const Json& v, size_t n);

// A bounded, oldest-first record of shared entries, each numbered from 1 in arrival order.
template <class T>
class History {
 public:
  explicit History(const RecordBounds& bounds) : bounds_(bounds) {}
  struct Entry {
    uint64_t seq;
    size_t bytes;
    std::shared_ptr<const T> item;
  };
  void Add(std::shared_ptr<const T> item, size_t bytes) {
    entries_.push_back(Entry{++last_, bytes, std::move(item)});
    bytes_ += bytes;
    while (entries_.size() > bounds_.count || (bytes_ > bounds_.bytes && entries_.size() > 1)) {
      bytes_ -= entries_.front().bytes;
      entries_.pop_front();
    }
  }
  const std::deque<Entry>& entries() const { return entries_; }
  // The entries `keep` takes, oldest first.
  template <class Keep>
  std::vector<std::shared_ptr<const T>> Matching(Keep keep) const {
    std::vector<std::shared_ptr<const T>> out;
    for (const Entry& e : entries_)
      if (keep(*e.item)) out.push_back(e.item);
    return out;
  }
  // The n-th (1-based) entry `keep` takes, or null.
  template <class Keep>
  std::shared_ptr<const T> Nth(Keep keep, size_t n) const {
    size_t seen = 0;
    for (const Entry& e : entries_)
      if (keep(*e.item) && ++seen == n) return e.item;
    return nullptr;
  }
  uint64_t last() const { return last_; }  // the number of the newest entry (0: none yet)

 private:
  const RecordBounds bounds_;
  std::deque<Entry> entries_;
  size_t bytes_ = 0;
  uint64_t last_ = 0;
};

class Records final : public Operator {
 public:
  Records(boost::asio::io_context& ioc, const Options& opt);

  // ---- pairing
  void SetAutoConfirm(bool on) EXCLUDES(mu_);
  void SetPairScript(const PairScript& s) EXCLUDES(mu_);
  std::vector<PendingPair> Pairs() const EXCLUDES(mu_);
  Result<void> Confirm(const std::string& code) EXCLUDES(mu_);
  std::optional<std::string> WaitPairCode(Duration timeout) EXCLUDES(mu_);
  int PairStarts() const EXCLUDES(mu_);
  int PairClaims() const EXCLUDES(mu_);
  // The endpoints' answers to a computer's pairing start and claim.
  Reply PairStart(std::string_view body) EXCLUDES(mu_);
  Reply PairClaim(std::string_view body) EXCLUDES(mu_);

  // ---- computers
  std::string AddToken(const std::string& token, const std::string& name) EXCLUDES(mu_);
  // Forgets the token; its connections are no longer anyone's target, their pending
  // requests end, and the connections are returned for the caller to close.
  std::vector<std::shared_ptr<Session>> ForgetToken(const std::string& token) EXCLUDES(mu_);
  std::vector<std::string> IssuedTokens() const EXCLUDES(mu_);
  bool KnownToken(const std::string& token) const EXCLUDES(mu_);

  // ---- links
  void SetLinkScript(const LinkScript& s) EXCLUDES(mu_);
  struct Admission {
    LinkScript script;
    bool known = false;  // the token belongs to a computer
  };
  // Counts a handshake with `token` and tells how to answer it.
  Admission AdmitLink(const std::string& token) EXCLUDES(mu_);
  void AddLink(const std::shared_ptr<Session>& s) EXCLUDES(mu_);
  // The connection ended: its pending requests end with it.
  void RemoveLink(const Session& s) EXCLUDES(mu_);
  void RecordClose(int code) EXCLUDES(mu_);
  // What the panel answers a message at once.
  struct Response {
    std::optional<Json> message;  // "welcome" to "hello", "latest" to "check"
  };
  // Records one message received on `s` and takes a reply it carries; network thread.
  Response OnMessage(const Session& s, std::string_view text) EXCLUDES(mu_);
  std::optional<std::string> WaitHello(const std::string& pc, Duration timeout) EXCLUDES(mu_);
  bool WaitDisconnected(const std::string& pc, Duration timeout) EXCLUDES(mu_);
  // The open connection of `pc` (its token, known or forgotten; "" = the newest of a known
  // computer), or the text that says there is none.
  Result<std::shared_ptr<Session>> OpenSession(const std::string& pc) const EXCLUDES(mu_);
  // Every open connection of a known computer.
  std::vector<std::shared_ptr<Session>> OpenSessions() const EXCLUDES(mu_);
  // Takes `id` as a request sent on `s` by other means (a scripted raw text), so that its
  // reply is taken as one.
  void Expect(const Session& s, int64_t id) EXCLUDES(mu_);
  // Blocks until the reply to `id` comes (handed out once), its connection ends, or timeout.
  Result<Json> WaitReply(int64_t id, Duration timeout) EXCLUDES(mu_);

  // ---- the record
  void RecordRequest(RecordedRequest r) EXCLUDES(mu_);
  std::vector<RecordedMessage> Messages(const std::string& type) const EXCLUDES(mu_);
  std::optional<RecordedMessage> WaitMessage(const std::string& type, Duration timeout, size_t n)
      EXCLUDES(mu_);
  std::vector<RecordedRequest> Requests(const std::string& pathPrefix) const EXCLUDES(mu_);
  std::optional<RecordedRequest> WaitRequest(const std::string& pathPrefix, Duration timeout,
                                             size_t n) EXCLUDES(mu_);
  int Handshakes() const EXCLUDES(mu_);
  int Pings() const EXCLUDES(mu_);
  std::vector<int> ClosesReceived() const EXCLUDES(mu_);

  // ---- diagnostics and updates
  void SetDiagStatus(int status) EXCLUDES(mu_);
  int DiagStatus() const EXCLUDES(mu_);
  void SetLatest(const std::optional<zelk::Latest>& l) EXCLUDES(mu_);
  std::optional<zelk::Latest> Offer() const EXCLUDES(mu_);
  struct UpdatePlan {
    UpdateScript script;
    std::optional<std::string> bytes;
    std::string file;
  };
  UpdatePlan Update() const EXCLUDES(mu_);
  void SetUpdateFile(const std::string& path) EXCLUDES(mu_);
  void SetUpdateBytes(std::string bytes) EXCLUDES(mu_);
  void SetUpdateScript(const UpdateScript& s) EXCLUDES(mu_);
  void CountDownload() EXCLUDES(mu_);
  int UpdateDownloads() const EXCLUDES(mu_);

  // ---- Operator
  Result<int64_t> Ask(const std::string& pc, const std::string& op, const Json& args,
                      const std::string& who) override EXCLUDES(mu_);
  boost::asio::awaitable<Answer> Await(int64_t id, zelk::Clock::time_point deadline) override
      EXCLUDES(mu_);
  void Withdraw(int64_t id) override EXCLUDES(mu_);
  std::vector<PcInfo> Computers() const override EXCLUDES(mu_);
  std::string CurrentPc() const override EXCLUDES(mu_);
  RecordSlice MessagesAfter(uint64_t cursor, size_t limit) const override EXCLUDES(mu_);
  Changes& changes() override { return changes_; }

 private:
  struct PairRec {
    std::string code, secret;
    Json startBody;  // the start's known fields, each cut to kPairFieldBytes
    bool confirmed = false;
    zelk::Clock::time_point expires;
    std::string token;  // handed out once the claim succeeded
  };
  struct PcRec {
    std::string id, name;
    Json lastHello;
    std::optional<bool> access;  // as its last "hello" or "state" gave it
    int handshakes = 0, pings = 0;
  };
  struct Link {
    std::shared_ptr<Session> session;
    uint64_t seq = 0;  // in the order they opened
    bool helloSeen = false;
  };
  // A request sent and not yet handed out.
  struct Pending {
    const Session* link;  // the connection it went out on; null once that ended
    std::optional<Json> reply;
  };

  Link* linkOf(const Session& s) REQUIRES(mu_);
  // The newest open connection of `pc` ("" = of any known computer).
  const Link* findLocked(const std::string& pc) const REQUIRES(mu_);
  // Where the request stands; kReply hands the reply out.
  Answer takeLocked(int64_t id) REQUIRES(mu_);
  void issueToken(PairRec& rec) REQUIRES(mu_);
  void prunePairs() REQUIRES(mu_);
  // Waits until `found` holds or `timeout` passes; true when it holds.
  template <class F>
  bool waitLocked(Duration timeout, F found) REQUIRES(mu_) {
    const auto deadline = zelk::Clock::now() + timeout;
    while (!found()) {
      if (!changes_.WaitUntil(mu_, deadline)) return found();
    }
    return true;
  }
  void log(const std::string& line) const;
  // Copies of what `kept` points to, made out of the lock.
  template <class T>
  static std::vector<T> copies(const std::vector<std::shared_ptr<const T>>& kept) {
    std::vector<T> out;
    out.reserve(kept.size());
    for (const auto& k : kept) out.push_back(*k);
    return out;
  }
  // Waits until `find` (called under the lock) gives an entry; a copy of it, or none.
  template <class Find>
  auto waitFound(Duration timeout, Find find) EXCLUDES(mu_) {
    decltype(find()) found;
    {
      zelk::MutexLock l(mu_);
      waitLocked(timeout, [&]() REQUIRES(mu_) { return (found = find()) != nullptr; });
    }
    using T = typename decltype(found)::element_type;
    return found ? std::optional<std::remove_const_t<T>>(*found) : std::nullopt;
  }

  const Options opt_;
  mutable zelk::Mutex mu_;
  Changes changes_;  // signalled on every recorded change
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
  std::vector<Link> links_ GUARDED_BY(mu_);
  uint64_t nextSeq_ GUARDED_BY(mu_) = 1;
  std::map<int64_t, Pending> pending_ GUARDED_BY(mu_);
  History<RecordedMessage> messages_ GUARDED_BY(mu_){opt_.record};
  History<RecordedRequest> requests_ GUARDED_BY(mu_){opt_.record};
  int handshakes_ GUARDED_BY(mu_) = 0;
  int pings_ GUARDED_BY(mu_) = 0;
  std::deque<int> closesReceived_ GUARDED_BY(mu_);
  int diagStatus_ GUARDED_BY(mu_) = 200;
  std::optional<zelk::Latest> latest_ GUARDED_BY(mu_);
  std::string updateFile_ GUARDED_BY(mu_);
  std::optional<std::string> updateBytes_ GUARDED_BY(mu_);
  UpdateScript updateScript_ GUARDED_BY(mu_);
  int downloads_ GUARDED_BY(mu_) = 0;
};

}  // namespace devpanel
