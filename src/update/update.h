// The installation's file work: the package download with its checksum, unpacking, the
// bundle copy and swap (where the bundles are: platform/app_paths.h).
//
// Threads: the free functions keep no state of their own and may be called from any task. The
// bundle functions touch the file system and are not atomic against one another: callers
// keep one installation at a time (Updater::Install does).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/transport.h"

namespace zelk {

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
// entry's permission bits (0644 when none are recorded); then the symbolic links, with their
// recorded text, once every folder and file is written, so nothing is written through a
// link. A link's text must be relative and keep to the top-level folder holding it (the
// bundle), climbing with ".." only at its start. Fails with "в архиве путь вне папки" for an
// entry that would land outside destDir (or on destDir itself), a link that leaves its
// bundle or lies at the top level, or a path through a link; or with libzip's or the
// system's error (a link onto an existing entry, say). Entries written before a failure
// stay; the caller removes the folder.
Result<void> unzip(const std::string& archivePath, const std::string& destDir);

// Copies the bundle tree `src` to dst + ".new" (folders 0755, symbolic links recreated with
// their text, files with their permission bits), flushes that tree to disk and swaps it in
// with swapBundle. Fails with "программа запущена не из ZELK.app" for an empty src, the
// walk's, a copy's or a flush's error (the incoming tree is then removed), or swapBundle's
// error.
Result<void> copyBundle(const std::string& src, const std::string& dst);
// Copies one regular file, creating or truncating dst with `perm` (before the umask).
// Returns the copy's error, or the error of closing dst.
Result<void> copyFile(const std::string& src, const std::string& dst, unsigned perm);
// Moves an existing dst aside to "old-<seconds since 1970>.app" in the data directory (made
// 0700 when missing), or to "old-<seconds>-2.app", "-3", ... when that name is taken, then
// renames src to dst. Both are renames; the first failure is returned. When moving dst aside
// fails, both bundles stay where they are; when the second rename fails, dst is renamed back.
// After the swap the folders of dst and of the moved bundle are flushed (failures passed
// over); src's own files must be on disk already (syncTree), or a power loss may leave the
// new name on a tree with parts missing.
Result<void> swapBundle(const std::string& src, const std::string& dst);
// Removes every "old-*.app" (also "old-<seconds>-<n>.app") in the data directory at once,
// ignoring errors.
void cleanupOld();
// The start-up form, run on a task of its own: waits `delay` (Timings::cleanupDelay, 30 s),
// then cleanupOld(); when ctx ends first, removes nothing and returns.
void cleanupOldAfter(const ContextPtr& ctx, Duration delay);

}  // namespace zelk
