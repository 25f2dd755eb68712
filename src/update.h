// Updates: the offer the panel announces and its comparison with the running version, and
// the installation's file work — download with its checksum, unpacking, the bundle copy and
// swap, and where the running and the installed bundles are.
//
// The App's side (offers, schedule, manual check, the installation itself) is declared in
// app.h and lives in update_schedule.cpp and update_install.cpp.
//
// Threads: the free functions keep no state of their own (except the executable-path
// override, which is set before any task starts) and may be called from any task. The
// bundle functions touch the file system and are not atomic against one another: callers
// keep one installation at a time (the App's update lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context.h"
#include "error.h"
#include "json.h"
#include "net.h"

namespace zelk {

// An update offer as the panel announces it under "latest". All empty: nothing offered.
struct Latest {
  std::string Version;
  std::string Sha256;
  int64_t Size = 0;
  bool operator==(const Latest&) const = default;
};

// The descriptor from `v`, the value of a message's "latest" member ({"version", "sha256",
// "size"}). Absent or wrongly typed members stay empty (0 for "size"); a `v` that is not an
// object gives the empty descriptor.
Latest latestFromJson(const Json& v);

// Whether dotted version `a` is newer than `b` (fields compared as signed 64-bit numbers,
// non-numbers as 0, out-of-range as the nearest bound; empty versions are never newer).
bool newer(const std::string& a, const std::string& b);

// Whether the offer counts: newer than `running` and carrying a checksum.
bool offerCounts(const Latest& l, const std::string& running);

// GETs `url` with "Authorization: Bearer <token>" and the "ZELKMac/<version>" agent within
// `limit`, streaming the body into a new file at `path` (0666 before the umask) and into a
// SHA-256 digest in one pass. Fails with the transport's error, "панель ответила %d" for a
// status other than 200, a file error, or "контрольная сумма не сошлась" when the digest
// differs from `sha256` (compared in any letter case). The file, once made, is left for the
// caller to remove, also on failure.
Result<void> fetchPackage(Transport& t, const ContextPtr& ctx, const std::string& url,
                          const std::string& token, Duration limit, const std::string& path,
                          const std::string& sha256);

// Unpacks a zip archive into destDir in the archive's order: folders 0755, files with the
// entry's permission bits (0644 when none are recorded), symbolic-link entries as plain files
// holding the link text. Fails with "в архиве путь вне папки" for an entry that would land
// outside destDir (or on destDir itself), or with libzip's or the system's error. Entries
// written before a failure stay; the caller removes the folder.
Result<void> unzip(const std::string& archivePath, const std::string& destDir);

// Copies the bundle tree `src` to dst + ".new" (folders 0755, symbolic links recreated with
// their text, files with their permission bits) and swaps it in with swapBundle. Fails with
// "программа запущена не из ZELK.app" for an empty src, the walk's or a copy's error (the
// incoming tree is then removed), or swapBundle's error.
Result<void> copyBundle(const std::string& src, const std::string& dst);
// Copies one regular file, creating or truncating dst with `perm` (before the umask).
// Returns the copy's error, or the error of closing dst.
Result<void> copyFile(const std::string& src, const std::string& dst, unsigned perm);
// Moves an existing dst aside to "old-<seconds since 1970>.app" in the data directory (made
// 0700 when missing), then renames src to dst. Both are renames; the first failure is
// returned (when moving dst aside fails, both bundles stay where they are).
Result<void> swapBundle(const std::string& src, const std::string& dst);
// Removes every "old-*.app" in the data directory at once, ignoring errors.
void cleanupOld();
// The start-up form, run on a task of its own: waits `delay` (Timings::cleanupDelay, 30 s),
// then cleanupOld(); when ctx ends first, removes nothing and returns.
void cleanupOldAfter(const ContextPtr& ctx, Duration delay);

// The running executable's absolute path, or "" when the platform cannot tell.
std::string executablePath();
// Tests: makes executablePath() answer `exe` (nullopt: the real one again). Call before any
// task that reads it starts.
void overrideExecutablePath(std::optional<std::string> exe);
// The ".app" bundle holding the executable `exe`: `exe` made absolute against the working
// folder, symbolic links resolved (kept unresolved when that fails), three levels up; ""
// when `exe` is empty or that folder's name does not end in ".app".
std::string bundlePathOf(const std::string& exe);
// bundlePathOf(executablePath()).
std::string bundlePath();
// The installed bundle: the home Applications folder joined with "ZELK.app".
std::string installedBundle();
// Whether the running program is the installed copy: true outside any bundle; otherwise
// whether the running and the installed bundle are the same file (false when either cannot
// be read).
bool runningInstalled();

}  // namespace zelk
