// Test helpers for the update area: archives built with libzip, fake application bundles and a
// recorder standing in for "open".
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelk::testing {

// One archive entry. `mode` is the Unix mode recorded in the entry (file type bits included,
// e.g. S_IFREG | 0755); 0 records a Unix entry with no bits at all.
struct ZipEntry {
  std::string name;
  std::string data;
  unsigned mode = S_IFREG | 0644;
  bool dir = false;
};
// Writes a zip archive holding `entries` in order; aborts the test on failure.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries);

// Makes `root`/ZELK.app: Contents/MacOS/ZELK (0755, holding `marker`), Contents/Info.plist,
// Contents/Resources/icon.txt (0600) and the symbolic link Contents/Frameworks/Current -> A.
// Returns the bundle path.
std::string makeBundle(const std::string& root, const std::string& marker);
// Zips the folder `dir` (its own name at the archive's top level) into `zipPath` with the
// system's "zip -r -y" tool, as a release script would.
void zipFolder(const std::string& dir, const std::string& zipPath);

// Writes an executable shell script at `path` that records its arguments, one a line, in
// `path` + ".args" and exits with `exitCode`.
void writeOpenRecorder(const std::string& path, int exitCode = 0);

}  // namespace zelk::testing
