// Small file-system helpers shared by the areas that keep files: directory creation,
// whole-file reads, and durable replacement of a file.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zelk {

// Creates `dir` and any missing parents with `mode`; an existing folder is no error. The
// folders it made are appended to `*made`, outermost first, when given.
Result<void> mkdirAll(const std::string& path, mode_t mode,
                      std::vector<std::string>* made = nullptr);
// mkdirAll, then the parent of every folder it made flushed to disk, so that the new folders
// outlast a power loss as well as what is later written into them.
Result<void> mkdirAllSynced(const std::string& path, mode_t mode);
// Flushes the open file `fd` through to the disk itself: fcntl F_FULLFSYNC where the system
// has it (a Mac's fsync leaves the data in the drive's cache), else, or when the file system
// refuses it, fsync. A descriptor opened read-only will do. Fails with "sync <path>: ..."
// (`path` names the file in the error).
Result<void> syncFile(int fd, const std::string& path);
// Flushes a folder's entries the same way, so that a rename or a new entry in it outlasts a
// power loss. Fails with "open <dir>: ..." when it cannot be opened as a folder (missing, a
// file) and with the flush's error; a file system that cannot flush folders is passed over.
Result<void> syncDir(const std::string& dir);
// Flushes every regular file and folder of the tree at `root` (root included), each folder
// after its entries; symbolic links are not followed, their folder's flush keeps them. The
// first failure ends it: the open's, the walk's or a flush's error.
Result<void> syncTree(const std::string& root);
// The whole content of the file; the error keeps errno in `*err` when given.
Result<std::string> readFile(const std::string& path, int* err = nullptr);
// Writes `data` to `path` in place, creating it with `mode` (before the umask) or truncating
// it: for the secondary files, where a torn write costs nothing. Returns the open's, the
// write's or the close's error.
Result<void> writeFile(const std::string& path, std::string_view data, mode_t mode);
// Writes `data` to "<path>.tmp" (created with `mode`), flushes it to disk, renames it onto
// `path` and flushes the directory, so a crash leaves either the old or the new content.
// Writers of the same path in other processes take turns, so each rename brings one whole
// content.
Result<void> replaceFile(const std::string& path, const std::string& data, mode_t mode);
// The names of the entries of folder `dir` (without "." and ".."), sorted bytewise. Fails
// with the system's error when it cannot be opened or read.
Result<std::vector<std::string>> sortedNames(const std::string& dir);
// The folder part of a path ("." when there is none).
std::string dirName(const std::string& path);
// Removes `path` and everything under it; a missing path is no error. Errors are ignored.
void removeAll(const std::string& path);
// Writes all of `data` to `fd`, retrying short writes and interruptions.
Result<void> writeAll(int fd, std::string_view data, const std::string& path);

}  // namespace zelk
