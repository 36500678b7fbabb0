#include "settings.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "quote.h"

namespace vga {

namespace {

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A whole number within [lo, hi]: decimal digits only, as many leading zeros
// as written. The value is held just past hi while reading, so no number of
// digits can overflow it.
std::optional<long long> whole(const std::string& s, long long lo, long long hi) {
  if (!all_digits(s)) return std::nullopt;
  long long v = 0;
  for (char c : s) {
    v = v * 10 + (c - '0');
    if (v > hi) return std::nullopt;
  }
  if (v < lo) return std::nullopt;
  return v;
}

// The last second of the year 9999: far enough for any clock, and within
// what the time-zone conversion handles.
constexpr long long kLastSecond = 253402300799LL;
// A trillion drawing operations a second: slower than that is slow motion,
// anything faster is no limit at all.
constexpr long long kFastestSpeed = 1000000000000LL;

// A file the platform writes: a name that is not, and does not end like, a
// directory. Whether it can be created is found out when it is.
std::optional<std::string> file_path(const std::string& value) {
  struct stat st{};
  if (value.empty() || value.back() == '/' || (::stat(value.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    return "a file path, not a directory";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_setting(Settings& s, const std::string& name, const std::string& value) {
  if (name == "VGA_OUTPUT") {
    if (value == "window") s.output = OutputKind::kWindow;
    else if (value == "png") s.output = OutputKind::kPng;
    else if (value == "none") s.output = OutputKind::kNone;
    else return "one of window, png, none";
  } else if (name == "VGA_SNAPSHOT" || name == "VGA_TRACE" || name == "VGA_RECORD") {
    if (auto refused = file_path(value)) return refused;
    (name == "VGA_SNAPSHOT" ? s.snapshot : name == "VGA_TRACE" ? s.trace : s.record) = value;
  } else if (name == "VGA_CLOCK") {
    // Digits, optionally a point and more digits; the hundredths are read from
    // the digits themselves, never through a floating-point number.
    const size_t dot = value.find('.');
    const std::string whole_part = value.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : value.substr(dot + 1);
    const auto seconds = whole(whole_part, 0, kLastSecond);
    if (!seconds || (dot != std::string::npos && !all_digits(fraction))) {
      return "seconds since 1970-01-01 00:00 UTC, 0 to 253402300799, with an optional decimal fraction, e.g. 1766412345.67";
    }
    Instant t;
    t.seconds = *seconds;
    const std::string two = (fraction + "00").substr(0, 2);
    t.hundredths = (two[0] - '0') * 10 + (two[1] - '0');
    t.text = value;
    s.clock = t;
  } else if (name == "VGA_SCALE") {
    const auto v = whole(value, 1, 8);
    if (!v) return "a whole number from 1 to 8";
    s.scale = static_cast<int>(*v);
  } else if (name == "VGA_SPEED") {
    const auto v = whole(value, 1, kFastestSpeed);
    if (!v) return "a whole number of operations per second from 1 to 1000000000000";
    s.speed = static_cast<long>(*v);
  }
  return std::nullopt;
}

Settings read_settings() {
  Settings s;
  for (const char* name : {"VGA_OUTPUT", "VGA_SNAPSHOT", "VGA_CLOCK", "VGA_TRACE", "VGA_SCALE", "VGA_SPEED", "VGA_RECORD"}) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, as for most environment settings.
    if (value == nullptr || *value == '\0') continue;
    if (const auto allowed = parse_setting(s, name, value)) {
      std::fprintf(stderr, "vga: bad setting %s=%s: allowed is %s\n", name, quoted(value).c_str(), allowed->c_str());
      std::exit(2);
    }
  }
  return s;
}

}  // namespace vga
