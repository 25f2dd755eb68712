// Readers of the action journal a test's program wrote: "actions.log" in the data directory of
// the current HOME.
#pragma once

#include <string>
#include <vector>

namespace zelk::testing {

// The journal's lines, without line ends.
std::vector<std::string> journalLines();
// The journal lines containing `needle`.
std::vector<std::string> journalLinesWith(const std::string& needle);
// The journal's entries without their time stamps ("who  what: detail"), oldest first.
std::vector<std::string> journalEntries();
// How many entries equal `entry`.
int journalCount(const std::string& entry);

}  // namespace zelk::testing
