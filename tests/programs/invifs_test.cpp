// invifs as a user runs it: headless, with fixed clocks; every pixel checked
// against the six maps replayed from the random values the trace shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "second_family.h"

namespace {

using second_family::random_reals;
using second_family::seed_at;

// Map k (1 to 6): x' = a x + b y + e, y' = c x + d y + f.
struct Map {
  double a, b, c, d, e, f;
};
const Map kMaps[7] = {{},
                      {0.8941, 0.1026, -0.1026, 0.8941, 0, 0.1},
                      {0.8944, -0.1, 0.1, 0.89445, 0.1, 0},
                      {0.057, 0, 0, 0.0525, 0.9226, 0.493},
                      {0.0565, 0, 0, 0.04992, 0.4754, 0.9221},
                      {0.057, 0, 0, 0.0516, 0.0102, 0.4819},
                      {0.0564, 0, 0, 0.0504, 0.4433, 0.0139}};

// A threshold's own map takes a value equal to it.
int map_for(double r) {
  const double upto[5] = {0.43, 0.868, 0.901, 0.934, 0.967};
  for (int k = 0; k < 5; ++k) {
    if (r <= upto[k]) return k + 1;
  }
  return 6;
}

struct Point {
  double x = 0, y = 0;
};
Point apply(int k, Point p) {
  const Map& m = kMaps[k];
  return {(m.a * p.x + m.b * p.y) + m.e, (m.c * p.x + m.d * p.y) + m.f};
}
std::string pixel(Point p, int k) {
  const long column = std::lround(520 * p.x) + 50, row = 450 - std::lround(450 * p.y);
  return "putpixel " + std::to_string(column) + " " + std::to_string(row) + " " + std::to_string(k + 8);
}

// The putpixel lines 75000 steps must make from these random values.
std::vector<std::string> expected_pixels(const std::vector<double>& r) {
  std::vector<std::string> pixels;
  Point p;
  for (size_t n = 0; n < r.size(); ++n) {
    const int k = map_for(r[n]);
    p = apply(k, p);
    if (n >= 20) pixels.push_back(pixel(p, k));
  }
  return pixels;
}

struct IfsRun : harness::Recorded {
  std::vector<double> reals;        // the traced random values
  std::vector<std::string> pixels;  // the traced putpixel lines
};

const std::vector<std::string> kHead = {"initgraph 0 0 \"\\\\tp\\\\bgi\" -> 2", "setgraphmode 2",
                                        "rectangle 0 0 639 479", "moveto 5 5", "outtext \"IFS mit Kreisinversion\""};
const std::vector<std::string> kTail = {"key_waiting -> 1", "closegraph", "restore_text_mode"};

// A key is typed before the drawing starts: all steps are still made.
IfsRun run_invifs(const std::string& clock) {
  IfsRun r{harness::run_recorded("invifs", clock, "k"), {}, {}};
  for (const auto& l : r.trace) {
    if (l.name == "random_real") r.reals.push_back(std::stod(l.result.value()));
    if (l.name == "putpixel") r.pixels.push_back(l.text);
  }
  return r;
}

TEST(Invifs, TheReplayReachesThePixelOfTwentyOneStepsOfMapOne) {
  Point p;
  for (int n = 0; n < 21; ++n) p = apply(1, p);
  EXPECT_EQ(pixel(p, 1), "putpixel 296 197 9");
  EXPECT_EQ(map_for(0.43), 1);
  EXPECT_EQ(map_for(0.868), 2);
  EXPECT_EQ(map_for(0.967), 5);
  EXPECT_EQ(map_for(std::nextafter(0.967, 1.0)), 6);
}

TEST(Invifs, RunInThen74980PixelsFollowingTheMaps) {
  const IfsRun r = run_invifs("1766412345.67");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  const auto& t = r.trace;
  ASSERT_EQ(t.size(), kHead.size() + 1 + 75000 + 74980 + kTail.size());
  for (size_t n = 0; n < kHead.size(); ++n) EXPECT_EQ(t[n].text, kHead[n]);
  EXPECT_EQ(t[kHead.size()].text, "seed_from_time_of_day -> " + std::to_string(seed_at(1766412345, 67)));
  for (size_t n = 0; n < kTail.size(); ++n) EXPECT_EQ(t[t.size() - kTail.size() + n].text, kTail[n]);
  // Twenty steps without a pixel, then a pixel after every random value.
  size_t at = kHead.size() + 1;
  for (int n = 0; n < 20; ++n, ++at) ASSERT_EQ(t[at].name, "random_real") << at;
  for (; at < t.size() - kTail.size(); at += 2) {
    ASSERT_EQ(t[at].name, "random_real") << at;
    ASSERT_EQ(t[at + 1].name, "putpixel") << at;
  }
  ASSERT_EQ(r.reals, random_reals(seed_at(1766412345, 67), 75000));

  const auto expected = expected_pixels(r.reals);
  ASSERT_EQ(r.pixels.size(), 74980u);
  ASSERT_EQ(r.pixels.size(), expected.size());
  for (size_t n = 0; n < expected.size(); ++n) ASSERT_EQ(r.pixels[n], expected[n]) << "step " << n + 21;
  // The replay tried the map choice close to every threshold.
  for (const double threshold : {0.43, 0.868, 0.901, 0.934, 0.967}) {
    EXPECT_TRUE(std::any_of(r.reals.begin(), r.reals.end(), [&](double v) { return std::fabs(v - threshold) < 1e-4; }))
        << threshold;
  }
}

TEST(Invifs, EveryPixelInsideTheFrameAndOffTheTitleInItsMapsColour) {
  const IfsRun r = run_invifs("1766412345.67");
  ASSERT_EQ(r.result.status, 0);
  const auto in_title = [](int x, int y) { return x >= 5 && x < 5 + 8 * 22 && y >= 5 && y < 13; };
  std::map<int, int> per_colour;
  for (const auto& l : r.trace) {
    if (l.name != "putpixel") continue;
    const int x = std::stoi(l.args.at(0)), y = std::stoi(l.args.at(1));
    ASSERT_TRUE(x >= 1 && x <= 638 && y >= 1 && y <= 478 && !in_title(x, y)) << l.text;
    ++per_colour[std::stoi(l.args.at(2))];
  }
  // Roughly 0.43, 0.438 and 0.033 of the steps for each small map.
  ASSERT_EQ(per_colour.size(), 6u);
  EXPECT_NEAR(per_colour[9], 0.43 * 74980, 1000);
  EXPECT_NEAR(per_colour[10], 0.438 * 74980, 1000);
  for (int c = 11; c <= 14; ++c) EXPECT_NEAR(per_colour[c], 0.033 * 74980, 300) << c;

  const harness::FramedPicture f = harness::look_at_framed(r.picture, 22);
  EXPECT_EQ(f.frame_fault, "");
  EXPECT_EQ(f.title_fault, "");
  EXPECT_GT(f.title_pixels, 150);
  EXPECT_EQ(f.colours, (std::set<int>{0, 9, 10, 11, 12, 13, 14}));
}

TEST(Invifs, SameClockSamePictureOtherClockOtherPicture) {
  const IfsRun a = run_invifs("1766412345.67"), b = run_invifs("1766412345.67"), c = run_invifs("1766412345.68");
  ASSERT_EQ(a.result.status, 0);
  EXPECT_EQ(a.picture.index, b.picture.index);
  EXPECT_NE(a.picture.index, c.picture.index);
  EXPECT_EQ(a.picture.text.at("Clock"), "1766412345.67");
}

}  // namespace
