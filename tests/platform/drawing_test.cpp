// The graphics library's drawing, as the programs use it, checked on the
// framebuffer: clipping at every edge, end points, text placement.
#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <utility>

#include "fonts/font.h"
#include "session.h"
#include "test_session.h"
#include "vga/graphics.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

class Drawing : public testing::Test {
 protected:
  void SetUp() override {
    int16_t driver = 9, mode = 2;
    vga::initgraph(&driver, &mode, " ");
    ASSERT_TRUE(pc_.session().graphics_on());
  }
  void TearDown() override { vga::closegraph(); }

  const vga::Framebuffer& fb() { return pc_.fb(); }

  Pixels lit() { return non_black(fb()); }

  TestSession pc_;
};

TEST_F(Drawing, StartsBlackWithColourFifteenAtTheOrigin) {
  EXPECT_TRUE(lit().empty());
  vga::lineto(3, 0);  // from the current position, in the default colour
  EXPECT_EQ(lit(), (Pixels{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
  EXPECT_EQ(fb().at(3, 0), 15);
}

TEST_F(Drawing, LineIncludesBothEndsInEitherDirection) {
  vga::line(10, 20, 17, 23);
  const Pixels forward = lit();
  EXPECT_EQ(forward.size(), 8u);
  EXPECT_TRUE(forward.count({10, 20}) && forward.count({17, 23}));
  vga::cleardevice();
  vga::line(30, 40, 27, 47);  // steep, drawn upwards-left
  const Pixels steep = lit();
  EXPECT_EQ(steep.size(), 8u);
  EXPECT_TRUE(steep.count({30, 40}) && steep.count({27, 47}));
}

// Sloped lines in every octant, pixel by pixel. Where a line steps to its
// next row or column follows from the rasteriser's starting error (half the
// major length, rounded down); the pictures of lbush and attract3d depend on
// it, so it is pinned here line by line.
TEST_F(Drawing, SlopedLinesSetExactlyTheirPixels) {
  const struct {
    int x1, y1, x2, y2;
    Pixels pixels;
  } cases[] = {
      {10, 20, 15, 22, {{10, 20}, {11, 20}, {12, 21}, {13, 21}, {14, 22}, {15, 22}}},
      {15, 22, 10, 20, {{15, 22}, {14, 22}, {13, 21}, {12, 21}, {11, 20}, {10, 20}}},
      {30, 40, 32, 45, {{30, 40}, {30, 41}, {31, 42}, {31, 43}, {32, 44}, {32, 45}}},
      {32, 45, 30, 40, {{32, 45}, {32, 44}, {31, 43}, {31, 42}, {30, 41}, {30, 40}}},
      {10, 30, 17, 27, {{10, 30}, {11, 30}, {12, 29}, {13, 29}, {14, 28}, {15, 28}, {16, 27}, {17, 27}}},
      {50, 50, 43, 53, {{50, 50}, {49, 50}, {48, 51}, {47, 51}, {46, 52}, {45, 52}, {44, 53}, {43, 53}}},
      {100, 9, 103, 2, {{100, 9}, {100, 8}, {101, 7}, {101, 6}, {102, 5}, {102, 4}, {103, 3}, {103, 2}}},
      {7, 100, 2, 103, {{7, 100}, {6, 101}, {5, 101}, {4, 102}, {3, 102}, {2, 103}}},
  };
  for (const auto& c : cases) {
    vga::cleardevice();
    vga::line(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(lit(), c.pixels) << c.x1 << "," << c.y1 << " to " << c.x2 << "," << c.y2;
    // lineto draws the same line from the current position.
    vga::cleardevice();
    vga::moveto(c.x1, c.y1);
    vga::lineto(c.x2, c.y2);
    EXPECT_EQ(lit(), c.pixels) << "lineto " << c.x2 << "," << c.y2;
  }
}

TEST_F(Drawing, LineWithBothEndsOnOnePixelSetsThatPixel) {
  vga::line(639, 479, 639, 479);
  EXPECT_EQ(lit(), (Pixels{{639, 479}}));
}

// Lines crossing each edge keep exactly their on-screen pixels: the pixels
// are those of the same line drawn fully inside, shifted back.
TEST_F(Drawing, LinesAreClippedAtEveryEdge) {
  struct Case {
    const char* edge;
    int x1, y1, x2, y2;
    Pixels visible;
  };
  const Case cases[] = {
      {"left", -3, 5, 2, 5, {{0, 5}, {1, 5}, {2, 5}}},
      {"right", 637, 9, 642, 9, {{637, 9}, {638, 9}, {639, 9}}},
      {"top", 7, -2, 7, 1, {{7, 0}, {7, 1}}},
      {"bottom", 8, 477, 8, 481, {{8, 477}, {8, 478}, {8, 479}}},
      {"all outside", -10, -10, -1, -20, {}},
      {"corner to past the far corner", 636, 476, 643, 483, {{636, 476}, {637, 477}, {638, 478}, {639, 479}}},
  };
  for (const Case& c : cases) {
    vga::cleardevice();
    vga::line(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(lit(), c.visible) << c.edge;
  }
}

TEST_F(Drawing, RectangleIsClippedAndLeavesPositionAlone) {
  vga::moveto(100, 100);
  vga::rectangle(-5, -5, 2, 3);  // only the right and bottom sides show
  Pixels expected;
  for (int y = 0; y <= 3; ++y) expected.emplace(2, y);
  for (int x = 0; x <= 2; ++x) expected.emplace(x, 3);
  EXPECT_EQ(lit(), expected);
  vga::lineto(100, 100);  // a line of one pixel at the unchanged position
  expected.emplace(100, 100);
  EXPECT_EQ(lit(), expected);
}

TEST_F(Drawing, FrameAlongTheOutermostPixels) {
  vga::rectangle(0, 0, 639, 479);
  const Pixels p = lit();
  EXPECT_EQ(p.size(), 2u * 640 + 2u * 478);
  for (int x = 0; x < 640; ++x) EXPECT_TRUE(p.count({x, 0}) && p.count({x, 479}));
  for (int y = 0; y < 480; ++y) EXPECT_TRUE(p.count({0, y}) && p.count({639, y}));
}

TEST_F(Drawing, PutpixelDropsOffScreenAndKeepsColourAndPosition) {
  vga::setcolor(4);
  vga::moveto(50, 60);
  vga::putpixel(639, 479, 14);
  for (auto [x, y] : {std::pair{640, 0}, {0, 480}, {-1, 5}, {5, -1}}) vga::putpixel(x, y, 9);
  EXPECT_EQ(lit(), (Pixels{{639, 479}}));
  EXPECT_EQ(fb().at(639, 479), 14);
  vga::lineto(50, 60);  // still colour 4, still at (50, 60)
  EXPECT_EQ(fb().at(50, 60), 4);
  EXPECT_EQ(lit().size(), 2u);
}

TEST_F(Drawing, OuttextPlacesGlyphsAtThePositionAndAdvancesByCharacters) {
  vga::moveto(3, 13);
  vga::outtext("Hü");  // three bytes, two characters
  const Pixels p = lit();
  ASSERT_FALSE(p.empty());
  for (auto [x, y] : p) {
    EXPECT_GE(x, 3);
    EXPECT_LT(x, 3 + 16);
    EXPECT_GE(y, 13);
    EXPECT_LT(y, 13 + 8);
  }
  // The second cell shows the glyph of code page 437's 0x81 (ü).
  const uint8_t* u = vga::font::glyph(vga::Face::k8x8, 0x81);
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(fb().at(11 + c, 13 + r) == 15, (u[r] & (0x80 >> c)) != 0) << "row " << r << " column " << c;
    }
  }
  // The position moved by two cells: a line of one pixel lands at (19, 13).
  vga::setcolor(2);
  vga::lineto(19, 13);
  EXPECT_EQ(fb().at(19, 13), 2);
}

TEST_F(Drawing, SetgraphmodeRestoresEveryDefault) {
  vga::setcolor(3);
  vga::moveto(9, 9);
  vga::putpixel(1, 1, 5);
  vga::setgraphmode(2);
  EXPECT_TRUE(lit().empty());
  vga::lineto(1, 0);
  EXPECT_EQ(lit(), (Pixels{{0, 0}, {1, 0}}));
  EXPECT_EQ(fb().at(1, 0), 15);
}

TEST_F(Drawing, ColoursAboveFifteenUseTheirLowFourBits) {
  vga::putpixel(1, 1, 16 + 10);
  EXPECT_EQ(fb().at(1, 1), 10);
}

// The report is the family's the session was made with: one binary holds
// all three run-time libraries, each session says which it is.
TEST(GraphicsOff, NextGraphicsCallStopsWithTheFamilyMessage) {
  const struct {
    const vga::Family& family;
    int status;
    const char* report;
  } cases[] = {
      {vga::kCRuntimeFamily, 255, "^BGI Error: Graphics not initialized \\(use 'initgraph'\\)\n$"},
      {vga::kConsoleRuntimeFamily, 1, "^BGI Error: Graphics not initialized \\(use InitGraph\\)\n$"},
      {vga::kScreenModeFamily, 1, "^vga: drawing while the screen is not in mode 12\n$"},
  };
  for (const auto& c : cases) {
    TestSession pc({}, c.family);
    EXPECT_EXIT(vga::putpixel(1, 1, 1), testing::ExitedWithCode(c.status), c.report);
    EXPECT_EXIT(vga::rectangle(0, 0, 5, 5), testing::ExitedWithCode(c.status), c.report);
  }
}

}  // namespace
