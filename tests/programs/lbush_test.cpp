// lbush as a user runs it: headless, checked against the bush it promises,
// the fourth generation of F -> FF-[-F+F+F]+[+F-F-F] drawn by a turtle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "harness.h"

namespace {

const std::string kRule = "FF-[-F+F+F]+[+F-F-F]";

using BushRun = harness::Recorded;

// A key is typed before the drawing starts: the bush is still drawn whole.
BushRun run_lbush(const std::string& clock = "1766412345.67") { return harness::run_recorded("lbush", clock, "k"); }

const std::vector<std::string> kHead = {
    "initgraph 0 0 \"\\\\tp\\\\bgi\" -> 2", "setgraphmode 2", "rectangle 0 0 639 479", "moveto 5 5",
    "outtext \"Diruv nach Lindenmayer\"",   "setcolor 1"};
const std::vector<std::string> kTail = {"key_waiting -> 1", "closegraph", "restore_text_mode"};

// The drawing: the trace between the head and the tail.
std::vector<harness::TraceLine> drawing(const BushRun& r) {
  if (r.trace.size() < kHead.size() + kTail.size()) return {};
  return {r.trace.begin() + static_cast<long>(kHead.size()), r.trace.end() - static_cast<long>(kTail.size())};
}

struct Segment {
  int x1, y1, x2, y2, colour;
};

// The lines drawn, followed through the current position and colour.
std::vector<Segment> segments(const std::vector<harness::TraceLine>& ops) {
  std::vector<Segment> lines;
  int x = 0, y = 0, colour = 1;
  for (const auto& op : ops) {
    if (op.name == "setcolor") {
      colour = std::stoi(op.args.at(0));
    } else if (op.name == "moveto" || op.name == "lineto") {
      const int nx = std::stoi(op.args.at(0)), ny = std::stoi(op.args.at(1));
      if (op.name == "lineto") lines.push_back({x, y, nx, ny, colour});
      x = nx;
      y = ny;
    }
  }
  return lines;
}

// The fourth generation in reading order, each symbol of a generation below
// 4 rewritten in turn, depth first; and the most symbols waiting at once:
// the one in hand and the rest of every rewriting partly read.
void expand(char ch, int generation, int waiting, std::string& out, int& deepest) {
  if (generation == 4) {
    out += ch;
    deepest = std::max(deepest, waiting + 1);
    return;
  }
  const std::string word = ch == 'F' ? kRule : std::string(1, ch);
  for (size_t n = 0; n < word.size(); ++n) {
    expand(word[n], generation + 1, waiting + static_cast<int>(word.size() - n - 1), out, deepest);
  }
}

// The same generation by rewriting whole strings.
std::string rewritten(int generations) {
  std::string s = "F";
  for (int g = 0; g < generations; ++g) {
    std::string t;
    for (char ch : s) t += ch == 'F' ? kRule : std::string(1, ch);
    s = t;
  }
  return s;
}

// What the turtle must do for these symbols, as trace lines.
std::vector<std::string> turtle_ops(const std::string& symbols) {
  double x = 0, y = -2.5, phi = 1.5707963268;
  const double dphi = 0.4487989505, step = 0.04;
  int colour = 1;
  std::vector<std::pair<double, double>> saved_xy;
  std::vector<double> saved_phi;
  std::vector<std::string> ops;
  const auto at = [&](const char* name) {
    ops.push_back(std::string(name) + " " + std::to_string(std::lround(200 * x) + 280) + " " +
                  std::to_string(-std::lround(180 * y)));
  };
  for (char ch : symbols) {
    at("moveto");
    if (ch == '+') phi += dphi;
    if (ch == '-') phi -= dphi;
    if (ch == 'F') {
      x += std::cos(phi) * step;
      y += std::sin(phi) * step;
      at("lineto");
    }
    if (ch == '[') {
      saved_xy.emplace_back(x, y);
      saved_phi.push_back(phi);
    }
    if (ch == ']') {
      std::tie(x, y) = saved_xy.back();
      phi = saved_phi.back();
      saved_xy.pop_back();
      saved_phi.pop_back();
      at("moveto");
      colour = colour % 3 == 1 ? 3 : colour == 3 ? 2 : 1;
      ops.push_back("setcolor " + std::to_string(colour));
    }
  }
  return ops;
}

TEST(Lbush, StartsWithFrameAndTitleAndEndsBackInTextMode) {
  const BushRun r = run_lbush();
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  ASSERT_GE(r.trace.size(), kHead.size() + kTail.size());
  for (size_t n = 0; n < kHead.size(); ++n) EXPECT_EQ(r.trace[n].text, kHead[n]);
  for (size_t n = 0; n < kTail.size(); ++n) EXPECT_EQ(r.trace[r.trace.size() - kTail.size() + n].text, kTail[n]);
  EXPECT_EQ(r.result.out, "");
}

TEST(Lbush, FirstThreeLinesAreBlueAndStartAtTheFoot) {
  const BushRun r = run_lbush();
  ASSERT_EQ(r.result.status, 0);
  const auto ops = drawing(r);
  const auto lines = segments(ops);
  ASSERT_GE(lines.size(), 3u);
  const auto same = [](const Segment& s, Segment t) {
    return s.x1 == t.x1 && s.y1 == t.y1 && s.x2 == t.x2 && s.y2 == t.y2 && s.colour == t.colour;
  };
  EXPECT_TRUE(same(lines[0], {280, 450, 280, 443, 1}));
  EXPECT_TRUE(same(lines[1], {280, 443, 280, 436, 1}));
  EXPECT_TRUE(same(lines[2], {280, 436, 286, 431, 1})) << lines[2].x2 << "," << lines[2].y2;
  // "-", "[" and "-" come between the second and third: a move each, then the
  // move of the third F itself.
  std::vector<std::string> names;
  for (size_t n = 0; n < 9; ++n) names.push_back(ops.at(n).name);
  EXPECT_EQ(names, (std::vector<std::string>{"moveto", "lineto", "moveto", "lineto", "moveto", "moveto", "moveto",
                                             "moveto", "lineto"}));
}

TEST(Lbush, DrawsTheFourthGenerationSymbolBySymbol) {
  std::string generation4;
  int deepest = 0;
  expand('F', 0, 0, generation4, deepest);
  ASSERT_EQ(generation4, rewritten(4));
  EXPECT_EQ(generation4.size(), 11116u);
  EXPECT_EQ(std::count(generation4.begin(), generation4.end(), 'F'), 4096);
  EXPECT_EQ(std::count(generation4.begin(), generation4.end(), ']'), 1170);
  // The symbol stack of 250 entries and the turtle stack of 16 suffice.
  EXPECT_EQ(deepest, 77);
  int nesting = 0, deepest_nesting = 0;
  for (char ch : generation4) {
    nesting += ch == '[' ? 1 : ch == ']' ? -1 : 0;
    deepest_nesting = std::max(deepest_nesting, nesting);
  }
  EXPECT_EQ(deepest_nesting, 4);
  EXPECT_EQ(nesting, 0);

  const BushRun r = run_lbush();
  ASSERT_EQ(r.result.status, 0);
  const auto ops = drawing(r);
  const auto expected = turtle_ops(generation4);
  ASSERT_EQ(ops.size(), expected.size());
  for (size_t n = 0; n < ops.size(); ++n) ASSERT_EQ(ops[n].text, expected[n]) << "operation " << n;
  // One move per symbol and one more per "]".
  EXPECT_EQ(std::count_if(ops.begin(), ops.end(), [](const auto& l) { return l.name == "moveto"; }), 11116 + 1170);
}

TEST(Lbush, LinesPerColourAndBlueAgainAtTheEnd) {
  const BushRun r = run_lbush();
  ASSERT_EQ(r.result.status, 0);
  const auto ops = drawing(r);
  std::map<int, int> per_colour;
  for (const Segment& s : segments(ops)) ++per_colour[s.colour];
  EXPECT_EQ(per_colour, (std::map<int, int>{{1, 1374}, {2, 1369}, {3, 1353}}));
  std::vector<int> colours;
  for (const auto& op : ops) {
    if (op.name == "setcolor") colours.push_back(std::stoi(op.args.at(0)));
  }
  ASSERT_EQ(colours.size(), 1170u);
  // The cycle after each "]": blue, cyan, green, blue ...
  const int cycle[] = {3, 2, 1};
  for (size_t n = 0; n < colours.size(); ++n) ASSERT_EQ(colours[n], cycle[n % 3]) << n;
  EXPECT_EQ(colours.back(), 1);
}

TEST(Lbush, BushFillsItsBoxInsideTheFrameBelowTheTitle) {
  const BushRun r = run_lbush();
  ASSERT_EQ(r.result.status, 0);
  // The title: 22 cells of 8 x 8 from (5, 5), white on black.
  const harness::FramedPicture f = harness::look_at_framed(r.picture, 22);
  EXPECT_EQ(f.frame_fault, "");
  EXPECT_EQ(f.title_fault, "");
  EXPECT_GT(f.title_pixels, 200);
  EXPECT_EQ(f.left, 182);
  EXPECT_EQ(f.right, 483);
  EXPECT_EQ(f.top, 58);
  EXPECT_EQ(f.bottom, 450);
  EXPECT_EQ(f.colours, (std::set<int>{0, 1, 2, 3}));
  const harness::Picture& pic = r.picture;
  EXPECT_EQ(pic.text.at("Title"), "lbush");
  // No clock is read, so the picture does not depend on one.
  EXPECT_EQ(pic.text.count("Clock"), 0u);
}

TEST(Lbush, SamePictureAtAnyTime) {
  const BushRun a = run_lbush("4001"), b = run_lbush("1766412345.67");
  ASSERT_EQ(a.result.status, 0);
  ASSERT_EQ(b.result.status, 0);
  EXPECT_EQ(a.picture.index, b.picture.index);
}

}  // namespace
