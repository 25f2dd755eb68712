// Notices: notifications for the person, made from the panel's "notify" messages with the
// length limits and filters that keep the panel's texts harmless.
#pragma once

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

// The Notice of a "notify" message: title trimmed and cut to 120 characters, body to 400,
// hash kept only when safeHash accepts it, tag reduced to [A-Za-z0-9_-] and its last 16.
Notice noticeOf(const request& r);
// `text` when it is an acceptable panel hash ("#/" and up to 200 safe characters), else "".
std::string safeHash(const std::string& text);
}  // namespace zelk
