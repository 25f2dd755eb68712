// The operation vocabulary: its names in order, the flags the rest of the program reads, and
// the lookup by exact name.
#include "protocol/vocabulary.h"

#include <gtest/gtest.h>

#include <set>

namespace zelk {
namespace {

TEST(Vocabulary, NamesAndFlags) {
  struct {
    const char* op;
    bool desktop, refusedWhenLocked, unjournaled, ungated, quick = false;
  } want[] = {
      {"info", false, false, true, true, true},  {"ls", false, false, false, false},
      {"read", false, false, false, false},      {"write", false, false, false, false},
      {"read_chunk", false, false, true, false}, {"write_chunk", false, false, true, false},
      {"run", false, false, false, false},       {"screenshot", true, true, false, false},
      {"move", true, true, false, false},        {"click", true, true, false, false},
      {"drag", true, true, false, false},        {"scroll", true, true, false, false},
      {"key", true, true, false, false},         {"type", true, true, false, false},
      {"windows", true, false, false, false},    {"focus", true, true, false, false},
      {"clipboard", true, false, false, false},  {"open", true, false, false, false},
  };
  ASSERT_EQ(vocabulary().size(), std::size(want));
  std::set<std::string_view> seen;
  for (size_t i = 0; i < std::size(want); i++) {
    const auto& w = want[i];
    const OpDef& d = vocabulary()[i];
    EXPECT_EQ(d.name, w.op);
    EXPECT_TRUE(seen.insert(d.name).second) << d.name;
    EXPECT_FALSE(d.summary.empty()) << w.op;
    EXPECT_EQ(findOpDef(w.op), &d) << w.op;
    EXPECT_EQ(d.flags.desktop, w.desktop) << w.op;
    EXPECT_EQ(d.flags.refusedWhenLocked, w.refusedWhenLocked) << w.op;
    EXPECT_EQ(d.flags.unjournaled, w.unjournaled) << w.op;
    EXPECT_EQ(d.flags.ungated, w.ungated) << w.op;
    EXPECT_EQ(d.flags.quick, w.quick) << w.op;
  }
  for (const char* op : {"LS", "nope", "", " info", "info "}) {
    EXPECT_EQ(findOpDef(op), nullptr) << op;
  }
}

}  // namespace
}  // namespace zelk
