// trigmap: the parameter plane of the complex sine map z -> PI sin z + c.
//
// For every c of a 321 x 241 grid over the quadrant Re c, Im c >= 0 the orbit
// of the critical point PI / 2 is followed for at most 64 iterations. An
// orbit whose imaginary part passes 15 in magnitude has escaped and takes one
// of eight colours by the iteration it was seen at; one whose successive
// points come closer than 0.0005 has converged and is black, as is one that
// does neither. Each result is plotted at four positions mirrored about the
// screen centre, so the scan paints the whole screen; no frame, no text.
// Every assignment is carried in extended precision and rounded to double
// when stored. Then a wait for a key (left unread) and back to text mode.
#include <cmath>
#include <cstdint>

#include "vga/c_runtime.h"
#include "vga/extended.h"
#include "vga/graphics.h"

namespace {

// Intermediate results carry a 64-bit significand: an operand converted to
// this type takes the whole expression with it.
using vga::extended;

// Nine decimals, not the double nearest to pi: the picture is drawn with it.
constexpr double PI = 3.141592653;
constexpr int16_t n1 = 320;
// Colour for each outcome: 0 converged or undecided, 1 + (k mod 8) escaped at
// iteration k.
constexpr int16_t col[9] = {0, 1, 9, 2, 10, 4, 12, 14, 6};

}  // namespace

int main() {
  using namespace vga;

  double xmax, ymax;
  int16_t n2;
  int16_t gdriver = 9, gmode = 2;
  int16_t i, j, i1, i2, j1, j2;
  double a, b, x, y, u, v, ch, sh, ss, cs, x1, y1, dist;
  int16_t k, l;

  xmax = PI;
  ymax = 0.75f * extended(PI);
  n2 = static_cast<int16_t>(std::floor(static_cast<double>(extended(n1) * ymax / xmax + 0.5)));

  initgraph(&gdriver, &gmode, " ");

  for (i = 0; i <= n1; i++) {
    for (j = 0; j <= n2; j++) {
      // The centre stays at (320, 240) whatever n1 and n2 are; column 640
      // and row 480 fall off the screen and are dropped.
      i1 = i + 320;
      i2 = 320 - i;
      j1 = j + 240;
      j2 = 240 - j;
      a = extended(i) * xmax / n1;
      b = extended(j) * ymax / n2;
      x = extended(PI) / 2;
      y = 0;
      l = 0;
      for (k = 1; k <= 64; k++) {
        if (std::fabs(y) > 15) {
          l = (k % 8) + 1;
          break;
        }
        // sin z = sin x cosh y + i cos x sinh y, with cosh and sinh from one
        // exponential and its reciprocal; exp only ever sees |y| <= 15.
        u = std::exp(y);
        v = 1 / extended(u);
        ch = (extended(u) + v) / 2;
        sh = (extended(u) - v) / 2;
        ss = std::sin(x);
        cs = std::cos(x);
        x1 = extended(PI) * ss * ch + a;
        y1 = extended(PI) * cs * sh + b;
        dist = extended(std::fabs(static_cast<double>(extended(x) - x1))) +
               std::fabs(static_cast<double>(extended(y) - y1));
        if (dist < 0.0005) {
          l = 0;
          break;
        }
        x = x1;
        y = y1;
        l = 0;
      }
      putpixel(i1, j1, col[l]);
      putpixel(i1, j2, col[l]);
      putpixel(i2, j1, col[l]);
      putpixel(i2, j2, col[l]);
    }
  }

  while (!kbhit()) {
  }
  closegraph();
}
