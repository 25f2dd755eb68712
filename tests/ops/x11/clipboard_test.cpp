// The clipboard on a real X server, with another client on the other end: what we set it
// pastes, what it copies we read (whole, or in pieces), and our text stays served until it
// takes the selection.
#include "x11_fixture.h"

namespace zelk::testing {
namespace {

class X11Clipboard : public X11Test {
 protected:
  void SetUp() override {
    Start({.width = 320, .height = 240});
    client_ = &Client({{.name = "w"}});
  }
  // What the client gets when it pastes; none when the clipboard has no text for it.
  std::optional<std::string> Paste() {
    const size_t from = client_->Count();
    client_->Send({{"cmd", "paste"}});
    auto got = client_->WaitFor("paste", from);
    EXPECT_TRUE(got);
    if (!got || !got->contains("text")) return std::nullopt;
    return (*got)["text"].get<std::string>();
  }
  void Copy(const std::string& text, size_t chunk = 0) {
    const size_t from = client_->Count();
    client_->Send({{"cmd", "copy"}, {"text", text}, {"chunk", chunk}});
    auto copied = client_->WaitFor("copied", from);
    ASSERT_TRUE(copied);
    EXPECT_EQ((*copied)["owner"], true);
  }
  XClient* client_ = nullptr;
};

TEST_F(X11Clipboard, RoundTripsWithAnotherClient) {
  EXPECT_EQ(Ok("clipboard"), Json({{"text", ""}}));  // nobody owns it yet

  const std::string big(3 << 20, 'z');  // more than one plain request carries
  for (const std::string& text : {std::string("Привет, буфер 😀\nline 2"), std::string(""), big}) {
    EXPECT_EQ(Ok("clipboard", {{"text", text}}), Json({{"set", true}}));
    EXPECT_EQ(Paste(), text);
    EXPECT_EQ(Ok("clipboard")["text"], text);  // served to ourselves the same way
  }

  for (size_t chunk : {size_t(0), size_t(1000)}) {
    const std::string theirs = "из другой программы ✓ " + std::string(5000, 'q');
    Copy(theirs, chunk);
    EXPECT_EQ(Ok("clipboard"), Json({{"text", theirs}})) << chunk;
    // A text value reads nothing else: a number means "read".
    EXPECT_EQ(Ok("clipboard", {{"text", 5}}), Json({{"text", theirs}})) << chunk;
  }
}

// Our text is there as long as nobody else takes the selection, also after later reads.
TEST_F(X11Clipboard, OurTextStaysUntilAnotherClientTakesIt) {
  EXPECT_EQ(Ok("clipboard", {{"text", "first"}}), Json({{"set", true}}));
  EXPECT_EQ(Ok("clipboard", {{"text", "second"}}), Json({{"set", true}}));
  for (int i = 0; i < 3; i++) EXPECT_EQ(Paste(), "second");
  Copy("theirs");
  EXPECT_EQ(Ok("clipboard")["text"], "theirs");
  EXPECT_EQ(Paste(), "theirs");
}

}  // namespace
}  // namespace zelk::testing
