// Pieces of the shell commands that tests run, for what differs between Linux and a Mac.
#pragma once

namespace zelk::testing {

// Lists the shell's open descriptors, one a line, in the order of their names ("0", "1",
// "10", "2"): /dev/fd holds them on Linux and on a Mac, and the one that reads the folder is
// closed again by the time its entry is tested.
inline constexpr char kListDescriptors[] =
    "for f in /dev/fd/*; do [ -e \"$f\" ] && echo \"${f##*/}\"; done";

// setsid(1), which a Mac lacks: "<kOwnSession> sleep 30 &" leaves the shell's process group.
inline constexpr char kOwnSession[] = "'" ZELK_HELPER_DIR "/own_session'";

}  // namespace zelk::testing
