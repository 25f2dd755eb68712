// Errors as values. An Error carries its text and, for the few sentinel errors that callers
// compare (errUnlinked, errCanceled, ...), the identity of that sentinel. Wrapping an error
// with a prefix keeps the identity, so Is() still answers after "панель недоступна: %w".
// Errors are immutable values; copy them freely between threads.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace zelk {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  // A new sentinel: an error with an identity of its own.
  static Error Sentinel(std::string text);

  // "prefix" followed by this error's text; the sentinel identity stays.
  Error Wrap(std::string_view prefix) const {
    Error e(std::string(prefix) + text_);
    e.id_ = id_;
    return e;
  }

  // This error with another text but the same identity.
  Error WithText(std::string text) const {
    Error e(std::move(text));
    e.id_ = id_;
    return e;
  }

  const std::string& Text() const { return text_; }
  // True when this error is, or wraps, the given sentinel.
  bool Is(const Error& sentinel) const { return sentinel.id_ != 0 && id_ == sentinel.id_; }

 private:
  std::string text_;
  unsigned long id_ = 0;
};

// A value of T, or the Error that prevented it. Ignoring one is a compile error: handle it, or
// drop it with a (void) cast and a comment saying why it may be dropped.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  using std::expected<T, Error>::operator=;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// The error text of the current errno, as the system words it: "open /x: No such file or
// directory".
Error SysError(std::string_view op, std::string_view path, int err);

}  // namespace zelk
