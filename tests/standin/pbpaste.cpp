// Stand-in for /usr/bin/pbpaste: prints the clipboard file named by the scenario's
// "clipboard"; no file is a clipboard without text (an image, say) and prints nothing. Logs
// the locale variables it saw (LC_ALL null when unset).
#include <iostream>

#include "standin.h"

using standin::Json;

int main(int argc, char** argv) {
  Json sc = standin::scenario();
  standin::logCall(Json{{"tool", "pbpaste"},
                        {"args", standin::args(argc, argv)},
                        {"LANG", standin::envOr("LANG")},
                        {"LC_CTYPE", standin::envOr("LC_CTYPE")},
                        {"LC_ALL", std::getenv("LC_ALL") ? Json(std::getenv("LC_ALL")) : Json()}});
  standin::maybeFail(sc.value("pbpaste", Json::object()));
  std::ifstream in(sc.value("clipboard", ""), std::ios::binary);
  if (in) std::cout << in.rdbuf();
  return 0;
}
