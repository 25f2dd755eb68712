// Apple's Objective-C runtime; AppKit and WebKit are loaded at run time.
#include "objc/runtime.h"

#include <dlfcn.h>

extern "C" {
void objc_msgSend(void);
void objc_msgSend_stret(void);
}

namespace zelk {

Result<void> loadFramework(const char* path) {
  if (dlopen(path, RTLD_LAZY | RTLD_GLOBAL) != nullptr) return {};
  const char* why = dlerror();
  return Fail(why ? why : path);
}

namespace objc_detail {
// objc_msgSend stands for every method type; on Intel a struct result above 16 bytes comes
// back through memory, which needs the _stret entry.
IMP lookup(id, SEL, bool bigStruct) {
#if defined(__x86_64__)
  if (bigStruct) return reinterpret_cast<IMP>(&objc_msgSend_stret);
#else
  (void)bigStruct;
#endif
  return reinterpret_cast<IMP>(&objc_msgSend);
}
}  // namespace objc_detail

}  // namespace zelk
