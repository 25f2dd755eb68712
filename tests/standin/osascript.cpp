// Stand-in for /usr/bin/osascript running the program's JavaScript for Automation scripts.
// It knows each script by the marker on its first line ("// zelk:<name>") and answers as the
// real script would from the scenario: displays, permissions, applications with windows.
// Scenario "jxa": {"<name>": {"fail": text, "code": n} | {"hang": true} | {"out": text}}
// overrides a script's answer. Test scripts may use the markers echo, mixed, throw, silent
// and hang.
#include <iostream>

#include "standin.h"

using standin::Json;

namespace {

std::string marker(const std::string& script) {
  const std::string tag = "// zelk:";
  auto at = script.find(tag);
  if (at == std::string::npos) return "";
  auto end = script.find_first_of("\n \r", at + tag.size());
  return script.substr(at + tag.size(), end - at - tag.size());
}

Json listWindows(const Json& sc) {
  Json out = Json::array();
  for (const Json& app : sc.value("apps", Json::array())) {
    if (app.value("background", false)) continue;
    if (app.value("unreadable", false)) continue;
    int64_t pid = app.value("pid", 0);
    bool front = app.value("frontmost", false);
    const Json wins = app.value("windows", Json::array());
    for (size_t j = 0; j < wins.size() && j < 50; j++) {
      const Json& w = wins[j];
      if (w.value("unreadable", false)) continue;
      out.push_back(Json{{"hwnd", pid * 1000 + int64_t(j)},
                         {"title", w.value("title", "")},
                         {"process", app.value("name", "")},
                         {"x", w.value("x", 0)},
                         {"y", w.value("y", 0)},
                         {"w", w.value("w", 100)},
                         {"h", w.value("h", 100)},
                         {"focused", front && j == 0},
                         {"minimized", w.value("minimized", false)}});
    }
  }
  return out;
}

std::string focusWindow(const Json& sc, const std::string& arg) {
  Json req = Json::parse(arg, nullptr, false);
  for (const Json& app : sc.value("apps", Json::array())) {
    if (app.value("pid", -1) != req.value("pid", -2)) continue;
    const Json wins = app.value("windows", Json::array());
    size_t idx = req.value("idx", size_t(0));
    if (idx < wins.size()) {
      std::string t = wins[idx].value("title", "");
      return t.empty() ? app.value("name", "") : t;
    }
    return app.value("name", "");
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  auto a = standin::args(argc, argv);
  if (a.size() < 4 || a[0] != "-l" || a[1] != "JavaScript" || a[2] != "-e") {
    std::cerr << "osascript stand-in: expected -l JavaScript -e <script> [args...]\n";
    return 2;
  }
  std::string name = marker(a[3]);
  std::vector<std::string> rest(a.begin() + 4, a.end());
  Json sc = standin::scenario();
  standin::logCall(Json{{"tool", "osascript"}, {"script", name}, {"args", rest}});

  if (auto o = sc.value("jxa", Json::object()); o.contains(name)) {
    standin::maybeFail(o[name]);
    if (o[name].contains("out")) {
      std::cout << o[name]["out"].get<std::string>() << "\n";
      return 0;
    }
  }
  if (name == "screens") {
    std::cout << standin::Json(sc.value("displays", Json::array())).dump() << "\n";
  } else if (name == "shotcheck") {
    std::cout << (sc.value("screen_recording", true) ? "ok" : "no") << "\n";
  } else if (name == "input") {
    if (rest.size() != 1 || !Json::accept(rest[0])) {
      std::cerr << "execution error: SyntaxError: JSON Parse error (-2700)\n";
      return 1;
    }
    std::cout << (sc.value("ax", true) ? "ok" : "noax") << "\n";
  } else if (name == "windows") {
    std::cout << listWindows(sc).dump() << "\n";
  } else if (name == "focus") {
    if (rest.size() != 1 || !Json::accept(rest[0])) return 1;
    std::cout << focusWindow(sc, rest[0]) << "\n";
  } else if (name == "echo") {
    for (const auto& r : rest) std::cout << r << "\n";
  } else if (name == "mixed") {
    std::cout << "one" << std::flush;
    std::cerr << " two" << std::flush;
    std::cout << " three\n" << std::flush;
  } else if (name == "throw") {
    std::cerr << "execution error: Error: boom (-2700)\n";
    return 1;
  } else if (name == "silent") {
    return 3;
  } else if (name == "hang") {
    std::cout << "started" << std::endl;
    standin::hang();
  }
  return 0;
}
