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
});
#endif

namespace vga {

namespace {

// The instant's hour, minute and second in the local time zone (TZ).
void local_time(int64_t seconds, int& hour, int& minute, int& second) {
#ifdef __EMSCRIPTEN__
  int fields[3] = {0, 0, 0};
  vga_local_time(static_cast<double>(seconds), fields);
  hour = fields[0];
  minute = fields[1];
  second = fields[2];
#else
  const time_t secs = static_cast<time_t>(seconds);
  tm local{};
  tzset();
  localtime_r(&secs, &local);
  hour = local.tm_hour;
  minute = local.tm_min;
  second = local.tm_sec;
#endif
}

}  // namespace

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
  int hour = 0, minute = 0, second = 0;
  local_time(t.seconds, hour, minute, second);
  return {hour, minute, second, t.hundredths};
}

}  // namespace vga
