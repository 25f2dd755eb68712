// The X keysyms both Linux backends press: X11's keyboard map and the xkb keymap the wlroots
// backend gives its virtual keyboard name keys by them. Tables built once; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace zelk {

// The keysym at a key position of the Mac's table (desktop/keys.h), as a US keyboard has it;
// names of one character are that character's keysym. Every position of the table has one.
uint32_t positionKeysym(int position);

// The keysym that types `rune`: Latin-1 ones are their code point, the rest Unicode keysyms;
// line ends and tabs are their keys; other control characters have none.
std::optional<uint32_t> runeKeysym(char32_t rune);

}  // namespace zelk
