// The program's questions on a Linux desktop as GTK dialogs.
#pragma once

#include <string>
#include <vector>

namespace zelk {

// A modal GTK dialog with `title`, `text` and `buttons`, the first one the default; the index
// of the chosen button, the last one's when the dialog was closed. Main thread.
int gtkAlert(const std::string& title, const std::string& text,
             const std::vector<std::string>& buttons);

}  // namespace zelk
