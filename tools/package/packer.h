// The update package the panel serves: a zip archive of the application bundle, its folder at
// the archive's top, in the form the program's own unzip (update/update.h) reads back, links
// as links and permission bits kept; and the offer the panel announces for it.
//
// Threads: no state of its own; one package at a time per output path.
#pragma once

#include <string>

#include "base/error.h"
#include "protocol/latest.h"

namespace zelk {

// Zips the folder `bundle` into `zipPath`, written whole beside it and renamed over what was
// there: the folder under its own name, then everything below it, each folder's entries in
// bytewise name order right after the folder. Folders are "name/" entries and files keep
// their permission bits (both S_IFDIR or S_IFREG with the bits in the Unix attributes);
// symbolic links are S_IFLNK entries whose stored content is the link's text. Every entry
// carries the same time (1 January 2000), so the same tree makes the same bytes. Fails with
// "<path>: не файл, не папка и не ссылка" for anything else, or the walk's or libzip's error.
Result<void> PackBundle(const std::string& bundle, const std::string& zipPath);

// The update package of `bundle` at `zipPath` (PackBundle) and the offer for it: the bundle's
// version as the installer reads it (update/setup.h), the package's SHA-256 in lower-case hex
// and its size. Fails with "<bundle>: в Contents/Info.plist нет версии" before anything is
// written, as PackBundle does, or with the package's read error.
Result<Latest> MakePackage(const std::string& bundle, const std::string& zipPath);

}  // namespace zelk
