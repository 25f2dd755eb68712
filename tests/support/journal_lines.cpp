#include "journal_lines.h"

#include <fstream>

#include "platform/app_paths.h"

namespace zelk::testing {

std::vector<std::string> journalLines() {
  std::vector<std::string> out;
  std::ifstream f(dataDir() + "/actions.log", std::ios::binary);
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> journalLinesWith(const std::string& needle) {
  std::vector<std::string> out;
  for (auto& l : journalLines()) {
    if (l.find(needle) != std::string::npos) out.push_back(l);
  }
  return out;
}

std::vector<std::string> journalEntries() {
  std::vector<std::string> out;
  for (const auto& line : journalLines()) {
    // "YYYY-MM-DD HH:MM:SS  " is 21 bytes.
    if (line.size() > 21 && line[4] == '-' && line[10] == ' ') out.push_back(line.substr(21));
  }
  return out;
}

int journalCount(const std::string& entry) {
  int n = 0;
  for (const auto& e : journalEntries()) n += e == entry;
  return n;
}

}  // namespace zelk::testing
