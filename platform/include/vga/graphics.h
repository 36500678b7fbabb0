// The graphics library of the emulated PC: a 640 x 480 screen with 16 colours.
//
// Coordinates: integer pixels, origin at the top left, x (column) 0..639 to
// the right, y (row) 0..479 downwards. The viewport is the whole screen and
// clips: pixels and parts of lines outside it are dropped, never wrapped.
//
// Colours: 0..15 of the standard palette; a larger number uses its low four
// bits, as the 4-plane hardware did. Background 0, default drawing colour 15.
//
// State after initgraph and setgraphmode: screen black, colour 15, current
// position (0, 0), the 8 x 8 font written horizontally with the text's top-left
// corner at the current position, solid one-pixel lines. putpixel changes
// neither colour nor position; lineto and outtext move the position.
//
// No call blocks. When graphics cannot start (no window, snapshot file cannot
// be created), initgraph writes the reason on standard error and returns; the
// next graphics call then stops the process with the message and exit status
// of the program's family.
#pragma once

#include <cstdint>

namespace vga {

// Driver 9 mode 2 is VGA 640 x 480 x 16; driver 0 detects that mode and
// writes driver 9 and mode 2 back. The driver path is accepted and ignored:
// no driver file is loaded.
void initgraph(int16_t* graphdriver, int16_t* graphmode, const char* driverpath);
// Sets the mode again: screen cleared, every default restored.
void setgraphmode(int16_t mode);
void cleardevice();
void setcolor(int color);
void putpixel(int x, int y, int color);
// Both end points are drawn.
void line(int x1, int y1, int x2, int y2);
void rectangle(int left, int top, int right, int bottom);
void moveto(int x, int y);
void lineto(int x, int y);
// UTF-8 text, one 8-pixel cell per character.
void outtext(const char* text);
// Leaves graphics; the terminal gets back the mode it had at the start.
void closegraph();

}  // namespace vga
