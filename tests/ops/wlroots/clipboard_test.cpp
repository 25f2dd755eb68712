// The clipboard on a real headless sway, with wl-copy and wl-paste at the other end: what we
// set they paste, what they copy we read, and our text stays served until another client
// takes the selection.
#include "platform/process.h"
#include "wlroots_fixture.h"

namespace zelk::testing {
namespace {

class WlrootsClipboard : public WlrootsTest {
 protected:
  void SetUp() override {
    if (!FindProgram("wl-copy") || !FindProgram("wl-paste")) {
      GTEST_SKIP() << "wl-clipboard is not installed (scripts/deps installs it)";
    }
    WlrootsTest::SetUp();
  }
  ProcessSpec Tool(std::vector<std::string> argv) {
    ProcessSpec call;
    call.argv = std::move(argv);
    call.env = EnvironWith(sway_->env());
    return call;
  }
  // What wl-paste gets; none when it fails.
  std::optional<std::string> Paste() {
    auto r = RunProcess(Context::Background(), Tool({*FindProgram("wl-paste"), "--no-newline"}));
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    if (!r || !r->Ok()) return std::nullopt;
    return r->out;
  }
  // wl-copy takes the selection, then leaves a process of its own to serve it until replaced,
  // which keeps its standard error: that goes nowhere, so the run ends with the first.
  void Copy(const std::string& text) {
    ProcessSpec call =
        Tool({"/bin/sh", "-c", "exec \"$0\" -- \"$1\" 2>/dev/null", *FindProgram("wl-copy"), text});
    auto r = RunProcess(Context::Background(), call);
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_TRUE(r->Ok()) << r->Describe();
  }
};

TEST_F(WlrootsClipboard, RoundTripsWithAnotherClient) {
  const std::string big(3 << 20, 'z');
  for (const std::string& text : {std::string("Привет, буфер 😀\nline 2"), big}) {
    EXPECT_EQ(Ok("clipboard", {{"text", text}}), Json({{"set", true}}));
    EXPECT_EQ(Paste(), text);
    EXPECT_EQ(Ok("clipboard")["text"], text);  // served to ourselves the same way
  }
  const std::string theirs = "из другой программы ✓ " + std::string(5000, 'q');
  Copy(theirs);
  EXPECT_EQ(Ok("clipboard"), Json({{"text", theirs}}));
}

// Our text is there as long as nobody else takes the selection, also after later reads.
TEST_F(WlrootsClipboard, OurTextStaysUntilAnotherClientTakesIt) {
  EXPECT_EQ(Ok("clipboard", {{"text", "first"}}), Json({{"set", true}}));
  EXPECT_EQ(Ok("clipboard", {{"text", "second"}}), Json({{"set", true}}));
  for (int i = 0; i < 3; i++) EXPECT_EQ(Paste(), "second");
  Copy("theirs");
  EXPECT_EQ(Ok("clipboard")["text"], "theirs");
  EXPECT_EQ(Paste(), "theirs");
}

}  // namespace
}  // namespace zelk::testing
