// Screen mode 12 as a program uses it, checked on the framebuffer: how
// positions and colours become pixels, the last point, the text cells,
// clipping, and what ends the process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "fonts/font.h"
#include "session.h"
#include "test_session.h"
#include "vga/screen_mode.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

const vga::Framebuffer& fb() { return vga::Session::get().framebuffer(); }

// Every pixel of the current session's screen that is not black.
Pixels lit() { return non_black(fb()); }

Pixels row_of(int y, int x_from, int x_to) {
  Pixels p;
  for (int x = x_from; x <= x_to; ++x) p.emplace(x, y);
  return p;
}

// The cell at pixel (x, y) shows the 8 x 16 glyph of a code page 437 code:
// foreground where the glyph is set, background elsewhere.
void expect_cell(int x, int y, int code) {
  const uint8_t* glyph = vga::font::glyph(vga::Face::k8x16, code);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 8; ++c) {
      const int expected = (glyph[r] & (0x80 >> c)) ? 15 : 0;
      EXPECT_EQ(fb().at(x + c, y + r), expected) << "code " << code << " at " << x << "," << y << " row " << r
                                                 << " column " << c;
    }
  }
}

class Mode12 : public testing::Test {
 protected:
  void SetUp() override {
    vga::screen(12);
    ASSERT_TRUE(pc_.session().graphics_on());
  }
  void TearDown() override { vga::screen(0); }

  TestSession pc_;
};

TEST_F(Mode12, StartsBlackWithTheLastPointAtTheOrigin) {
  vga::pset(300, 200, 4);
  vga::screen(12);  // setting the mode again clears and restores the defaults
  EXPECT_TRUE(lit().empty());
  vga::line_to(2, 0, 4);
  EXPECT_EQ(lit(), row_of(0, 0, 2));
}

// Positions round to the nearest pixel, ties to the even one.
TEST_F(Mode12, PositionsRoundToNearestWithTiesToEven) {
  struct Case {
    float x, y;
    std::optional<std::pair<int, int>> pixel;  // none: off the screen
  };
  const Case cases[] = {
      {0.5f, 3, {{0, 3}}},
      {1.5f, 3, {{2, 3}}},
      {2.5f, 3, {{2, 3}}},
      {3.5f, 3, {{4, 3}}},
      {-0.5f, 3, {{0, 3}}},
      {2.49999976f, 3, {{2, 3}}},
      {2.50000024f, 3, {{3, 3}}},
      {-0.50000006f, 3, std::nullopt},
      {638.5f, 3, {{638, 3}}},
      {639.5f, 3, std::nullopt},
      {-1.5f, 3, std::nullopt},
      {3, 0.5f, {{3, 0}}},
      {3, 5.5f, {{3, 6}}},
      {3, 478.5f, {{3, 478}}},
      {3, 479.5f, std::nullopt},
      {327.77f, 316.9673f, {{328, 317}}},
  };
  for (const Case& c : cases) {
    vga::cls();
    vga::pset(c.x, c.y, 9);
    EXPECT_EQ(lit(), c.pixel ? Pixels{*c.pixel} : Pixels{}) << c.x << "," << c.y;
  }
}

TEST_F(Mode12, LineEndsRoundLikePoints) {
  vga::pset(0.5f, 0.5f, 1);          // (0, 0)
  vga::line_to(4.5f, 1.5f, 2);       // (4, 2)
  EXPECT_EQ(fb().at(0, 0), 2);
  EXPECT_EQ(fb().at(4, 2), 2);
  EXPECT_EQ(lit().size(), 5u);
  vga::line_to(6.5f, 2.4f, 3);       // from (4, 2) to (6, 2)
  EXPECT_EQ(fb().at(4, 2), 3);
  EXPECT_EQ(fb().at(5, 2), 3);
  EXPECT_EQ(fb().at(6, 2), 3);
  EXPECT_EQ(fb().at(7, 2), 0);
  EXPECT_EQ(lit().size(), 7u);
}

// Above the largest colour is the largest colour, not its low bits.
TEST_F(Mode12, ColoursAreHeldWithinZeroToFifteen) {
  const std::pair<int16_t, int> cases[] = {{16, 15}, {26, 15},     {31, 15}, {32767, 15}, {15, 15},
                                           {14, 14}, {1, 1},       {0, 0},   {-1, 0},     {-32768, 0}};
  for (auto [color, drawn] : cases) {
    vga::cls();
    vga::pset(8, 5, 7);
    vga::pset(5, 5, 7);
    vga::pset(5, 5, color);
    vga::line_to(8, 5, color);
    for (int x = 5; x <= 8; ++x) EXPECT_EQ(fb().at(x, 5), drawn) << "colour " << color << " x " << x;
  }
}

TEST_F(Mode12, EachPointAndLineEndBecomesTheLastPoint) {
  vga::pset(10, 20, 1);
  vga::line_to(13, 20, 2);
  EXPECT_EQ(lit(), row_of(20, 10, 13));
  vga::line_to(13, 22, 3);
  EXPECT_EQ(fb().at(13, 20), 3);
  EXPECT_EQ(fb().at(12, 20), 2);
  Pixels expected = row_of(20, 10, 13);
  expected.insert({{13, 21}, {13, 22}});
  EXPECT_EQ(lit(), expected);
  vga::pset(40, 40, 4);
  vga::line_to(40, 42, 5);
  expected.insert({{40, 40}, {40, 41}, {40, 42}});
  EXPECT_EQ(lit(), expected);
  EXPECT_EQ(fb().at(40, 40), 5);
}

TEST_F(Mode12, LineWhoseEndsShareAPixelSetsThatPixel) {
  vga::pset(5, 5, 1);
  vga::line_to(5.4f, 4.6f, 2);
  EXPECT_EQ(lit(), (Pixels{{5, 5}}));
  EXPECT_EQ(fb().at(5, 5), 2);
}

TEST_F(Mode12, BoxIsAnOutlineInTheForegroundEndingAtItsSecondCorner) {
  vga::box(10.4f, 20, 30, 40.5f);  // (10, 20) to (30, 40)
  Pixels expected = row_of(20, 10, 30);
  expected.merge(row_of(40, 10, 30));
  for (int y = 21; y < 40; ++y) expected.insert({{10, y}, {30, y}});
  EXPECT_EQ(lit(), expected);
  for (auto [x, y] : expected) EXPECT_EQ(fb().at(x, y), 15);
  // cls clears the picture but leaves the last point at the box's end corner.
  vga::cls();
  EXPECT_TRUE(lit().empty());
  vga::line_to(33, 40, 2);
  EXPECT_EQ(lit(), row_of(40, 30, 33));
}

TEST_F(Mode12, BoxAroundTheWholeScreenSetsTheOutermostPixels) {
  vga::box(0, 0, 639, 479);
  const Pixels p = lit();
  EXPECT_EQ(p.size(), 2u * 640 + 2u * 478);
  for (int x = 0; x < 640; ++x) EXPECT_TRUE(p.count({x, 0}) && p.count({x, 479})) << x;
  for (int y = 0; y < 480; ++y) EXPECT_TRUE(p.count({0, y}) && p.count({639, y})) << y;
}

TEST_F(Mode12, TextGoesIntoCellsFromTheCursorThenToTheNextLine) {
  vga::locate(2, 2);
  vga::print_line("Hö");  // three bytes, two cells
  vga::print_line("x");
  expect_cell(8, 16, 'H');
  expect_cell(16, 16, 0x94);  // ö
  expect_cell(0, 32, 'x');
  // Nothing outside those three cells.
  for (auto [x, y] : lit()) {
    const bool first_line = y >= 16 && y < 32 && x >= 8 && x < 24;
    const bool second_line = y >= 32 && y < 48 && x < 8;
    EXPECT_TRUE(first_line || second_line) << x << "," << y;
  }
}

TEST_F(Mode12, ClsPutsTheCursorHome) {
  vga::locate(5, 7);
  vga::print_line("A");
  vga::locate(9, 3);
  vga::cls();
  vga::print_line("A");
  expect_cell(0, 0, 'A');
  for (auto [x, y] : lit()) EXPECT_TRUE(x < 8 && y < 16) << x << "," << y;
}

TEST_F(Mode12, ACharacterTakesItsWholeCell) {
  vga::pset(3, 5, 4);   // inside the cell at row 1, column 1
  vga::pset(8, 5, 4);   // in the next cell, which the text does not reach
  vga::pset(3, 16, 4);  // in the row below
  vga::locate(1, 1);
  vga::print_line(" ");
  EXPECT_EQ(lit(), (Pixels{{8, 5}, {3, 16}}));
}

TEST_F(Mode12, TextIsClippedAtTheLastRowAndColumnWithoutScrolling) {
  vga::locate(30, 80);
  vga::print_line("ZZ");  // the second cell would start at x 640
  expect_cell(632, 464, 'Z');
  const Pixels last = lit();
  for (auto [x, y] : last) EXPECT_TRUE(x >= 632 && y >= 464) << x << "," << y;
  vga::print_line("W");  // row 31 lies below the screen
  vga::locate(0, 1);     // and row 0 above it
  vga::print_line("W");
  EXPECT_EQ(lit(), last);
}

TEST_F(Mode12, PixelsOffTheScreenAreDropped) {
  const std::pair<float, float> outside[] = {{640, 0}, {0, 480}, {-1, 5}, {5, -1}, {639.5f, 0}, {-3e9f, 2}};
  for (auto [x, y] : outside) vga::pset(x, y, 9);
  EXPECT_TRUE(lit().empty());
  vga::pset(639, 479, 9);
  EXPECT_EQ(lit(), (Pixels{{639, 479}}));
}

TEST_F(Mode12, LinesAreClippedAndMayEndOffTheScreen) {
  const Pixels corner = {{636, 476}, {637, 477}, {638, 478}, {639, 479}};
  vga::pset(636, 476, 6);
  vga::line_to(643, 483, 6);
  EXPECT_EQ(lit(), corner);
  // The last point is now off the screen; a line back from it keeps its pixels.
  vga::cls();
  vga::line_to(636, 476, 6);
  EXPECT_EQ(lit(), corner);
  vga::cls();
  vga::box(-5, -5, 2, 3);  // only the right and bottom sides show
  Pixels expected = row_of(3, 0, 2);
  expected.insert({{2, 0}, {2, 1}, {2, 2}});
  EXPECT_EQ(lit(), expected);
}

// A position far beyond the screen is held at the end of the 16-bit range:
// the line is drawn as far as the screen goes, at once, and becomes the last
// point like any other end.
TEST_F(Mode12, WildPositionsAreHeldAtTheCoordinateRange) {
  vga::pset(600, 100, 2);
  vga::line_to(1e30f, 100, 2);
  EXPECT_EQ(lit(), row_of(100, 600, 639));
  const float wild[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(), -1e30f};
  for (float w : wild) {
    vga::line_to(w, 7, 3);
    vga::cls();
    vga::line_to(2, 7, 3);  // from (-32768, 7)
    EXPECT_EQ(lit(), row_of(7, 0, 2)) << w;
  }
  vga::pset(std::numeric_limits<float>::infinity(), 9, 4);
  vga::cls();
  vga::line_to(637, 9, 4);  // from (32767, 9)
  EXPECT_EQ(lit(), row_of(9, 637, 639));
}

TEST_F(Mode12, ScreenZeroLeavesGraphics) {
  vga::pset(1, 1, 1);
  vga::screen(0);
  EXPECT_FALSE(pc_.session().graphics_on());
  vga::screen(12);
  EXPECT_TRUE(pc_.session().graphics_on());
  EXPECT_TRUE(lit().empty());
}

TEST(TextMode, DrawingOutsideModeTwelveEndsTheProcess) {
  TestSession pc({}, vga::kScreenModeFamily);
  vga::screen(0);
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"cls", [] { vga::cls(); }},
      {"box", [] { vga::box(0, 0, 1, 1); }},
      {"locate", [] { vga::locate(1, 1); }},
      {"print_line", [] { vga::print_line("a"); }},
      {"pset", [] { vga::pset(1, 1, 1); }},
      {"line_to", [] { vga::line_to(1, 1, 1); }},
  };
  for (const auto& [name, call] : calls) {
    EXPECT_EXIT(call(), testing::ExitedWithCode(1), "^vga: drawing while the screen is not in mode 12\n$") << name;
  }
}

TEST(TextMode, OnlyModesTwelveAndZeroExist) {
  TestSession pc;
  for (int16_t mode : {int16_t{1}, int16_t{7}, int16_t{13}, int16_t{-1}}) {
    EXPECT_EXIT(vga::screen(mode), testing::ExitedWithCode(1),
                "^vga: screen mode " + std::to_string(mode) + " is not available \\(modes 12 and 0 are\\)\n$");
  }
}

TEST(TextMode, ModeTwelveThatCannotBeEnteredEndsWithStatusOne) {
  TestSession pc(TestSession::with({{"VGA_SNAPSHOT", "/nonexistent-dir/p.png"}}));
  EXPECT_EXIT(vga::screen(12), testing::ExitedWithCode(1),
              "^vga: cannot create snapshot \"/nonexistent-dir/p.png\": No such file or directory\n$");
}

}  // namespace
