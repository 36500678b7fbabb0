// The window output in-process, on an X server of the test's own: what it
// shows for a framebuffer, and the keys it hands to the keyboard test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "outputs/window_loader.h"
#include "screen.h"
#include "x_display.h"

namespace {

using xdisplay::Capture;
using xdisplay::XServer;

constexpr int kShowsUp = 30000;
constexpr int kAtOnce = 10000;

// Every colour in every row and column, in a pattern that a swapped channel,
// axis, row order or row pitch would change.
void draw_pattern(vga::Framebuffer& fb) {
  for (int y = 0; y < vga::kHeight; ++y) {
    for (int x = 0; x < vga::kWidth; ++x) fb.set(x, y, static_cast<uint8_t>((x * 7 + y * 3 + x / 5) % 16));
  }
  fb.set(639, 479, 12);
  fb.set(0, 479, 9);
  fb.set(639, 0, 14);
}

std::vector<uint8_t> pixels_of(const vga::Framebuffer& fb) {
  std::vector<uint8_t> p;
  for (int y = 0; y < vga::kHeight; ++y) p.insert(p.end(), fb.row(y), fb.row(y) + vga::kWidth);
  return p;
}

class WindowOutput : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(x_.error(), "");
    setenv("DISPLAY", x_.name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
  }

  // Opens the window and waits until it is on the screen.
  void open(int scale, const std::string& title, const vga::WindowServices& services = {}) {
    vga::Settings settings;
    settings.scale = scale;
    std::string reason;
    window_ = vga::open_window(settings, title, reason, services);
    ASSERT_NE(window_, nullptr) << reason;
    const auto w = x_.wait_for_window(title, kShowsUp);
    ASSERT_TRUE(w);
    id_ = *w;
  }

  std::string shown_differs_from(const vga::Framebuffer& fb, int scale) {
    const Capture expected = xdisplay::scaled(pixels_of(fb), scale, 640 * scale, 480 * scale);
    return xdisplay::difference(x_.capture_until(id_, expected, kAtOnce), expected);
  }

  XServer x_;
  std::unique_ptr<vga::Output> window_;
  xdisplay::WindowId id_ = 0;
};

TEST_F(WindowOutput, ShowsEveryColourWhereItWasDrawnAtEachScale) {
  for (int scale : {1, 2, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const std::string title = "scale test " + std::to_string(scale);
    open(scale, title);
    ASSERT_NE(window_, nullptr);
    vga::Framebuffer fb;
    draw_pattern(fb);
    window_->waiting(fb, fb.take_dirty());
    EXPECT_EQ(shown_differs_from(fb, scale), "");
    window_.reset();
    // Gone with its output.
    EXPECT_TRUE(x_.window_gone(title, kAtOnce));
  }
}

TEST_F(WindowOutput, ShowsLaterChangesWithoutLosingWhatWasShown) {
  open(1, "changes");
  ASSERT_NE(window_, nullptr);
  vga::KeySource* keys = window_->keys();
  ASSERT_NE(keys, nullptr);
  vga::Framebuffer fb;
  draw_pattern(fb);
  window_->waiting(fb, fb.take_dirty());
  keys->poll(true);
  ASSERT_EQ(shown_differs_from(fb, 1), "");
  // Small changed areas away from the origin, then a single pixel, each
  // shown when the program next waits for a key as a keyboard test loop does.
  struct Change {
    int x0, y0, x1, y1;
    uint8_t colour;
  };
  for (const Change& c : {Change{600, 470, 639, 479, 13}, Change{1, 2, 3, 2, 4}, Change{317, 0, 317, 479, 1},
                          Change{639, 240, 639, 240, 0}}) {
    SCOPED_TRACE(std::to_string(c.x0) + "," + std::to_string(c.y0));
    for (int y = c.y0; y <= c.y1; ++y) {
      for (int x = c.x0; x <= c.x1; ++x) fb.set(x, y, c.colour);
    }
    window_->waiting(fb, fb.take_dirty());
    keys->poll(false);
    keys->poll(true);
    EXPECT_EQ(shown_differs_from(fb, 1), "");
  }
}

TEST_F(WindowOutput, ShowsTheDrawingWhileTheProgramNeverWaits) {
  open(2, "drawing");
  ASSERT_NE(window_, nullptr);
  vga::Framebuffer fb;
  window_->waiting(fb, fb.take_dirty());
  // The program draws on and on, never testing the keyboard: the window
  // still follows within a few frames.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAtOnce);
  int y = 0;
  Capture seen;
  const auto done = [&seen] { return seen.width == 1280 && seen.at(1279, 959) == 10 && seen.at(0, 0) == 10; };
  while (!done() && std::chrono::steady_clock::now() < until) {
    for (int x = 0; x < 640; ++x) {
      fb.set(x, y, 10);
      window_->drawn(fb, fb.take_dirty(), 0);
    }
    y = (y + 1) % 480;
    if (y == 0) seen = x_.capture(id_);
  }
  EXPECT_TRUE(done());
}

TEST_F(WindowOutput, QueuesKeysInOrderWithTheirCharacters) {
  open(1, "keys");
  ASSERT_NE(window_, nullptr);
  vga::KeySource* keys = window_->keys();
  ASSERT_NE(keys, nullptr);
  vga::Framebuffer fb;
  window_->waiting(fb, fb.take_dirty());
  // Typed before the program looks: each press and release is gone from
  // the keyboard's state long before the first test.
  x_.type_keys(id_,
                      {"a", "Shift_L", "Return", "Control_L", "Escape", "Alt_L", "space", "Super_L", "F1", "Caps_Lock",
                       "Shift_R", "BackSpace", "Tab", "z"});
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAtOnce);
  bool waiting = false;
  while (!(waiting = keys->poll(true)) && std::chrono::steady_clock::now() < until) {
  }
  ASSERT_TRUE(waiting);
  // A key only tested for stays.
  EXPECT_TRUE(keys->poll(false));
  EXPECT_EQ(keys->read(), 'a');
  EXPECT_EQ(keys->read(), '\r');
  EXPECT_EQ(keys->read(), 27);
  EXPECT_EQ(keys->read(), ' ');
  const int f1 = keys->read();
  EXPECT_TRUE(f1 > 127 || f1 < 0) << f1;  // no ASCII, yet a key
  EXPECT_EQ(keys->read(), 8);
  EXPECT_EQ(keys->read(), '\t');
  EXPECT_EQ(keys->read(), 'z');
  // Nothing else came: the modifiers and Caps Lock were no keys.
  EXPECT_FALSE(keys->poll(false));
  EXPECT_FALSE(keys->poll(true));
}

// Waits for a key, at most kAtOnce.
bool key_comes(vga::KeySource& keys) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAtOnce);
  while (!keys.poll(true)) {
    if (std::chrono::steady_clock::now() >= until) return false;
  }
  return true;
}

TEST_F(WindowOutput, TypingGivesCharactersAsTypedAndTheWindowsOwnKeysAreNeverKeys) {
  int saved = 0;
  vga::WindowServices services;
  services.platform = &saved;
  services.save_screen = [](void* count) { ++*static_cast<int*>(count); };
  open(1, "typing", services);
  ASSERT_NE(window_, nullptr);
  vga::KeySource* keys = window_->keys();
  ASSERT_NE(keys, nullptr);
  vga::Framebuffer fb;
  window_->waiting(fb, fb.take_dirty());
  // A typed line: Shift and the layout make the character; of the other
  // keys only Backspace and Enter count.
  keys->typing(true);
  x_.press_together(id_, {"Shift_L", "4"});
  x_.type_keys(id_, {"1", "F1", "Escape", "Tab", "BackSpace", "F12", "minus", "Return"});
  ASSERT_TRUE(key_comes(*keys));
  EXPECT_EQ(keys->read(), '$');
  EXPECT_EQ(keys->read(), '1');
  EXPECT_EQ(keys->read(), 8);
  EXPECT_EQ(keys->read(), '-');
  EXPECT_EQ(keys->read(), 13);
  EXPECT_FALSE(keys->poll(true));
  // Keys again: F11 and F12 stay the window's.
  keys->typing(false);
  x_.type_keys(id_, {"F11", "F12", "a"});
  ASSERT_TRUE(key_comes(*keys));
  EXPECT_EQ(keys->read(), 'a');
  EXPECT_FALSE(keys->poll(true));
  EXPECT_EQ(saved, 2);
}

}  // namespace
