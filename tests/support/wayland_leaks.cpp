// LeakSanitizer's suppressions for the wlroots backend's tests: the proxies libwayland-client
// makes for the objects a compositor announces (a data-control device's offers) stay with the
// connection, and its disconnect does not free them. Known and left as they are: a few dozen
// bytes a clipboard set; leaks of our own still show.
extern "C" const char* __lsan_default_suppressions() { return "leak:wl_display_read_events\n"; }
