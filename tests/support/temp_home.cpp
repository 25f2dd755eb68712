#include "temp_home.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/app_paths.h"

namespace zelk::testing {

TempHome::TempHome() {
  char tmpl[] = "/tmp/zelk-home-XXXXXX";
  path_ = ::mkdtemp(tmpl);
  if (const char* h = std::getenv("HOME")) hadHome_ = true, oldHome_ = h;
  if (const char* x = std::getenv("XDG_CONFIG_HOME")) hadXdg_ = true, oldXdg_ = x;
  ::setenv("HOME", path_.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
}

TempHome::~TempHome() {
  if (hadHome_)
    ::setenv("HOME", oldHome_.c_str(), 1);
  else
    ::unsetenv("HOME");
  if (hadXdg_) ::setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempHome::dataDir() const { return zelk::dataDir(); }

std::string slurp(const std::string& path) {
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
  return st.st_mode & 07777;
}

}  // namespace zelk::testing
