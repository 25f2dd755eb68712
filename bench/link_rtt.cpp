// Round trip of a small request over the link ("info": the development panel sends "req",
// the App in this process answers "res") against a bare WebSocket echo between the same two
// kinds of ends (a Beast server sends, our transport's client reads and writes it back).
// One at a time (p50 / p99 per round trip) and with 32 in flight (requests per second).
// The goal: the link's p50 within 2x the echo's p50, its p99 within 3x the echo's p50.
// A third kind of end shows what the development panel itself costs: its Request answered by
// a bare client of our transport that only turns each "req" into a "res"; the link against
// it is the App's own share.
//
//   build/bench/bench_link_rtt
#include "net/beast_config.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <thread>

#include "app/app.h"
#include "bench_ratio.h"
#include "devpanel.h"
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

// ---- the link: panel and App in this process, token already known.
struct LinkRig {
  zelk::testing::TempHome home;
  std::unique_ptr<devpanel::Panel> panel;
  std::unique_ptr<zelk::App> app;
  std::unique_ptr<zelk::testing::Running> run;
  const std::string token = "bench-token";

  LinkRig() {
    panel = std::move(*devpanel::Panel::Start());
    panel->AddToken(token);
    app = zelk::testing::makeApp(panel->Url(), zelk::testing::fastTimings(), true, token);
    run = std::make_unique<zelk::testing::Running>(*app);
    if (!panel->WaitHello(token, 10s)) std::abort();
  }
  ~LinkRig() {
    run.reset();
    panel->Stop();
  }
};

// The rigs with a HOME are made on first use and ended before main returns, so their HOMEs go.
std::unique_ptr<LinkRig> theLinkRig;
LinkRig& linkRig() {
  if (!theLinkRig) theLinkRig = std::make_unique<LinkRig>();
  return *theLinkRig;
}

// "info" requests of the development panel, one at a time, answered by whoever is linked.
void infoRoundTrips(benchmark::State& state, devpanel::Panel& panel, const std::string& token) {
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = panel.Request(token, "info", zelk::Json::object(), 10s);
    auto dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) state.SkipWithError("no reply");
    state.SetIterationTime(dt);
    us.push_back(dt * 1e6);
  }
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
}

void BM_LinkRoundTrip(benchmark::State& state) {
  auto& rig = linkRig();
  infoRoundTrips(state, *rig.panel, rig.token);
}
BENCHMARK(BM_LinkRoundTrip)->UseManualTime()->Iterations(3000);

void BM_LinkInFlight32(benchmark::State& state) {
  auto& rig = linkRig();
  for (auto _ : state) {
    std::deque<int64_t> ids;
    int sent = 0;
    while (sent < kWindow) {
      ids.push_back(*rig.panel->SendRequest(rig.token, "info", zelk::Json::object()));
      sent++;
    }
    while (!ids.empty()) {
      if (!rig.panel->WaitReply(ids.front(), 10s)) state.SkipWithError("no reply");
      ids.pop_front();
      if (sent < kBatch) {
        ids.push_back(*rig.panel->SendRequest(rig.token, "info", zelk::Json::object()));
        sent++;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_LinkInFlight32)->Unit(benchmark::kMillisecond)->Iterations(5);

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
  infoRoundTrips(state, *rig.panel, rig.token);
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
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    rig.roundTrip();
    auto dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(dt);
    us.push_back(dt * 1e6);
  }
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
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

// ---- the three in turn: a round trip of each kind per iteration, so a change in the
// machine's pace (another guest on the host, a CPU's clock) weighs on all of them alike.
void BM_RoundTripsInTurn(benchmark::State& state) {
  auto& link = linkRig();
  auto& bare = bareRig();
  auto& echo = echoRig();
  std::vector<double> linkUs, panelUs, echoUs;
  auto timed = [](std::vector<double>& us, auto&& roundTrip) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = roundTrip();
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    return ok;
  };
  for (auto _ : state) {
    bool ok =
        timed(echoUs, [&] { return (echo.roundTrip(), true); }) &&
        timed(
            linkUs,
            [&] {
              return link.panel->Request(link.token, "info", zelk::Json::object(), 10s).has_value();
            }) &&
        timed(panelUs, [&] {
          return bare.panel->Request(bare.token, "info", zelk::Json::object(), 10s).has_value();
        });
    if (!ok) state.SkipWithError("no reply");
  }
  state.counters["link_p50_us"] = percentile(linkUs, 0.50);
  state.counters["link_p99_us"] = percentile(linkUs, 0.99);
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
  const std::string panel = "BM_PanelRoundTrip/iterations:3000/manual_time";
  const std::string inTurn = "BM_RoundTripsInTurn/iterations:3000";
  int rc = zelk::bench::RunWithGoals(
      argc, argv,
      {{link, echo, "p50_us", "<= 2.0"},
       {link, echo, "p99_us", "<= 3.0", "p50_us"},
       {link, echo, "p99_us", ""},
       {panel, echo, "p50_us", ""},
       {link, panel, "p50_us", ""},
       {link, echo, "", ""},
       {"BM_LinkInFlight32/iterations:5", "BM_EchoInFlight32/iterations:5", "", ""},
       {inTurn, inTurn, "link_p50_us", "<= 2.0", "echo_p50_us"},
       {inTurn, inTurn, "link_p99_us", "<= 3.0", "echo_p50_us"},
       {inTurn, inTurn, "panel_p50_us", "", "echo_p50_us"},
       {inTurn, inTurn, "link_p50_us", "", "panel_p50_us"}});
  theLinkRig.reset();
  theBareRig.reset();
  return rc;
}
