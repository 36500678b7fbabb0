// The clock: calendar time and time of day, either the real clock or the
// instant VGA_CLOCK fixes for the whole run. The first instant a program
// reads is kept, so the snapshot can say how to draw the same picture again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "settings.h"

namespace vga {

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
 public:
  explicit Clock(std::optional<Instant> fixed) : fixed_(std::move(fixed)) {}

  // Whole seconds since 1970-01-01 00:00 UTC.
  int64_t calendar_seconds();
  // The instant in the local time zone (TZ).
  TimeOfDay time_of_day();

  // As a VGA_CLOCK value: the fixed one as written, or the real instant
  // first read. Empty when the program read no clock.
  std::optional<std::string> instant_read() const { return read_; }

 private:
  Instant now(bool with_hundredths);

  std::optional<Instant> fixed_;
  std::optional<std::string> read_;
};

}  // namespace vga
