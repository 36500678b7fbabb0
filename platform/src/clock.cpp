#include "clock.h"

#include <cstdio>
#include <ctime>

namespace vga {

Instant Clock::now(bool with_hundredths) {
  Instant t;
  if (fixed_) {
    t = *fixed_;
  } else {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    t.seconds = ts.tv_sec;
    t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
    char text[32];
    // A program that reads whole seconds only is drawn again from them.
    if (with_hundredths) {
      std::snprintf(text, sizeof text, "%lld.%02d", static_cast<long long>(t.seconds), t.hundredths);
    } else {
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(t.seconds));
    }
    t.text = text;
  }
  if (!read_) read_ = t.text;
  return t;
}

int64_t Clock::calendar_seconds() { return now(false).seconds; }

TimeOfDay Clock::time_of_day() {
  const Instant t = now(true);
  const time_t secs = static_cast<time_t>(t.seconds);
  tm local{};
  tzset();
  localtime_r(&secs, &local);
  return {local.tm_hour, local.tm_min, local.tm_sec, t.hundredths};
}

}  // namespace vga
