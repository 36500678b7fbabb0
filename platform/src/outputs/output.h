// What an output is: something that shows or keeps the screen. Outputs only
// read the framebuffer. They are told when something was drawn, when the
// program waits for the keyboard and when graphics end, and decide for
// themselves what to do then.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "../screen.h"

namespace vga {

// Where keys come from: standard input, or the window.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // True when a key waits. With may_sleep the caller has drawn nothing since
  // its last test, so waiting a moment for a key costs the program nothing.
  virtual bool poll(bool may_sleep) = 0;
  // Blocks until a key comes and consumes it; returns its character, 0 for
  // the end of input.
  virtual int read() = 0;
};

class Output {
 public:
  virtual ~Output() = default;
  // Something was drawn. Called often while the program draws: cheap unless
  // the output decides to show the changes now.
  virtual void drawn(Framebuffer&) {}
  // The program tests or reads the keyboard: the picture is complete.
  virtual void waiting(Framebuffer&) {}
  // Graphics end, or the program ends with graphics on.
  virtual void closed(Framebuffer&) {}
  // The output's own keyboard, if it has one.
  virtual KeySource* keys() { return nullptr; }
};

// Facts that let the snapshot say how to make it again.
struct SnapshotInfo {
  std::string program;
  std::optional<std::string> clock;
  std::optional<std::string> input;
};

}  // namespace vga
