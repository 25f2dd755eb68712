/*
 * Sentinels draw their ids from an atomic counter that starts at 1, because 0 marks a plain error
 * that Is() never matches.
 */
#include "base/error.h"

#include <atomic>
#include <cstring>

namespace zelk {

Error Error::Sentinel(std::string text) {
  static std::atomic<unsigned long> next{1};
  Error e(std::move(text));
  e.id_ = next.fetch_add(1);
  return e;
}

Error SysError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += std::strerror(err);
  return Error(std::move(text));
}

}  // namespace zelk
