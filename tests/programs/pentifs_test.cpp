// pentifs as a user runs it: headless, with a fixed clock, checked against
// what the pentagon promises and against the five maps replayed from the
// trace's own random values.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "vga/extended.h"

namespace {

using PentRun = harness::Recorded;

PentRun run_pentifs(const std::string& clock) { return harness::run_recorded("pentifs", clock); }

// The trace split into its parts: the start, the steps, the end.
struct Steps {
  std::vector<int> rands;
  std::vector<harness::TraceLine> pixels;
  size_t end = 0;  // first line after the steps
};
Steps split_steps(const std::vector<harness::TraceLine>& t, size_t from) {
  Steps s;
  size_t at = from;
  for (; at < t.size() && (t[at].name == "rand" || t[at].name == "putpixel"); ++at) {
    if (t[at].name == "rand") {
      s.rands.push_back(std::stoi(*t[at].result));
    } else {
      // One pixel per step, right after its random value, from step 11 on.
      EXPECT_EQ(t[at - 1].name, "rand") << "line " << at;
      EXPECT_GT(s.rands.size(), 10u) << "line " << at;
      s.pixels.push_back(t[at]);
    }
  }
  s.end = at;
  return s;
}

// The pentagon's maps: shrink by 0.382 towards a corner, x' = 0.382 x + e,
// y' = 0.382 y + f, single precision, each sum formed with a 64-bit
// significand and rounded once to single when stored.
struct Point {
  float x, y;
  int k;
};
std::vector<Point> replay(const std::vector<int>& rands) {
  const float ratio = 0.382f;
  const float e[5] = {0.7694f, 0.0f, -0.7694f, -0.4755f, 0.4755f};
  const float f[5] = {0.25f, 0.809f, 0.25f, -0.6545f, -0.6545f};
  std::vector<Point> points;
  float x = 0, y = 0;
  for (int v : rands) {
    const int k = v % 5;
    const auto nx = static_cast<float>(vga::extended(ratio) * x + e[k]);
    y = static_cast<float>(vga::extended(ratio) * y + f[k]);
    x = nx;
    points.push_back({x, y, k});
  }
  return points;
}
// Adding 0.5 and dropping the fraction towards zero.
int column_of(float x) { return 300 + static_cast<int>(std::trunc(180.0L * x + 0.5L)); }
int row_of(float y) { return 260 - static_cast<int>(std::trunc(180.0L * y + 0.5L)); }

const std::vector<std::string> kTail = {"moveto 5 5", "outtext \"Dürer-Fünfeck mittels IFS\"", "kbhit -> 1", "closegraph"};

TEST(Pentifs, EveryStepAfterTheTenthIsThePixelOfItsMap) {
  const std::pair<const char*, const char*> clocks[] = {{"4001", "srand 0"}, {"65535", "srand 1519"}};
  for (auto [clock, seed] : clocks) {
    SCOPED_TRACE(clock);
    const PentRun r = run_pentifs(clock);
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    const auto& t = r.trace;
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[0].text, "initgraph 9 2 \" \"");
    EXPECT_EQ(t[1].text, "rectangle 0 0 639 479");
    EXPECT_EQ(t[2].text, std::string("time -> ") + clock);
    EXPECT_EQ(t[3].text, seed);

    const Steps s = split_steps(t, 4);
    ASSERT_EQ(s.rands.size(), 100000u);
    ASSERT_EQ(s.pixels.size(), 99990u);
    const auto points = replay(s.rands);
    for (size_t n = 0; n < s.pixels.size(); ++n) {
      const Point& p = points[n + 10];
      ASSERT_EQ(s.pixels[n].args, (std::vector<std::string>{std::to_string(column_of(p.x)),
                                                             std::to_string(row_of(p.y)), std::to_string(p.k + 1)}))
          << "step " << n + 11;
    }
    // The title comes after the last point, then the wait.
    ASSERT_EQ(t.size() - s.end, kTail.size());
    for (size_t n = 0; n < kTail.size(); ++n) EXPECT_EQ(t[s.end + n].text, kTail[n]);
  }
}

TEST(Pentifs, SeedZeroStartsWithTheMapsOfItsFirstValues) {
  const PentRun r = run_pentifs("4001");
  ASSERT_EQ(r.result.status, 0);
  const Steps s = split_steps(r.trace, 4);
  ASSERT_GE(s.rands.size(), 11u);
  EXPECT_EQ(std::vector<int>(s.rands.begin(), s.rands.begin() + 5), (std::vector<int>{0, 346, 130, 10982, 1090}));
  // The first three points, computed but never drawn, where the maps 0, 1, 0
  // take the origin.
  const auto points = replay(s.rands);
  const struct {
    double x, y;
    int column, row, k;
  } first[] = {{0.7694, 0.25, 438, 215, 0}, {0.29391, 0.9045, 353, 97, 1}, {0.88167, 0.59552, 459, 153, 0}};
  for (size_t n = 0; n < 3; ++n) {
    EXPECT_NEAR(points[n].x, first[n].x, 1e-5) << n;
    EXPECT_NEAR(points[n].y, first[n].y, 1e-5) << n;
    EXPECT_EQ(column_of(points[n].x), first[n].column) << n;
    EXPECT_EQ(row_of(points[n].y), first[n].row) << n;
    EXPECT_EQ(points[n].k, first[n].k) << n;
  }
  // None of them is drawn: the first pixel is the 11th point.
  ASSERT_FALSE(s.pixels.empty());
  EXPECT_EQ(s.pixels[0].args[0], std::to_string(column_of(points[10].x)));
  EXPECT_EQ(s.pixels[0].args[1], std::to_string(row_of(points[10].y)));
}

TEST(Pentifs, TruncationMakesTheOriginsColumnAndRowTwiceAsWide) {
  const PentRun r = run_pentifs("4001");
  ASSERT_EQ(r.result.status, 0);
  const Steps s = split_steps(r.trace, 4);
  ASSERT_EQ(s.pixels.size(), 99990u);
  const auto points = replay(s.rands);
  // Where 180 x + 0.5 lies in (-1, 0), rounding to nearest would give column
  // 299; truncation puts it on 300 with the points of [0, 1).
  int widened_columns = 0, widened_rows = 0;
  for (size_t n = 0; n < s.pixels.size(); ++n) {
    const Point& p = points[n + 10];
    const double sx = 180.0 * p.x, sy = 180.0 * p.y;
    const int column = std::stoi(s.pixels[n].args[0]), row = std::stoi(s.pixels[n].args[1]);
    if (sx > -1.5 && sx < -0.5) {
      ++widened_columns;
      EXPECT_EQ(column, 300) << "step " << n + 11 << " x " << p.x;
    } else if (sx > -2.5 && sx <= -1.5) {
      EXPECT_EQ(column, 299) << "step " << n + 11 << " x " << p.x;
    }
    if (sy > -1.5 && sy < -0.5) {
      ++widened_rows;
      EXPECT_EQ(row, 260) << "step " << n + 11 << " y " << p.y;
    } else if (sy > -2.5 && sy <= -1.5) {
      EXPECT_EQ(row, 261) << "step " << n + 11 << " y " << p.y;
    }
  }
  EXPECT_GT(widened_columns, 0);
  EXPECT_GT(widened_rows, 0);
}

TEST(Pentifs, PictureIsTheFivePentagonsInsideTheFrameWithTheTitleAbove) {
  const PentRun r = run_pentifs("1766412345");
  ASSERT_EQ(r.result.status, 0);
  const Steps s = split_steps(r.trace, 4);
  ASSERT_EQ(s.pixels.size(), 99990u);

  // The screen the trace describes: the frame, then the points in order.
  harness::Screen expected;
  for (int x = 0; x < 640; ++x) expected.at(x, 0) = expected.at(x, 479) = 15;
  for (int y = 0; y < 480; ++y) expected.at(0, y) = expected.at(639, y) = 15;
  std::set<int> colours;
  for (const auto& p : s.pixels) {
    const int x = std::stoi(p.args[0]), y = std::stoi(p.args[1]), c = std::stoi(p.args[2]);
    ASSERT_TRUE(x >= 77 && x <= 524 && y >= 24 && y <= 450) << p.text;
    colours.insert(c);
    expected.at(x, y) = static_cast<uint8_t>(c);
  }
  EXPECT_EQ(colours, (std::set<int>{1, 2, 3, 4, 5}));

  // The title's 25 cells at (5, 5), clear of the picture's top at row 24.
  const auto in_title = [](int x, int y) { return x >= 5 && x < 5 + 8 * 25 && y >= 5 && y < 13; };
  const harness::Picture& pic = r.picture;
  ASSERT_EQ(pic.width, 640);
  ASSERT_EQ(pic.height, 480);
  int title_pixels = 0, mismatches = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const int c = pic.at(x, y);
      if (in_title(x, y)) {
        EXPECT_TRUE(c == 0 || c == 15) << x << "," << y;
        title_pixels += c == 15;
      } else if (c != expected.at(x, y) && mismatches++ == 0) {
        ADD_FAILURE() << "first difference at " << x << "," << y << ": " << c << " instead of "
                      << int{expected.at(x, y)};
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(title_pixels, 200);
  EXPECT_EQ(pic.text.at("Title"), "pentifs");
  EXPECT_EQ(pic.text.at("Clock"), "1766412345");
}

}  // namespace
