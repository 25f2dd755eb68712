// Small readers and writers of whole files, for what a test sets up and what its program left.
// Failures are not reported: an assertion on the result shows them.
#pragma once

#include <sys/types.h>

#include <string>

namespace zelk::testing {

// Reads a whole file ("" when it cannot be read).
std::string readText(const std::string& path);
// Writes a whole file, creating it (0644) or truncating it; its folder must exist.
void spit(const std::string& path, const std::string& data);
// Writes a whole file, making its parent folders, and gives it `mode`.
void writeText(const std::string& path, const std::string& text, mode_t mode = 0644);
// True when lstat succeeds: a link whose target is gone exists.
bool exists(const std::string& path);
// The permission bits of a path, or -1.
int modeOf(const std::string& path);

}  // namespace zelk::testing
