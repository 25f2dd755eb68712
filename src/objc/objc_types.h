// The Objective-C runtime's value types as this program declares them: opaque object, class,
// selector and protocol pointers, the method pointer, BOOL in the width the backend's ABI
// gives it, and the point, size and rectangle passed by value. Nothing here calls the runtime.
#pragma once

namespace zelk {

struct objcObject;
struct objcClass;
struct objcSelector;
struct objcProtocol;

using id = objcObject*;
using Class = objcClass*;
using SEL = objcSelector*;
using Protocol = objcProtocol;
// A method's implementation, called through its exact C function type only.
using IMP = void (*)();

inline constexpr id nil = nullptr;

// BOOL: signed char on Intel Macs, bool on Apple silicon, unsigned char in GCC's runtime.
#if defined(__APPLE__) && defined(__aarch64__)
using BOOL = bool;
#elif defined(__APPLE__)
using BOOL = signed char;
#else
using BOOL = unsigned char;
#endif
inline constexpr BOOL YES = 1;
inline constexpr BOOL NO = 0;

// NSInteger and NSUInteger on the 64-bit platforms this program builds for.
using NSInteger = long;
using NSUInteger = unsigned long;

// NSPoint, NSSize and NSRect: 64-bit floating-point fields, passed by value.
struct nsPoint {
  double X = 0, Y = 0;
  bool operator==(const nsPoint&) const = default;
};
struct nsSize {
  double W = 0, H = 0;
  bool operator==(const nsSize&) const = default;
};
// Laid out as NSRect: origin, then size.
struct nsRect {
  double X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const nsRect&) const = default;
};

}  // namespace zelk
