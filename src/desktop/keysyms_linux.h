// The keysyms the Linux backends press: the one a US keyboard has at each key position of the
// Mac's table (desktop/keys.h), and the one that types a character. X11 and xkbcommon share
// these numbers. Tables built once; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace zelk {

// Key position (desktop/keys.h: every code of keyTable() and modifierTable()) → keysym; the
// command key is Super.
const std::map<int, uint32_t>& positionKeysyms();

// The keysym that types `rune`: Latin-1 ones are their code point, the rest Unicode keysyms;
// line ends and tabs are their keys; other control characters have none.
std::optional<uint32_t> runeKeysym(char32_t rune);

}  // namespace zelk
