// Notices: notifications for the person, made from the panel's "notify" messages with the
// length limits and filters that keep the panel's texts harmless.
#pragma once

#include <cstddef>
#include <string>

namespace zelk {

struct request;

struct Notice {
  std::string Kind;
  std::string Title;
  std::string Body;
  std::string Hash;
  std::string Tag;
};

// The limits of a notice's texts, in characters.
inline constexpr size_t kNoticeTitleChars = 120;
inline constexpr size_t kNoticeBodyChars = 400;
inline constexpr size_t kNoticeTagChars = 16;
inline constexpr size_t kSafeHashChars = 200;  // after the "#/"

// The Notice of a "notify" message: title and body trimmed and cut to their limits, hash
// kept only when safeHash accepts it, tag reduced to [A-Za-z0-9_-] and its last
// kNoticeTagChars characters.
Notice noticeOf(const request& r);
// `text` when it is an acceptable panel hash ("#/" and up to kSafeHashChars characters of
// [A-Za-z0-9/_.~%-]), else "".
std::string safeHash(const std::string& text);

}  // namespace zelk
