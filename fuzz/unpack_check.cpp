/*
 * Unpacks an archive into an emptied folder and walks everything that appeared there, aborting
 * through broken when an entry or a link's target lies outside dest. The walk starts at out, the
 * parent of dest, because an escape by one level would not show from within dest.
 */
#include "unpack_check.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "fuzz_input.h"
#include "update/update.h"

namespace fuzz {

namespace fs = std::filesystem;

const std::string& scratch() {
  static const std::string dir = [] {
    std::string base =
        fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
    std::string d = base + "/zelk-fuzz-" + std::to_string(::getpid());
    fs::create_directories(d);
    return d;
  }();
  // Registered once the name is made, so it runs before the name is destroyed.
  static const bool removedAtExit = std::atexit([] {
                                      std::error_code ec;
                                      fs::remove_all(scratch(), ec);
                                    }) == 0;
  (void)removedAtExit;
  return dir;
}

void unpackAndCheck(const std::string& archive) {
  const fs::path out = scratch() + "/out";
  const fs::path dest = out / "dest";
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out);
  (void)zelk::unzip(archive, dest.string());
  // The trailing slash matters: without it a sibling such as out/dest2 would pass the prefix test
  // as inside.
  const std::string inside = dest.string() + "/";
  // By default the iterator does not descend through directory links, so a link is examined as an
  // entry itself.
  for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p == dest) continue;
    if (!p.string().starts_with(inside)) broken("entry beside the destination", p.string());
    if (it->is_symlink()) {
      // The system's own reading of the link, whatever the links on its way.
      const fs::path lands = fs::weakly_canonical(p, ec);
      if (!ec && lands != dest && !lands.string().starts_with(inside)) {
        broken("link out of the destination", p.string());
      }
      ec.clear();
    }
  }
  fs::remove_all(out, ec);
}

}  // namespace fuzz
