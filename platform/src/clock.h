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
  // The local zone's offset from UTC at the first time of day read, as
  // +HH:MM (+HH:MM:SS where the zone has seconds): with the instant, what
  // draws the same picture in another zone. Empty when no time of day was read.
  std::optional<std::string> zone_read() const { return zone_; }

 private:
  Instant now(bool with_hundredths);

  std::optional<Instant> fixed_;
  std::optional<std::string> read_;
  std::optional<std::string> zone_;
};

// An offset east of UTC in seconds as +HH:MM, or +HH:MM:SS where it has seconds.
std::string utc_offset_text(long offset_seconds);

}  // namespace vga
