// LeakSanitizer's suppressions for the binaries that load GNUstep: its Objective-C runtime and
// libraries, its cairo drawing backend with cairo and fontconfig below it, keep tables and caches
// in memory the leak checker cannot follow back to a root, and free nothing at exit. Allocations
// through those libraries (Objective-C objects among them) go unreported; C++ leaks of our own
// still show.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libobjc.so\n"
         "leak:libgnustep-base.so\n"
         "leak:libgnustep-gui.so\n"
         "leak:libgnustep-back\n"
         "leak:libgnustep-cairo\n"
         "leak:libcairo.so\n"
         "leak:libfontconfig.so\n";
}
