// The panel window of a Linux desktop: one GTK window whose whole area is a WebKitGTK web view
// showing the panel, drawn without the window manager's title bar (the page draws its own top
// bar, which the page bridge makes work as one, with the window buttons laid over its right
// end), the pop-up windows the panel's pages open, downloads into the Downloads folder, the
// page's dialogs as GTK dialogs, the error page and page zoom. The rules it follows are the
// platform-free ones of window/window_rules.h, shared with the Mac's window.
//
// Threads: everything on GTK's main thread. The window lives as long as its owner; closing it
// hides it and frees its web view, the next opening makes a new one in the same window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace zelk {

// What the window needs of the program around it.
struct WindowHost {
  std::function<std::string()> base;                // the panel's base address
  std::function<std::string()> server;              // the configured server, for `external`
  std::function<void(const std::string&)> outside;  // hands an address to the browser
  // A modal dialog; the index of the chosen button, the last one's when it was closed.
  std::function<int(const std::string& title, const std::string& text,
                    const std::vector<std::string>& buttons)>
      alert;
  std::function<void(const std::string& what, const std::string& detail)> journal;
  std::function<void(bool open)> shown;  // the window was opened or closed
  std::string geometryFile;              // where the window's size (and position on X11) is kept
  std::string downloads;                 // the folder downloads go to
};

// The Downloads folder of the XDG user folders; ~/Downloads when none is set.
std::string xdgDownloadsDir();

class LinuxPanelWindow {
 public:
  explicit LinuxPanelWindow(WindowHost host);
  ~LinuxPanelWindow();
  LinuxPanelWindow(const LinuxPanelWindow&) = delete;
  LinuxPanelWindow& operator=(const LinuxPanelWindow&) = delete;

  // Shows the panel at `url` ("" is the base address). An open window keeps its page for the
  // base address and loads any other one.
  void open(const std::string& url);
  bool isOpen() const { return view_ != nullptr; }
  // Page zoom by a tag of window_rules.h (kZoomIn, kZoomOut, anything else resets).
  void zoom(long tag);
  // Hides the window and frees its web view, its size kept.
  void close();

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // The page's bar height in page pixels as the page reported it; 0 for none.
  double bar() const { return bar_; }
  // Every accepted bridge message, as the main window handled it; tests watch it.
  std::function<void(const std::string&)> onMessage;

 private:
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean onButton(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean onMotion(GtkWidget* view, GdkEventMotion* event, gpointer self);
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self);
  static void onDownload(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static void onCrash(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void onLoaded(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean onPolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                           WebKitPolicyDecisionType type, gpointer self);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError* error,
                               gpointer self);
  static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction*, gpointer self);
  static gboolean onDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);

  void makeWindow();
  WebKitWebView* newView();
  // Policies, dialogs, error page and new windows of a main or pop-up web view.
  void setupView(WebKitWebView* view);
  GtkWidget* popup(WebKitWebView* related);
  void message(const std::string& body);
  bool external(const std::string& url) const;
  // The window buttons centred in the page's bar at its right end.
  void lights();
  void saveGeometry();

  WindowHost host_;
  GtkWindow* window_ = nullptr;  // kept once made
  GtkWidget* overlay_ = nullptr;
  GtkWidget* buttons_ = nullptr;
  WebKitWebView* view_ = nullptr;  // while the window is open
  WebKitUserContentManager* content_ = nullptr;
  double bar_ = 0;
  bool reloaded_ = false;  // the page was reloaded after a web process crash, not loaded since
  // The left button's press on the main view, held until its release: what a "drag" moves by.
  GdkEvent* press_ = nullptr;
  bool dragArmed_ = false;  // the page said "drag" for press_: a move once the pointer moves
  gulong downloadSignal_ = 0;
};

// The product token of the web view's User-Agent: "ZELKLinux".
extern const char kUserAgentProduct[];

}  // namespace zelk
