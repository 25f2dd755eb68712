// A reader of desktop entry files, as a desktop's session starter reads its autostart
// entries: the groups' keys with their string values unescaped, and an Exec line split into
// its arguments by the quoting rules, "%%" read as "%".
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zelk::testing {

// Group name: key: value (unescaped). Comments and blank lines are skipped.
using DesktopEntry = std::map<std::string, std::map<std::string, std::string>>;
DesktopEntry readDesktopEntry(const std::string& text);

// The arguments of an (unescaped) Exec value; an unterminated quote gives none.
std::vector<std::string> execArguments(const std::string& exec);

}  // namespace zelk::testing
