// Stand-in for /usr/bin/pbcopy: standard input becomes the clipboard, a file named by the
// scenario's "clipboard". Logs the text and the locale variables it saw (LC_ALL null when unset).
#include <iostream>

#include "standin.h"

using standin::Json;

int main(int argc, char** argv) {
  Json sc = standin::scenario();
  std::string text = standin::readStdin();
  standin::logCall(Json{{"tool", "pbcopy"},
                        {"args", standin::args(argc, argv)},
                        {"stdin", text},
                        {"LANG", standin::envOr("LANG")},
                        {"LC_CTYPE", standin::envOr("LC_CTYPE")},
                        {"LC_ALL", std::getenv("LC_ALL") ? Json(std::getenv("LC_ALL")) : Json()}});
  standin::maybeFail(sc.value("pbcopy", Json::object()));
  std::ofstream out(sc.value("clipboard", ""), std::ios::binary | std::ios::trunc);
  out << text;
  return out ? 0 : 1;
}
