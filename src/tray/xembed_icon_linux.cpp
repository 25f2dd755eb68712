#include "tray/xembed_icon_linux.h"

#include <gtk/gtk.h>

// GtkStatusIcon is GTK 3's XEmbed tray icon, deprecated since 3.14 in favour of the status
// notifier protocol that StatusNotifier speaks; here it is only the fallback for trays that
// know nothing else.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace zelk {
namespace {

// An RGBA picture of `icon`, which holds ARGB.
GdkPixbuf* pixbufOf(const TrayIcon& icon) {
  if (icon.argb.empty()) return nullptr;
  GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height);
  guchar* out = gdk_pixbuf_get_pixels(pix);
  const int stride = gdk_pixbuf_get_rowstride(pix);
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      const uint8_t* p = &icon.argb[(size_t(y) * icon.width + x) * 4];
      guchar* q = out + y * stride + x * 4;
      q[0] = p[1];
      q[1] = p[2];
      q[2] = p[3];
      q[3] = p[0];
    }
  }
  return pix;
}

struct Chosen {
  std::function<void(int)>* click;
  int tag;
};

}  // namespace

XembedIcon::XembedIcon(std::function<void(int tag)> click)
    : icon_(gtk_status_icon_new()), click_(std::move(click)) {
  gtk_status_icon_set_title(icon_, "ZELK");
  gtk_status_icon_set_name(icon_, "zelk");
  gtk_status_icon_set_visible(icon_, FALSE);
  g_signal_connect(icon_, "activate", G_CALLBACK(&onActivate), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(&onPopup), this);
}

XembedIcon::~XembedIcon() {
  g_signal_handlers_disconnect_by_data(icon_, this);
  g_object_unref(icon_);
}

void XembedIcon::setShown(bool shown) { gtk_status_icon_set_visible(icon_, shown); }

void XembedIcon::apply(const MenuView& view, const TrayIcon& icon) {
  view_ = view;
  if (GdkPixbuf* pix = pixbufOf(icon)) {
    gtk_status_icon_set_from_pixbuf(icon_, pix);
    g_object_unref(pix);
  }
  gtk_status_icon_set_tooltip_text(icon_, view.toolTip.c_str());
}

void XembedIcon::onActivate(GtkStatusIcon*, void* raw) {
  static_cast<XembedIcon*>(raw)->click_(kTagOpen);
}

void XembedIcon::onPopup(GtkStatusIcon*, unsigned, unsigned, void* raw) {
  auto* self = static_cast<XembedIcon*>(raw);
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& row : self->view_.items) {
    GtkWidget* item = nullptr;
    if (row.tag == 0) {
      item = gtk_separator_menu_item_new();
    } else if (row.checked) {
      item = gtk_check_menu_item_new_with_label(row.title.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *row.checked);
    } else {
      item = gtk_menu_item_new_with_label(row.title.c_str());
    }
    gtk_widget_set_sensitive(item, row.enabled);
    if (row.tag != 0) {
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer chosen) {
            auto* c = static_cast<Chosen*>(chosen);
            (*c->click)(c->tag);
          }),
          new Chosen{&self->click_, row.tag},
          [](gpointer chosen, GClosure*) { delete static_cast<Chosen*>(chosen); },
          GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // The menu goes when it is closed.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkWidget* m, gpointer) {
                     g_idle_add(
                         [](gpointer w) {
                           gtk_widget_destroy(GTK_WIDGET(w));
                           return G_SOURCE_REMOVE;
                         },
                         m);
                   }),
                   nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
}

}  // namespace zelk
