// Stand-in for /usr/bin/sw_vers -productVersion: prints the scenario's "os_version", and
// fails when there is none.
#include <iostream>

#include "standin.h"

using standin::Json;

int main(int argc, char** argv) {
  auto a = standin::args(argc, argv);
  Json sc = standin::scenario();
  standin::logCall(Json{{"tool", "sw_vers"}, {"args", a}});
  if (a != std::vector<std::string>{"-productVersion"} || !sc.contains("os_version")) {
    std::cerr << "sw_vers: no version\n";
    return 1;
  }
  std::cout << sc["os_version"].get<std::string>() << "\n";
  return 0;
}
