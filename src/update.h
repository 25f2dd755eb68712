// Update offers and their comparison with the running version; the bundle functions of the
// installation (download, unpack, swap) live in the same area (update*.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "error.h"
#include "json.h"

namespace zelk {

// An update offer as the panel announces it under "latest". All empty: nothing offered.
struct Latest {
  std::string Version;
  std::string Sha256;
  int64_t Size = 0;
  bool operator==(const Latest&) const = default;
};

// The descriptor under a message's "latest" member (absent or wrongly typed members stay
// empty).
Latest latestFromJson(const Json& v);

// Whether dotted version `a` is newer than `b` (fields compared as signed 64-bit numbers,
// non-numbers as 0, out-of-range as the nearest bound; empty versions are never newer).
bool newer(const std::string& a, const std::string& b);

// Unpacks a zip archive into destDir; refuses entries outside it ("в архиве путь вне папки").
Result<void> unzip(const std::string& archivePath, const std::string& destDir);
// Copies a bundle tree to dst + ".new" (links stay links, modes kept) and swaps it in.
Result<void> copyBundle(const std::string& src, const std::string& dst);
// Copies one regular file, creating dst with `perm`.
Result<void> copyFile(const std::string& src, const std::string& dst, unsigned perm);
// Moves an existing dst aside to "old-<seconds>.app" in the data directory, renames src to dst.
Result<void> swapBundle(const std::string& src, const std::string& dst);
// Removes every "old-*.app" in the data directory (after the caller's delay).
void cleanupOld();
// The ".app" bundle the running executable belongs to, or empty.
std::string bundlePath();
// The installed bundle: ~/Applications/ZELK.app.
std::string installedBundle();
// Whether the running program is the installed copy (true outside any bundle).
bool runningInstalled();

}  // namespace zelk
