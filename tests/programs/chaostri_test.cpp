// chaostri as a user runs it: headless, with a fixed clock, checked against
// what the triangle promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using ChaosRun = harness::Recorded;

ChaosRun run_chaostri(const std::string& clock) { return harness::run_recorded("chaostri", clock); }

// The chaos game as the triangle's description gives it, from the trace's
// own random values: the positions every step must reach.
struct Step {
  int x, y, p;
};
std::vector<Step> replay(const std::vector<int>& rands) {
  std::vector<Step> steps;
  int x = 0, y = 0;
  for (int v : rands) {
    const int p = v % 3;
    const int cx = p == 0 ? 0 : p == 1 ? 320 : 639, cy = p == 1 ? 0 : 479;
    x = (x + cx) / 2;
    y = (y + cy) / 2;
    steps.push_back({x, y, p});
  }
  return steps;
}

TEST(Chaostri, DrawsTheGameStepByStepThenTitlesThenWaits) {
  const ChaosRun r = run_chaostri("4001");  // low 16 bits 4001: seed 0
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  const auto& t = r.trace;
  ASSERT_GE(t.size(), 5u);
  EXPECT_EQ(t[0].text, "initgraph 9 2 \" \"");
  EXPECT_EQ(t[1].text, "rectangle 0 0 639 479");
  EXPECT_EQ(t[2].text, "time -> 4001");
  EXPECT_EQ(t[3].text, "srand 0");

  std::vector<int> rands;
  std::vector<harness::TraceLine> pixels;
  size_t at = 4;
  for (; at < t.size() && (t[at].name == "rand" || t[at].name == "putpixel"); ++at) {
    if (t[at].name == "rand") {
      rands.push_back(std::stoi(*t[at].result));
    } else {
      // Each pixel follows the random value of its own step, from step 21.
      ASSERT_EQ(t[at - 1].name, "rand") << at;
      EXPECT_GT(rands.size(), 20u);
      pixels.push_back(t[at]);
    }
  }
  ASSERT_EQ(rands.size(), 120000u);
  ASSERT_EQ(pixels.size(), 119980u);
  EXPECT_EQ(std::vector<int>(rands.begin(), rands.begin() + 5), (std::vector<int>{0, 346, 130, 10982, 1090}));

  const auto steps = replay(rands);
  EXPECT_EQ(steps[4].x, 379);
  EXPECT_EQ(steps[4].y, 134);
  std::set<std::string> colours;
  for (size_t k = 0; k < pixels.size(); ++k) {
    const Step& s = steps[k + 20];  // position 20 is never drawn, 21 always
    ASSERT_EQ(pixels[k].args, (std::vector<std::string>{std::to_string(s.x), std::to_string(s.y), std::to_string(2 * s.p + 10)}))
        << "step " << k + 21;
    colours.insert(pixels[k].args[2]);
  }
  EXPECT_EQ(colours, (std::set<std::string>{"10", "12", "14"}));

  const std::vector<std::string> tail = {"moveto 3 3", "outtext \"Sierpinski-Dreieck\"", "moveto 3 13",
                                         "outtext \"mittels Chaos-Spiel\"", "kbhit -> 1", "closegraph"};
  ASSERT_EQ(t.size() - at, tail.size());
  for (size_t k = 0; k < tail.size(); ++k) EXPECT_EQ(t[at + k].text, tail[k]);
}

TEST(Chaostri, FirstPixelForSeedZero) {
  const ChaosRun r = run_chaostri("4001");
  ASSERT_EQ(r.result.status, 0);
  const auto first = std::find_if(r.trace.begin(), r.trace.end(), [](const auto& l) { return l.name == "putpixel"; });
  ASSERT_NE(first, r.trace.end());
  EXPECT_EQ(first->text, "putpixel 175 457 10");  // step 21 after srand(0)
}

TEST(Chaostri, SeedIsTheLowSixteenBitsOfTheTimeModulo4001) {
  const std::pair<const char*, const char*> cases[] = {
      {"4001", "srand 0"}, {"65535", "srand 1519"}, {"69537", "srand 0"}, {"1766412345.67", "srand 532"}};
  for (auto [clock, seed] : cases) {
    const ChaosRun r = run_chaostri(clock);
    ASSERT_EQ(r.result.status, 0);
    ASSERT_GE(r.trace.size(), 4u);
    EXPECT_EQ(r.trace[3].text, seed) << clock;
  }
}

TEST(Chaostri, PictureKeepsRightAndBottomFrameAndTitleInItsBoxes) {
  const ChaosRun r = run_chaostri("4001");
  ASSERT_EQ(r.result.status, 0);
  const harness::Picture& pic = r.picture;
  ASSERT_EQ(pic.width, 640);
  for (int y = 0; y < 480; ++y) EXPECT_EQ(pic.at(639, y), 15) << y;
  for (int x = 0; x < 640; ++x) EXPECT_EQ(pic.at(x, 479), 15) << x;
  // White inside the frame only in the two title boxes; the points never
  // reach them, so the title is whole.
  const auto in_box = [](int x, int y) {
    return (x >= 3 && x < 3 + 8 * 18 && y >= 3 && y < 11) || (x >= 3 && x < 3 + 8 * 19 && y >= 13 && y < 21);
  };
  int title_pixels = 0;
  for (int y = 1; y < 479; ++y) {
    for (int x = 1; x < 639; ++x) {
      const int c = pic.at(x, y);
      if (c == 15) {
        EXPECT_TRUE(in_box(x, y)) << x << "," << y;
        ++title_pixels;
      } else if (in_box(x, y)) {
        EXPECT_EQ(c, 0) << x << "," << y;
      } else {
        EXPECT_TRUE(c == 0 || c == 10 || c == 12 || c == 14) << c;
      }
    }
  }
  EXPECT_GT(title_pixels, 200);
  // The three copies in their colours.
  EXPECT_EQ(pic.at(320, 0), 12);
  EXPECT_EQ(pic.text.at("Title"), "chaostri");
  EXPECT_EQ(pic.text.at("Clock"), "4001");
}

TEST(Chaostri, SameClockSamePictureOtherClockOtherPicture) {
  const ChaosRun a = run_chaostri("1766412345"), b = run_chaostri("1766412345"), c = run_chaostri("1766412346");
  EXPECT_EQ(a.picture.index, b.picture.index);
  EXPECT_NE(a.picture.index, c.picture.index);
}

TEST(Chaostri, KeyPressedDuringDrawingDoesNotShortenIt) {
  harness::TempDir dir;
  const auto r = harness::run("chaostri", {{{"VGA_OUTPUT", "none"}, {"VGA_TRACE", dir.file("trace")}}, "xyz"});
  ASSERT_EQ(r.status, 0);
  const auto t = harness::read_trace(dir.file("trace"));
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const auto& l) { return l.name == "putpixel"; }), 119980);
}

}  // namespace
