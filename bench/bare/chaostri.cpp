// chaostri's arithmetic into a plain buffer: the chaos game from seed 0 (the
// seed chaostri takes at VGA_CLOCK=4001), its frame and title, one PNG.
#include "bare.h"

int main(int argc, char** argv) {
  uint32_t state = 0;
  int16_t x = 0, y = 0, p;
  bare::frame(15);
  for (int32_t i = 1; i <= 120000; i++) {
    state = state * 22695477u + 1u;
    p = static_cast<int16_t>(((state >> 16) & 0x7FFF) % 3);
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
    if (i > 20) bare::screen[y][x] = static_cast<uint8_t>(2 * p + 10);
  }
  bare::text(3, 3, "Sierpinski-Dreieck", 15);
  bare::text(3, 13, "mittels Chaos-Spiel", 15);
  return bare::write(argc > 1 ? argv[1] : "chaostri.png", "chaostri", "4001");
}
