// An emulated PC of the test's own: a session made from a Settings value
// (headless unless the test asks otherwise) and current for the lifetime of
// this object, so tests in one process never share state.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "session.h"
#include "settings.h"

// Every pixel of a screen that is not black.
inline std::set<std::pair<int, int>> non_black(const vga::Framebuffer& fb) {
  std::set<std::pair<int, int>> p;
  for (int y = 0; y < vga::kHeight; ++y) {
    for (int x = 0; x < vga::kWidth; ++x) {
      if (fb.at(x, y) != 0) p.emplace(x, y);
    }
  }
  return p;
}

class TestSession {
 public:
  explicit TestSession(vga::Settings settings = {}, const vga::Family& family = vga::kCRuntimeFamily)
      : session_(headless(std::move(settings)), "test", family), scope_(session_) {}

  // Settings from name and value pairs, as the environment would give them.
  static vga::Settings with(std::initializer_list<std::pair<const char*, std::string>> values) {
    vga::Settings s;
    for (const auto& [name, value] : values) {
      const auto refused = vga::parse_setting(s, name, value);
      EXPECT_FALSE(refused) << name << "=" << value << ": " << refused.value_or("");
    }
    return s;
  }

  vga::Session& session() { return session_; }
  const vga::Framebuffer& fb() { return session_.framebuffer(); }


 private:
  static vga::Settings headless(vga::Settings s) {
    if (!s.output) s.output = vga::OutputKind::kNone;
    return s;
  }

  vga::Session session_;
  vga::Session::Scope scope_;
};

// The local time zone for a while; UTC again afterwards, as the tests' main
// sets it for every test.
class LocalTimeZone {
 public:
  explicit LocalTimeZone(const char* tz) { setenv("TZ", tz, 1); }
  ~LocalTimeZone() { setenv("TZ", "UTC", 1); }
  LocalTimeZone(const LocalTimeZone&) = delete;
  LocalTimeZone& operator=(const LocalTimeZone&) = delete;
};
