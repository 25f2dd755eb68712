// The panel itself: the records (records.h) and the network side (server/server.h) that
// serves them on one io_context thread. The Panel calls that change or read state go to the
// records; those that send go to a computer's connection.
#pragma once

#include <boost/asio/io_context.hpp>
#include <memory>

#include "devpanel.h"
#include "records.h"

namespace devpanel {

class Server;

class PanelImpl final : public Panel {
 public:
  explicit PanelImpl(const Options& opt);
  ~PanelImpl() override;
  Result<void> Init();

  std::string Url() const override;
  uint16_t Port() const override;
  std::string CertPem() const override;
  std::string OperatorToken() const override;
  std::string PageUrl() const override;
  std::string McpToken() const override;
  void Stop() override;

  void SetAutoConfirm(bool on) override { records_.SetAutoConfirm(on); }
  void SetPairScript(const PairScript& s) override { records_.SetPairScript(s); }
  std::vector<PendingPair> Pairs() const override { return records_.Pairs(); }
  Result<void> Confirm(const std::string& code) override { return records_.Confirm(code); }
  std::optional<std::string> WaitPairCode(Duration timeout) override {
    return records_.WaitPairCode(timeout);
  }
  int PairStarts() const override { return records_.PairStarts(); }
  int PairClaims() const override { return records_.PairClaims(); }

  std::string AddToken(const std::string& token, const std::string& name) override {
    return records_.AddToken(token, name);
  }
  void ForgetToken(const std::string& token) override { records_.ForgetToken(token); }
  std::vector<std::string> IssuedTokens() const override { return records_.IssuedTokens(); }
  std::vector<PcInfo> Pcs() const override { return records_.Computers(); }

  void SetLinkScript(const LinkScript& s) override { records_.SetLinkScript(s); }
  std::optional<std::string> WaitHello(const std::string& pc, Duration timeout) override {
    return records_.WaitHello(pc, timeout);
  }
  bool WaitDisconnected(const std::string& pc, Duration timeout) override {
    return records_.WaitDisconnected(pc, timeout);
  }
  Result<int64_t> SendRequest(const std::string& pc, const std::string& op, const Json& args,
                              const std::string& who) override {
    return records_.Ask(pc, op, args, who);
  }
  Result<Json> WaitReply(int64_t id, Duration timeout) override {
    return records_.WaitReply(id, timeout);
  }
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
  Result<void> Revoke(const std::string& pc) override;
  Result<void> CloseLink(const std::string& pc, int code, const std::string& reason,
                         CloseEnd end) override;
  Result<void> Drop(const std::string& pc) override;
  void SetReading(bool on) override;
  size_t Unsent(const std::string& pc) const override;
  Result<void> DropMidMessage(const std::string& pc, uint64_t bytes) override;

  std::vector<RecordedMessage> Messages(const std::string& type) const override {
    return records_.Messages(type);
  }
  std::optional<RecordedMessage> WaitMessage(const std::string& type, Duration timeout,
                                             size_t n) override {
    return records_.WaitMessage(type, timeout, n);
  }
  int Handshakes() const override { return records_.Handshakes(); }
  int Pings() const override { return records_.Pings(); }
  std::vector<int> ClosesReceived() const override { return records_.ClosesReceived(); }
  std::vector<RecordedRequest> Requests(const std::string& pathPrefix) const override {
    return records_.Requests(pathPrefix);
  }
  std::optional<RecordedRequest> WaitRequest(const std::string& pathPrefix, Duration timeout,
                                             size_t n) override {
    return records_.WaitRequest(pathPrefix, timeout, n);
  }

  void SetDiagStatus(int status) override { records_.SetDiagStatus(status); }
  void SetLatest(const std::optional<zelk::Latest>& l) override { records_.SetLatest(l); }
  std::optional<zelk::Latest> Offer() const override { return records_.Offer(); }
  void SetUpdateFile(const std::string& path) override { records_.SetUpdateFile(path); }
  void SetUpdateBytes(std::string bytes) override { records_.SetUpdateBytes(std::move(bytes)); }
  void SetUpdateScript(const UpdateScript& s) override { records_.SetUpdateScript(s); }
  int UpdateDownloads() const override { return records_.UpdateDownloads(); }

 private:
  Result<void> enqueue(const std::string& pc, Outgoing o);

  const Options opt_;
  boost::asio::io_context ioc_{1};  // first: outlives everything bound to it
  Records records_;
  std::unique_ptr<Server> server_;
};

}  // namespace devpanel
