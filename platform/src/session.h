// The session: the one emulated PC of a process. It reads the settings on
// first use, owns the framebuffer, the trace, the clock and the keyboard, and
// starts and ends the outputs with graphics. The facilities the programs call
// (graphics library, run-time libraries, screen modes) are thin layers over it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "keyboard.h"
#include "outputs/output.h"
#include "screen.h"
#include "settings.h"
#include "trace.h"

namespace vga {

// How a family of programs reports graphics that did not start. Each program
// links exactly one family, which defines program_family().
struct Family {
  const char* not_initialized;
  int status;
};
const Family& program_family();

// Opens the window output, or returns nullptr with the reason. Defined by
// the window output when the build has one, else by its stand-in.
std::unique_ptr<Output> open_window(const Settings& settings, const std::string& title, std::string& reason);

class Session {
 public:
  // Reads the settings on the first call: a bad one ends the process, status 2.
  static Session& get();

  const Settings& settings() const { return settings_; }
  const std::string& program() const { return program_; }
  Trace& trace() { return trace_; }
  Clock& clock() { return clock_; }
  Framebuffer& framebuffer() { return fb_; }

  // Opens the outputs. On failure writes the reason on standard error,
  // leaves graphics off and returns false.
  bool start_graphics();
  void end_graphics();
  bool graphics_on() const { return graphics_on_; }
  // Graphics calls make this check first: with graphics off the process
  // stops with the family's message and status.
  void require_graphics() {
    if (!graphics_on_) not_initialized();
  }

  // Drawing calls report here after storing into the framebuffer.
  void drawn() {
    drawn_since_key_test_ = true;
    if (--until_check_ <= 0) check_outputs();
  }

  // The keyboard test: true when a key waits; the key stays.
  bool key_waiting();
  // Blocks for a key and consumes it; 0 for the end of input.
  int read_key();

  // The line typed on the console, for the snapshot.
  void set_input_line(std::string line) { input_ = std::move(line); }

 private:
  Session();
  [[noreturn]] void not_initialized();
  void check_outputs();
  void keyboard_used();
  KeySource& keys();
  SnapshotInfo snapshot_info() const;
  static void at_exit();

  Settings settings_;
  std::string program_;
  Trace trace_;
  Clock clock_;
  Framebuffer fb_;
  StdinKeys stdin_keys_;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::optional<std::string> input_;
  bool graphics_on_ = false;
  bool drawn_since_key_test_ = false;
  long until_check_ = 1;
  long long drawing_ops_ = 0;
  long long speed_start_ns_ = 0;
};

}  // namespace vga
