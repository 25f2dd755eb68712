#include "protocol/notice.h"

#include <re2/re2.h>

#include <string>

#include "base/utf8.h"
#include "protocol/message.h"

namespace zelk {

namespace {

// Compiled at the first notice: a process that is never sent one never pays for it. Never
// destroyed: a notice's task may outlive the end of main.
const RE2& hashPattern() {
  static const RE2* re = new RE2("^#/[A-Za-z0-9/_.~%-]{0," + std::to_string(kSafeHashChars) + "}$");
  return *re;
}

bool tagChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

std::string safeHash(const std::string& text) {
  return RE2::FullMatch(text, hashPattern()) ? text : "";
}

Notice noticeOf(const request& r) {
  Notice n;
  n.Kind = r.Kind;
  n.Title = cutRunes(trimSpace(r.Title), kNoticeTitleChars);
  n.Body = cutRunes(trimSpace(r.Body), kNoticeBodyChars);
  n.Hash = safeHash(r.Hash);
  std::string tag;
  for (char c : r.Tag) {
    if (tagChar(c)) tag += c;
  }
  n.Tag = tag.size() > kNoticeTagChars ? tag.substr(tag.size() - kNoticeTagChars) : tag;
  return n;
}

}  // namespace zelk
