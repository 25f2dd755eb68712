// Type encodings derived from C++ types, for the methods this program registers and the
// blocks it hands out: the runtime reads them to call us with the right ABI, so they are never
// written by hand (BOOL, NSInteger and the geometry structs differ between the backends).
#pragma once

#include <string>
#include <type_traits>

#include "objc/objc_types.h"

namespace zelk {

template <typename T, typename = void>
struct objcEncoding;  // no encoding: a type the program does not pass to the runtime

template <typename T>
struct objcEncoding<T, std::enable_if_t<std::is_const_v<T> || std::is_volatile_v<T>>>
    : objcEncoding<std::remove_cv_t<T>> {};

#define ZELK_OBJC_ENCODING(type, text)        \
  template <>                                 \
  struct objcEncoding<type> {                 \
    static std::string get() { return text; } \
  }

ZELK_OBJC_ENCODING(void, "v");
ZELK_OBJC_ENCODING(id, "@");
ZELK_OBJC_ENCODING(Class, "#");
ZELK_OBJC_ENCODING(SEL, ":");
ZELK_OBJC_ENCODING(bool, "B");
ZELK_OBJC_ENCODING(char, "c");
ZELK_OBJC_ENCODING(signed char, "c");
ZELK_OBJC_ENCODING(unsigned char, "C");
ZELK_OBJC_ENCODING(short, "s");
ZELK_OBJC_ENCODING(unsigned short, "S");
ZELK_OBJC_ENCODING(int, "i");
ZELK_OBJC_ENCODING(unsigned, "I");
ZELK_OBJC_ENCODING(long long, "q");
ZELK_OBJC_ENCODING(unsigned long long, "Q");
ZELK_OBJC_ENCODING(float, "f");
ZELK_OBJC_ENCODING(double, "d");
ZELK_OBJC_ENCODING(char*, "*");
ZELK_OBJC_ENCODING(const char*, "*");
ZELK_OBJC_ENCODING(void*, "^v");
ZELK_OBJC_ENCODING(const void*, "r^v");
#if defined(__APPLE__)
// Apple's runtime writes the 64-bit long as "q"; its geometry structs are the CG ones.
ZELK_OBJC_ENCODING(long, "q");
ZELK_OBJC_ENCODING(unsigned long, "Q");
ZELK_OBJC_ENCODING(nsPoint, "{CGPoint=dd}");
ZELK_OBJC_ENCODING(nsSize, "{CGSize=dd}");
ZELK_OBJC_ENCODING(nsRect, "{CGRect={CGPoint=dd}{CGSize=dd}}");
#else
ZELK_OBJC_ENCODING(long, "l");
ZELK_OBJC_ENCODING(unsigned long, "L");
ZELK_OBJC_ENCODING(nsPoint, "{_NSPoint=dd}");
ZELK_OBJC_ENCODING(nsSize, "{_NSSize=dd}");
ZELK_OBJC_ENCODING(nsRect, "{_NSRect={_NSPoint=dd}{_NSSize=dd}}");
#endif
#undef ZELK_OBJC_ENCODING

// Blocks and objects of any class travel as `id`.
template <typename T>
std::string encode() {
  return objcEncoding<T>::get();
}

// The encoding of a method `R method(id self, SEL _cmd, A...)`: result, then self, _cmd and
// the arguments. Lives as long as the program (the runtime keeps the pointer).
template <typename R, typename... A>
const char* methodEncoding() {
  static const std::string text = encode<R>() + "@:" + (std::string() + ... + encode<A>());
  return text.c_str();
}

// The encoding of a block `R (^)(A...)`: result, the block itself ("@?"), the arguments.
template <typename R, typename... A>
const char* blockEncoding() {
  static const std::string text = encode<R>() + "@?" + (std::string() + ... + encode<A>());
  return text.c_str();
}

}  // namespace zelk
