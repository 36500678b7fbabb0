// intermit as a user runs it: headless, checked against what the Lorenz
// curve promises and against the Euler steps recomputed here, once with the
// extended intermediates the picture is drawn with and once without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "vga/extended.h"

namespace {

using LorenzRun = harness::Recorded;

LorenzRun run_intermit() { return harness::run_recorded("intermit", "1766412345"); }

struct Pixel {
  int column, row;
  bool operator==(const Pixel&) const = default;
};

const std::vector<std::string> kHead = {"initgraph 9 2 \" \"", "rectangle 0 0 639 479", "line 10 240 639 240",
                                        "setcolor 15"};
const std::vector<std::string> kTail = {"moveto 8 8", "outtext \"Intermittenz bei Lorenz-Trajektoren\"", "kbhit -> 1",
                                        "closegraph"};

// The points between the start and the title, checked to be yellow.
std::vector<Pixel> points_of(const std::vector<harness::TraceLine>& t) {
  std::vector<Pixel> points;
  for (size_t at = kHead.size(); at < t.size() && t[at].name == "putpixel"; ++at) {
    EXPECT_EQ(t[at].args.size(), 3u) << t[at].text;
    EXPECT_EQ(t[at].args[2], "14") << t[at].text;
    points.push_back({std::stoi(t[at].args[0]), std::stoi(t[at].args[1])});
  }
  return points;
}

// dx/dt = sigma (y - x), dy/dt = r x - y - x z, dz/dt = x y - b z by Euler
// steps of dt up to t = 100, y against t. Each assignment is formed in
// Intermediate and rounded to double when stored.
struct Curve {
  std::vector<Pixel> points;
  double dx1 = 0, dy1 = 0, dz1 = 0;  // the first step's increments
};
template <typename Intermediate>
Curve euler() {
  using R = Intermediate;
  const double sigma = 10, b = 2.6667, r = 22.4, dt = 0.001;
  Curve curve;
  double x = 0.8, y = 0.8, z = 0.95, t = 0;
  do {
    const auto dx = static_cast<double>(((R(y) - x) * sigma) * dt);
    const auto dy = static_cast<double>(((R(-x) * z + R(r) * x) - y) * dt);
    const auto dz = static_cast<double>((R(x) * y - R(b) * z) * dt);
    if (curve.points.empty()) curve.dx1 = dx, curve.dy1 = dy, curve.dz1 = dz;
    x = static_cast<double>(R(x) + dx);
    y = static_cast<double>(R(y) + dy);
    z = static_cast<double>(R(z) + dz);
    const auto column = std::floor(static_cast<double>(R(6.4) * t));
    const auto row = 240 - std::floor(static_cast<double>(R(10) * y));
    curve.points.push_back({static_cast<int>(column), static_cast<int>(row)});
    t = static_cast<double>(R(t) + dt);
  } while (t <= 100);
  return curve;
}

TEST(Intermit, DrawsOnePointPerEulerStepThenTitlesThenWaits) {
  const LorenzRun r = run_intermit();
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  const auto& t = r.trace;
  ASSERT_GE(t.size(), kHead.size() + kTail.size());
  for (size_t n = 0; n < kHead.size(); ++n) EXPECT_EQ(t[n].text, kHead[n]);
  const auto points = points_of(t);
  ASSERT_EQ(points.size(), 100000u);
  ASSERT_EQ(t.size(), kHead.size() + points.size() + kTail.size());
  for (size_t n = 0; n < kTail.size(); ++n) EXPECT_EQ(t[kHead.size() + points.size() + n].text, kTail[n]);

  // The first step: (0.8, 0.81636, 0.948106635) at t = 0.
  EXPECT_EQ(points[0], (Pixel{0, 232}));
  // Time runs left to right over every column, 156 or 157 steps each, and
  // the line never leaves the screen.
  std::map<int, int> per_column;
  for (size_t n = 0; n < points.size(); ++n) {
    if (n > 0) {
      ASSERT_GE(points[n].column, points[n - 1].column) << n;
    }
    ++per_column[points[n].column];
  }
  ASSERT_EQ(per_column.size(), 640u);
  EXPECT_EQ(per_column.begin()->first, 0);
  EXPECT_EQ(per_column.rbegin()->first, 639);
  for (auto [column, count] : per_column) EXPECT_TRUE(count == 156 || count == 157) << column << ": " << count;
  EXPECT_EQ(per_column[0], 157);
  const auto [low, high] = std::minmax_element(points.begin(), points.begin() + 157,
                                               [](const Pixel& a, const Pixel& b) { return a.row < b.row; });
  EXPECT_EQ(low->row, 191);
  EXPECT_EQ(high->row, 232);
}

TEST(Intermit, ExtendedIntermediatesDrawThePictureRoundingToDoubleDivergesAfter77192Points) {
  const LorenzRun r = run_intermit();
  ASSERT_EQ(r.result.status, 0);
  const auto points = points_of(r.trace);
  ASSERT_EQ(points.size(), 100000u);

  const Curve extended = euler<vga::extended>();
  EXPECT_EQ(extended.dx1, 0.0);
  EXPECT_NEAR(extended.dy1, 0.01636, 1e-15);
  EXPECT_NEAR(extended.dz1, -0.001893365, 1e-15);

  const struct {
    const char* name;
    Curve curve;
    size_t equal_prefix;
  } cases[] = {{"extended", extended, 100000}, {"double", euler<double>(), 77192}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.curve.points.size(), 100000u);
    const auto first_difference =
        std::mismatch(points.begin(), points.end(), c.curve.points.begin()).first - points.begin();
    EXPECT_EQ(static_cast<size_t>(first_difference), c.equal_prefix);
  }
}

TEST(Intermit, OscillatesAroundOneFixedPointBurstsThenOscillatesAroundTheOther) {
  const LorenzRun r = run_intermit();
  ASSERT_EQ(r.result.status, 0);
  const auto points = points_of(r.trace);
  ASSERT_EQ(points.size(), 100000u);
  // Step n is plotted at the time n / 1000 (in the column).
  const auto rows = [&](size_t from, size_t to) {
    const auto [low, high] = std::minmax_element(points.begin() + static_cast<std::ptrdiff_t>(from), points.begin() + static_cast<std::ptrdiff_t>(to),
                                                 [](const Pixel& a, const Pixel& b) { return a.row < b.row; });
    return std::pair{low->row, high->row};
  };
  const struct {
    size_t from, to;
    int top, bottom;
  } phases[] = {
      {0, 100000, 23, 457},     // the whole curve, clear of the title
      {5000, 40000, 265, 371},  // the growing oscillation around y = -7.55
      {40000, 55000, 64, 457},  // the first burst
      {55000, 77000, 112, 216}, // the oscillation around y = +7.55
  };
  for (const auto& p : phases) EXPECT_EQ(rows(p.from, p.to), std::pair(p.top, p.bottom)) << p.from << ".." << p.to;
  // Between the first swing and the burst nothing rises above the axis;
  // after the burst nothing falls below it.
  EXPECT_GE(rows(486, 46368).first, 240);
  EXPECT_LE(rows(54910, 77000).second, 240);
  // The first swing and the burst cross the axis; the burst begins at
  // column 296.
  EXPECT_LT(points[485].row, 240);
  EXPECT_LT(points[46368].row, 240);
  EXPECT_EQ(points[46368].column, 296);
  EXPECT_GT(points[54909].row, 240);
  // 0 <= y < 0.1 lands on the axis row itself.
  EXPECT_EQ(std::count_if(points.begin(), points.begin() + 77192, [](const Pixel& p) { return p.row == 240; }), 61);
}

TEST(Intermit, PictureIsTheCurveOverTheAxisAndTheSameOnEveryRun) {
  const LorenzRun a = run_intermit(), b = run_intermit();
  ASSERT_EQ(a.result.status, 0);
  ASSERT_EQ(b.result.status, 0);
  ASSERT_EQ(a.trace.size(), b.trace.size());
  for (size_t n = 0; n < a.trace.size(); ++n) ASSERT_EQ(a.trace[n].text, b.trace[n].text) << n;
  EXPECT_EQ(a.picture.index, b.picture.index);

  // The screen the trace describes: frame, axis from column 10, the points
  // in yellow over both, the title in its own box.
  harness::Screen expected;
  for (int x = 0; x < 640; ++x) expected.at(x, 0) = expected.at(x, 479) = 15;
  for (int y = 0; y < 480; ++y) expected.at(0, y) = expected.at(639, y) = 15;
  for (int x = 10; x < 640; ++x) expected.at(x, 240) = 15;
  for (const Pixel& p : points_of(a.trace)) expected.at(p.column, p.row) = 14;
  const auto in_title = [](int x, int y) { return x >= 8 && x < 8 + 8 * 35 && y >= 8 && y < 16; };
  const harness::Picture& pic = a.picture;
  ASSERT_EQ(pic.width, 640);
  ASSERT_EQ(pic.height, 480);
  int title_pixels = 0, mismatches = 0, yellow_on_axis = 0, yellow_below = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const int c = pic.at(x, y);
      if (in_title(x, y)) {
        EXPECT_TRUE(c == 0 || c == 15) << x << "," << y;
        title_pixels += c == 15;
        continue;
      }
      if (c != expected.at(x, y) && mismatches++ == 0) {
        ADD_FAILURE() << "first difference at " << x << "," << y << ": " << c;
      }
      yellow_on_axis += y == 240 && c == 14;
      yellow_below += y > 240 && c == 14;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(title_pixels, 300);
  EXPECT_GT(yellow_on_axis, 0);
  EXPECT_GT(yellow_below, 1000);
  EXPECT_EQ(pic.at(10, 240), 15);  // the axis starts at column 10
  EXPECT_EQ(pic.at(9, 240), 0);
  EXPECT_EQ(pic.text.at("Title"), "intermit");
  // No clock is read: the picture names none.
  EXPECT_EQ(pic.text.count("Clock"), 0u);
}

}  // namespace
