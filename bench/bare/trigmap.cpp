// trigmap's arithmetic into a plain buffer: the escape and convergence of
// z -> PI sin z + c over the 321 x 241 grid, mirrored four ways, one PNG.
#include <cmath>

#include "bare.h"
#include "vga/extended.h"

namespace {
using vga::extended;
constexpr double PI = 3.141592653;
constexpr int16_t n1 = 320;
constexpr uint8_t col[9] = {0, 1, 9, 2, 10, 4, 12, 14, 6};

void plot(int column, int row, uint8_t colour) {
  if (column < 640 && row < 480) bare::screen[row][column] = colour;
}
}  // namespace

int main(int argc, char** argv) {
  const double xmax = PI, ymax = 0.75f * extended(PI);
  const auto n2 = static_cast<int16_t>(std::floor(static_cast<double>(extended(n1) * ymax / xmax + 0.5)));
  double a, b, x, y, u, v, ch, sh, ss, cs, x1, y1, dist;
  for (int16_t i = 0; i <= n1; i++) {
    for (int16_t j = 0; j <= n2; j++) {
      a = extended(i) * xmax / n1;
      b = extended(j) * ymax / n2;
      x = extended(PI) / 2;
      y = 0;
      int l = 0;
      for (int k = 1; k <= 64; k++) {
        if (std::fabs(y) > 15) {
          l = (k % 8) + 1;
          break;
        }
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
      }
      plot(320 + i, 240 + j, col[l]);
      plot(320 + i, 240 - j, col[l]);
      plot(320 - i, 240 + j, col[l]);
      plot(320 - i, 240 - j, col[l]);
    }
  }
  return bare::write(argc > 1 ? argv[1] : "trigmap.png", "trigmap");
}
