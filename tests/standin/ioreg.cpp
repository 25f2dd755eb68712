// Stand-in for /usr/sbin/ioreg with the two queries the program makes: the root entry
// (lock state from the scenario's "locked") and the platform expert (its "uuid"). The
// scenario's "ioreg": {"fail": ...} makes it fail.
#include <iostream>

#include "standin.h"

using standin::Json;

int main(int argc, char** argv) {
  auto a = standin::args(argc, argv);
  Json sc = standin::scenario();
  standin::logCall(Json{{"tool", "ioreg"}, {"args", a}});
  standin::maybeFail(sc.value("ioreg", Json::object()));
  if (a == std::vector<std::string>{"-n", "Root", "-d1"}) {
    std::cout << "+-o Root  <class IORegistryEntry, id 0x100000100, retain 30>\n"
                 "    {\n"
                 "      \"IOKitBuildVersion\" = \"Darwin Kernel Version 24.1.0\"\n";
    if (sc.contains("locked")) {
      std::cout << "      \"IOConsoleUsers\" = ({\"kCGSSessionOnConsoleKey\"=Yes,"
                << "\"CGSSessionScreenIsLocked\"" << (sc["locked"].get<bool>() ? "=Yes" : "=No")
                << ",\"kCGSessionLoginDoneKey\"=Yes})\n";
    }
    std::cout << "    }\n";
    return 0;
  }
  if (a == std::vector<std::string>{"-rd1", "-c", "IOPlatformExpertDevice"}) {
    std::cout << "+-o J314sAP  <class IOPlatformExpertDevice, id 0x100000110>\n"
                 "  {\n"
                 "    \"IOPlatformSerialNumber\" = \"C02XXXXXXX\"\n";
    if (sc.contains("uuid")) {
      std::cout << "    \"IOPlatformUUID\" = \"" << sc["uuid"].get<std::string>() << "\"\n";
    }
    std::cout << "  }\n";
    return 0;
  }
  std::cerr << "ioreg: unexpected arguments\n";
  return 1;
}
