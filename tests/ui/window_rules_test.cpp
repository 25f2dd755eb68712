// The panel window's rules without a window: outside addresses, the error page, the title-bar
// arithmetic, bar heights, free file names and attachment headers.
#include "window/window_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "mac_standin.h"
#include "platform/platform.h"
#include "scoped_env.h"
#include "temp_home.h"
#include "ui/panel_window.h"
#include "wait_for.h"

namespace zelk::testing {
namespace {

constexpr char kServer[] = "https://panel.example";

TEST(WindowRules, OutsideAddressesGoToOpen) {
  TempHome home;
  const std::string log = home.path() + "/calls.log";
  Platform saved = platform();
  platform().open = ZELK_STANDIN_DIR "/open";
  ScopedEnv logTo("ZELK_STANDIN_LOG", log);
  openOutside("mailto:анна@example.com?subject=a b");
  EXPECT_TRUE(
      waitFor([&] { return !standinCalls(log, "open").empty(); }, std::chrono::seconds(30)));
  auto calls = standinCalls(log, "open");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], Json::array({"mailto:анна@example.com?subject=a b"}));
  platform() = saved;
}

TEST(WindowRules, ExternalAddresses) {
  struct row {
    const char* url;
    bool leaves;
  };
  for (row r : {row{"https://panel.example/#/chats", false}, row{"HTTPS://Panel.EXAMPLE/x", false},
                row{"https://panel.example:8443/", true}, row{"https://panel.example:443/", true},
                row{"http://panel.example/", false}, row{"https://other.example/", true},
                row{"about:blank", false}, row{"data:text/html,hi", false},
                row{"blob:https://panel.example/1", false}, row{"mailto:a@b.c", true},
                row{"tel:+100", true}, row{"zelk-pc:show", true}, row{"file:///etc/passwd", true},
                row{"/relative/path", false}, row{"http://[::1", false}, row{"", false}}) {
    EXPECT_EQ(external(r.url, kServer), r.leaves) << r.url;
  }
  EXPECT_TRUE(external("https://panel.example/", "http://[bad")) << "a panel address that fails";
  EXPECT_FALSE(external("https://h:8080/", "https://H:8080")) << "the same port stays";
}

TEST(WindowRules, TheErrorPageEscapesEveryText) {
  std::string page = errorPage("<script>alert('x')</script> & \"q\"", "https://p/?a=1&b=<2>");
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("Панель ZELK не открылась: &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; "
                      "&amp; &#34;q&#34;<br><br>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("href=\"https://p/?a=1&amp;b=&lt;2&gt;\""), std::string::npos) << page;
  for (const char* part : {"background:#000", "color:#9a9aa0", "14px -apple-system,sans-serif",
                           "max-width:420px", "line-height:1.5", "height:100vh", "display:grid",
                           "margin:0", "color:#fff\">Повторить</a>", "charset=\"utf-8\""}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
}

TEST(WindowRules, TitleBarButtonsAndTheInset) {
  struct row {
    double bar, zoom;
    double band, offset;
    const char* pad;
  };
  // Buttons 14 wide and 16 high, 20 apart.
  Rect close{7, 3, 14, 16}, mini{27, 3, 14, 16};
  for (row r :
       {row{0, 1, 42, 13, "81px"}, row{42, 1, 42, 13, "81px"}, row{0, 1.1, 46, 15, "75.45px"},
        row{20, 0.5, 20, 2, "140px"}, row{60, 2, 120, 52, "60px"}}) {
    LightsLayout l = layLights(close, mini, r.bar, r.zoom);
    EXPECT_EQ(l.band, r.band) << r.bar << " " << r.zoom;
    EXPECT_EQ(l.offset, r.offset) << r.bar << " " << r.zoom;
    EXPECT_EQ(l.spacing, 20);
    EXPECT_EQ(l.pad, r.pad) << r.bar << " " << r.zoom;
  }
  // Overlapping buttons are spread by their width and 6; a tall button sets the least band.
  LightsLayout l = layLights({0, 0, 30, 40}, {10, 0, 30, 40}, 0, 1);
  EXPECT_EQ(l.spacing, 36);
  EXPECT_EQ(l.band, 44);
}

TEST(WindowRules, BarHeightsFromThePage) {
  struct row {
    const char* body;
    double height;
  };
  for (row r : {row{"bar:20", 20}, row{"bar:120", 120}, row{"bar:56.5", 56.5}, row{"bar:19.5", 0},
                row{"bar:121", 0}, row{"bar:", 0}, row{"bar:abc", 0}, row{"bar:nan", 0},
                row{"bar:inf", 0}, row{"bar:40px", 0}, row{"bar: 40", 0}, row{"bar:+40", 0},
                row{"bar:0x28", 0}, row{"bar:4.0.0", 0}, row{"bar:.", 0}, row{"drag", 0}}) {
    EXPECT_EQ(barHeight(r.body), r.height) << r.body;
  }
}

TEST(WindowRules, FreeFileNames) {
  TempHome home;
  std::string dir = home.path() + "/dl";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  auto touch = [&](const std::string& name) { std::ofstream(dir + "/" + name) << "x"; };
  touch("report.pdf");
  touch("archive.tar.gz");
  touch("README");
  touch("файл");
  touch("many.txt");
  touch("many (2).txt");
  touch("many (3).txt");
  struct row {
    const char* suggested;
    const char* saved;
  };
  for (row r :
       {row{"report.pdf", "report (2).pdf"}, row{"archive.tar.gz", "archive.tar (2).gz"},
        row{"README", "README (2)"}, row{"many.txt", "many (4).txt"}, row{"new.csv", "new.csv"},
        row{".env", "env"}, row{"a:b", "a_b"}, row{"...", "файл (2)"}, row{"_", "файл (2)"},
        row{"", "файл (2)"}, row{"/", "файл (2)"}, row{"../../etc/x.sh", "x.sh"},
        row{"dir/", "dir"}, row{"tab\there", "tab_here"}}) {
    EXPECT_EQ(freePath(dir, r.suggested), dir + "/" + r.saved) << r.suggested;
  }
}

TEST(WindowRules, AttachmentHeaders) {
  EXPECT_TRUE(attachment("attachment"));
  EXPECT_TRUE(attachment("  Attachment; filename=x.csv"));
  EXPECT_TRUE(attachment("ATTACHMENT ;filename=\"a b\""));
  EXPECT_FALSE(attachment("inline"));
  EXPECT_FALSE(attachment("inline; filename=attachment.csv"));
  EXPECT_FALSE(attachment(""));
}

}  // namespace
}  // namespace zelk::testing
