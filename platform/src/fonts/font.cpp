/*
 * Takes UTF-8 text to bitmap glyphs in three steps: bytes to a code point, code point to a code
 * page 437 byte, byte to the rows of a face. Failures pass along as values: U+FFFD for malformed
 * bytes, -1 for a character outside the page, a placeholder for that -1.
 */
#include "font.h"

#include <algorithm>
#include <array>
#include <utility>

#include "cp437.h"

namespace vga::font {

// Generated at build time by fontgen.
extern const uint8_t kFace8x8[256][8];
extern const bool kFace8x8_missing[256];
extern const uint8_t kFace8x16[256][16];
extern const bool kFace8x16_missing[256];

namespace {

constexpr uint8_t kPlaceholder8[8] = {0x00, 0x7E, 0x42, 0x42, 0x42, 0x42, 0x7E, 0x00};
constexpr uint8_t kPlaceholder16[16] = {0x00, 0x00, 0x7E, 0x42, 0x42, 0x42, 0x42, 0x42,
                                        0x42, 0x42, 0x42, 0x42, 0x7E, 0x00, 0x00, 0x00};

using Entry = std::pair<char32_t, uint8_t>;

// Code points of the code page in ascending order, for binary search.
const std::array<Entry, 256>& by_code_point() {
  static const std::array<Entry, 256> table = [] {
    std::array<Entry, 256> t{};
    for (int c = 0; c < 256; ++c) t[static_cast<size_t>(c)] = {kCp437[c], static_cast<uint8_t>(c)};
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

}  // namespace

char32_t next_code_point(const char*& p) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const unsigned char b = s[0];
  int extra = 0;
  char32_t cp = 0;
  // Zero advances p too, so callers must check for the terminator first.
  if (b < 0x80) {
    ++p;
    return b;
  } else if (b >= 0xC2 && b < 0xE0) {
    extra = 1, cp = b & 0x1F;
  } else if (b >= 0xE0 && b < 0xF0) {
    extra = 2, cp = b & 0x0F;
  } else if (b >= 0xF0 && b < 0xF5) {
    extra = 3, cp = b & 0x07;
  } else {
    ++p;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    // A terminator fails this test, so a truncated sequence is not read past its end.
    if ((s[i] & 0xC0) != 0x80) {
      ++p;
      return 0xFFFD;
    }
    // For example, 0xC3 0xA9 gives 3 << 6 | 0x29 = 0xE9.
    cp = cp << 6 | (s[i] & 0x3F);
  }
  p += extra + 1;
  return cp;
}

int cp437_of(char32_t cp) {
  const auto& t = by_code_point();
  // Byte 0 sorts first among equal code points, so the search cannot overshoot a match.
  const auto it = std::lower_bound(t.begin(), t.end(), Entry{cp, 0});
  return it != t.end() && it->first == cp ? it->second : -1;
}

const uint8_t* glyph(Face face, int code) {
  if (face == Face::k8x8) {
    // The sign test must precede the lookup; codes above 255 would overrun the table.
    return code < 0 || kFace8x8_missing[code] ? kPlaceholder8 : kFace8x8[code];
  }
  return code < 0 || kFace8x16_missing[code] ? kPlaceholder16 : kFace8x16[code];
}

}  // namespace vga::font
