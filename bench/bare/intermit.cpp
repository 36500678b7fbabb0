// intermit's arithmetic into a plain buffer: 100000 Euler steps of the
// Lorenz system with extended intermediates, the frame, axis and title, one
// PNG.
#include <cmath>

#include "bare.h"
#include "vga/extended.h"

namespace {
using vga::extended;
constexpr double sigma = 10.0, b = 2.6667, r = 22.4, dt = 0.001;
}  // namespace

int main(int argc, char** argv) {
  double x = 0.8, y = 0.8, z = 0.95, t = 0, dx, dy, dz;
  bare::frame(15);
  for (int column = 10; column < 640; ++column) bare::screen[240][column] = 15;
  do {
    dx = ((extended(y) - x) * sigma) * dt;
    dy = ((-extended(x) * z + extended(r) * x) - y) * dt;
    dz = ((extended(x) * y) - (extended(b) * z)) * dt;
    x = extended(x) + dx;
    y = extended(y) + dy;
    z = extended(z) + dz;
    const int column = static_cast<int>(std::floor(static_cast<double>(extended(6.4) * t)));
    const int row = 240 - static_cast<int>(std::floor(static_cast<double>(extended(10.0f) * y)));
    if (column >= 0 && column < 640 && row >= 0 && row < 480) bare::screen[row][column] = 14;
    t = extended(t) + dt;
  } while (t <= 100);
  bare::text(8, 8, "Intermittenz bei Lorenz-Trajektoren", 15);
  return bare::write(argc > 1 ? argv[1] : "intermit.png", "intermit");
}
