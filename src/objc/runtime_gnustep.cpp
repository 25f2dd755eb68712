// GCC's Objective-C runtime with GNUstep's Foundation and AppKit linked in.
#include "objc/runtime.h"

extern "C" {
zelk::IMP objc_msg_lookup(zelk::id self, zelk::SEL op);
// One function of each GNUstep library, named so that the linker keeps the libraries: the
// program reaches their classes only by name.
int NSApplicationMain(int argc, const char** argv);
void NSLog(zelk::id format, ...);
}

namespace zelk {

namespace {
[[gnu::used]] void* const kLinked[] = {reinterpret_cast<void*>(&NSApplicationMain),
                                       reinterpret_cast<void*>(&NSLog)};
}  // namespace

Result<void> loadFramework(const char* path) {
  if (std::string_view(path) == kCocoaFramework && cls("NSApplication") != nullptr) return {};
  return Fail(std::string(path) + ": в GNUstep этого нет");
}

namespace objc_detail {
// The compiler applies the ABI for struct and floating results at the call through the
// exact type, so no variant for big structs is needed here.
IMP lookup(id self, SEL op, bool) { return objc_msg_lookup(self, op); }
}  // namespace objc_detail

}  // namespace zelk
