// LeakSanitizer's suppressions for zelk-tray and the tests of its window in the sanitizer
// builds: GTK, GDK, GLib, WebKitGTK and the libraries below them keep types, caches and the
// display's state for the process's life and free nothing at exit, so what they allocate goes
// unreported; C++ leaks of our own still show.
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
         "leak:libX11.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libsoup-3.0.so\n"
         "leak:libepoxy.so\n"
         "leak:libatk\n"
         "leak:libgst\n";
}
