// LeakSanitizer's suppressions for zelk-tray in the sanitizer builds: GTK, GDK, GLib and the
// libraries below them keep types, caches and the display's state for the process's life and
// free nothing at exit, so what they allocate goes unreported; C++ leaks of our own still show.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libgdk_pixbuf-2.0.so\n"
         "leak:libdbusmenu-glib.so\n"
         "leak:libpango\n"
         "leak:libharfbuzz.so\n"
         "leak:libfontconfig.so\n"
         "leak:libcairo.so\n"
         "leak:libX11.so\n";
}
