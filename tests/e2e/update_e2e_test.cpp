// Installing an update end to end: the development panel serves a real zip of a fake bundle
// over loopback; the App downloads, verifies, unpacks, swaps and restarts through a recorder
// standing in for "open", all inside a temporary HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "base/version.h"
#include "devpanel.h"
#include "journal_lines.h"
#include "platform/app_paths.h"
#include "platform/platform.h"
#include "store/config.h"
#include "temp_home.h"
#include "test_files.h"
#include "update/update.h"
#include "update_support.h"
#include "wait_for.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::exists;
using testing::journalLinesWith;
using testing::readText;
using testing::waitFor;

// The tests drive the updater along three roads: a direct call to Install, the RunSchedule loop on
// its own thread fed by Offered, and the full App::Run, where the offer arrives over the link. The
// fixture gives each test a v1 bundle in place, a v2 zip on the panel and an offer whose checksum
// and size match that zip. Outcomes are read from outside the updater: bundle contents and inode,
// journal lines, the arguments the recorder wrote, and the panel's request counts. The "open" path
// and the executable path are process-wide, so they are set before each test and put back after
// it.
constexpr char kToken[] = "tok-e2e-5f1c";

class UpdateE2E : public ::testing::Test {
 protected:
  // Order matters here: the App comes last because makeApp needs the panel's URL and token, and
  // the inode is taken while v1 is still untouched. A failed ASSERT leaves early with the later
  // members unset, and TearDown still runs.
  void SetUp() override {
    auto p = devpanel::Panel::Start();
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    panel = std::move(*p);
    panel->AddToken(kToken);

    testing::makeBundle(home.path() + "/Applications", "v1");
    // Remembering the inode lets a test notice a bundle that was replaced by an identical copy,
    // which comparing contents alone would miss.
    installedIno = inode(installedBundle());
    overrideExecutablePath(installedBundle() + "/Contents/MacOS/ZELK");

    std::string v2 = testing::makeBundle(home.path() + "/release", "v2");
    package = home.path() + "/release/ZELK-9.9.9.zip";
    testing::zipFolder(v2, package);
    serveFile(package);

    recorder = home.path() + "/bin/open";
    testing::writeOpenRecorder(recorder);
    platform().open = recorder;
    makeApp({});
  }
  // The App goes before the panel it talks to is stopped. The panel may be null here if it failed
  // to start in SetUp.
  void TearDown() override {
    platform().open = "/usr/bin/open";
    overrideExecutablePath(std::nullopt);
    app.reset();
    if (panel) panel->Stop();
  }

  // Calling this again replaces the App that SetUp built, which is how a test gets its own
  // timings. Callbacks such as quitAfterUpdate belong to the App object, so set them after this
  // call or they are lost.
  void makeApp(Timings t) {
    auto cfg = std::make_unique<Config>(dataDir() + "/config.json");
    cfg->SetServer(panel->Url());
    cfg->SetToken(kToken);
    app = NewApp(std::move(cfg), false, t);
  }
  // Takes the checksum and size from the very file the panel will send, so an unchanged offer
  // passes verification whatever the file holds. Tests that want a mismatch edit `offer`
  // afterwards.
  void serveFile(const std::string& path) {
    panel->SetUpdateFile(path);
    auto sum = devpanel::FileSha256(path);
    ASSERT_TRUE(sum.has_value());
    offer = Latest{"9.9.9", *sum, static_cast<int64_t>(fs::file_size(path))};
  }
  // The crafted archive gets a correct checksum through serveFile, so a refusal has to come from
  // looking inside the archive and not from the download check.
  void serveZip(const std::vector<testing::ZipEntry>& entries) {
    std::string p = home.path() + "/crafted.zip";
    testing::writeZip(p, entries);
    serveFile(p);
  }
  // Gives 0 when the path can't be read, so a bundle that has vanished doesn't match the inode
  // recorded for it.
  static ino_t inode(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // The recorder writes one argument a line: "-n\nA\n" is cut at offsets 2 and 4 and gives {"-n",
  // "A"}. An empty result with no file present means "open" was never started.
  std::vector<std::string> recordedArgs() {
    std::vector<std::string> out;
    if (!exists(recorder + ".args")) return out;
    std::string text = readText(recorder + ".args");
    size_t at = 0;
    while (at < text.size()) {
      size_t nl = text.find('\n', at);
      out.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
  // Nothing of an attempt is left in the data directory or beside the installed bundle.
  void expectNoLeftovers() {
    EXPECT_FALSE(exists(dataDir() + "/update.zip"));
    EXPECT_FALSE(exists(dataDir() + "/update"));
    EXPECT_FALSE(exists(installedBundle() + ".new"));
  }
  // The inode shows that the folder was not swapped, the text that its executable was not
  // rewritten in place.
  void expectInstalledUntouched() {
    EXPECT_EQ(inode(installedBundle()), installedIno);
    EXPECT_EQ(readText(installedBundle() + "/Contents/MacOS/ZELK"), "#!/bin/sh\necho v1\n");
  }
  // Matches on the prefix alone, so any file named "old-…" is counted, not only bundles; the
  // cleanup test relies on that. Directory order is unspecified, so callers compare counts or a
  // single name.
  std::vector<std::string> oldBundles() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dataDir())) {
      std::string n = e.path().filename().string();
      if (n.starts_with("old-")) out.push_back(n);
    }
    return out;
  }

  static devpanel::UpdateScript script(int status, bool chunked = false,
                                       std::optional<uint64_t> cutAfter = std::nullopt) {
    devpanel::UpdateScript s;
    s.status = status;
    s.chunked = chunked;
    s.cutAfter = cutAfter;
    return s;
  }

  // Declared first and so destroyed last: the temporary HOME outlives the panel and the App that
  // use files in it.
  testing::TempHome home;
  std::unique_ptr<devpanel::Panel> panel;
  std::unique_ptr<App> app;
  std::string package, recorder;
  Latest offer;
  ino_t installedIno = 0;
};

TEST_F(UpdateE2E, InstallsVerifiedPackageAndRestarts) {
  std::atomic<int> quits{0};
  app->quitAfterUpdate = [&] { quits++; };
  Latest upper = offer;
  // The digest is sent in upper case to show that the comparison ignores the case of hex digits.
  // The inner cast is needed because toupper is undefined for negative char values.
  for (auto& c : upper.Sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto before = ::time(nullptr);

  auto r = app->updater().Install(Context::Background(), upper);
  ASSERT_TRUE(r.has_value()) << r.error().Text();

  EXPECT_EQ(readText(installedBundle() + "/Contents/MacOS/ZELK"), "#!/bin/sh\necho v2\n");
  struct stat st;
  ASSERT_EQ(::stat((installedBundle() + "/Contents/MacOS/ZELK").c_str(), &st), 0);
  // The zip has to carry permission bits too: without the execute bits the new bundle could not be
  // started.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The framework link arrives as a link, as the first installation copies it.
  const std::string current = installedBundle() + "/Contents/Frameworks/Current";
  // lstat looks at the link itself; stat would follow it and report the folder it points to.
  ASSERT_EQ(::lstat(current.c_str(), &st), 0);
  ASSERT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(fs::read_symlink(current).string(), "A");
  EXPECT_EQ(readText(current + "/lib.txt"), "lib v2");
  auto olds = oldBundles();
  ASSERT_EQ(olds.size(), 1u);
  // Skips the four characters of "old-", and stol stops at the first non-digit, so
  // "old-1700000000.app" gives 1700000000. Rebuilding the name from that number below shows that
  // nothing else stood between the digits and ".app".
  long secs = std::stol(olds[0].substr(4));
  EXPECT_GE(secs, before);
  EXPECT_EQ(olds[0], "old-" + std::to_string(secs) + ".app");
  EXPECT_EQ(readText(dataDir() + "/" + olds[0] + "/Contents/MacOS/ZELK"), "#!/bin/sh\necho v1\n");

  auto lines = journalLinesWith("обновление");
  // The search word also begins the failure message, so a single hit rules out a failure line
  // beside the success line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("  ПК  обновление: до 9.9.9"), std::string::npos) << lines[0];
  // With -n "open" starts a new instance even while the old one is still running; what follows
  // --args goes to the program itself.
  EXPECT_EQ(recordedArgs(),
            (std::vector<std::string>{"-n", installedBundle(), "--args", "--updated", "--tray"}));
  EXPECT_EQ(quits.load(), 1);
  EXPECT_EQ(app->Status().Updating, "9.9.9");  // stays: the program is about to quit
  expectNoLeftovers();

  auto req = panel->Requests("/api/pcs/update");
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].method, "GET");
  EXPECT_EQ(req[0].Header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(req[0].Header("User-Agent"), std::string("ZELKMac/") + version);
}

TEST_F(UpdateE2E, FailuresLeaveInstalledBundleAlone) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string want;  // empty: any error
  };
  // The setups capture by reference and run inside the loop, after the good package is served
  // again, so offer.Size / 2 is half of the real zip and not of a file left by the case before.
  const std::vector<Case> cases = {
      {"wrong checksum", [&] { offer.Sha256 = std::string(64, '0'); },
       "контрольная сумма не сошлась"},
      {"empty checksum", [&] { offer.Sha256 = ""; }, "контрольная сумма не сошлась"},
      {"404", [&] { panel->SetUpdateScript(script(404)); }, "панель ответила 404"},
      {"500", [&] { panel->SetUpdateScript(script(500)); }, "панель ответила 500"},
      {"truncated body", [&] { panel->SetUpdateScript(script(200, false, offer.Size / 2)); }, ""},
      {"dropped mid-chunk", [&] { panel->SetUpdateScript(script(200, true, offer.Size / 2)); }, ""},
      {"unknown token", [&] { panel->ForgetToken(kToken); }, "панель ответила 401"},
      {"traversal ../x",
       [&] {
         // The archive holds a proper executable as well, so the only ground for refusing it is
         // the entry that climbs out of the folder.
         serveZip({{"ZELK.app/Contents/MacOS/ZELK", "evil", S_IFREG | 0755}, {"../x", "evil"}});
       },
       "в архиве путь вне папки"},
      {"traversal a/../../x",
       [&] {
         // This path starts with an ordinary name yet resolves to ../x, so looking for a leading
         // ".." would not catch it.
         serveZip(
             {{"ZELK.app/Contents/MacOS/ZELK", "evil", S_IFREG | 0755}, {"a/../../x", "evil"}});
       },
       "в архиве путь вне папки"},
      {"no bundle",
       [&] {
         serveZip({{"README", "nothing here"}});
       },
       "в архиве нет ZELK.app"},
      {"bundle in a sub-folder",
       [&] {
         // The bundle must sit at the top of the archive; it is not searched for deeper down.
         serveZip({{"pkg/ZELK.app/Contents/MacOS/ZELK", "x", S_IFREG | 0755}});
       },
       "в архиве нет ZELK.app"},
      {"bundle without its executable",
       [&] {
         serveZip({{"ZELK.app/Contents/Info.plist", "x"}});
       },
       "в архиве нет ZELK.app"},
      {"not a zip",
       [&] {
         testing::writeText(home.path() + "/junk.zip", std::string(10000, 'J'));
         serveFile(home.path() + "/junk.zip");
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one fixture, so each starts by undoing the last: the token may be forgotten,
    // the script set to fail, the offer edited. This has to come before c.setup().
    panel->AddToken(kToken);
    panel->SetUpdateScript({});
    serveFile(package);
    c.setup();
    std::atomic<int> quits{0};
    // Set anew each round, because the previous callback refers to a counter that no longer
    // exists.
    app->quitAfterUpdate = [&] { quits++; };

    auto r = app->updater().Install(Context::Background(), offer);
    ASSERT_FALSE(r.has_value());
    if (!c.want.empty()) {
      EXPECT_EQ(r.error().Text(), c.want);
    }
    // Error texts can reach the journal, so the access token must not appear in them.
    EXPECT_EQ(r.error().Text().find(kToken), std::string::npos);
    expectInstalledUntouched();
    expectNoLeftovers();
    EXPECT_FALSE(exists(home.path() + "/x"));
    EXPECT_FALSE(exists(dataDir() + "/x"));
    EXPECT_FALSE(exists(recorder + ".args")) << "a package that failed its checks was started";
    EXPECT_EQ(quits.load(), 0);
    EXPECT_EQ(app->Status().Updating, "");
    EXPECT_TRUE(oldBundles().empty());
  }
}

TEST_F(UpdateE2E, OpenFailureKeepsNewBundleAndClearsUpdating) {
  // The recorder now exits with 3. "open" runs after the swap, so v2 stays in place and is not
  // rolled back, while the cleared Updating field shows that the attempt has ended.
  testing::writeOpenRecorder(recorder, 3);
  auto r = app->updater().Install(Context::Background(), offer);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "exit status 3");
  EXPECT_EQ(readText(installedBundle() + "/Contents/MacOS/ZELK"), "#!/bin/sh\necho v2\n");
  EXPECT_EQ(app->Status().Updating, "");
  expectNoLeftovers();
}

TEST_F(UpdateE2E, SecondInstallationAtTheSameTimeReturnsAtOnce) {
  std::atomic<bool> tried{false};
  // The optional tells "never ran" apart from "ran and returned a result".
  std::optional<Result<void>> second;
  Clock::duration secondTook{};
  app->onChange = [&] {
    // The first installation holds the update lock now; start the second one beside it.
    if (app->Status().Updating.empty() || tried.exchange(true)) return;
    std::thread t([&] {
      auto t0 = Clock::now();
      second = app->updater().Install(Context::Background(), offer);
      secondTook = Clock::now() - t0;
    });
    // Joining here holds the first installation inside its own callback until the second returns.
    // If the second waited for the lock, neither could go on.
    t.join();
  };
  auto first = app->updater().Install(Context::Background(), offer);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  ASSERT_TRUE(second.has_value());
  // Finding the lock taken counts as success, not an error; the single download below shows that
  // this call installed nothing.
  EXPECT_TRUE(second->has_value());
  EXPECT_LT(secondTook, 1s);
  EXPECT_EQ(panel->UpdateDownloads(), 1);
  EXPECT_EQ(panel->Requests("/api/pcs/update").size(), 1u);
  EXPECT_EQ(oldBundles().size(), 1u);
}

TEST_F(UpdateE2E, AutomaticRoad) {
  Timings t;
  t.updateTick = 50ms;
  makeApp(t);
  auto ctx = Context::WithCancel(Context::Background());
  std::thread loop([&] { app->updater().RunSchedule(ctx); });

  // A package that fails its checksum: journaled, forgotten, not fetched again.
  Latest bad = offer;
  bad.Sha256 = std::string(64, 'a');
  app->updater().Offered(bad);
  ASSERT_TRUE(waitFor([&] { return !journalLinesWith("обновление не удалось").empty(); }));
  auto fail = journalLinesWith("обновление не удалось");
  EXPECT_NE(fail[0].find("  ПК  обновление не удалось: контрольная сумма не сошлась"),
            std::string::npos)
      << fail[0];
  // About six ticks of 50 ms, enough for a repeated download to show up in the count below.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(panel->UpdateDownloads(), 1);
  EXPECT_EQ(app->Status().NewVersion, "");
  expectInstalledUntouched();
  expectNoLeftovers();

  // The panel offers the right one: installed.
  app->updater().Offered(offer);
  // This offer names the same version as the failed one and differs only in its checksum, so a
  // failure must not rule out the version as such.
  ASSERT_TRUE(waitFor([&] { return journalLinesWith("обновление: до 9.9.9").size() == 1; }));
  EXPECT_TRUE(waitFor([&] { return exists(recorder + ".args"); }));
  ctx->Cancel();
  loop.join();
  EXPECT_EQ(readText(installedBundle() + "/Contents/MacOS/ZELK"), "#!/bin/sh\necho v2\n");
  expectNoLeftovers();
}

// Headless, nothing ends the process after its update: the schedule goes on with the same
// offer in place, and it must not install that version, or an older one, again.
TEST_F(UpdateE2E, AnInstalledVersionIsNotInstalledAgain) {
  Timings t;
  t.updateTick = 20ms;
  t.windowGrace = 0s;  // so every turn that would install asks whether the window is open
  makeApp(t);
  std::atomic<int> turns{0};
  // Serves as a turn counter as well: answering false lets the installation go ahead, and each
  // question marks one turn that wanted to install.
  app->windowOpen = [&] {
    turns++;
    return false;
  };
  auto ctx = Context::WithCancel(Context::Background());
  std::thread loop([&] { app->updater().RunSchedule(ctx); });
  // Counts from the moment of the call, so turns that happened before the latest offer are not
  // taken as proof.
  auto moreTurns = [&](int n) {
    const int from = turns.load();
    return waitFor([&] { return turns.load() >= from + n; });
  };

  app->updater().Offered(offer);
  // Results are kept in bools and asserted only after the join: an ASSERT returns at once, and
  // destroying a thread that is still joinable ends the process. The && chain skips further waits
  // once one has failed.
  bool installed = waitFor([&] { return journalLinesWith("обновление: до 9.9.9").size() == 1; });
  bool sameTurns = installed && moreTurns(5);
  Latest older = offer;
  older.Version = "9.9.8";
  app->updater().Offered(older);
  bool olderTurns = sameTurns && moreTurns(5);
  // A newer version still counts.
  Latest next = offer;
  // Newer only if the parts are compared as numbers, 10 against 9; compared as text, "9.9.10"
  // would sort before "9.9.9". The zip is the same one, as the version stands only in the offer.
  next.Version = "9.9.10";
  app->updater().Offered(next);
  bool nextInstalled =
      olderTurns && waitFor([&] { return journalLinesWith("обновление: до 9.9.10").size() == 1; });
  ctx->Cancel();
  loop.join();

  ASSERT_TRUE(installed);
  ASSERT_TRUE(sameTurns);
  ASSERT_TRUE(olderTurns);
  ASSERT_TRUE(nextInstalled);
  EXPECT_EQ(panel->UpdateDownloads(), 2);
  EXPECT_EQ(journalLinesWith("обновление: до").size(), 2u);
  // Both replaced bundles are kept, even if the two swaps fall within the same second.
  EXPECT_EQ(oldBundles().size(), 2u);
  EXPECT_TRUE(journalLinesWith("обновление не удалось").empty());
}

// Replaced bundles go a while after start, also where no menu-bar front end runs.
TEST_F(UpdateE2E, ReplacedBundlesAreRemovedAfterStart) {
  Timings t;
  t.cleanupDelay = 10ms;
  makeApp(t);
  // Both name forms must be removed: the plain timestamp and the one with a counter after it.
  for (const char* name : {"old-1700000000.app", "old-1700000000-2.app"}) {
    testing::writeText(dataDir() + "/" + name + "/Contents/MacOS/ZELK", "old", 0755);
  }
  // Shares the prefix but is no .app, so the cleanup must leave it. The wait below ends only when
  // this is the sole "old-" name left.
  testing::writeText(dataDir() + "/old-notes.txt", "keep");
  auto ctx = Context::WithCancel(Context::Background());
  std::thread run([&] { app->Run(ctx); });
  bool removed = waitFor([&] { return oldBundles() == std::vector<std::string>{"old-notes.txt"}; });
  ctx->Cancel();
  run.join();
  EXPECT_TRUE(removed);
  expectInstalledUntouched();
}

// The whole road: the panel's welcome carries the offer, the link records it, the update task
// installs it.
TEST_F(UpdateE2E, OfferInWelcomeIsInstalledThroughTheLink) {
  Timings t;
  t.updateTick = 50ms;
  makeApp(t);
  // Set before Run connects, so that the first welcome already carries the offer.
  panel->SetLatest(offer);
  auto ctx = Context::WithCancel(Context::Background());
  std::atomic<int> quits{0};
  // Starts as true, so the check below can't pass unless the quit callback really looked at the
  // disk.
  std::atomic<bool> leftAtQuit{true};
  // The quit comes last, after "open" ended: the attempt is over, and the loop ends there as
  // the program does, before another schedule turn could start. The program may end inside
  // the quit, so nothing of the attempt may be left for later.
  app->quitAfterUpdate = [&] {
    leftAtQuit = exists(dataDir() + "/update.zip") || exists(dataDir() + "/update");
    quits++;
    ctx->Cancel();
  };
  std::thread run([&] { app->Run(ctx); });
  bool done = waitFor([&] { return quits.load() >= 1; }, 10s);
  // Needed when the wait timed out and the callback never cancelled; without it the join would not
  // return.
  ctx->Cancel();
  run.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(quits.load(), 1);
  EXPECT_FALSE(leftAtQuit.load());
  EXPECT_EQ(journalLinesWith("обновление: до 9.9.9").size(), 1u);
  EXPECT_EQ(readText(installedBundle() + "/Contents/MacOS/ZELK"), "#!/bin/sh\necho v2\n");
  EXPECT_EQ(recordedArgs(),
            (std::vector<std::string>{"-n", installedBundle(), "--args", "--updated", "--tray"}));
  EXPECT_EQ(panel->UpdateDownloads(), 1);
  expectNoLeftovers();
}

// The menu's road over the real link: "check" answered by the panel's "latest".
TEST_F(UpdateE2E, ManualCheckThroughTheLink) {
  app->SetAutoUpdate(false);  // only the manual road installs here
  auto ctx = Context::WithCancel(Context::Background());
  std::thread run([&] { app->Run(ctx); });
  bool online = waitFor([&] { return app->Status().Online; }, 10s);
  // Both start as failures, so they hold a definite value when the link never came online and the
  // checks were skipped.
  Result<std::string> upToDate = Fail("not run"), installed = Fail("not run");
  if (online) {
    // Asked before the panel has anything to offer, so the reply must be the "up to date" text;
    // the same call after SetLatest installs.
    upToDate = app->CheckUpdate(ctx, {});
    panel->SetLatest(offer);
    installed = app->CheckUpdate(ctx, {});
  }
  ctx->Cancel();
  run.join();
  ASSERT_TRUE(online);
  ASSERT_TRUE(upToDate.has_value()) << upToDate.error().Text();
  EXPECT_EQ(*upToDate, std::string("Стоит последняя версия, ") + version + ".");
  ASSERT_TRUE(installed.has_value()) << installed.error().Text();
  // An empty text stands for a finished installation, where there is nothing left to tell the
  // user.
  EXPECT_EQ(*installed, "");
  EXPECT_EQ(readText(installedBundle() + "/Contents/MacOS/ZELK"), "#!/bin/sh\necho v2\n");
  EXPECT_EQ(panel->Messages("check").size(), 2u);
  EXPECT_EQ(panel->UpdateDownloads(), 1);
  expectNoLeftovers();
}

}  // namespace
}  // namespace zelk
