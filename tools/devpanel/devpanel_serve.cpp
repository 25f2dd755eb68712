// The network side of the development panel: accepting, and what the coroutines of
// devpanel_serve.h share that does not depend on the stream. Everything here runs on the
// panel's io_context thread.
#include "devpanel_serve.h"

#include <poll.h>
#include <sys/socket.h>

#include "devpanel_fields.h"

namespace devpanel {

// Builds WebSocket frames and HTTP heads by hand, accepts connections, and keeps the panel's
// shared records of link activity. acceptLoop gives each socket its own serveConn coroutine, which
// hands a link upgrade to runLink. That calls admitLink before the WebSocket handshake, addSession
// after it, onLinkMessage for each message read and removeSession at the end. Those records are
// guarded by mu_, and changes to them signal cv_ for waiting threads. writeFrameNow is the
// exception to the single thread: a session's Send calls it from its own caller's thread.
std::string pathOf(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

std::string bearer(const http::request<http::string_body>& req) {
  auto it = req.find(http::field::authorization);
  if (it == req.end()) return "";
  std::string_view v = it->value();
  // A header of just "Bearer " yields an empty token, the same result as no header, and admitLink
  // never treats an empty token as known.
  if (v.size() < 7 || (v.substr(0, 7) != "Bearer " && v.substr(0, 7) != "bearer ")) return "";
  return std::string(v.substr(7));
}

std::string textFrameHead(uint64_t bytes) {
  std::string f;
  f += static_cast<char>(0x81);
  // A length below 126 sits in this byte; 126 and 127 announce a two-byte or eight-byte big-endian
  // length instead. For 300 the bytes are 126, 1, 44.
  if (bytes < 126) {
    f += static_cast<char>(bytes);
  } else if (bytes < 65536) {
    f += static_cast<char>(126);
    f += static_cast<char>(bytes >> 8);
    f += static_cast<char>(bytes & 255);
  } else {
    f += static_cast<char>(127);
    for (int i = 7; i >= 0; i--) f += static_cast<char>((bytes >> (i * 8)) & 255);
  }
  return f;
}

// An unmasked text frame that announces `bytes` of payload and carries half of them.
std::string halfFrame(uint64_t bytes) {
  std::string f = textFrameHead(bytes);
  // The half rounds down: 5 announced bytes carry 2, so the receiver is left waiting for the other
  // 3.
  f.append(bytes / 2, 'a');
  return f;
}

DirectWrite writeFrameNow(int fd, const std::string& text, std::string* unsent) {
  const std::string head = textFrameHead(text.size());
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(text.data()), text.size()}};
  const size_t total = head.size() + text.size();
  size_t done = 0;
  while (done < total) {
    msghdr m{};
    iovec rest[2];
    int n = 0;
    size_t off = done;
    for (const iovec& p : parts) {
      if (off >= p.iov_len) {
        off -= p.iov_len;
        continue;
      }
      rest[n++] = {static_cast<char*>(p.iov_base) + off, p.iov_len - off};
      off = 0;
    }
    m.msg_iov = rest;
    m.msg_iovlen = n;
    ssize_t w = ::sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (done == 0) return DirectWrite::kBusy;
      // Mid-frame: the rest goes out first, from the writer.
      *unsent = (head + text).substr(done);
      return DirectWrite::kPartial;
    }
    return done == 0 ? DirectWrite::kFailed : DirectWrite::kBroken;
  }
  return DirectWrite::kSent;
}

// An unmasked close frame; the code and reason were checked to fit one.
std::string closeFrame(int code, const std::string& reason) {
  std::string f;
  f += static_cast<char>(0x88);
  // The 2 counts the status code, so the reason may take at most 123 of a control frame's 125
  // bytes. Code 1000 is sent as 3, 232.
  f += static_cast<char>(2 + reason.size());
  f += static_cast<char>(code >> 8);
  f += static_cast<char>(code & 255);
  return f + reason;
}

// The head of the update package's answer; the connection closes after the body.
std::string packageHead(bool chunked, uint64_t size) {
  std::string head =
      "HTTP/1.1 200 OK\r\nServer: zelk-devpanel\r\nContent-Type: application/zip\r\n";
  head += chunked ? "Transfer-Encoding: chunked\r\n"
                  : "Content-Length: " + std::to_string(size) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

asio::awaitable<void> PanelImpl::acceptLoop() {
  for (;;) {
    auto [ec, sock] = co_await acceptor_.async_accept(as_tuple(use_awaitable));
    // Tested before ec, so closing the acceptor ends the loop; other accept errors are retried
    // after a short pause that avoids spinning.
    if (!acceptor_.is_open()) co_return;
    if (ec) {
      asio::steady_timer t(ioc_, std::chrono::milliseconds(50));
      co_await t.async_wait(as_tuple(use_awaitable));
      continue;
    }
    uint64_t id = nextConn_++;
    if (tls_) {
      asio::co_spawn(
          ioc_,
          serveConn(beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(sock)), *tls_),
                    id),
          [](std::exception_ptr) {});
    } else {
      asio::co_spawn(ioc_, serveConn(beast::tcp_stream(std::move(sock)), id),
                     [](std::exception_ptr) {});
    }
  }
}

PanelImpl::LinkAdmission PanelImpl::admitLink(const std::string& token) {
  MutexLock l(mu_);
  handshakes_++;
  auto it = pcs_.find(token);
  bool known = !token.empty() && it != pcs_.end();
  // Refused handshakes still count in the panel's total, but only a known token has its own
  // counter.
  if (known) it->second.handshakes++;
  cv_.SignalAll();
  return LinkAdmission{linkScript_, known};
}

void PanelImpl::recordClose(int code) {
  MutexLock l(mu_);
  closesReceived_.push_back(code);
  cv_.SignalAll();
}

void PanelImpl::addSession(const std::shared_ptr<Session>& ses) {
  {
    MutexLock l(mu_);
    ses->seq = nextSeq_++;
    sessions_.push_back(ses);
    cv_.SignalAll();
  }
  log("devpanel: ПК подключился");
}

void PanelImpl::removeSession(const std::shared_ptr<Session>& ses) {
  {
    MutexLock l(mu_);
    ses->open = false;
    std::erase(sessions_, ses);
    cv_.SignalAll();
  }
  log("devpanel: ПК отключился");
}

void PanelImpl::onLinkMessage(Session& ses, std::string text) {
  Result<Json> parsed = zelk::ParseJson(text);
  // Text that does not parse is kept as a JSON string, so it is still recorded.
  Json msg = parsed ? std::move(*parsed) : Json(text);
  std::string type = messageType(msg);
  // The copies are made before the lock, and the waiters woken after it: a waiter that wakes
  // does not find the lock still held and sleep again.
  std::optional<int64_t> replyTo;
  if (type == "res")
    if (auto it = msg.find("id"); it != msg.end()) replyTo = exactInt64(*it);
  std::shared_ptr<const Json> reply;
  if (replyTo) reply = std::make_shared<const Json>(msg);
  // msg and text are moved from here, so the reply copy has to be made earlier and later code
  // reads recorded.msg.
  RecordedMessage recorded{ses.token, std::move(msg), std::move(text)};
  bool welcome = false, check = false;
  {
    MutexLock l(mu_);
    auto pc = pcs_.find(ses.token);
    if (type == "hello") {
      ses.helloSeen = true;
      if (pc != pcs_.end()) pc->second.lastHello = recorded.msg;
      welcome = linkScript_.welcome;
    } else if (type == "ping") {
      pings_++;
      if (pc != pcs_.end()) pc->second.pings++;
    } else if (type == "check") {
      check = linkScript_.answerCheck;
    } else if (replyTo) {
      // A second reply with the same id replaces the first.
      replies_[*replyTo] = std::move(reply);
    }
    messages_.push_back(std::move(recorded));
  }
  cv_.SignalAll();
  if (welcome) ses.Enqueue(Outgoing{Outgoing::kText, zelk::DumpJson(welcomeFor(ses.token)), 0, 0});
  if (check) {
    Json m = {{"t", "latest"}};
    Json lj = latestJson();
    if (!lj.is_null()) m["latest"] = lj;
    ses.Enqueue(Outgoing{Outgoing::kText, zelk::DumpJson(m), 0, 0});
  }
}

}  // namespace devpanel
