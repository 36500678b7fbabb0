// fern3d: a fern in three dimensions, seen from four directions.
//
// Four affine maps of space, chosen at random with probabilities 0.01, 0.84,
// 0.07 and 0.08, make the fern by random iteration from the origin. Each view
// projects the points in parallel: the fern's x, y and z axes become the
// directions alpha, beta and gamma of the screen plane, scaled by 40
// across and 50 up. 25000 points per view, no run-in; green, yellow, light
// cyan and light green, a later view over an earlier one. Under a frame and
// the title "3D-Farn"; then a wait for a key (left unread), back to text
// mode, exit status 0.
#include <cmath>
#include <cstdint>

#include "vga/console_runtime.h"
#include "vga/graphics.h"

namespace {

// Map k: new (x, y, z) = A (x, y, z) + t.
const double a11[4] = {0, 0.83, 0.22, -0.22};
const double a12[4] = {0, 0, -0.23, 0.23};
const double a13[4] = {0, 0, 0, 0};
const double a21[4] = {0, 0, 0.24, 0.24};
const double a22[4] = {0.18, 0.86, 0.22, 0.22};
const double a23[4] = {0, 0.1, 0, 0};
const double a31[4] = {0, 0, 0, 0};
const double a32[4] = {0, -0.12, 0, 0};
const double a33[4] = {0, 0.84, 0.32, 0.32};
const double t1[4] = {0, 0, 0, 0};
const double t2[4] = {0, 1.62, 0.82, 0.82};
const double t3[4] = {0, 0, 0, 0};
// Cumulative thresholds of maps 0, 1 and 2; map 3 takes the rest.
const double p[3] = {0.01, 0.85, 0.92};

int16_t gdriver = 9, gmode = 2;

// Draws one view: 25000 points from the origin, projected with the axes at
// the angles alpha, beta, gamma (whole degrees), in the colour given.
void fern(int16_t alpha, int16_t beta, int16_t gamma, int16_t colour) {
  double x, y, z, xn, yn, ca, cb, cg, sa, sb, sg, px, py, r;
  int16_t k, i;

  ca = std::cos(alpha * 0.0174533);
  sa = std::sin(alpha * 0.0174533);
  cb = std::cos(beta * 0.0174533);
  sb = std::sin(beta * 0.0174533);
  cg = std::cos(gamma * 0.0174533);
  sg = std::sin(gamma * 0.0174533);

  x = 0;
  y = 0;
  z = 0;
  for (i = 1; i <= 25000; i++) {
    r = vga::random_real();
    if (r < p[0]) {
      k = 0;
    } else if (r < p[1]) {
      k = 1;
    } else if (r < p[2]) {
      k = 2;
    } else {
      k = 3;
    }
    xn = ((a11[k] * x + a12[k] * y) + a13[k] * z) + t1[k];
    yn = ((a21[k] * x + a22[k] * y) + a23[k] * z) + t2[k];
    z = ((a31[k] * x + a32[k] * y) + a33[k] * z) + t3[k];
    x = xn;
    y = yn;
    px = (x * ca + y * cb) + z * cg;
    py = (x * sa + y * sb) + z * sg;
    // Rounded half away from zero to 32 bits; the low 16 bits are passed on.
    vga::putpixel(static_cast<int16_t>(vga::round_half_away(40 * px) + 365),
                  static_cast<int16_t>(400 - vga::round_half_away(50 * py)), colour);
  }
}

}  // namespace

int main() {
  using namespace vga;

  initgraph(&gdriver, &gmode, "");
  cleardevice();
  rectangle(0, 0, 639, 479);
  moveto(5, 5);
  outtext("3D-Farn");
  seed_from_time_of_day();

  fern(30, 115, 25, 2);
  fern(45, 105, 70, 14);
  fern(15, 70, 10, 11);
  fern(-20, 70, 120, 10);

  while (!key_waiting()) {
  }
  closegraph();
  restore_text_mode();
  return 0;
}
