// Windows on a real headless sway: the listing from the foreign-toplevel protocol with sway's
// tree for handles and rectangles, and "focus" by title, application and handle, which gives
// the window the keyboard.
#include <set>

#include "wlroots_fixture.h"

namespace zelk::testing {
namespace {

class WlrootsWindows : public WlrootsTest {
 protected:
  void SetUp() override {
    WlrootsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Ok("move", {{"x", 0}, {"y", 0}});  // our devices first (see input_test.cpp)
    a_ = &Client({.title = "Первое ОКНО", .appId = "zelk.first"});
    b_ = &Client({.title = "Second", .appId = "zelk.second"});
    // Each window has the size sway tiles it to once both are there.
    for (WlClient* c : {a_, b_}) {
      ASSERT_TRUE(
          c->WaitFor([](const Json& e) { return e["ev"] == "configure" && e["w"] == 640; }));
    }
  }
  // The listing's windows as "title|process|x,y,w,h|flags", by title.
  std::map<std::string, std::string> Listed() {
    std::map<std::string, std::string> out;
    const Json list = Ok("windows");
    for (const Json& w : list["windows"]) {
      out[w["title"]] = w["process"].get<std::string>() + "|" + w["x"].dump() + "," +
                        w["y"].dump() + "," + w["w"].dump() + "," + w["h"].dump() + "|" +
                        (w.value("focused", false) ? "F" : "");
    }
    return out;
  }
  uint64_t Hwnd(const std::string& title) {
    const Json list = Ok("windows");
    for (const Json& w : list["windows"])
      if (w["title"] == title) return w["hwnd"];
    return 0;
  }
  // Focus answers with `want` and the client `c` gets the keyboard.
  void Focused(const Json& args, const std::string& want, WlClient& c) {
    const size_t from = c.Count();
    EXPECT_EQ(Ok("focus", args), Json({{"focused", want}})) << args;
    EXPECT_TRUE(c.WaitFor([](const Json& e) { return e["ev"] == "focus" && e["in"]; }, from))
        << args;
  }

  WlClient* a_ = nullptr;
  WlClient* b_ = nullptr;
};

TEST_F(WlrootsWindows, TheListingNamesAndPlacesEachWindow) {
  // Side by side, the later one focused, as sway tiles new windows.
  EXPECT_EQ(Listed(), (std::map<std::string, std::string>{
                          {"Первое ОКНО", "zelk.first|0,0,640,800|"},
                          {"Second", "zelk.second|640,0,640,800|F"},
                      }));
  // The handles are sway's and last: the same in a second listing.
  const uint64_t first = Hwnd("Первое ОКНО");
  EXPECT_NE(first, 0u);
  EXPECT_EQ(Hwnd("Первое ОКНО"), first);
  EXPECT_NE(Hwnd("Second"), first);
}

TEST_F(WlrootsWindows, FocusByTitleApplicationAndHandle) {
  Focused({{"title", "первое"}}, "Первое ОКНО", *a_);
  EXPECT_EQ(Listed()["Первое ОКНО"], "zelk.first|0,0,640,800|F");
  Focused({{"title", "zelk.second"}}, "Second", *b_);  // the application's id as process
  Focused({{"hwnd", Hwnd("Первое ОКНО")}, {"title", "second"}}, "Первое ОКНО", *a_);
  EXPECT_EQ(Err("focus", {{"title", "нет такого"}}), "окно не найдено: смотрите pc_windows");
  EXPECT_EQ(Err("focus", {{"hwnd", 999999}}), "окно не найдено: смотрите pc_windows");
}

// Without sway's tree (another wlroots compositor) the handle is the window's place in the
// compositor's order, and the rectangle is not known.
TEST_F(WlrootsWindows, WithoutSwaysTreeHandlesAreTheOrder) {
  platform().swaySock = "";
  EXPECT_EQ(Listed(), (std::map<std::string, std::string>{
                          {"Первое ОКНО", "zelk.first|0,0,0,0|"},
                          {"Second", "zelk.second|0,0,0,0|F"},
                      }));
  const uint64_t first = Hwnd("Первое ОКНО"), second = Hwnd("Second");
  EXPECT_EQ(std::set<uint64_t>({first, second}), std::set<uint64_t>({1, 2}));
  Focused({{"hwnd", first}}, "Первое ОКНО", *a_);
  EXPECT_EQ(Hwnd("Первое ОКНО"), first);  // the order stays with the focus
}

}  // namespace
}  // namespace zelk::testing
