// The platform's settings, read once from the environment. A value outside
// its range stops the process before any operation takes effect: one line on
// standard error naming the setting, the value and what is allowed; status 2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vga {

enum class OutputKind { kWindow, kPng, kNone };

// An instant as VGA_CLOCK writes it: whole seconds and the hundredths taken
// from the first two digits of the fraction.
struct Instant {
  int64_t seconds = 0;
  int hundredths = 0;
  std::string text;  // as written, for the snapshot's Clock chunk
};

struct Settings {
  std::optional<OutputKind> output;  // unset: window where a display opens, else png
  std::optional<std::string> snapshot;
  std::optional<Instant> clock;
  std::optional<std::string> trace;
  std::optional<int> scale;
  std::optional<long> speed;  // drawing operations per second
  std::optional<std::string> record;  // an animated GIF of the drawing
};

// Parses one setting's value; on failure returns the explanation of what is
// allowed. Exposed for tests.
std::optional<std::string> parse_setting(Settings& s, const std::string& name, const std::string& value);

// Reads every setting from the environment, exiting with status 2 on a bad one.
Settings read_settings();

}  // namespace vga
