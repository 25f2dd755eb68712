#include "platform/capped_buffer.h"

#include <algorithm>
#include <bit>

namespace zelk {

size_t CappedBuffer::Write(std::string_view block) {
  const size_t room = cap_ - buf_.size();
  const size_t take = std::min(room, block.size());
  if (take < block.size()) over_ = true;
  if (take > 0) {
    // Grow in powers of two up to the cap itself, so a chatty stream costs at most the cap
    // (the string's own growth would double past it).
    size_t need = buf_.size() + take;
    if (need > buf_.capacity()) {
      buf_.reserve(std::min(cap_, std::max<size_t>(64 << 10, std::bit_ceil(need))));
    }
    buf_.append(block.data(), take);
  }
  return block.size();
}

}  // namespace zelk
