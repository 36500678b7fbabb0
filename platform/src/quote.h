// Text from outside (settings' values, paths, typed lines) shown in a
// message: one helper, so that every message stays one line and no escape
// sequence reaches the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vga {

// The text in double quotes. `"` and `\` are escaped with `\`; line feed,
// carriage return and tab become \n, \r and \t; every other control
// character (C0, DEL, C1), every byte that is not part of valid UTF-8, and
// the format characters that break or reorder a line (U+2028 to U+202E,
// U+2066 to U+2069) become \xHH, byte by byte. Valid UTF-8 otherwise stays
// as it is, so "Bilder/Dürer.png" reads as written.
std::string quoted(std::string_view text);

// The length of the valid UTF-8 sequence starting at `at` (1 to 4), or 0
// where the bytes there are not one: a stray continuation byte, an overlong
// form, a surrogate, a value past U+10FFFF, or a sequence cut short.
std::size_t utf8_length_at(std::string_view text, std::size_t at);

}  // namespace vga
