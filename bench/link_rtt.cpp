// Round trip of a small request over the link ("info": a panel sends "req", the App in this
// process answers "res") against a bare WebSocket echo between the same two kinds of ends (a
// Beast server sends, our transport's client reads and writes it back). The link's panel is
// the lean one of lean_panel.h, a Beast server whose benchmark thread writes each request and
// reads its reply itself, as the echo's server does: the figure is the App's own cost.
// One at a time (p50 / p99 per round trip) and with 32 in flight (requests per second).
// The goals, of the three kinds in turn: the link's p50 within 1.4x the echo's p50, its p99
// within 1.25x the echo's p99 and within 3x the echo's p50.
// The development panel is measured beside them, for what it costs itself: its Request
// answered by the App, and answered by a bare client of our transport that only turns each
// "req" into a "res".
//
//   build/bench/bench_link_rtt
#include "net/beast_config.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

#include "app/app.h"
#include "bench_ratio.h"
#include "devpanel.h"
#include "lean_panel.h"
#include "link_support.h"
#include "net/transport.h"
#include "platform/allocator.h"
#include "temp_home.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr int kWindow = 32;
constexpr int kBatch = 2000;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

// ---- the link: the lean panel and the App in this process, token already known.
struct LinkRig {
  zelk::testing::TempHome home;
  zelk::bench::LeanPanel panel;
  std::unique_ptr<zelk::App> app;
  std::unique_ptr<zelk::testing::Running> run;
  int64_t id = 0;
  beast::flat_buffer reply;

  LinkRig() {
    app = zelk::testing::makeApp(panel.url(), zelk::testing::fastTimings(), true, "bench-token");
    run = std::make_unique<zelk::testing::Running>(*app);
    panel.ready();
  }
  ~LinkRig() { run.reset(); }
  void send() {
    panel.ws->write(asio::buffer(R"({"t":"req","id":)" + std::to_string(++id) +
                                 R"(,"op":"info","args":{},"who":"агент"})"));
  }
  // The next reply; false unless it is a successful "res".
  bool receive() {
    std::string_view r = panel.readReply(reply);
    return r.starts_with(R"({"t":"res")") && r.find(R"("ok":true)") != std::string_view::npos;
  }
  bool roundTrip() {
    send();
    return receive();
  }
};

// The rigs with a HOME are made on first use and ended before main returns, so their HOMEs go.
std::unique_ptr<LinkRig> theLinkRig;
LinkRig& linkRig() {
  if (!theLinkRig) theLinkRig = std::make_unique<LinkRig>();
  return *theLinkRig;
}

// Times `roundTrip` (true when it got its reply) per iteration, p50 and p99 as counters.
template <class RoundTrip>
void timedRoundTrips(benchmark::State& state, RoundTrip&& roundTrip) {
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = roundTrip();
    auto dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) state.SkipWithError("no reply");
    state.SetIterationTime(dt);
    us.push_back(dt * 1e6);
  }
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
}

void BM_LinkRoundTrip(benchmark::State& state) {
  auto& rig = linkRig();
  timedRoundTrips(state, [&] { return rig.roundTrip(); });
}
BENCHMARK(BM_LinkRoundTrip)->UseManualTime()->Iterations(3000);

void BM_LinkInFlight32(benchmark::State& state) {
  auto& rig = linkRig();
  for (auto _ : state) {
    int sent = 0, got = 0;
    for (; sent < kWindow; sent++) rig.send();
    while (got < kBatch) {
      if (!rig.receive()) state.SkipWithError("no reply");
      got++;
      if (sent < kBatch) {
        rig.send();
        sent++;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LinkInFlight32)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- the development panel answered by the App.
struct DevRig {
  zelk::testing::TempHome home;
  std::unique_ptr<devpanel::Panel> panel;
  std::unique_ptr<zelk::App> app;
  std::unique_ptr<zelk::testing::Running> run;
  const std::string token = "dev-token";

  DevRig() {
    panel = std::move(*devpanel::Panel::Start());
    panel->AddToken(token);
    app = zelk::testing::makeApp(panel->Url(), zelk::testing::fastTimings(), true, token);
    run = std::make_unique<zelk::testing::Running>(*app);
    if (!panel->WaitHello(token, 10s)) std::abort();
  }
  ~DevRig() {
    run.reset();
    panel->Stop();
  }
};

std::unique_ptr<DevRig> theDevRig;
DevRig& devRig() {
  if (!theDevRig) theDevRig = std::make_unique<DevRig>();
  return *theDevRig;
}

// One "info" of the development panel, answered by whoever is linked.
bool panelRoundTrip(devpanel::Panel& panel, const std::string& token) {
  return panel.Request(token, "info", zelk::Json::object(), 10s).has_value();
}

void BM_DevpanelLinkRoundTrip(benchmark::State& state) {
  auto& rig = devRig();
  timedRoundTrips(state, [&] { return panelRoundTrip(*rig.panel, rig.token); });
}
BENCHMARK(BM_DevpanelLinkRoundTrip)->UseManualTime()->Iterations(3000);

// ---- the panel's own share: the development panel, answered by a bare client.
struct BareRig {
  zelk::testing::TempHome home;
  std::unique_ptr<devpanel::Panel> panel;
  std::unique_ptr<zelk::Transport> transport = zelk::NewTransport(false);
  std::unique_ptr<zelk::WsConn> client;
  std::thread answer;
  const std::string token = "bare-token";

  BareRig() {
    panel = std::move(*devpanel::Panel::Start());
    panel->AddToken(token);
    auto c = zelk::WsDial(*transport, zelk::Context::Background(),
                          "ws" + panel->Url().substr(4) + "/ws/pc",
                          {{"Authorization", "Bearer " + token}}, 5s);
    if (!c) std::abort();
    client = std::move(*c);
    if (!client->Write(R"({"t":"hello"})", 5s) || !panel->WaitHello(token, 5s)) std::abort();
    answer = std::thread([this] {
      for (;;) {
        auto m = client->Read();
        if (!m) return;
        auto req = zelk::ParseJson(*m);
        if (!req || (*req)["t"] != "req") continue;
        zelk::Json res = {{"t", "res"}, {"id", (*req)["id"]}, {"ok", true}, {"result", {}}};
        if (!client->Write(zelk::DumpJson(res), 60s)) return;
      }
    });
  }
  ~BareRig() {
    client->Close();
    answer.join();
    panel->Stop();
  }
};

std::unique_ptr<BareRig> theBareRig;
BareRig& bareRig() {
  if (!theBareRig) theBareRig = std::make_unique<BareRig>();
  return *theBareRig;
}

void BM_PanelRoundTrip(benchmark::State& state) {
  auto& rig = bareRig();
  timedRoundTrips(state, [&] { return panelRoundTrip(*rig.panel, rig.token); });
}
BENCHMARK(BM_PanelRoundTrip)->UseManualTime()->Iterations(3000);

// ---- the reference: a Beast server sends, our client echoes.
struct EchoRig {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::unique_ptr<websocket::stream<tcp::socket>> server;
  std::unique_ptr<zelk::Transport> transport = zelk::NewTransport(false);
  std::unique_ptr<zelk::WsConn> client;
  std::thread echo;
  const std::string msg = R"({"t":"req","id":123456,"op":"info","args":{},"who":"агент"})";

  EchoRig() {
    std::thread accept([this] {
      tcp::socket s(ioc);
      acceptor.accept(s);
      s.set_option(tcp::no_delay(true));  // as the lean panel's
      server = std::make_unique<websocket::stream<tcp::socket>>(std::move(s));
      server->accept();
      server->text(true);
    });
    auto c = zelk::WsDial(
        *transport, zelk::Context::Background(),
        "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/ws/pc", {}, 5s);
    if (!c) std::abort();
    client = std::move(*c);
    accept.join();
    echo = std::thread([this] {
      for (;;) {
        auto m = client->Read();
        if (!m) return;
        if (!client->Write(*m, 60s)) return;
      }
    });
  }
  ~EchoRig() {
    client->Close();
    echo.join();
  }
  void roundTrip() {
    server->write(asio::buffer(msg));
    beast::flat_buffer b;
    server->read(b);
  }
};

EchoRig& echoRig() {
  static EchoRig* rig = new EchoRig();
  return *rig;
}

void BM_EchoRoundTrip(benchmark::State& state) {
  auto& rig = echoRig();
  timedRoundTrips(state, [&] { return (rig.roundTrip(), true); });
}
BENCHMARK(BM_EchoRoundTrip)->UseManualTime()->Iterations(3000);

void BM_EchoInFlight32(benchmark::State& state) {
  auto& rig = echoRig();
  for (auto _ : state) {
    int sent = 0, got = 0;
    beast::flat_buffer b;
    for (; sent < kWindow; sent++) rig.server->write(asio::buffer(rig.msg));
    while (got < kBatch) {
      rig.server->read(b);
      b.consume(b.size());
      got++;
      if (sent < kBatch) {
        rig.server->write(asio::buffer(rig.msg));
        sent++;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EchoInFlight32)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- all four in turn: a round trip of each kind per iteration, so a change in the
// machine's pace (another guest on the host, a CPU's clock) weighs on all of them alike.
void BM_RoundTripsInTurn(benchmark::State& state) {
  auto& link = linkRig();
  auto& dev = devRig();
  auto& bare = bareRig();
  auto& echo = echoRig();
  std::vector<double> linkUs, devUs, panelUs, echoUs;
  auto timed = [](std::vector<double>& us, auto&& roundTrip) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = roundTrip();
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    return ok;
  };
  for (auto _ : state) {
    bool ok = timed(echoUs, [&] { return (echo.roundTrip(), true); }) &&
              timed(linkUs, [&] { return link.roundTrip(); }) &&
              timed(devUs, [&] { return panelRoundTrip(*dev.panel, dev.token); }) &&
              timed(panelUs, [&] { return panelRoundTrip(*bare.panel, bare.token); });
    if (!ok) state.SkipWithError("no reply");
  }
  state.counters["link_p50_us"] = percentile(linkUs, 0.50);
  state.counters["link_p99_us"] = percentile(linkUs, 0.99);
  state.counters["devlink_p50_us"] = percentile(devUs, 0.50);
  state.counters["panel_p50_us"] = percentile(panelUs, 0.50);
  state.counters["echo_p50_us"] = percentile(echoUs, 0.50);
  state.counters["echo_p99_us"] = percentile(echoUs, 0.99);
}
BENCHMARK(BM_RoundTripsInTurn)->Iterations(3000);

}  // namespace

int main(int argc, char** argv) {
  zelk::tuneAllocator();  // as the program's entry does
  const std::string link = "BM_LinkRoundTrip/iterations:3000/manual_time";
  const std::string echo = "BM_EchoRoundTrip/iterations:3000/manual_time";
  const std::string dev = "BM_DevpanelLinkRoundTrip/iterations:3000/manual_time";
  const std::string panel = "BM_PanelRoundTrip/iterations:3000/manual_time";
  const std::string inTurn = "BM_RoundTripsInTurn/iterations:3000";
  int rc = zelk::bench::RunWithGoals(
      argc, argv,
      {{link, echo, "p50_us", "<= 1.4"},
       {link, echo, "p99_us", "<= 1.25"},
       {link, echo, "p99_us", "<= 3.0", "p50_us"},
       {link, echo, "", ""},
       {"BM_LinkInFlight32/iterations:5", "BM_EchoInFlight32/iterations:5", "", ""},
       {dev, echo, "p50_us", ""},
       {panel, echo, "p50_us", ""},
       {dev, panel, "p50_us", ""},
       {inTurn, inTurn, "link_p50_us", "<= 1.4", "echo_p50_us"},
       {inTurn, inTurn, "link_p99_us", "<= 1.25", "echo_p99_us"},
       {inTurn, inTurn, "link_p99_us", "<= 3.0", "echo_p50_us"},
       {inTurn, inTurn, "devlink_p50_us", "", "echo_p50_us"},
       {inTurn, inTurn, "panel_p50_us", "", "echo_p50_us"},
       {inTurn, inTurn, "devlink_p50_us", "", "panel_p50_us"}});
  theLinkRig.reset();
  theDevRig.reset();
  theBareRig.reset();
  return rc;
}
