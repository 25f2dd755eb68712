// The fuzz build's stand-in for RE2's interface: the system's RE2 is built against libstdc++
// and keeps std::string members, so a libc++ unit cannot share its objects. This holds only
// what the fuzzed sources call, on top of libc++'s std::regex (ECMAScript): the patterns
// they use are plain enough that both engines find the same leftmost match.
#pragma once

#include <regex>
#include <string_view>

namespace re2 {

using StringPiece = std::string_view;

class RE2 {
 public:
  enum Anchor { UNANCHORED };

  explicit RE2(const char* pattern) : re_(pattern) {}

  // The leftmost match within text[start, end): submatch[0] the whole, then the groups.
  bool Match(StringPiece text, size_t start, size_t end, Anchor, StringPiece* submatch,
             int nsubmatch) const {
    const char* from = text.data() + start;
    const char* to = text.data() + end;
    std::cmatch m;
    auto flags =
        start > 0 ? std::regex_constants::match_prev_avail : std::regex_constants::match_default;
    if (!std::regex_search(from, to, m, re_, flags)) return false;
    for (int i = 0; i < nsubmatch; i++) {
      const auto& g = m[static_cast<size_t>(i)];
      submatch[i] =
          g.matched ? StringPiece(g.first, static_cast<size_t>(g.length())) : StringPiece();
    }
    return true;
  }

 private:
  std::regex re_;
};

}  // namespace re2

using re2::RE2;
