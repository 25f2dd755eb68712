#include "tray/dialog_linux.h"

#include <gtk/gtk.h>

namespace zelk {

int gtkAlert(const std::string& title, const std::string& text,
             const std::vector<std::string>& buttons) {
  int answer = static_cast<int>(buttons.size()) - 1;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "ZELK");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  for (size_t i = 0; i < buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  gtk_window_present(GTK_WINDOW(dialog));
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (response >= 0 && response < static_cast<int>(buttons.size())) answer = response;
  gtk_widget_destroy(dialog);
  return answer;
}

}  // namespace zelk
