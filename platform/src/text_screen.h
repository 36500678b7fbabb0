// The emulated PC's text mode: 80 x 25 character cells of the 8 x 16 face,
// light grey on black, with a cursor where the next character goes. The
// console writes here (as well as to standard output); the session draws it
// into the framebuffer while graphics are off, so an output that shows the
// framebuffer shows text mode too.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "screen.h"

namespace vga {

class TextScreen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr int kCellWidth = 8;
  static constexpr int kCellHeight = 16;
  static constexpr uint8_t kForeground = 7;  // light grey
  static constexpr uint8_t kBackground = 0;
  // The cursor: an underline over these scan lines of its cell.
  static constexpr int kCursorTop = 13;
  static constexpr int kCursorBottom = 14;

  TextScreen() { cells_.fill(kBlank); }

  // Writes bytes of UTF-8 text at the cursor, one cell per character in its
  // code page 437 glyph (a character the code page lacks, or a malformed
  // byte, gets the placeholder). A character may come split over calls.
  // Line feed: to the start of the next line; carriage return: to the start
  // of this one; tab: to the next column that is a multiple of 8; backspace:
  // one cell back; bell: nothing; other control characters show their code
  // page glyphs. Past the last column the text goes on in the next line,
  // past the last line the screen moves up by a line.
  void write(std::string_view bytes);
  // Backspace in a typed line: the character before the cursor goes and the
  // cursor takes its place, at the end of the line above from a line's start.
  void erase_back();

  int row() const { return row_; }
  int column() const { return column_; }
  // The code page 437 code in a cell; -1 for the placeholder.
  int code_at(int row, int column) const { return cells_[index(row, column)]; }

  // Draws into the framebuffer (rows 0 to 399; the rows below stay as they
  // are) what changed since the last call, or everything.
  void draw(Framebuffer& fb, bool everything);

 private:
  static constexpr int16_t kBlank = ' ';
  static std::size_t index(int row, int column) { return static_cast<std::size_t>(row * kColumns + column); }
  void put_character(char32_t cp);
  void put_code(int code);
  void new_line();
  void move_cursor(int row, int column);
  void draw_cell(Framebuffer& fb, int row, int column) const;

  std::array<int16_t, kColumns * kRows> cells_{};
  std::bitset<kRows> changed_rows_;
  int row_ = 0, column_ = 0;
  // Where the cursor was last drawn.
  int drawn_row_ = 0, drawn_column_ = 0;
  // The first bytes of a character still to come.
  std::string pending_;
};

}  // namespace vga
