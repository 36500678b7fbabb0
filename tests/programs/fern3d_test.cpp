// fern3d as a user runs it: headless, with fixed clocks; every pixel checked
// against the fern's maps and projections replayed from the random values
// the trace shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "second_family.h"

namespace {

using second_family::random_reals;
using second_family::seed_at;

std::string clock_text(long long seconds, int hundredths) {
  return std::to_string(seconds) + "." + (hundredths < 10 ? "0" : "") + std::to_string(hundredths);
}

// The first instant, in hundredths from 1766412345.00 on, whose random
// values make `wanted` true.
std::string clock_where(size_t count, const std::function<bool(const std::vector<double>&)>& wanted) {
  for (long long h = 0; h < 100000; ++h) {
    const long long seconds = 1766412345 + h / 100;
    const int hundredths = static_cast<int>(h % 100);
    if (wanted(random_reals(seed_at(seconds, hundredths), count))) return clock_text(seconds, hundredths);
  }
  ADD_FAILURE() << "no such clock";
  return "0";
}

struct View {
  int alpha, beta, gamma, colour;
};
const View kViews[4] = {{30, 115, 25, 2}, {45, 105, 70, 14}, {15, 70, 10, 11}, {-20, 70, 120, 10}};

// Map k: (x, y, z) -> A (x, y, z) + t.
const double kA[4][3][3] = {
    {{0, 0, 0}, {0, 0.18, 0}, {0, 0, 0}},
    {{0.83, 0, 0}, {0, 0.86, 0.1}, {0, -0.12, 0.84}},
    {{0.22, -0.23, 0}, {0.24, 0.22, 0}, {0, 0, 0.32}},
    {{-0.22, 0.23, 0}, {0.24, 0.22, 0}, {0, 0, 0.32}},
};
const double kT[4][3] = {{0, 0, 0}, {0, 1.62, 0}, {0, 0.82, 0}, {0, 0.82, 0}};

int map_for(double r) { return r < 0.01 ? 0 : r < 0.85 ? 1 : r < 0.92 ? 2 : 3; }

// The putpixel lines the four views must make from these random values.
std::vector<std::string> expected_pixels(const std::vector<double>& r) {
  std::vector<std::string> pixels;
  size_t next = 0;
  for (const View& v : kViews) {
    const double deg = 0.0174533;
    const double ca = std::cos(v.alpha * deg), sa = std::sin(v.alpha * deg), cb = std::cos(v.beta * deg),
                 sb = std::sin(v.beta * deg), cg = std::cos(v.gamma * deg), sg = std::sin(v.gamma * deg);
    double p[3] = {0, 0, 0};
    for (int n = 0; n < 25000; ++n) {
      const int k = map_for(r.at(next++));
      double q[3];
      for (int row = 0; row < 3; ++row) {
        q[row] = ((kA[k][row][0] * p[0] + kA[k][row][1] * p[1]) + kA[k][row][2] * p[2]) + kT[k][row];
      }
      std::copy(q, q + 3, p);
      const double px = (p[0] * ca + p[1] * cb) + p[2] * cg, py = (p[0] * sa + p[1] * sb) + p[2] * sg;
      pixels.push_back("putpixel " + std::to_string(std::lround(40 * px) + 365) + " " +
                       std::to_string(400 - std::lround(50 * py)) + " " + std::to_string(v.colour));
    }
  }
  return pixels;
}

struct FernRun : harness::Recorded {
  std::vector<double> reals;        // the traced random values
  std::vector<std::string> pixels;  // the traced putpixel lines
};

const std::vector<std::string> kHead = {"initgraph 9 2 \"\"", "cleardevice", "rectangle 0 0 639 479", "moveto 5 5",
                                        "outtext \"3D-Farn\""};
const std::vector<std::string> kTail = {"key_waiting -> 1", "closegraph", "restore_text_mode"};

// A key is typed before the drawing starts: all four views are still drawn.
FernRun run_fern3d(const std::string& clock) {
  FernRun r{harness::run_recorded("fern3d", clock, "k"), {}, {}};
  for (const auto& l : r.trace) {
    if (l.name == "random_real") r.reals.push_back(std::stod(l.result.value()));
    if (l.name == "putpixel") r.pixels.push_back(l.text);
  }
  return r;
}

TEST(Fern3d, FourViewsOf25000PixelsEachFollowTheMapsAndProjections) {
  const std::string clock = "1766412345.67";
  const FernRun r = run_fern3d(clock);
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  const auto& t = r.trace;
  ASSERT_EQ(t.size(), kHead.size() + 1 + 2 * 100000 + kTail.size());
  for (size_t n = 0; n < kHead.size(); ++n) EXPECT_EQ(t[n].text, kHead[n]);
  EXPECT_EQ(t[kHead.size()].text, "seed_from_time_of_day -> " + std::to_string(seed_at(1766412345, 67)));
  for (size_t n = 0; n < kTail.size(); ++n) EXPECT_EQ(t[t.size() - kTail.size() + n].text, kTail[n]);
  // No run-in: each random value is followed by its pixel.
  for (size_t n = kHead.size() + 1; n < t.size() - kTail.size(); n += 2) {
    ASSERT_EQ(t[n].name, "random_real") << n;
    ASSERT_EQ(t[n + 1].name, "putpixel") << n;
  }
  // One sequence from the one seed across all four views.
  ASSERT_EQ(r.reals, random_reals(seed_at(1766412345, 67), 100000));

  const auto expected = expected_pixels(r.reals);
  ASSERT_EQ(r.pixels.size(), expected.size());
  for (size_t n = 0; n < expected.size(); ++n) ASSERT_EQ(r.pixels[n], expected[n]) << "pixel " << n + 1;
  // The replay tried the map choice close to every threshold.
  for (const double threshold : {0.01, 0.85, 0.92}) {
    EXPECT_TRUE(std::any_of(r.reals.begin(), r.reals.end(), [&](double v) { return std::fabs(v - threshold) < 1e-4; }))
        << threshold;
  }
}

TEST(Fern3d, FirstPixelOfAViewIsTheOriginUnderTheFirstMap) {
  const struct {
    const char* what;
    size_t position;  // of the random value, from 1
    std::function<bool(double)> chooses;
    const char* first_pixel;
  } cases[] = {
      {"map 0 in view 1", 1, [](double r) { return r < 0.01; }, "putpixel 365 400 2"},
      {"map 1 in view 1", 1, [](double r) { return r >= 0.01 && r < 0.85; }, "putpixel 338 327 2"},
      {"map 2 in view 1", 1, [](double r) { return r >= 0.85 && r < 0.92; }, "putpixel 351 363 2"},
      {"map 3 in view 1", 1, [](double r) { return r >= 0.92; }, "putpixel 351 363 2"},
      {"map 1 in view 3", 50001, [](double r) { return r >= 0.01 && r < 0.85; }, "putpixel 387 324 11"},
      {"map 1 in view 4", 75001, [](double r) { return r >= 0.01 && r < 0.85; }, "putpixel 387 324 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string clock =
        clock_where(c.position, [&](const std::vector<double>& r) { return c.chooses(r.back()); });
    const FernRun run = run_fern3d(clock);
    ASSERT_EQ(run.result.status, 0);
    ASSERT_EQ(run.pixels.size(), 100000u);
    EXPECT_EQ(run.pixels[c.position - 1], c.first_pixel) << clock;
  }
}

TEST(Fern3d, EveryPixelInsideTheFrameAndOffTheTitle) {
  const FernRun r = run_fern3d("1766412345.67");
  ASSERT_EQ(r.result.status, 0);
  const auto in_title = [](int x, int y) { return x >= 5 && x < 5 + 8 * 7 && y >= 5 && y < 13; };
  for (const auto& l : r.trace) {
    if (l.name != "putpixel") continue;
    const int x = std::stoi(l.args.at(0)), y = std::stoi(l.args.at(1));
    ASSERT_TRUE(x >= 1 && x <= 638 && y >= 1 && y <= 478 && !in_title(x, y)) << l.text;
  }
  const harness::FramedPicture f = harness::look_at_framed(r.picture, 7);
  EXPECT_EQ(f.frame_fault, "");
  EXPECT_EQ(f.title_fault, "");
  EXPECT_GT(f.title_pixels, 50);
  EXPECT_EQ(f.colours, (std::set<int>{0, 2, 10, 11, 14}));
}

TEST(Fern3d, SameClockSamePictureOtherClockOtherPicture) {
  const FernRun a = run_fern3d("1766412345.67"), b = run_fern3d("1766412345.67"), c = run_fern3d("1766412345.68");
  ASSERT_EQ(a.result.status, 0);
  EXPECT_EQ(a.picture.index, b.picture.index);
  EXPECT_NE(a.picture.index, c.picture.index);
  EXPECT_EQ(a.picture.text.at("Clock"), "1766412345.67");
}

}  // namespace
