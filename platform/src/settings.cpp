#include "settings.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace vga {

namespace {

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A whole number within [lo, hi], without sign, blanks or leading zeros'
// tricks beyond what strtoll reads.
std::optional<long long> whole(const std::string& s, long long lo, long long hi) {
  if (!all_digits(s) || s.size() > 18) return std::nullopt;
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

// The last second of the year 9999: far enough for any clock, and within
// what the time-zone conversion handles.
constexpr long long kLastSecond = 253402300799LL;

// A name that is, or ends like, a directory cannot become the file.
bool names_a_directory(const std::string& path) {
  struct stat st{};
  return path.back() == '/' || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

}  // namespace

std::optional<std::string> parse_setting(Settings& s, const std::string& name, const std::string& value) {
  if (name == "VGA_OUTPUT") {
    if (value == "window") s.output = OutputKind::kWindow;
    else if (value == "png") s.output = OutputKind::kPng;
    else if (value == "none") s.output = OutputKind::kNone;
    else return "one of window, png, none";
  } else if (name == "VGA_SNAPSHOT") {
    s.snapshot = value;
  } else if (name == "VGA_TRACE") {
    s.trace = value;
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
    const auto v = whole(value, 1, 1000000000000LL);
    if (!v) return "a whole number of operations per second, 1 or more";
    s.speed = static_cast<long>(*v);
  } else if (name == "VGA_RECORD") {
    if (value.empty() || names_a_directory(value)) return "a file path, not a directory";
    s.record = value;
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
      std::fprintf(stderr, "vga: bad setting %s=\"%s\": allowed is %s\n", name, value, allowed->c_str());
      std::exit(2);
    }
  }
  return s;
}

}  // namespace vga
