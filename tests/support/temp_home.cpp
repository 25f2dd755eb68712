/*
 * Swaps part of the process environment for a private one, puts it back, and reads what a program
 * left on disk. The constructor saves each variable before unsetting it and the destructor replays
 * that list, so homes that overlap must end in reverse order. The journal helpers build on
 * journalLines, which asks zelk::dataDir() afresh at each call.
 */
#include "temp_home.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/app_paths.h"

namespace zelk::testing {

TempHome::TempHome() {
  char tmpl[] = "/tmp/zelk-home-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
  path_ = ::mkdtemp(tmpl);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "http_proxy", "https_proxy", "HTTP_PROXY",
                           "HTTPS_PROXY", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
    const char* v = std::getenv(name);
    // nullopt keeps an unset variable apart from an empty one, which must come back as empty.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(name);
  }
  ::setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // With an error code remove_all does not throw on a file it cannot delete; an exception leaving
  // a destructor would end the process.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempHome::dataDir() const { return zelk::dataDir(); }

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

int modeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  // Drops the file type bits: 0100644 becomes 0644.
  return st.st_mode & 07777;
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (cond()) return true;
    // The second try counts a condition that came true just after the first.
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<std::string> journalLines() {
  std::vector<std::string> out;
  std::ifstream f(zelk::dataDir() + "/actions.log", std::ios::binary);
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

// Lines that fail the stamp check are skipped, as is a stamp with nothing after it.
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
