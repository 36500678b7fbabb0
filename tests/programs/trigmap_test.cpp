// trigmap as a user runs it: headless, checked against the parameter plane
// of z -> PI sin z + c recomputed here for every grid point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "vga/extended.h"

namespace {

using PlaneRun = harness::Recorded;

PlaneRun run_trigmap() { return harness::run_recorded("trigmap", "1766412345"); }

// The orbit of PI / 2 under z -> PI sin z + c for c = a + i b, with
// sin(x + i y) = sin x cosh y + i cos x sinh y. Doubles throughout, each
// assignment formed with a 64-bit significand and rounded once.
struct Outcome {
  enum Kind { kEscaped, kConverged, kUndecided } kind;
  int k;  // the iteration that saw the escape or the convergence
};
constexpr double kPi = 3.141592653;
Outcome orbit(int i, int j) {
  using R = vga::extended;
  const double xmax = kPi, ymax = static_cast<double>(R(0.75) * kPi);
  const auto a = static_cast<double>(R(i) * xmax / 320), b = static_cast<double>(R(j) * ymax / 240);
  double x = static_cast<double>(R(kPi) / 2), y = 0;
  for (int k = 1; k <= 64; ++k) {
    if (std::fabs(y) > 15) return {Outcome::kEscaped, k};
    const double u = std::exp(y);
    const auto v = static_cast<double>(1 / R(u));
    const auto ch = static_cast<double>((R(u) + v) / 2), sh = static_cast<double>((R(u) - v) / 2);
    const double ss = std::sin(x), cs = std::cos(x);
    const auto x1 = static_cast<double>(R(kPi) * ss * ch + a);
    const auto y1 = static_cast<double>(R(kPi) * cs * sh + b);
    const auto dist = static_cast<double>(R(std::fabs(static_cast<double>(R(x) - x1))) +
                                          std::fabs(static_cast<double>(R(y) - y1)));
    if (dist < 0.0005) return {Outcome::kConverged, k};
    x = x1;
    y = y1;
  }
  return {Outcome::kUndecided, 64};
}
// Escape at iteration k: eight colours cycling with k mod 8; black otherwise.
int colour_of(const Outcome& o) {
  const int by_k_mod_8[8] = {1, 9, 2, 10, 4, 12, 14, 6};
  return o.kind == Outcome::kEscaped ? by_k_mod_8[o.k % 8] : 0;
}

// colour_of(orbit(i, j)) for the 321 x 241 grid.
struct Plane {
  std::vector<int> colours = std::vector<int>(321 * 241);
  int& at(int i, int j) { return colours[static_cast<size_t>(i * 241 + j)]; }
  int at(int i, int j) const { return colours[static_cast<size_t>(i * 241 + j)]; }
};

Plane plane() {
  Plane p;
  for (int i = 0; i <= 320; ++i) {
    for (int j = 0; j <= 240; ++j) p.at(i, j) = colour_of(orbit(i, j));
  }
  return p;
}

TEST(Trigmap, ScansColumnPairsOutwardsPaintingFourMirrorsPerGridPoint) {
  const PlaneRun r = run_trigmap();
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  const auto& t = r.trace;
  // Nothing but the pixels: no frame, no text.
  ASSERT_EQ(t.size(), 1u + 321 * 241 * 4 + 2);
  EXPECT_EQ(t.front().text, "initgraph 9 2 \" \"");
  EXPECT_EQ(t[t.size() - 2].text, "kbhit -> 1");
  EXPECT_EQ(t.back().text, "closegraph");

  const auto colours = plane();
  std::vector<bool> painted(640 * 480, false);
  size_t at = 1;
  for (int i = 0; i <= 320; ++i) {
    for (int j = 0; j <= 240; ++j) {
      const int mirrors[4][2] = {{320 + i, 240 + j}, {320 + i, 240 - j}, {320 - i, 240 + j}, {320 - i, 240 - j}};
      for (const auto& m : mirrors) {
        const std::vector<std::string> args = {std::to_string(m[0]), std::to_string(m[1]),
                                               std::to_string(colours.at(i, j))};
        ASSERT_EQ(t[at].name, "putpixel") << at;
        ASSERT_EQ(t[at].args, args) << "grid point " << i << "," << j;
        if (m[0] < 640 && m[1] < 480) painted[static_cast<size_t>(m[1] * 640 + m[0])] = true;
        ++at;
      }
    }
  }
  EXPECT_EQ(std::count(painted.begin(), painted.end(), false), 0);
}

TEST(Trigmap, PictureIsTheEscapeAndConvergenceOfEveryGridPoint) {
  const PlaneRun r = run_trigmap();
  ASSERT_EQ(r.result.status, 0);
  const harness::Picture& pic = r.picture;
  ASSERT_EQ(pic.width, 640);
  ASSERT_EQ(pic.height, 480);
  const auto colours = plane();
  int mismatches = 0;
  std::map<int, int> histogram;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const int expected = colours.at(std::abs(x - 320), std::abs(y - 240));
      const int c = pic.at(x, y);
      ++histogram[c];
      if (c != expected && mismatches++ == 0) {
        ADD_FAILURE() << "first difference at " << x << "," << y << ": " << c << " instead of " << expected;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The palette of outcomes and nothing else; white never appears.
  std::set<int> seen;
  for (auto [c, n] : histogram) seen.insert(c);
  EXPECT_EQ(seen, (std::set<int>{0, 1, 9, 2, 10, 4, 12, 14, 6}));

  // The real axis cannot escape; c = 0 converges; the corners of the window
  // escape at the third iteration, the top of the imaginary axis at the
  // fourth.
  for (int x = 0; x < 640; ++x) EXPECT_EQ(pic.at(x, 240), 0) << x;
  const struct {
    int x, y, colour;
  } pixels[] = {{320, 240, 0}, {0, 0, 10}, {320, 0, 4}, {639, 479, colours.at(319, 239)}};
  for (const auto& p : pixels) EXPECT_EQ(pic.at(p.x, p.y), p.colour) << p.x << "," << p.y;

  // No orbit escapes before its third iteration: the first orbit point has
  // imaginary part b, at most 0.75 PI. So light blue and green, the colours
  // of k mod 8 = 1 and 2, belong to k = 9 and 10.
  std::map<int, int> first_k;  // colour -> smallest k that gives it
  for (int i = 0; i <= 320; ++i) {
    for (int j = 0; j <= 240; ++j) {
      const Outcome o = orbit(i, j);
      if (o.kind == Outcome::kEscaped && (!first_k.count(colour_of(o)) || o.k < first_k[colour_of(o)])) {
        first_k[colour_of(o)] = o.k;
      }
    }
  }
  EXPECT_EQ(first_k[10], 3);
  EXPECT_EQ(first_k[9], 9);
  EXPECT_EQ(first_k[2], 10);
  EXPECT_EQ(orbit(320, 240).k, 3);
  EXPECT_EQ(orbit(0, 240).k, 4);
  EXPECT_EQ(orbit(0, 0).kind, Outcome::kConverged);
  EXPECT_EQ(orbit(0, 0).k, 3);

  EXPECT_EQ(pic.text.at("Title"), "trigmap");
  EXPECT_EQ(pic.text.count("Clock"), 0u);
}

}  // namespace
