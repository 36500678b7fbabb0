// attract3d as a user runs it: headless, checked against what the Rössler
// picture promises, and against the curve recomputed here from the system's
// equations with the same arithmetic.
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "vga/extended.h"

namespace {

constexpr int kSteps = 75000;
const char kTitle[] = "Rössler-Attraktor 3D";

using Attract3dRun = harness::Recorded;

// attract3d reads no clock; a fixed one keeps the runs alike all the same.
Attract3dRun run_attract3d(const std::string& input) { return harness::run_recorded("attract3d", "1766412345", input); }

const Attract3dRun& keyed_run() {
  static const Attract3dRun r = run_attract3d("k");
  return r;
}

// One step of the curve as the screen receives it.
struct Projected {
  float sx = 0, sy = 0;
  int color = 0;
  int px() const { return static_cast<int>(std::nearbyint(sx)); }
  int py() const { return static_cast<int>(std::nearbyint(sy)); }
};

// The Euler steps of the Rössler system: single-precision state, a double z
// increment, every expression carried with a 64-bit significand and rounded
// where it is stored; the projection summed from the left.
std::vector<Projected> rossler_curve() {
  using ext = vga::extended;
  const float a = 0.25f, b = 0.28f, c = 5.8f, h = 0.01f;
  float x = -1, y = 1, z = 0;
  std::vector<Projected> curve;
  for (int32_t i = 1; i <= kSteps; ++i) {
    const ext X = x, Y = y, Z = z;
    const float dx = static_cast<float>((-Y - Z) * h);
    const float dy = static_cast<float>((a * Y + X) * h);
    const double dz = static_cast<double>(((X - c) * Z + b) * h);
    x = static_cast<float>(X + dx);
    y = static_cast<float>(Y + dy);
    z = static_cast<float>(Z + static_cast<ext>(dz));
    const ext nx = x, ny = y, nz = z;
    const float sx = static_cast<float>(((14 * nx) + (12 * ny)) + 330);
    const float sy = static_cast<float>((((6 * nx) - (7 * ny)) - (9 * nz)) + 330);
    curve.push_back({sx, sy, i / 5000 + 1});
  }
  return curve;
}

const std::vector<Projected>& curve() {
  static const std::vector<Projected> c = rossler_curve();
  return c;
}

TEST(Attract3d, FramesTitlesDrawsEveryStepThenReadsTheKeyAndLeaves) {
  const Attract3dRun& r = keyed_run();
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.err, "vga: snapshot written to \"" + r.snapshot + "\"\n");
  const auto& t = r.trace;
  ASSERT_EQ(t.size(), 5u + kSteps + 2u);
  const std::vector<std::string> head = {"screen 12", "cls", "box 0 0 639 479", "locate 2 2",
                                         "print_line \"" + std::string(kTitle) + "\""};
  for (size_t k = 0; k < head.size(); ++k) EXPECT_EQ(t[k].text, head[k]);
  EXPECT_EQ(t[5].name, "pset");
  for (size_t i = 2; i <= kSteps; ++i) ASSERT_EQ(t[4 + i].name, "line_to") << "step " << i;
  EXPECT_EQ(t[t.size() - 2].text, "read_key -> 107");
  EXPECT_EQ(t.back().text, "screen 0");
}

// Every position handed to the screen, exactly, and its colour.
TEST(Attract3d, EveryStepMatchesTheRecomputedCurve) {
  const Attract3dRun& r = keyed_run();
  ASSERT_EQ(r.trace.size(), 5u + kSteps + 2u);
  for (size_t i = 1; i <= kSteps; ++i) {
    const harness::TraceLine& line = r.trace[4 + i];
    const Projected& p = curve()[i - 1];
    ASSERT_EQ(line.args.size(), 3u) << line.text;
    ASSERT_EQ(std::strtof(line.args[0].c_str(), nullptr), p.sx) << "step " << i << ": " << line.text;
    ASSERT_EQ(std::strtof(line.args[1].c_str(), nullptr), p.sy) << "step " << i << ": " << line.text;
    ASSERT_EQ(line.args[2], std::to_string(p.color)) << "step " << i;
  }
}

TEST(Attract3d, FirstStepIsOnePixelAndTheSecondEndsOnIt) {
  const Projected& first = curve()[0];
  EXPECT_NEAR(first.sx, 327.77, 0.005);
  EXPECT_NEAR(first.sy, 316.97, 0.005);
  EXPECT_EQ(first.px(), 328);
  EXPECT_EQ(first.py(), 317);
  EXPECT_EQ(first.color, 1);
  EXPECT_EQ(curve()[1].px(), 328);
  EXPECT_EQ(curve()[1].py(), 317);
  const Attract3dRun& r = keyed_run();
  ASSERT_GT(r.trace.size(), 6u);
  EXPECT_EQ(r.trace[5].name, "pset");
  EXPECT_EQ(r.trace[5].args.back(), "1");
  EXPECT_NE(r.picture.at(328, 317), 0);
}

TEST(Attract3d, ColourChangesEveryFiveThousandSteps) {
  const Attract3dRun& r = keyed_run();
  ASSERT_EQ(r.trace.size(), 5u + kSteps + 2u);
  const auto color_of = [&](size_t step) { return r.trace[4 + step].args.back(); };
  const std::pair<size_t, const char*> cases[] = {{1, "1"},      {4999, "1"},   {5000, "2"},   {9999, "2"},
                                               {10000, "3"},  {64999, "13"}, {65000, "14"}, {69999, "14"},
                                               {70000, "15"}, {74999, "15"}, {75000, "16"}};
  for (auto [step, color] : cases) EXPECT_EQ(color_of(step), color) << "step " << step;
}

// Colours only grow along the curve, so where a step ends the picture shows
// at least that step's colour (16 drawn as 15); from step 70000 on, white.
TEST(Attract3d, LaterStepsOverdrawEarlierOnesAndTheLastStretchIsWhite) {
  const Attract3dRun& r = keyed_run();
  ASSERT_EQ(r.result.status, 0);
  for (size_t i = 1; i <= kSteps; ++i) {
    const Projected& p = curve()[i - 1];
    const int shown = r.picture.at(p.px(), p.py());
    ASSERT_GE(shown, std::min(p.color, 15)) << "step " << i;
    ASSERT_LE(shown, 15) << "step " << i;
    if (i >= 69999) {
      ASSERT_EQ(shown, 15) << "step " << i;
    }
  }
}

TEST(Attract3d, CurveStaysInsideTheFrameAndBelowTheTitle) {
  int left = 639, right = 0, top = 479, bottom = 0;
  for (const Projected& p : curve()) {
    left = std::min(left, p.px());
    right = std::max(right, p.px());
    top = std::min(top, p.py());
    bottom = std::max(bottom, p.py());
  }
  EXPECT_GE(left, 145);
  EXPECT_LE(right, 465);
  EXPECT_GE(top, 32);
  EXPECT_LE(bottom, 455);

  const harness::Picture& pic = keyed_run().picture;
  ASSERT_EQ(pic.width, 640);
  for (int y = 1; y < 479; ++y) {
    for (int x = 1; x < 639; ++x) {
      const bool title = y >= 16 && y < 32 && x >= 8 && x < 8 + 8 * 20;
      if (pic.at(x, y) != 0 && !title) {
        ASSERT_TRUE(x >= 145 && x <= 465 && y >= 32 && y <= 455) << x << "," << y;
      }
    }
  }
}

TEST(Attract3d, FrameSetsEveryOutermostPixel) {
  const harness::Picture& pic = keyed_run().picture;
  ASSERT_EQ(pic.height, 480);
  for (int x = 0; x < 640; ++x) {
    EXPECT_EQ(pic.at(x, 0), 15) << x;
    EXPECT_EQ(pic.at(x, 479), 15) << x;
  }
  for (int y = 0; y < 480; ++y) {
    EXPECT_EQ(pic.at(0, y), 15) << y;
    EXPECT_EQ(pic.at(639, y), 15) << y;
  }
}

TEST(Attract3d, TitleFillsTwentyCellsFromPixel8And16) {
  const auto face = harness::console_face_8x16();
  const harness::Picture& pic = keyed_run().picture;
  ASSERT_EQ(pic.width, 640);
  const std::u32string title = U"Rössler-Attraktor 3D";
  ASSERT_EQ(title.size(), 20u);
  for (size_t k = 0; k < title.size(); ++k) {
    const auto glyph = face.find(title[k]);
    ASSERT_NE(glyph, face.end()) << "character " << k;
    const int x0 = 8 + 8 * static_cast<int>(k);
    for (int r = 0; r < 16; ++r) {
      for (int c = 0; c < 8; ++c) {
        const int expected = (glyph->second[static_cast<size_t>(r)] & (0x80 >> c)) ? 15 : 0;
        ASSERT_EQ(pic.at(x0 + c, 16 + r), expected) << "character " << k << " row " << r << " column " << c;
      }
    }
  }
  // The cells around the title stay empty: the text starts and ends there.
  for (int y = 1; y < 32; ++y) {
    for (int x = 1; x < 8 + 8 * 22; ++x) {
      const bool title_cells = y >= 16 && y < 32 && x >= 8 && x < 8 + 8 * 20;
      if (!title_cells) {
        EXPECT_EQ(pic.at(x, y), 0) << x << "," << y;
      }
    }
  }
}

TEST(Attract3d, SamePictureOnEveryRunAndTheSnapshotSaysWhichProgram) {
  const Attract3dRun other = run_attract3d("q");
  ASSERT_EQ(other.result.status, 0);
  EXPECT_EQ(other.picture.index, keyed_run().picture.index);
  EXPECT_EQ(other.picture.text.at("Title"), "attract3d");
  EXPECT_EQ(other.picture.text.count("Clock"), 0u);  // no clock is read
}

TEST(Attract3d, TheKeyIsConsumedAndTheNextByteIsLeftForTheNextReader) {
  const auto r = harness::run_command(
      {"/bin/sh", "-c", "printf ab | { \"$0\"; echo \" status $?\"; cat; }", harness::program_path("attract3d")},
      {{{"VGA_OUTPUT", "none"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, " status 0\nb");
}

TEST(Attract3d, EndOfInputEndsTheWait) {
  const Attract3dRun r = run_attract3d("");
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  ASSERT_GE(r.trace.size(), 2u);
  EXPECT_EQ(r.trace[r.trace.size() - 2].text, "read_key -> 0");
  EXPECT_EQ(r.trace.back().text, "screen 0");
}

TEST(Attract3d, ModeTwelveThatCannotBeEnteredEndsWithStatusOne) {
  {
    harness::TempDir dir;
    const auto r = harness::run(
        "attract3d", {{{"VGA_OUTPUT", "window"}, {"VGA_SNAPSHOT", "p.png"}, {"VGA_TRACE", "trace"}}, "", dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("vga: no display: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"trace"});
    const auto t = harness::read_trace(dir.file("trace"));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].text, "screen 12");
  }
  {
    harness::TempDir dir;
    const auto r = harness::run("attract3d", {{{"VGA_OUTPUT", "png"}, {"VGA_SNAPSHOT", dir.file("missing/p.png")}}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vga: cannot create snapshot \"" + dir.file("missing/p.png") + "\": No such file or directory\n");
    EXPECT_TRUE(dir.entries().empty());
  }
}

// On a terminal: raw while the screen is in mode 12, the key not echoed, the
// terminal exactly as before afterwards.
TEST(Attract3d, OnATerminalTheKeyIsReadWithoutEchoAndTheTerminalRestored) {
  const auto settings = [](int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return t;
  };
  const auto pty = harness::spawn_in_pty("attract3d", {{{"VGA_OUTPUT", "none"}}});
  ASSERT_GT(pty.pid, 0);
  const termios before = pty.initial;
  ASSERT_TRUE(before.c_lflag & ECHO);
  bool raw = false;
  for (int k = 0; k < 2000 && !raw; ++k) {
    raw = (settings(pty.master).c_lflag & ECHO) == 0;
    if (!raw) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(raw);
  ASSERT_EQ(write(pty.master, "k", 1), 1);
  EXPECT_EQ(harness::wait_exit(pty.pid, 20000), 0);
  const termios after = settings(pty.master);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_TRUE(std::equal(std::begin(after.c_cc), std::end(after.c_cc), std::begin(before.c_cc)));
  std::string shown;
  pollfd p{pty.master, POLLIN, 0};
  char buf[256];
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    const ssize_t n = read(pty.master, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<size_t>(n));
  }
  // Nothing echoed; the one line shown asked for the key (it may come after
  // the key was typed).
  const std::string asked = "vga: press a key to end attract3d (its picture is complete)\r\n";
  if (shown.find(asked) != std::string::npos) shown.erase(shown.find(asked), asked.size());
  EXPECT_EQ(shown.find('k'), std::string::npos) << shown;
  close(pty.master);
}

}  // namespace
