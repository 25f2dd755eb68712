// "open" on a Linux desktop: a link through the real xdg-open to the handler the person's
// settings name, an application by name from PATH with its arguments, and the refusals.
#include <unistd.h>

#include <filesystem>

#include "scoped_env.h"
#include "test_files.h"
#include "wait_for.h"
#include "x11_fixture.h"

namespace zelk::testing {
namespace {

class X11Open : public X11Test {
 protected:
  void SetUp() override {
    Start({.width = 320, .height = 240});
    dir_ = home_.path() + "/bin";
    std::filesystem::create_directories(dir_);
    log_ = home_.path() + "/opened.log";
    // A program that notes its arguments and the display it was given.
    recorder_ = dir_ + "/zelk-test-app";
    spit(recorder_,
         "#!/bin/sh\nprintf '%s|' \"$DISPLAY\" \"$@\" >> '" + log_ + "'\necho >> '" + log_ + "'\n");
    std::filesystem::permissions(recorder_, std::filesystem::perms::owner_all);
    const char* path = getenv("PATH");
    env_.Set("PATH", dir_ + ":" + (path ? path : ""));
    // Nothing of the surrounding desktop: xdg-open takes its generic road.
    for (const char* v :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "XDG_DATA_HOME", "XDG_DATA_DIRS", "BROWSER",
          "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
      env_.Set(v, std::nullopt);
  }
  void TearDown() override {
    env_.Restore();
    X11Test::TearDown();
  }
  // The lines the recorder left.
  std::vector<std::string> Opened() {
    std::vector<std::string> out;
    std::string all = readText(log_), line;
    for (char c : all) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }

  std::string dir_, log_, recorder_;
  ScopedEnv env_;
};

TEST_F(X11Open, ALinkGoesToTheHandlerOfItsScheme) {
  const std::string apps = home_.path() + "/.local/share/applications";
  std::filesystem::create_directories(apps);
  spit(apps + "/zelk-test.desktop", "[Desktop Entry]\nType=Application\nName=Zelk test\nExec=" +
                                        recorder_ + " %u\nMimeType=x-scheme-handler/zelktest;\n");
  std::filesystem::create_directories(home_.path() + "/.config");
  spit(home_.path() + "/.config/mimeapps.list",
       "[Default Applications]\nx-scheme-handler/zelktest=zelk-test.desktop\n");
  EXPECT_EQ(Ok("open", {{"target", "zelktest://a/b?c=1"}}), Json(nullptr));
  ASSERT_TRUE(waitFor([&] { return !Opened().empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(Opened(), (std::vector<std::string>{xvfb_->display() + "|zelktest://a/b?c=1|"}));
}

TEST_F(X11Open, AnApplicationByNameWithItsArguments) {
  EXPECT_EQ(Ok("open", {{"target", "zelk-test-app"}, {"args", "--new-window  x"}}), Json(nullptr));
  ASSERT_TRUE(waitFor([&] { return !Opened().empty(); }));
  EXPECT_EQ(Opened(), (std::vector<std::string>{xvfb_->display() + "|--new-window|x|"}));
}

TEST_F(X11Open, Refusals) {
  struct {
    Json args;
    std::string error;
  } cases[] = {
      {{{"target", "  "}}, "нужно, что открыть (target)"},
      {Json::object(), "нужно, что открыть (target)"},
      {{{"target", "no-such-program-zelk"}},
       "не открылось: программа «no-such-program-zelk» не найдена в PATH"},
      {{{"target", "https://example.invalid/"}, {"args", "-x"}},
       "не открылось: xdg-open открывает ссылку или файл без аргументов (args); аргументы "
       "передаются программе, открытой по имени"},
      {{{"target", "/nonexistent/zelk/file"}},
       "не открылось: xdg-open: file '/nonexistent/zelk/file' does not exist"},
  };
  for (const auto& c : cases) EXPECT_EQ(Err("open", c.args), c.error) << c.args;
  EXPECT_TRUE(Opened().empty());
}

}  // namespace
}  // namespace zelk::testing
