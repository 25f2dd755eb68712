// The texts for agents that tell what can be done where the program runs: on a Mac the menu
// icon by the clock and pasting through the clipboard; on Linux the command line and typing
// through X11. The build's platform picks one set, here and nowhere else. Constant.
#pragma once

#include <string_view>

namespace zelk {

struct PlatformTexts {
  std::string_view accessRefusal;  // the answer to a request while access for agents is off
  std::string_view keyNames;  // what follows "неизвестная клавиша %q " in the key error
  std::string_view typeNote;  // how the text of "type" reaches the program in front
};

inline constexpr PlatformTexts kMacTexts = {
    .accessRefusal =
        "Доступ агентам выключен на этом ПК. Его включает человек галочкой «Доступ агентам» в "
        "меню значка ZELK у часов или владелец ПК на странице устройства в панели.",
    .keyNames = "(на Mac: cmd, option, control, shift, буквы, цифры, enter, esc, стрелки, f1-f15)",
    .typeNote = "текст; вставляется через буфер обмена",
};

// Linux has no menu icon: the switch is set at start (-access on) or by the panel. X11 types
// every character as a key, and `cmd` is the Super key there.
inline constexpr PlatformTexts kLinuxTexts = {
    .accessRefusal =
        "Доступ агентам выключен на этом ПК. Его включает человек у ПК, запустив zelk с "
        "параметром -access on, или владелец ПК на странице устройства в панели.",
    .keyNames =
        "(cmd или super, alt или option, control, shift, буквы, цифры, enter, esc, "
        "стрелки, f1-f15)",
    .typeNote = "текст; набирается клавишами, буфер обмена не трогается",
};

#if defined(__APPLE__)
inline constexpr const PlatformTexts& kPlatformTexts = kMacTexts;
#else
inline constexpr const PlatformTexts& kPlatformTexts = kLinuxTexts;
#endif

}  // namespace zelk
