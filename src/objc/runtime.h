// The program's way into the Objective-C runtime: classes and selectors by name, typed
// message sends, strings and images, class registration and an autorelease pool.
//
// Two backends, chosen by the build: Apple's runtime (objc_msgSend cast to the exact function
// type, frameworks loaded at run time) and GCC's with GNUstep (objc_msg_lookup, then the
// method called through its exact type). A send to nil gives a zero result on both. An
// Objective-C exception (an unknown selector, say) reaches C++ as a foreign exception, caught
// only by `catch (...)`. Threads: sel, cls and send are safe from any thread; what a message
// may do on which thread is the receiver's rule (AppKit: the main thread only).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "objc/encoding.h"
#include "objc/objc_types.h"

namespace zelk {

inline constexpr char kCocoaFramework[] = "/System/Library/Frameworks/Cocoa.framework/Cocoa";
inline constexpr char kWebKitFramework[] = "/System/Library/Frameworks/WebKit.framework/WebKit";

// Loads a framework by its path. On GNUstep, AppKit is linked in: Cocoa's path succeeds when
// its classes are there, any other fails. Fails with the loader's text.
Result<void> loadFramework(const char* path);

// The selector for `name`, registered with the runtime at its first use and cached (the
// cache is safe for concurrent use).
SEL sel(std::string_view name);
// Whether two selectors name the same method (GCC's runtime has several SELs per name).
bool selEqual(SEL a, SEL b);
// The selector's name.
std::string selName(SEL s);
// The class named `name`; nil when there is none.
Class cls(const char* name);
// The protocol named `name`; none when the runtime does not know it.
Protocol* protocol(const char* name);

namespace objc_detail {
// The implementation that answers `op` for `self` (GCC's runtime: its lookup; Apple's: the
// send trampoline, to be called through the message's exact type).
IMP lookup(id self, SEL op, bool bigStruct);

template <typename T>
struct arg {
  static_assert(!std::is_same_v<T, int> && !std::is_same_v<T, unsigned>,
                "pass NSInteger or NSUInteger: AppKit's integers are 64-bit");
  using type = T;
};
template <>
struct arg<std::nullptr_t> {
  using type = id;
};
template <>
struct arg<bool> {
  using type = BOOL;
};
// Whether a result of type R comes back through memory on Intel Macs.
template <typename R>
constexpr bool bigStruct() {
  if constexpr (std::is_class_v<R>)
    return sizeof(R) > 16;
  else
    return false;
}
template <typename T>
inline id asId(T receiver) {
  return reinterpret_cast<id>(receiver);
}
}  // namespace objc_detail

// Sends `op` with `args` to `receiver` (an object or a class) and gives the result as R. A
// nil receiver gives R's zero value. Arguments pass in their exact C++ types (bool goes as
// BOOL, nullptr as nil); integers must be NSInteger or NSUInteger.
template <typename R, typename Receiver, typename... A>
R send(Receiver receiver, SEL op, A... args) {
  id self = objc_detail::asId(receiver);
  if (self == nil) {
    if constexpr (std::is_void_v<R>)
      return;
    else
      return R{};
  }
  using Fn = R (*)(id, SEL, typename objc_detail::arg<A>::type...);
  constexpr bool big = objc_detail::bigStruct<R>();
  auto fn = reinterpret_cast<Fn>(objc_detail::lookup(self, op, big));
  return fn(self, op, static_cast<typename objc_detail::arg<A>::type>(args)...);
}
template <typename R, typename Receiver, typename... A>
R send(Receiver receiver, std::string_view op, A... args) {
  return send<R>(receiver, sel(op), args...);
}
template <typename R, typename Receiver, typename... A>
R send(Receiver receiver, const char* op, A... args) {
  return send<R>(receiver, sel(op), args...);
}

// Whether `obj` answers `op` ("respondsToSelector:"); false for nil. Optional platform
// methods are sent only after this.
bool responds(id obj, std::string_view op);
// An autoreleased NSString made with "stringWithUTF8String:" from a zero-terminated copy of
// `s`.
id nsString(std::string_view s);
// The UTF-8 text of an NSString; "" for nil.
std::string goString(id s);
// The address of an NSURL ("absoluteString"); "" for nil.
std::string urlString(id url);
// An image from encoded bytes: NSData "dataWithBytes:length:", NSImage "alloc" and
// "initWithData:", then 18 by 18 points and a template image (the menu bar tints it). Nil
// for empty bytes or bytes the platform cannot decode. Owned by the caller (retained).
id nsImage(std::span<const unsigned char> png);

// One method of a class being registered: `Fn` is `R fn(id self, SEL _cmd, A...)`.
struct MethodDef {
  std::string name;
  IMP imp;
  const char* types;
};
template <typename R, typename... A>
MethodDef method(std::string name, R (*fn)(id, SEL, A...)) {
  return {std::move(name), reinterpret_cast<IMP>(fn), methodEncoding<R, A...>()};
}

struct ClassDef {
  std::string name;
  std::string superclass = "NSObject";
  // Declared when the runtime knows them; unknown ones are skipped.
  std::vector<std::string> protocols = {};
  std::vector<MethodDef> methods = {};
  // With an instance variable holding a pointer to C++ state (setState, state).
  bool statePointer = false;
};
// Registers the class. Fails when the superclass is missing, the name is taken, or a method
// cannot be added; a failed class is not registered.
Result<Class> registerClass(const ClassDef& def);
// The C++ state pointer of an object of a class registered with statePointer.
void setState(id obj, void* state);
void* getState(id obj);
template <typename T>
T* state(id obj) {
  return static_cast<T*>(getState(obj));
}

// "alloc" then "init" of a class; the new object is owned by the caller.
id make(Class c);
inline id make(const char* className) { return make(cls(className)); }

// An NSAutoreleasePool for a scope: made on entry, drained on every way out.
class AutoreleasePool {
 public:
  AutoreleasePool();
  ~AutoreleasePool();
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  id pool_;
};

}  // namespace zelk
