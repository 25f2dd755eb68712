// WebSocket frames the panel writes past Beast (from a caller's thread, or to script a broken
// peer), and the head of the update package's answer. Pure functions, except writeFrameNow.
#pragma once

#include <cstdint>
#include <string>

namespace devpanel {

// The head of an unmasked text frame announcing `bytes` of payload.
std::string textFrameHead(uint64_t bytes);
// An unmasked text frame that announces `bytes` of payload and carries half of them.
std::string halfFrame(uint64_t bytes);
// An unmasked close frame; the code and reason were checked to fit one.
std::string closeFrame(int code, const std::string& reason);

// How writeFrameNow ended: whole, not begun (the socket takes nothing now), failed before
// any byte, begun (the socket took part of it: the rest must go out before anything else),
// or given up mid-frame (the connection is then unusable).
enum class DirectWrite { kSent, kBusy, kFailed, kPartial, kBroken };
// Writes `text` as one unmasked text frame to the socket `fd` from the calling thread, as
// far as the socket takes it at once; on kPartial, `unsent` is the frame's remainder.
DirectWrite writeFrameNow(int fd, const std::string& text, std::string* unsent);

// The head of the update package's answer; the connection closes after the body.
std::string packageHead(bool chunked, uint64_t size);

}  // namespace devpanel
