// Stand-in for /usr/bin/open: logs its arguments; the scenario's "open": {"fail": text}
// makes it fail the way the real tool does for a missing file.
#include <iostream>

#include "standin.h"

using standin::Json;

int main(int argc, char** argv) {
  Json sc = standin::scenario();
  standin::logCall(Json{{"tool", "open"}, {"args", standin::args(argc, argv)}});
  standin::maybeFail(sc.value("open", Json::object()));
  return 0;
}
