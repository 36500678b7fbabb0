// chaostri in a window, as a user sees it on a desktop: each test starts an
// X server of its own and looks at the program's window from outside.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "harness.h"
#include "x_display.h"

namespace {

using harness::RunOptions;
using harness::TempDir;
using xdisplay::Capture;
using xdisplay::Program;
using xdisplay::Size;
using xdisplay::XServer;

// Generous: a sanitizer build starts and draws several times slower.
constexpr int kShowsUp = 30000;
constexpr int kFinishes = 60000;
// Far less than the minute that slow motion below keeps the program drawing.
constexpr int kAtOnce = 10000;

const char kFamilyOne[] = "BGI Error: Graphics not initialized (use 'initgraph')";

// On the test's display, with the clock fixed at the instant that seeds the
// generator with 0.
RunOptions on(const XServer& x, RunOptions::Env env, const std::string& cwd = "") {
  env.emplace_back("DISPLAY", x.name());
  env.emplace_back("VGA_CLOCK", "4001");
  return RunOptions(std::move(env), "", cwd);
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

long count_points(const std::vector<uint8_t>& index) {
  return std::count_if(index.begin(), index.end(), [](uint8_t c) { return c == 10 || c == 12 || c == 14; });
}

// The finished triangle, so that a window showing it is no trivial match.
void expect_finished_triangle(const harness::Picture& pic) {
  ASSERT_EQ(pic.width, 640);
  ASSERT_EQ(pic.height, 480);
  EXPECT_EQ(pic.at(639, 479), 15);
  EXPECT_EQ(pic.at(320, 0), 12);
  EXPECT_GT(count_points(pic.index), 20000);
}

// chaostri at scale 1 in a window, its picture finished, waiting for a key.
struct Waiting {
  XServer x;
  TempDir dir;
  std::optional<Program> p;
  std::optional<xdisplay::WindowId> w;
};

// Fails the test fatally when the window or the finished picture does not come.
void start_waiting(Waiting& s) {
  ASSERT_EQ(s.x.error(), "");
  s.p.emplace("chaostri", on(s.x, {{"VGA_OUTPUT", "window"}, {"VGA_SCALE", "1"}, {"VGA_SNAPSHOT", s.dir.file("p.png")}}));
  s.w = s.x.wait_for_window("chaostri", kShowsUp);
  ASSERT_TRUE(s.w) << s.p->output();
  ASSERT_TRUE(xdisplay::wait_for_file(s.dir.file("p.png"), kFinishes)) << s.p->output();
}

size_t count_named(const std::vector<harness::TraceLine>& trace, const std::string& name) {
  return static_cast<size_t>(std::count_if(trace.begin(), trace.end(), [&](const auto& l) { return l.name == name; }));
}

TEST(Window, ShowsTheFinishedPictureAtTheChosenScaleThenAKeyEndsIt) {
  for (int scale : {1, 2, 3}) {
    SCOPED_TRACE("VGA_SCALE=" + std::to_string(scale));
    XServer x;
    ASSERT_EQ(x.error(), "");
    TempDir dir;
    Program p("chaostri", on(x, {{"VGA_OUTPUT", "window"},
                                 {"VGA_SCALE", std::to_string(scale)},
                                 {"VGA_SNAPSHOT", dir.file("p.png")}}));
    const auto w = x.wait_for_window("chaostri", kShowsUp);
    ASSERT_TRUE(w) << p.output();
    EXPECT_EQ(x.size(*w), (Size{640 * scale, 480 * scale}));
    // The snapshot appears when the program first tests the keyboard.
    ASSERT_TRUE(xdisplay::wait_for_file(dir.file("p.png"), kFinishes)) << p.output();
    const harness::Picture pic = harness::read_png(dir.file("p.png"));
    expect_finished_triangle(pic);
    const Capture expected = xdisplay::scaled(pic.index, scale, 640 * scale, 480 * scale);
    EXPECT_EQ(xdisplay::difference(x.capture_until(*w, expected, kAtOnce), expected), "");
    EXPECT_TRUE(p.running());
    x.type_keys(*w, {"space"});
    EXPECT_EQ(p.wait(kAtOnce), 0) << p.output();
  }
}

// One window for the whole run: a window that flashes up and is replaced by
// another is seen by the user, and leaves anyone holding the first one with
// a window that is gone.
TEST(Window, MapsOneWindowAndKeepsItToTheEnd) {
  Waiting s;
  ASSERT_NO_FATAL_FAILURE(start_waiting(s));
  s.x.type_keys(*s.w, {"x"});
  EXPECT_EQ(s.p->wait(kAtOnce), 0) << s.p->output();
  EXPECT_EQ(s.x.windows_mapped(), std::vector<xdisplay::WindowId>{*s.w});
}

TEST(Window, ModifierKeysAloneDoNotEndTheWait) {
  Waiting s;
  ASSERT_NO_FATAL_FAILURE(start_waiting(s));
  s.x.type_keys(*s.w, {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Super_L"});
  pause_ms(1000);
  EXPECT_TRUE(s.p->running()) << s.p->output();
  s.x.type_keys(*s.w, {"a"});
  EXPECT_EQ(s.p->wait(kAtOnce), 0) << s.p->output();
}

TEST(Window, DefaultScaleIsTheLargestThatFitsTheDesktopAtMostThree) {
  struct Case {
    int screen_width, screen_height, scale;
  };
  const Case cases[] = {{800, 600, 1},   {1279, 1200, 1}, {1280, 960, 2},
                        {1920, 1080, 2}, {1920, 1440, 3}, {3840, 2160, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.screen_width) + "x" + std::to_string(c.screen_height));
    XServer x(c.screen_width, c.screen_height);
    ASSERT_EQ(x.error(), "");
    Program p("chaostri", on(x, {{"VGA_OUTPUT", "window"}}));
    const auto w = x.wait_for_window("chaostri", kShowsUp);
    ASSERT_TRUE(w) << p.output();
    EXPECT_EQ(x.size(*w), (Size{640 * c.scale, 480 * c.scale}));
    x.type_keys(*w, {"Return"});
    EXPECT_EQ(p.wait(kFinishes), 0) << p.output();
  }
}

TEST(Window, IsTheDefaultOutputWhereADisplayOpens) {
  XServer x;
  ASSERT_EQ(x.error(), "");
  TempDir dir;
  Program p("chaostri", on(x, {{"VGA_SCALE", "1"}}, dir.path()));
  const auto w = x.wait_for_window("chaostri", kShowsUp);
  ASSERT_TRUE(w) << p.output();
  // The picture is there once the title, written last, shows in its box.
  const auto titled = [](const Capture& c) {
    if (c.width != 640 || c.height != 480) return false;
    for (int row = 3; row < 11; ++row) {
      for (int column = 3; column < 3 + 8 * 18; ++column) {
        if (c.at(column, row) == 15) return true;
      }
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFinishes);
  Capture seen = x.capture(*w);
  while (!titled(seen) && std::chrono::steady_clock::now() < until) {
    pause_ms(20);
    seen = x.capture(*w);
  }
  ASSERT_TRUE(titled(seen));
  EXPECT_EQ(seen.at(639, 479), 15);
  x.type_keys(*w, {"q"});
  EXPECT_EQ(p.wait(kAtOnce), 0) << p.output();
  // No picture file: that is the fallback where no window opens.
  EXPECT_TRUE(dir.entries().empty());
  EXPECT_EQ(p.output(), "");
}

TEST(Window, ResizedLargerKeepsAWholeNumberScaleCentredOnBlack) {
  struct Case {
    int width, height, scale, left, top;
  };
  const Case cases[] = {{1000, 700, 1, 180, 110}, {1400, 1000, 2, 60, 20}, {1280, 960, 2, 0, 0},
                        {1300, 1500, 2, 10, 270}, {640, 480, 1, 0, 0}};
  Waiting s;
  ASSERT_NO_FATAL_FAILURE(start_waiting(s));
  const harness::Picture pic = harness::read_png(s.dir.file("p.png"));
  expect_finished_triangle(pic);
  // Resized while the program waits for a key: it must show the picture anew.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    s.x.resize(*s.w, c.width, c.height);
    const Capture expected = xdisplay::scaled(pic.index, c.scale, c.width, c.height, c.left, c.top);
    EXPECT_EQ(xdisplay::difference(s.x.capture_until(*s.w, expected, kAtOnce), expected), "");
  }
  s.x.type_keys(*s.w, {"Escape"});
  EXPECT_EQ(s.p->wait(kAtOnce), 0) << s.p->output();
}

// What is wrong with a window showing the 640 x 480 picture scaled down into
// the given area, on black: empty when nothing is. Each shown pixel must have
// the colour of a picture pixel under it; which one a renderer samples may
// differ, a blend of them or a colour from elsewhere may not.
std::string wrong_in_scaled_down(const Capture& seen, const harness::Picture& pic, int left, int top, int w, int h) {
  long outside = 0, unlike = 0;
  std::string first;
  for (int y = 0; y < seen.height; ++y) {
    for (int x = 0; x < seen.width; ++x) {
      const uint8_t v = seen.at(x, y);
      if (x < left || x >= left + w || y < top || y >= top + h) {
        outside += v != 0;
        continue;
      }
      // The picture pixels that this window pixel covers.
      const int i = x - left, j = y - top;
      const int x0 = i * 640 / w, x1 = ((i + 1) * 640 - 1) / w, y0 = j * 480 / h, y1 = ((j + 1) * 480 - 1) / h;
      bool found = false;
      for (int py = y0; py <= y1 && !found; ++py) {
        for (int px = x0; px <= x1 && !found; ++px) found = pic.at(px, py) == v;
      }
      if (!found && unlike++ == 0) first = " first at (" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
  }
  if (outside == 0 && unlike == 0) return "";
  return std::to_string(outside) + " pixels not black around the picture, " + std::to_string(unlike) +
         " pixels unlike the picture under them" + first;
}

TEST(Window, ResizedSmallerShowsTheLargestFourByThreePictureCentred) {
  struct Case {
    int width, height;
    int left, top, picture_width, picture_height;
  };
  const Case cases[] = {{600, 450, 0, 0, 600, 450}, {800, 300, 200, 0, 400, 300}, {320, 600, 0, 180, 320, 240}};
  Waiting s;
  ASSERT_NO_FATAL_FAILURE(start_waiting(s));
  const harness::Picture pic = harness::read_png(s.dir.file("p.png"));
  expect_finished_triangle(pic);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    s.x.resize(*s.w, c.width, c.height);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAtOnce);
    std::string wrong = "nothing seen";
    for (;;) {
      const Capture seen = s.x.capture(*s.w);
      wrong = seen.width != c.width || seen.height != c.height
                  ? "window of " + std::to_string(seen.width) + "x" + std::to_string(seen.height)
                  : wrong_in_scaled_down(seen, pic, c.left, c.top, c.picture_width, c.picture_height);
      if (wrong.empty() || std::chrono::steady_clock::now() >= until) break;
      pause_ms(20);
    }
    EXPECT_EQ(wrong, "");
  }
  s.x.type_keys(*s.w, {"x"});
  EXPECT_EQ(s.p->wait(kAtOnce), 0) << s.p->output();
}

TEST(Window, ShowsTheDrawingAsItHappens) {
  XServer x;
  ASSERT_EQ(x.error(), "");
  TempDir dir;
  // Slow motion: a minute for the whole triangle.
  Program p("chaostri", on(x, {{"VGA_OUTPUT", "window"},
                               {"VGA_SCALE", "1"},
                               {"VGA_SPEED", "2000"},
                               {"VGA_SNAPSHOT", dir.file("p.png")}}));
  const auto w = x.wait_for_window("chaostri", kShowsUp);
  ASSERT_TRUE(w) << p.output();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAtOnce);
  Capture first = x.capture(*w);
  while ((first.width != 640 || count_points(first.index) == 0) && std::chrono::steady_clock::now() < until) {
    pause_ms(20);
    first = x.capture(*w);
  }
  ASSERT_EQ(first.width, 640);
  EXPECT_EQ(first.at(639, 479), 15);  // the frame, drawn first
  const long seen_first = count_points(first.index);
  ASSERT_GT(seen_first, 0);
  Capture later = first;
  while (count_points(later.index) <= seen_first && std::chrono::steady_clock::now() < until) {
    pause_ms(20);
    later = x.capture(*w);
  }
  EXPECT_GT(count_points(later.index), seen_first);
  // All of this while the program still draws: it has not tested the keyboard.
  EXPECT_TRUE(p.running());
  EXPECT_FALSE(xdisplay::wait_for_file(dir.file("p.png"), 0));
  EXPECT_LT(count_points(later.index), 20000);
}

TEST(Window, ClosingItEndsTheProgramAtOnceWithStatusZero) {
  struct Case {
    const char* when;
    const char* speed;  // slow motion keeps it drawing for a minute
  };
  for (const Case& c : {Case{"while drawing", "2000"}, Case{"while waiting", nullptr}}) {
    SCOPED_TRACE(c.when);
    XServer x;
    ASSERT_EQ(x.error(), "");
    TempDir dir;
    RunOptions::Env env = {{"VGA_OUTPUT", "window"},
                           {"VGA_SCALE", "1"},
                           {"VGA_SNAPSHOT", dir.file("p.png")},
                           {"VGA_TRACE", dir.file("trace")}};
    if (c.speed != nullptr) env.emplace_back("VGA_SPEED", c.speed);
    Program p("chaostri", on(x, env));
    const auto w = x.wait_for_window("chaostri", kShowsUp);
    ASSERT_TRUE(w) << p.output();
    // A window manager sends the close request only to a window that asks
    // for it; any other it kills, with the program's X connection.
    EXPECT_TRUE(x.accepts_close_request(*w));
    if (c.speed == nullptr) {
      ASSERT_TRUE(xdisplay::wait_for_file(dir.file("p.png"), kFinishes)) << p.output();
    } else {
      pause_ms(500);
    }
    x.request_close(*w);
    EXPECT_EQ(p.wait(kAtOnce), 0) << p.output();
    // Ended by the close, not by a key: no key found, no closegraph; the
    // normal exit path still flushed the trace and wrote the picture.
    const auto trace = harness::read_trace(dir.file("trace"));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front().name, "initgraph");
    EXPECT_EQ(count_named(trace, "kbhit"), 0u);
    EXPECT_EQ(count_named(trace, "closegraph"), 0u);
    const harness::Picture pic = harness::read_png(dir.file("p.png"));
    EXPECT_EQ(pic.width, 640);
    if (c.speed != nullptr) {
      EXPECT_LT(count_named(trace, "putpixel"), 119980u);
      EXPECT_EQ(trace.back().name, "putpixel");
    } else {
      EXPECT_EQ(count_named(trace, "putpixel"), 119980u);
      expect_finished_triangle(pic);
    }
  }
}

TEST(Window, KeyPressedWhileDrawingIsKeptUntilTheDrawingIsDone) {
  XServer x;
  ASSERT_EQ(x.error(), "");
  TempDir dir;
  // Slow motion: about three seconds of drawing.
  Program p("chaostri", on(x, {{"VGA_OUTPUT", "window"},
                               {"VGA_SCALE", "1"},
                               {"VGA_SPEED", "40000"},
                               {"VGA_SNAPSHOT", dir.file("p.png")},
                               {"VGA_TRACE", dir.file("trace")}}));
  const auto w = x.wait_for_window("chaostri", kShowsUp);
  ASSERT_TRUE(w) << p.output();
  // Pressed and released long before the program looks at the keyboard.
  x.type_keys(*w, {"k"});
  EXPECT_FALSE(xdisplay::wait_for_file(dir.file("p.png"), 0));
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.wait(kFinishes), 0) << p.output();
  const auto trace = harness::read_trace(dir.file("trace"));
  EXPECT_EQ(count_named(trace, "putpixel"), 119980u);
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[trace.size() - 2].text, "kbhit -> 1");
  EXPECT_EQ(trace.back().text, "closegraph");
}

TEST(Window, WaitingForAKeyTheProcessSleeps) {
  Waiting s;
  ASSERT_NO_FATAL_FAILURE(start_waiting(s));
  const double before = s.p->cpu_seconds();
  pause_ms(2000);
  const double used = s.p->cpu_seconds() - before;
  ASSERT_GE(before, 0.0);
  // A busy loop would take the whole two seconds.
  EXPECT_LT(used, 0.5);
  EXPECT_TRUE(s.p->running());
  s.x.type_keys(*s.w, {"space"});
  EXPECT_EQ(s.p->wait(kAtOnce), 0) << s.p->output();
}

TEST(Window, SignalsStillEndWith128PlusTheSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Waiting s;
    ASSERT_NO_FATAL_FAILURE(start_waiting(s));
    kill(s.p->pid(), sig);
    EXPECT_EQ(s.p->wait(kAtOnce), 128 + sig) << s.p->output();
  }
}

TEST(NoDisplay, WindowAskedForStopsGraphicsWithTheReason) {
  TempDir runtime;
  const RunOptions::Env cases[] = {
      {{"DISPLAY", xdisplay::unused_display()}},
      {{"DISPLAY", xdisplay::unused_display()},
       {"WAYLAND_DISPLAY", "no-such-compositor"},
       {"XDG_RUNTIME_DIR", runtime.path()}},
      {{"WAYLAND_DISPLAY", "no-such-compositor"}},
  };
  for (RunOptions::Env env : cases) {
    SCOPED_TRACE(env.back().first + "=" + env.back().second);
    TempDir dir;
    env.emplace_back("VGA_OUTPUT", "window");
    const auto r = harness::run("chaostri", RunOptions(env, "", dir.path()));
    EXPECT_EQ(r.status, 255);
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(first.rfind("vga: no display: ", 0), 0u) << r.err;
    EXPECT_GT(first.size(), std::string("vga: no display: ").size());
    EXPECT_EQ(r.err.substr(first.size() + 1), std::string(kFamilyOne) + "\n");
    EXPECT_TRUE(dir.entries().empty());
  }
}

TEST(NoDisplay, DefaultOutputFallsBackToThePictureQuietly) {
  TempDir runtime;
  const RunOptions::Env cases[] = {
      {},
      {{"DISPLAY", xdisplay::unused_display()}},
      {{"WAYLAND_DISPLAY", "no-such-compositor"}},
      {{"WAYLAND_DISPLAY", "no-such-compositor"}, {"XDG_RUNTIME_DIR", runtime.path()}},
  };
  for (const RunOptions::Env& env : cases) {
    SCOPED_TRACE(env.empty() ? "nothing set" : env.back().first + "=" + env.back().second);
    TempDir dir;
    const auto r = harness::run("chaostri", RunOptions(env, "", dir.path()));
    EXPECT_EQ(r.status, 0);
    // Nothing from the window system: the one line of the picture file.
    EXPECT_EQ(r.err, "vga: snapshot written to \"./chaostri.png\"\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"chaostri.png"});
  }
}

}  // namespace
