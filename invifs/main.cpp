// invifs: the attractor of a six-map affine IFS, under the title
// "IFS mit Kreisinversion".
//
// Two maps shrink the plane by about 0.9 and turn it by about 6.5 degrees,
// one each way; four shrink it to about a twentieth and place it near the
// middle of each edge of the unit square. A map is chosen at random with
// probabilities 0.43, 0.438 and 0.033 for each of the four small ones. After
// a run-in of 20 steps every point is one pixel in the colour of its map,
// k + 8: 74980 pixels. Under a frame and the title; then a wait for a key
// (left unread), back to text mode, exit status 0.
#include <cstdint>

#include "vga/console_runtime.h"
#include "vga/graphics.h"

namespace {

// Map k (1 to 6): new x = a x + b y + e, new y = c x + d y + f; p holds the
// cumulative probabilities, of which the last is never compared.
const double a[7] = {0, 0.8941, 0.8944, 0.057, 0.0565, 0.057, 0.0564};
const double b[7] = {0, 0.1026, -0.1, 0, 0, 0, 0};
const double c[7] = {0, -0.1026, 0.1, 0, 0, 0, 0};
const double d[7] = {0, 0.8941, 0.89445, 0.0525, 0.04992, 0.0516, 0.0504};
const double e[7] = {0, 0, 0.1, 0.9226, 0.4754, 0.0102, 0.4433};
const double f[7] = {0, 0.1, 0, 0.493, 0.9221, 0.4819, 0.0139};
const double p[7] = {0, 0.43, 0.868, 0.901, 0.934, 0.967, 1};

int16_t gdriver = 0, gmode;
double x, y, xn, yn, r;
int16_t k;
// 75000 steps: past the 16-bit range.
int32_t i;

}  // namespace

int main() {
  using namespace vga;

  initgraph(&gdriver, &gmode, "\\tp\\bgi");
  setgraphmode(gmode);
  rectangle(0, 0, 639, 479);
  moveto(5, 5);
  outtext("IFS mit Kreisinversion");
  x = 0;
  y = 0;
  seed_from_time_of_day();

  for (i = 1; i <= 75000; i++) {
    r = random_real();
    if (r <= p[1]) {
      k = 1;
    } else if (r <= p[2]) {
      k = 2;
    } else if (r <= p[3]) {
      k = 3;
    } else if (r <= p[4]) {
      k = 4;
    } else if (r <= p[5]) {
      k = 5;
    } else {
      k = 6;
    }
    xn = (a[k] * x + b[k] * y) + e[k];
    yn = (c[k] * x + d[k] * y) + f[k];
    x = xn;
    y = yn;
    // Rounded half away from zero to 32 bits; the low 16 bits are passed on.
    if (i > 20) {
      putpixel(static_cast<int16_t>(round_half_away(520 * x) + 50), static_cast<int16_t>(450 - round_half_away(450 * y)),
               k + 8);
    }
  }

  while (!key_waiting()) {
  }
  closegraph();
  restore_text_mode();
  return 0;
}
