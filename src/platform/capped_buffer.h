// One output stream's collector: keeps the first `cap` bytes written, drops the rest and
// remembers that it did. Not synchronised: one writer, read after the writer is done.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace zelk {

class CappedBuffer {
 public:
  explicit CappedBuffer(size_t cap) : cap_(cap) {}

  // Always accepts the whole block, so the writer never sees the cap.
  size_t Write(std::string_view block);
  bool over() const { return over_; }
  const std::string& bytes() const { return buf_; }
  std::string Take() { return std::move(buf_); }

 private:
  size_t cap_;
  std::string buf_;
  bool over_ = false;
};

}  // namespace zelk
