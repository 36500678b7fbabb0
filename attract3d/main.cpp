// attract3d: the Rössler attractor in a fixed three-dimensional view.
//
// The system dx/dt = -y - z, dy/dt = x + a y, dz/dt = b + z (x - c) with
// a = 0.25, b = 0.28, c = 5.8 is integrated from (-1, 1, 0) by 75000 Euler
// steps of 0.01 and drawn as one polyline in a parallel projection: one unit
// of x goes 14 pixels right and 6 down, y 12 right and 7 up, z 9 up, the
// origin at pixel (330, 330). The colour changes every 5000 steps, blue
// first, white last. Framed and titled before drawing; afterwards one key is
// read (and consumed) and the screen goes back to 80 x 25 text mode.
//
// Every expression is carried in extended precision and rounded to the width
// of the variable that stores it: single for all but dz, which is a double.
#include <cstdint>
#include <string>

#include "vga/extended.h"
#include "vga/screen_mode.h"

namespace {

using vga::extended;

float x, y, z;
float dx, dy;
double dz;
float b, c;
int32_t i;
std::string key;

}  // namespace

int main() {
  using namespace vga;

  b = 0.28f;
  c = 5.8f;

  screen(12);
  cls();
  box(0, 0, 639, 479);
  locate(2, 2);
  print_line("Rössler-Attraktor 3D");

  x = -1;
  y = 1;
  z = 0;
  for (i = 1; i <= 75000; i++) {
    dx = (-extended(y) - z) * 0.01f;
    dy = (0.25f * extended(y) + x) * 0.01f;
    dz = ((extended(x) - c) * z + b) * 0.01f;
    x = extended(x) + dx;
    y = extended(y) + dy;
    z = extended(z) + dz;
    // The projected position is handed over in single precision.
    if (i == 1) {
      pset(14 * extended(x) + 12 * extended(y) + 330, 6 * extended(x) - 7 * extended(y) - 9 * extended(z) + 330,
           static_cast<int16_t>(i / 5000 + 1));
    } else {
      line_to(14 * extended(x) + 12 * extended(y) + 330, 6 * extended(x) - 7 * extended(y) - 9 * extended(z) + 330,
              static_cast<int16_t>(i / 5000 + 1));
    }
  }

  key = read_key();
  screen(0);
  return 0;
}
