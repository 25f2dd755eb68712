// The command line: the options record and a parser with the usual flag rules — one or two
// leading dashes, a value as the next argument or after "=", booleans true when present or
// given "=true"/"=false", parsing stops at the first argument that is not an option.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelk {

// The built-in panel address, set at build time (ZELK_DEFAULT_SERVER).
extern const char kDefaultServer[];

struct options {
  bool headless = false;
  std::string server;
  std::string token;
  std::string config;
  std::string access;
  bool insecure = false;
  bool tray = false;
  bool uninstall = false;
  bool install = false;
  bool updated = false;
  std::string open;
  int64_t watch = 0;
};

struct Parsed {
  options opts;
  // -1: go on with the start; otherwise end the process with this status after writing
  // `complaint` (the parser's message and the usage listing) to standard error.
  int exitCode = -1;
  std::string complaint;
  std::vector<std::string> rest;  // arguments after the options
};

// Parses the arguments after the program name.
Parsed parseOptions(const std::vector<std::string>& args, const std::string& program = "zelk");

}  // namespace zelk
