#include "settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "outputs/file_target.h"
#include "quote.h"

extern char** environ;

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

// Edits (a character put in, left out, changed, or two swapped) from a to b,
// letters compared without case.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  const auto same = [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
  };
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// A name as a message shows it: quoted, and a very long one cut short.
std::string shown_name(const std::string& name) {
  constexpr std::size_t kLongest = 64;
  return name.size() <= kLongest ? quoted(name) : quoted(name.substr(0, kLongest)) + "...";
}

}  // namespace

std::optional<std::string> unknown_setting_warning(const std::string& name) {
  const char* closest = kSettingNames[0];
  std::size_t best = SIZE_MAX;
  for (const char* known : kSettingNames) {
    if (name == known) return std::nullopt;
    // Long names are far from every setting; only so much is compared.
    const std::size_t d = edit_distance(name.substr(0, 64), known);
    if (d < best) {
      best = d;
      closest = known;
    }
  }
  return "unknown setting " + shown_name(name) + " is ignored; did you mean " + closest + "?";
}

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
  } else if (name == "VGA_SCALE" || name == "VGA_SNAPSHOT_SCALE") {
    const auto v = whole(value, 1, 8);
    if (!v) return "a whole number from 1 to 8";
    (name == "VGA_SCALE" ? s.scale : s.snapshot_scale) = static_cast<int>(*v);
  } else if (name == "VGA_SPEED") {
    const auto v = whole(value, 1, kFastestSpeed);
    if (!v) return "a whole number of operations per second from 1 to 1000000000000";
    s.speed = static_cast<long>(*v);
  } else if (name == "VGA_CONSOLE") {
    if (value == "window") s.console = ConsoleInput::kWindow;
    else if (value == "stdin") s.console = ConsoleInput::kStdin;
    else return "one of window, stdin";
  } else if (name == "VGA_CLOSED_STATUS") {
    const auto v = whole(value, 0, 125);
    if (!v) return "a whole number from 0 to 125";
    s.closed_status = static_cast<int>(*v);
  }
  return std::nullopt;
}

Settings read_settings() {
  Settings s;
  for (const char* name : kSettingNames) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, as for most environment settings.
    if (value == nullptr || *value == '\0') continue;
    if (const auto allowed = parse_setting(s, name, value)) {
      std::fprintf(stderr, "vga: bad setting %s=%s: allowed is %s\n", name, quoted(value).c_str(), allowed->c_str());
      std::exit(2);
    }
  }
  // Once the settings are good: a run stopped by a bad one says only that.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "VGA_", 4) != 0) continue;
    const char* equals = std::strchr(*e, '=');
    const std::string name = equals != nullptr ? std::string(*e, static_cast<std::size_t>(equals - *e)) : *e;
    if (const auto warning = unknown_setting_warning(name)) std::fprintf(stderr, "vga: %s\n", warning->c_str());
  }
  return s;
}

std::optional<std::string> snapshot_path(const Settings& s, const std::string& program, bool png_mode) {
  if (s.snapshot) return s.snapshot;
  if (png_mode) return "./" + program + ".png";
  return std::nullopt;
}

std::optional<std::string> shared_file(const Settings& s, const std::optional<std::string>& snapshot) {
  struct Named {
    std::string what;  // as the message names it
    const char* setting;
    const std::optional<std::string>& path;
  };
  const Named files[] = {
      {snapshot == s.snapshot ? "VGA_SNAPSHOT" : "the snapshot", "VGA_SNAPSHOT", snapshot},
      {"VGA_RECORD", "VGA_RECORD", s.record},
      {"VGA_TRACE", "VGA_TRACE", s.trace},
  };
  for (size_t later = 1; later < std::size(files); ++later) {
    if (!files[later].path) continue;
    for (size_t earlier = 0; earlier < later; ++earlier) {
      if (!files[earlier].path || !same_regular_file(*files[earlier].path, *files[later].path)) continue;
      return std::string("bad setting ") + files[later].setting + "=" + quoted(*files[later].path) +
             ": allowed is a file of its own, not the one " + files[earlier].what + " " +
             quoted(*files[earlier].path) + " is written to";
    }
  }
  return std::nullopt;
}

}  // namespace vga
