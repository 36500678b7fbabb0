// intermit: intermittency of the Lorenz system, y plotted against time.
//
// The Lorenz system with sigma = 10, b = 2.6667, r = 22.4 is integrated by
// 100000 explicit Euler steps of 0.001 from (0.8, 0.8, 0.95); each step puts
// one yellow pixel, time to the right at 6.4 columns per unit, y upwards at
// 10 rows per unit above the white axis on row 240. Long oscillations around
// y = +-7.55 break into irregular bursts. The bursts are chaotic, so the
// rounding is part of the picture: every assignment is carried in extended
// precision and rounded to double when stored. Then the title, a wait for a
// key (left unread) and back to text mode.
#include <cmath>
#include <cstdint>

#include "vga/c_runtime.h"
#include "vga/extended.h"
#include "vga/graphics.h"

namespace {

// Intermediate results carry a 64-bit significand: an operand converted to
// this type takes the whole expression with it.
using vga::extended;

constexpr double sigma = 10.0;
// The double nearest to 2.6667, not 8/3.
constexpr double b = 2.6667;
constexpr double r = 22.4;
constexpr double dt = 0.001;

}  // namespace

int main() {
  using namespace vga;

  int16_t gdriver = 9, gmode = 2;
  double x, y, z, dx, dy, dz, t;

  initgraph(&gdriver, &gmode, " ");
  rectangle(0, 0, 639, 479);
  line(10, 240, 639, 240);
  setcolor(15);

  x = 0.8;
  y = 0.8;
  z = 0.95;
  t = 0;
  // t drifts above the multiples of dt: after 100000 additions it is just
  // over 100, which ends the loop after exactly 100000 points.
  do {
    dx = ((extended(y) - x) * sigma) * dt;
    dy = ((-extended(x) * z + extended(r) * x) - y) * dt;
    dz = ((extended(x) * y) - (extended(b) * z)) * dt;
    x = extended(x) + dx;
    y = extended(y) + dy;
    z = extended(z) + dz;
    // The column takes the time before the step, the row the y after it;
    // each product is rounded to double before it is rounded down.
    putpixel(static_cast<int>(std::floor(static_cast<double>(extended(6.4) * t))),
             240 - static_cast<int>(std::floor(static_cast<double>(extended(10.0f) * y))), 14);
    t = extended(t) + dt;
  } while (t <= 100);

  moveto(8, 8);
  outtext("Intermittenz bei Lorenz-Trajektoren");

  while (!kbhit()) {
  }
  closegraph();
}
