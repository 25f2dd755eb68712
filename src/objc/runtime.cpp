#include "objc/runtime.h"

#include <unordered_map>

#include "base/thread_annotations.h"

// The class-building C API, the same functions in Apple's runtime and in GCC's.
extern "C" {
zelk::Class objc_getClass(const char* name);
zelk::SEL sel_registerName(const char* name);
zelk::BOOL sel_isEqual(zelk::SEL a, zelk::SEL b);
const char* sel_getName(zelk::SEL s);
zelk::Protocol* objc_getProtocol(const char* name);
zelk::Class objc_allocateClassPair(zelk::Class superclass, const char* name, size_t extraBytes);
void objc_registerClassPair(zelk::Class c);
void objc_disposeClassPair(zelk::Class c);
zelk::BOOL class_addIvar(zelk::Class c, const char* name, size_t size, uint8_t log2Align,
                         const char* types);
zelk::BOOL class_addMethod(zelk::Class c, zelk::SEL name, zelk::IMP imp, const char* types);
zelk::BOOL class_addProtocol(zelk::Class c, zelk::Protocol* p);
void* object_setInstanceVariable(zelk::id obj, const char* name, void* value);
void* object_getInstanceVariable(zelk::id obj, const char* name, void** value);
}

namespace zelk {
namespace {

constexpr char kStateIvar[] = "zelkState";

struct nameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class selectorCache {
 public:
  SEL get(std::string_view name) EXCLUDES(mu_) {
    MutexLock l(mu_);
    if (auto it = map_.find(name); it != map_.end()) return it->second;
    std::string key(name);
    SEL s = sel_registerName(key.c_str());
    map_.emplace(std::move(key), s);
    return s;
  }

 private:
  Mutex mu_;
  std::unordered_map<std::string, SEL, nameHash, std::equal_to<>> map_ GUARDED_BY(mu_);
};

selectorCache& selectors() {
  static selectorCache* cache = new selectorCache;  // never destroyed: tasks may outlive main
  return *cache;
}

}  // namespace

SEL sel(std::string_view name) { return selectors().get(name); }

bool selEqual(SEL a, SEL b) { return sel_isEqual(a, b); }

std::string selName(SEL s) {
  const char* n = s ? sel_getName(s) : nullptr;
  return n ? n : "";
}

Class cls(const char* name) { return objc_getClass(name); }

Protocol* protocol(const char* name) { return objc_getProtocol(name); }

bool responds(id obj, std::string_view op) {
  return send<BOOL>(obj, "respondsToSelector:", sel(op)) != NO;
}

id nsString(std::string_view s) {
  std::string copy(s);
  return send<id>(cls("NSString"), "stringWithUTF8String:", copy.c_str());
}

std::string goString(id s) {
  const char* text = send<const char*>(s, "UTF8String");
  return text ? text : "";
}

std::string urlString(id url) { return goString(send<id>(url, "absoluteString")); }

id nsImage(std::span<const unsigned char> png) {
  if (png.empty()) return nil;
  id data = send<id>(cls("NSData"), "dataWithBytes:length:", static_cast<const void*>(png.data()),
                     static_cast<NSUInteger>(png.size()));
  id image = send<id>(send<id>(cls("NSImage"), "alloc"), "initWithData:", data);
  if (image == nil) return nil;
  send<void>(image, "setSize:", nsSize{18, 18});
  // GNUstep has no template images; the menu bar of macOS tints them.
  if (responds(image, "setTemplate:")) send<void>(image, "setTemplate:", YES);
  return image;
}

Result<Class> registerClass(const ClassDef& def) {
  Class super = cls(def.superclass.c_str());
  if (super == nullptr) return Fail("нет класса " + def.superclass);
  Class c = objc_allocateClassPair(super, def.name.c_str(), 0);
  if (c == nullptr) return Fail("класс " + def.name + " уже есть");
  for (const auto& p : def.protocols) {
    if (Protocol* proto = protocol(p.c_str())) class_addProtocol(c, proto);
  }
  if (def.statePointer &&
      !class_addIvar(c, kStateIvar, sizeof(void*), alignof(void*) == 8 ? 3 : 2, "^v")) {
    objc_disposeClassPair(c);
    return Fail("класс " + def.name + ": нет места для состояния");
  }
  for (const auto& m : def.methods) {
    if (!class_addMethod(c, sel(m.name), m.imp, m.types)) {
      objc_disposeClassPair(c);
      return Fail("класс " + def.name + ": метод " + m.name + " не добавлен");
    }
  }
  objc_registerClassPair(c);
  return c;
}

void setState(id obj, void* s) { object_setInstanceVariable(obj, kStateIvar, s); }

void* getState(id obj) {
  void* s = nullptr;
  if (obj != nil) object_getInstanceVariable(obj, kStateIvar, &s);
  return s;
}

id make(Class c) { return send<id>(send<id>(c, "alloc"), "init"); }

AutoreleasePool::AutoreleasePool() : pool_(make("NSAutoreleasePool")) {}
AutoreleasePool::~AutoreleasePool() { send<void>(pool_, "drain"); }

}  // namespace zelk
