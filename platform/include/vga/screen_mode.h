// Screen-mode graphics of the emulated PC: screen mode 12 (640 x 480 pixels,
// 16 colours, a text grid of 80 x 30 character cells of 8 x 16 pixels) and
// the 80 x 25 text mode 0, with a blocking keyboard read.
//
// Coordinates: single-precision pixel positions, origin at the top left, x
// (column) 0..639 to the right, y (row) 0..479 downwards; no window, no
// viewport offset. Each coordinate becomes a pixel by rounding to the nearest
// integer, ties to even (0.5 -> 0, 1.5 -> 2, -0.5 -> 0). A position beyond the
// 16-bit coordinate range (-32768..32767), or not a number, is held at the
// nearer end of that range (NaN at -32768). Pixels and parts of lines off the
// screen are dropped, never wrapped.
//
// Colours: 0..15 of the standard palette; a number above 15 is drawn as 15,
// one below 0 as 0. Foreground 15, background 0.
//
// The last point: the pixel at which the latest pset, line_to or box ended.
// line_to starts there. Setting mode 12 puts it at (0, 0); cls leaves it.
//
// The text cursor: row and column of a character cell, both counted from 1.
// Setting a mode and cls put it at row 1, column 1. There is no scrolling:
// text written past the last row or column is clipped like any drawing.
//
// Blocking: only read_key, which waits for a key.
//
// Failures: a mode other than 12 and 0, or mode 12 when the screen cannot
// show it (no window for VGA_OUTPUT=window, a snapshot file that cannot be
// created), writes one line on standard error with the reason and ends the
// process with status 1. So does any drawing or text call while the screen
// is not in mode 12.
#pragma once

#include <cstdint>
#include <string>

namespace vga {

// 12: graphics, the screen cleared, every default restored. 0: text mode,
// graphics end (the terminal gets back its own mode).
void screen(int16_t mode);

// Clears the graphics and the text, and puts the text cursor at row 1,
// column 1.
void cls();

// Rectangle outline with corners (x1, y1) and (x2, y2) in the foreground
// colour, solid; the corner (x2, y2) becomes the last point.
void box(float x1, float y1, float x2, float y2);

// Moves the text cursor to a character cell, row 1..30, column 1..80.
void locate(int16_t row, int16_t column);

// Writes UTF-8 text into the cells from the cursor on, one cell per
// character, foreground on background, then puts the cursor at column 1 of
// the next row.
void print_line(const char* utf8);

// One pixel, which becomes the last point.
void pset(float x, float y, int16_t color);

// A solid line from the last point to (x, y), both ends included; (x, y)
// becomes the last point.
void line_to(float x, float y, int16_t color);

// Waits for a key, without echo, and consumes it: the next reader of the
// keyboard does not get it. Returns its character; the end of the input
// counts as a key and gives an empty string.
std::string read_key();

}  // namespace vga
