// The faces come from the distribution's fonts; text is UTF-8 mapped to
// code page 437.
#include <gtest/gtest.h>

#include <cstring>

#include "fonts/font.h"

namespace {

using vga::Face;
using vga::font::cp437_of;
using vga::font::glyph;
using vga::font::next_code_point;

TEST(Font, Utf8DecodesOneCharacterAtATime) {
  const char* text = "aü€\xff" "b";
  const char* p = text;
  EXPECT_EQ(next_code_point(p), U'a');
  EXPECT_EQ(next_code_point(p), U'ü');
  EXPECT_EQ(next_code_point(p), U'€');
  EXPECT_EQ(next_code_point(p), U'\uFFFD');  // a stray byte, skipped alone
  EXPECT_EQ(next_code_point(p), U'b');
  EXPECT_EQ(*p, '\0');
  const char* cut = "\xc3";  // a sequence cut short by the end of the text
  EXPECT_EQ(next_code_point(cut), U'\uFFFD');
  EXPECT_EQ(*cut, '\0');
}

TEST(Font, CharactersMapToTheirCodePage437Codes) {
  const std::pair<char32_t, int> cases[] = {
      {U'A', 0x41}, {U'ü', 0x81}, {U'ö', 0x94}, {U'Ü', 0x9A}, {U'ß', 0xE1},
      {U'☺', 0x01}, {U'⌂', 0x7F}, {U'░', 0xB0}, {U'■', 0xFE}, {U'\u00A0', 0xFF},
  };
  for (auto [cp, code] : cases) EXPECT_EQ(cp437_of(cp), code) << static_cast<uint32_t>(cp);
  EXPECT_EQ(cp437_of(U'€'), -1);
  EXPECT_EQ(cp437_of(U'\uFFFD'), -1);
}

TEST(Font, GlyphsAreRealAndDistinct) {
  for (Face face : {Face::k8x8, Face::k8x16}) {
    const int rows = face == Face::k8x8 ? 8 : 16;
    EXPECT_NE(std::memcmp(glyph(face, 'A'), glyph(face, 'B'), static_cast<size_t>(rows)), 0);
    EXPECT_NE(std::memcmp(glyph(face, 0x81), glyph(face, 'u'), static_cast<size_t>(rows)), 0);  // the dots
    int lit = 0;
    for (int r = 0; r < rows; ++r) lit += __builtin_popcount(glyph(face, 'W')[r]);
    EXPECT_GT(lit, 10);
    const uint8_t* blank = glyph(face, ' ');
    for (int r = 0; r < rows; ++r) EXPECT_EQ(blank[r], 0);
  }
}

TEST(Font, UnknownCharactersShowTheVisiblePlaceholder) {
  for (Face face : {Face::k8x8, Face::k8x16}) {
    const int rows = face == Face::k8x8 ? 8 : 16;
    const uint8_t* placeholder = glyph(face, -1);
    int lit = 0;
    for (int r = 0; r < rows; ++r) lit += placeholder[r] != 0;
    EXPECT_GT(lit, rows / 2);
    EXPECT_NE(std::memcmp(placeholder, glyph(face, ' '), static_cast<size_t>(rows)), 0);
  }
}

}  // namespace
