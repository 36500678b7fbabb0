#include "clock.h"

#include <cstdio>
#include <ctime>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

// In a web page: the browser's time zone, or the fixed offset from UTC the
// page names (Module.vgaZoneMinutes, east of UTC), as a picture that says
// its zone is made again. The C library's time_t has 32 bits there, and
// would wrap after January 2038.
EM_JS(void, vga_local_time, (double seconds, int* fields), {
  var zone = Module['vgaZoneMinutes'];
  var fixed = typeof zone === 'number' && isFinite(zone);
  var date = new Date((fixed ? seconds + zone * 60 : seconds) * 1000);
  HEAP32[fields >> 2] = fixed ? date.getUTCHours() : date.getHours();
  HEAP32[(fields >> 2) + 1] = fixed ? date.getUTCMinutes() : date.getMinutes();
  HEAP32[(fields >> 2) + 2] = fixed ? date.getUTCSeconds() : date.getSeconds();
  HEAP32[(fields >> 2) + 3] = (fixed ? zone : -date.getTimezoneOffset()) * 60;
});
#endif

namespace vga {

namespace {

struct LocalTime {
  int hour = 0, minute = 0, second = 0;
  long utc_offset = 0;  // seconds east of UTC
};

// The instant in the local time zone (TZ).
LocalTime local_time(int64_t seconds) {
#ifdef __EMSCRIPTEN__
  int fields[4] = {0, 0, 0, 0};
  vga_local_time(static_cast<double>(seconds), fields);
  return {fields[0], fields[1], fields[2], fields[3]};
#else
  const time_t secs = static_cast<time_t>(seconds);
  tm local{};
  tzset();
  localtime_r(&secs, &local);
  return {local.tm_hour, local.tm_min, local.tm_sec, local.tm_gmtoff};
#endif
}

}  // namespace

std::string utc_offset_text(long offset_seconds) {
  const char sign = offset_seconds < 0 ? '-' : '+';
  const long magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  const long hours = magnitude / 3600, minutes = magnitude / 60 % 60, seconds = magnitude % 60;
  char text[24];
  if (seconds != 0) {
    std::snprintf(text, sizeof text, "%c%02ld:%02ld:%02ld", sign, hours, minutes, seconds);
  } else {
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, hours, minutes);
  }
  return text;
}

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
  const LocalTime local = local_time(t.seconds);
  if (!zone_) zone_ = utc_offset_text(local.utc_offset);
  return {local.hour, local.minute, local.second, t.hundredths};
}

}  // namespace vga
