// chaostri: the Sierpinski triangle by the chaos game.
//
// A point starts in the top-left corner and jumps 120000 times halfway towards
// one of three corners chosen at random; every position after the 20th is one
// pixel in the colour of its corner: lower left light green, top light red,
// lower right yellow. Integer arithmetic only, 16-bit coordinates. Then the
// title, a wait for a key (left unread) and back to text mode.
#include <cstdint>

#include "vga/c_runtime.h"
#include "vga/graphics.h"

int main() {
  using namespace vga;
  using vga::rand, vga::srand, vga::time;

  int16_t gdriver = 9, gmode = 2;
  int32_t now;
  int16_t x, y, p;
  int32_t i;

  initgraph(&gdriver, &gmode, " ");
  rectangle(0, 0, 639, 479);
  time(&now);
  srand(static_cast<uint16_t>(now) % 4001);

  x = 0;
  y = 0;
  for (i = 1; i <= 120000; i++) {
    p = rand() % 3;
    if (p == 0) {
      x = x / 2;
      y = (y + 479) / 2;
    } else if (p == 1) {
      x = (x + 320) / 2;
      y = y / 2;
    } else {
      x = (x + 639) / 2;
      y = (y + 479) / 2;
    }
    if (i > 20) putpixel(x, y, 2 * p + 10);
  }

  moveto(3, 3);
  outtext("Sierpinski-Dreieck");
  moveto(3, 13);
  outtext("mittels Chaos-Spiel");

  while (!kbhit()) {
  }
  closegraph();
}
