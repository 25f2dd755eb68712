#include "tray/panel_window_linux.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include <cmath>
#include <cstdio>
#include <utility>

#include "base/files.h"
#include "base/version.h"
#include "window/window_rules.h"

namespace zelk {

// The Mac's window says "ZELKMac": the panel reads the token as the window it is in, and the
// Mac's means traffic lights at the left of the bar and the Mac's update. This window has its
// buttons at the right end of the bar, so it names itself. WebKitGTK's own text already ends
// in the Safari tokens the Mac's window adds by hand.
const char kUserAgentProduct[] = "ZELKLinux";

namespace {

constexpr int kMainWidth = 1280, kMainHeight = 860;
constexpr int kPopupWidth = 1100, kPopupHeight = 800;
constexpr int kMinWidth = 420, kMinHeight = 360;

std::string text(const char* s) { return s == nullptr ? "" : s; }

bool onX11() { return GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

void onReadyToShow(WebKitWebView* view, gpointer);
void onPageClose(WebKitWebView* view, gpointer);

}  // namespace

std::string xdgDownloadsDir() {
  // The user folders are read once per process; a test's home may have changed since.
  g_reload_user_special_dirs_cache();
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return dir != nullptr ? dir : downloadsDir();
}

LinuxPanelWindow::LinuxPanelWindow(WindowHost host) : host_(std::move(host)) {
  downloadSignal_ = g_signal_connect(webkit_web_context_get_default(), "download-started",
                                     G_CALLBACK(&onDownload), this);
}

LinuxPanelWindow::~LinuxPanelWindow() {
  g_signal_handler_disconnect(webkit_web_context_get_default(), downloadSignal_);
  if (press_ != nullptr) gdk_event_free(press_);
  if (window_ != nullptr) {
    saveGeometry();
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void LinuxPanelWindow::open(const std::string& url) {
  const std::string base = host_.base();
  const std::string address = url.empty() ? base : url;
  if (window_ == nullptr) makeWindow();
  if (view_ != nullptr) {
    // The base address alone keeps the page and its route as they are.
    if (address != base) webkit_web_view_load_uri(view_, address.c_str());
  } else {
    view_ = newView();
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, address.c_str());
  }
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  lights();
  if (host_.shown) host_.shown(true);
}

void LinuxPanelWindow::makeWindow() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "ZELK");
  // The page draws the bar: an empty title bar of the window's own keeps client-side
  // decorations (shadow and resize edges) without the window manager's.
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(titlebar, -1, 0);
  gtk_window_set_titlebar(window_, titlebar);
  GdkGeometry min{};
  min.min_width = kMinWidth;
  min.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window_, nullptr, &min, GDK_HINT_MIN_SIZE);
  int w = kMainWidth, h = kMainHeight, x = 0, y = 0, n = 0;
  if (auto saved = readFile(host_.geometryFile)) {
    n = std::sscanf(saved->c_str(), "%d %d %d %d", &w, &h, &x, &y);
    if (n < 2 || w < kMinWidth || h < kMinHeight) w = kMainWidth, h = kMainHeight, n = 0;
  }
  gtk_window_set_default_size(window_, w, h);
  // Wayland leaves a window's place to the compositor.
  if (n == 4 && onX11())
    gtk_window_move(window_, x, y);
  else
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  buttons_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_halign(buttons_, GTK_ALIGN_END);
  gtk_widget_set_valign(buttons_, GTK_ALIGN_START);
  struct item {
    const char* icon;
    void (*act)(GtkWindow*);
  };
  for (item it : {item{"window-minimize-symbolic", &gtk_window_iconify},
                  item{"window-maximize-symbolic",
                       [](GtkWindow* w) {
                         if (gtk_window_is_maximized(w))
                           gtk_window_unmaximize(w);
                         else
                           gtk_window_maximize(w);
                       }},
                  item{"window-close-symbolic", [](GtkWindow* w) { gtk_window_close(w); }}}) {
    GtkWidget* b = gtk_button_new_from_icon_name(it.icon, GTK_ICON_SIZE_MENU);
    gtk_style_context_add_class(gtk_widget_get_style_context(b), "titlebutton");
    gtk_widget_set_focus_on_click(b, FALSE);
    g_signal_connect_swapped(b, "clicked", G_CALLBACK(it.act), window_);
    gtk_container_add(GTK_CONTAINER(buttons_), b);
  }
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), buttons_);
  gtk_widget_show_all(overlay_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&onDelete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&onKey), this);
}

WebKitWebView* LinuxPanelWindow::newView() {
  content_ = webkit_user_content_manager_new();
  std::string signal = std::string("script-message-received::") + kBridgeHandler;
  g_signal_connect(content_, signal.c_str(), G_CALLBACK(&onScriptMessage), this);
  webkit_user_content_manager_register_script_message_handler(content_, kBridgeHandler);
  WebKitUserScript* script =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content_));
  g_object_unref(content_);  // the view keeps its own
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_user_agent_with_application_details(settings, kUserAgentProduct, version);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  setupView(view);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&onButton), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(&onButton), this);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(&onMotion), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&onCrash), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&onLoaded), this);
  return view;
}

void LinuxPanelWindow::setupView(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(&onPolicy), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(&onLoadFailed), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(&onDialog), this);
  g_signal_connect(view, "create", G_CALLBACK(&onCreate), this);
}

GtkWidget* LinuxPanelWindow::popup(WebKitWebView* related) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "ZELK");
  gtk_window_set_default_size(GTK_WINDOW(w), kPopupWidth, kPopupHeight);
  gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
  GtkWidget* view = webkit_web_view_new_with_related_view(related);
  setupView(WEBKIT_WEB_VIEW(view));
  g_signal_connect(view, "ready-to-show", G_CALLBACK(&onReadyToShow), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(&onPageClose), nullptr);
  gtk_container_add(GTK_CONTAINER(w), view);
  return view;
}

void LinuxPanelWindow::close() {
  if (window_ == nullptr) return;
  saveGeometry();
  gtk_widget_hide(GTK_WIDGET(window_));
  if (view_ != nullptr) {
    webkit_web_view_stop_loading(view_);
    gtk_widget_destroy(GTK_WIDGET(view_));
    view_ = nullptr;
    if (host_.shown) host_.shown(false);
  }
}

void LinuxPanelWindow::saveGeometry() {
  if (window_ == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window_)) ||
      host_.geometryFile.empty())
    return;
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  std::string line = std::to_string(w) + " " + std::to_string(h);
  if (onX11()) {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    line += " " + std::to_string(x) + " " + std::to_string(y);
  }
  (void)writeFile(host_.geometryFile, line + "\n", 0644);
}

gboolean LinuxPanelWindow::onDelete(GtkWidget*, GdkEvent*, gpointer raw) {
  static_cast<LinuxPanelWindow*>(raw)->close();
  return TRUE;  // kept for the next opening
}

gboolean LinuxPanelWindow::onKey(GtkWidget*, GdkEventKey* event, gpointer raw) {
  auto* self = static_cast<LinuxPanelWindow*>(raw);
  if ((event->state & GDK_CONTROL_MASK) == 0 || self->view_ == nullptr) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      self->zoom(kZoomIn);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      self->zoom(kZoomOut);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      self->zoom(kZoomReset);
      return TRUE;
    case GDK_KEY_r:
      webkit_web_view_reload(self->view_);
      return TRUE;
    default:
      return FALSE;
  }
}

void LinuxPanelWindow::zoom(long tag) {
  if (view_ == nullptr) return;
  webkit_web_view_set_zoom_level(view_, zoomStep(webkit_web_view_get_zoom_level(view_), tag));
  lights();
}

gboolean LinuxPanelWindow::onMotion(GtkWidget* view, GdkEventMotion* event, gpointer raw) {
  auto* self = static_cast<LinuxPanelWindow*>(raw);
  if (!self->dragArmed_ || self->press_ == nullptr) return FALSE;
  const GdkEventButton& b = self->press_->button;
  if (!gtk_drag_check_threshold(view, int(b.x), int(b.y), int(event->x), int(event->y)))
    return FALSE;
  self->dragArmed_ = false;
  gtk_window_begin_move_drag(self->window_, 1, int(b.x_root), int(b.y_root), event->time);
  gdk_event_free(std::exchange(self->press_, nullptr));
  // The window manager takes the pointer over now, not at the loop's next idle turn.
  gdk_display_flush(gtk_widget_get_display(view));
  return FALSE;
}

gboolean LinuxPanelWindow::onButton(GtkWidget*, GdkEventButton* event, gpointer raw) {
  auto* self = static_cast<LinuxPanelWindow*>(raw);
  if (event->button != 1) return FALSE;
  self->dragArmed_ = false;
  if (self->press_ != nullptr) gdk_event_free(std::exchange(self->press_, nullptr));
  if (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS)
    self->press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  return FALSE;  // the page gets every press
}

void LinuxPanelWindow::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                       gpointer raw) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* body = jsc_value_to_string(value);
  static_cast<LinuxPanelWindow*>(raw)->message(body);
  g_free(body);
}

void LinuxPanelWindow::message(const std::string& body) {
  if (window_ == nullptr || view_ == nullptr) return;
  if (body == "drag") {
    // Only while the left button that pressed the main page is still down; the move itself
    // begins once the pointer leaves the drag threshold, so that a double press stays one.
    if (press_ == nullptr) return;
    dragArmed_ = true;
  } else if (body == "zoom") {
    if (gtk_window_is_maximized(window_))
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
  } else if (double height = barHeight(body); height > 0) {
    bar_ = height;
    lights();
  } else {
    return;
  }
  if (onMessage) onMessage(body);
}

void LinuxPanelWindow::lights() {
  if (buttons_ == nullptr) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(buttons_));
  if (children == nullptr) return;
  GtkRequisition size{};
  gtk_widget_get_preferred_size(GTK_WIDGET(children->data), nullptr, &size);
  g_list_free(children);
  double z = view_ != nullptr ? webkit_web_view_get_zoom_level(view_) : 1;
  double step = size.width + gtk_box_get_spacing(GTK_BOX(buttons_));
  LightsLayout l = layLights({0, 0, double(size.width), double(size.height)},
                             {step, 0, double(size.width), double(size.height)}, bar_, z);
  gtk_widget_set_margin_top(buttons_, static_cast<int>(l.offset));
  gtk_widget_set_margin_end(buttons_, static_cast<int>(l.offset));
}

void LinuxPanelWindow::onLoaded(WebKitWebView*, WebKitLoadEvent event, gpointer raw) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<LinuxPanelWindow*>(raw)->reloaded_ = false;
}

void LinuxPanelWindow::onCrash(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer raw) {
  auto* self = static_cast<LinuxPanelWindow*>(raw);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "память кончилась"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "остановлен"
                                                                     : "упал";
  // Once: a page that takes its process down again at once stays down until the next load.
  const bool again = self->reloaded_;
  self->host_.journal("процесс страницы " + std::string(why),
                      again ? "страница не перезагружена" : "страница перезагружена");
  if (again) return;
  self->reloaded_ = true;
  webkit_web_view_reload(view);
}

void LinuxPanelWindow::onDownload(WebKitWebContext*, WebKitDownload* download, gpointer raw) {
  auto* self = static_cast<LinuxPanelWindow*>(raw);
  struct Ends {
    static gboolean destination(WebKitDownload* d, const char* name, gpointer raw) {
      auto* self = static_cast<LinuxPanelWindow*>(raw);
      std::string dir = self->host_.downloads;
      g_mkdir_with_parents(dir.c_str(), 0755);
      std::string path = freePath(dir, text(name));
      char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
      webkit_download_set_destination(d, uri);
      g_free(uri);
      return TRUE;
    }
    static void failed(WebKitDownload* d, GError* error, gpointer raw) {
      if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        return;
      auto* self = static_cast<LinuxPanelWindow*>(raw);
      std::string name = "файл";
      if (const char* dest = webkit_download_get_destination(d); dest != nullptr) {
        char* path = g_filename_from_uri(dest, nullptr, nullptr);
        if (path != nullptr) {
          char* base = g_path_get_basename(path);
          name = base;
          g_free(base);
        }
        g_free(path);
      }
      self->host_.alert("Файл не скачался", name + ": " + text(error->message), {"OK"});
    }
  };
  g_signal_connect(download, "decide-destination", G_CALLBACK(&Ends::destination), self);
  g_signal_connect(download, "failed", G_CALLBACK(&Ends::failed), self);
}

bool LinuxPanelWindow::external(const std::string& url) const {
  return zelk::external(url, host_.server());
}

gboolean LinuxPanelWindow::onPolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer raw) {
  auto* self = static_cast<LinuxPanelWindow*>(raw);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* d = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    bool download = !webkit_response_policy_decision_is_mime_type_supported(d);
    SoupMessageHeaders* headers =
        webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(d));
    if (headers != nullptr)
      download = download ||
                 attachment(text(soup_message_headers_get_one(headers, "Content-Disposition")));
    if (!download) return FALSE;
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  // A new-window request that stays becomes a pop-up through "create". WebKitGTK asks for the
  // navigations of a page's frames too, without saying whose they are: frames load what they
  // like, so only what a person does (a link followed, a form sent) may leave here, and a
  // frame's link to another host leaves as well.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      kind != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      kind != WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED &&
      kind != WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED)
    return FALSE;
  std::string url = text(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  if (!self->external(url)) return FALSE;
  self->host_.outside(url);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean LinuxPanelWindow::onLoadFailed(WebKitWebView* view, WebKitLoadEvent, const char* uri,
                                        GError* error, gpointer raw) {
  auto* self = static_cast<LinuxPanelWindow*>(raw);
  // Cancelled loads, and WebKit's own errors (a navigation that became a download), leave the
  // page as it is; what the network said (WebKit's, GIO's, TLS's or the resolver's) shows.
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    return FALSE;
  std::string retry = text(uri);
  if (retry.empty() || self->external(retry)) retry = self->host_.base();
  std::string page = errorPage(text(error->message), retry);
  webkit_web_view_load_alternate_html(view, page.c_str(), retry.c_str(), retry.c_str());
  return TRUE;
}

GtkWidget* LinuxPanelWindow::onCreate(WebKitWebView* view, WebKitNavigationAction* action,
                                      gpointer raw) {
  auto* self = static_cast<LinuxPanelWindow*>(raw);
  std::string url = text(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  if (self->external(url)) {
    self->host_.outside(url);
    return nullptr;
  }
  return self->popup(view);
}

gboolean LinuxPanelWindow::onDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer raw) {
  auto* self = static_cast<LinuxPanelWindow*>(raw);
  const std::string message = text(webkit_script_dialog_get_message(dialog));
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      self->host_.alert(message, "", {"OK"});
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(
          dialog, self->host_.alert(message, "", {"OK", "Отмена"}) == 0);
      return TRUE;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      GtkWidget* ask = gtk_dialog_new_with_buttons("ZELK", GTK_WINDOW(top), GTK_DIALOG_MODAL, "OK",
                                                   0, "Отмена", 1, nullptr);
      GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(ask));
      gtk_container_set_border_width(GTK_CONTAINER(box), 12);
      gtk_box_set_spacing(GTK_BOX(box), 8);
      gtk_container_add(GTK_CONTAINER(box), gtk_label_new(message.c_str()));
      GtkWidget* field = gtk_entry_new();
      gtk_widget_set_size_request(field, 320, -1);
      gtk_entry_set_text(GTK_ENTRY(field),
                         text(webkit_script_dialog_prompt_get_default_text(dialog)).c_str());
      gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
      gtk_container_add(GTK_CONTAINER(box), field);
      gtk_dialog_set_default_response(GTK_DIALOG(ask), 0);
      gtk_widget_show_all(ask);
      // A prompt not confirmed answers null to the page: no text set.
      if (gtk_dialog_run(GTK_DIALOG(ask)) == 0)
        webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(field)));
      gtk_widget_destroy(ask);
      return TRUE;
    }
  }
  return FALSE;
}

namespace {

void onReadyToShow(WebKitWebView* view, gpointer) {
  gtk_widget_show_all(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

void onPageClose(WebKitWebView* view, gpointer) {
  gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

}  // namespace

}  // namespace zelk
