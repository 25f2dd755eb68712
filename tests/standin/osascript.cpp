// Stand-in for /usr/bin/osascript -l JavaScript -e <script> [args...]: runs the script under
// node against the recording mock of the scripting bridge (jxa_mock.js beside this file),
// which answers from the scenario and logs the bridge calls. It logs the call itself first,
// naming the script by the marker on its first line ("// zelk:<name>").
// Scenario "jxa": {"<name>": {"fail": text, "code": n} | {"hang": true} | {"out": text}}
// replaces the run of that script: the tool fails, hangs, or prints `out`.
#include <unistd.h>

#include <cstdlib>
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

  std::string node = standin::nodePath();
  if (node.empty()) {
    std::cerr << standin::kNoNode << "\n";
    return 127;
  }
  // Nothing from the caller's environment changes how node runs the mock.
  unsetenv("NODE_OPTIONS");
  unsetenv("NODE_PATH");
  std::vector<std::string> call = {node, ZELK_JXA_MOCK, name, a[3]};
  call.insert(call.end(), rest.begin(), rest.end());
  std::vector<char*> cargs;
  for (auto& s : call) cargs.push_back(s.data());
  cargs.push_back(nullptr);
  ::execv(node.c_str(), cargs.data());
  std::cerr << "osascript stand-in: cannot run " << node << "\n";
  return 127;
}
