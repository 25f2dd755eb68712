// Pairing on its own, with a host of the test's and the development panel on 127.0.0.1.
#include "pair/pairing.h"

#include <gtest/gtest.h>

#include "base/version.h"
#include "devpanel.h"
#include "link_support.h"
#include "store/config.h"
#include "store/journal.h"
#include "temp_home.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;
using testing::fastTimings;
using testing::TempHome;

// Pairing on its own, with a host of the test's: the start tells the panel the facts the host
// gives, and the code is shown, then cleared.
class FactsHost : public PairingHost {
 public:
  void ShowPairCode(const std::string& code) override { codes.push_back(code); }
  void OpenPairPage(const std::string& url) override { pages.push_back(url); }
  PcFacts Facts() override { return facts; }

  PcFacts facts;
  std::vector<std::string> codes, pages;
};

TEST(PairingTest, TheStartCarriesTheHostsFacts) {
  TempHome home;
  auto p = devpanel::Panel::Start();
  ASSERT_TRUE(p) << p.error().Text();
  std::unique_ptr<devpanel::Panel> panel = std::move(*p);
  panel->SetAutoConfirm(true);
  Loaded loaded = LoadConfig("");
  loaded.config->SetServer(panel->Url());
  std::unique_ptr<Journal> journal = NewJournal();
  std::unique_ptr<Transport> transport = NewTransport(false);
  SignalQueue restart;
  FactsHost host;
  host.facts = {"Студия «Север»", "Plan 9 4e", "m-0001", "анна"};
  Pairing pairing(*loaded.config, *journal, *transport, fastTimings(), restart, host);

  PairOutcome out = pairing.Pair(Context::Background(), false);
  ASSERT_FALSE(out.error) << out.error->Text();
  auto starts = panel->Requests("/api/pcs/pair/start");
  ASSERT_EQ(starts.size(), 1u);
  const Json body = Json::parse(starts[0].body);
  EXPECT_EQ(body.size(), 5u) << body.dump();
  EXPECT_EQ(body["name"], host.facts.name);
  EXPECT_EQ(body["os"], host.facts.os);
  EXPECT_EQ(body["machine"], host.facts.machine);
  EXPECT_EQ(body["winuser"], host.facts.winuser);
  EXPECT_EQ(body["version"], version);
  ASSERT_EQ(host.codes.size(), 2u);
  EXPECT_FALSE(host.codes[0].empty());
  EXPECT_EQ(host.codes[1], "");
  EXPECT_TRUE(host.pages.empty());
  EXPECT_EQ(loaded.config->Token(), panel->IssuedTokens().at(0));
  panel->Stop();
}

}  // namespace
}  // namespace zelk
