// Settings: the values each one takes, and the clock they fix.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "clock.h"
#include "settings.h"
#include "test_session.h"

namespace {

TEST(Settings, GoodValuesAreTaken) {
  vga::Settings s;
  EXPECT_FALSE(vga::parse_setting(s, "VGA_OUTPUT", "png"));
  EXPECT_EQ(s.output, vga::OutputKind::kPng);
  EXPECT_FALSE(vga::parse_setting(s, "VGA_SCALE", "8"));
  EXPECT_EQ(s.scale, 8);
  EXPECT_FALSE(vga::parse_setting(s, "VGA_SPEED", "2000"));
  EXPECT_EQ(s.speed, 2000);
  EXPECT_FALSE(vga::parse_setting(s, "VGA_SNAPSHOT", "out/x.png"));
  EXPECT_EQ(s.snapshot, "out/x.png");
}

TEST(Settings, BadValuesAreRefusedWithWhatIsAllowed) {
  const std::pair<const char*, const char*> bad[] = {
      {"VGA_OUTPUT", "tv"},  {"VGA_OUTPUT", "PNG"},   {"VGA_SCALE", "0"},     {"VGA_SCALE", "9"},
      {"VGA_SCALE", "2.5"},  {"VGA_SCALE", " 2"},     {"VGA_SPEED", "0"},     {"VGA_SPEED", "-5"},
      {"VGA_SPEED", "fast"}, {"VGA_CLOCK", "-1"},     {"VGA_CLOCK", "1.2.3"}, {"VGA_CLOCK", "12."},
      {"VGA_CLOCK", ".5"},   {"VGA_CLOCK", "1e9"},    {"VGA_CLOCK", "99999999999999999999"},
  };
  for (auto [name, value] : bad) {
    vga::Settings s;
    const auto allowed = vga::parse_setting(s, name, value);
    ASSERT_TRUE(allowed.has_value()) << name << "=" << value;
    EXPECT_FALSE(allowed->empty());
  }
}

TEST(Settings, ClockHundredthsComeFromTheDigitsAsWritten) {
  const std::pair<const char*, int> cases[] = {{"5", 0}, {"5.5", 50}, {"5.01", 1}, {"5.999", 99}, {"5.07", 7}, {"5.10", 10}};
  for (auto [text, hundredths] : cases) {
    vga::Settings s;
    ASSERT_FALSE(vga::parse_setting(s, "VGA_CLOCK", text));
    EXPECT_EQ(s.clock->seconds, 5);
    EXPECT_EQ(s.clock->hundredths, hundredths) << text;
    EXPECT_EQ(s.clock->text, text);
  }
}

TEST(Clock, FixedInstantStandsStillInTheLocalTimeZone) {
  vga::Settings s;
  ASSERT_FALSE(vga::parse_setting(s, "VGA_CLOCK", "86399.99"));
  vga::Clock clock(s.clock);
  EXPECT_FALSE(clock.instant_read());
  for (int i = 0; i < 2; ++i) {
    const vga::TimeOfDay t = clock.time_of_day();
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 59);
    EXPECT_EQ(t.hundredths, 99);
  }
  EXPECT_EQ(clock.calendar_seconds(), 86399);
  EXPECT_EQ(clock.instant_read(), "86399.99");
  LocalTimeZone berlin("Europe/Berlin");  // an hour ahead in winter
  EXPECT_EQ(clock.time_of_day().hour, 0);
}

TEST(Clock, RealClockRecordsTheFirstInstantRead) {
  vga::Clock clock(std::nullopt);
  const int64_t before = std::time(nullptr);
  const int64_t seen = clock.calendar_seconds();
  EXPECT_GE(seen, before);
  EXPECT_LE(seen, before + 2);
  EXPECT_EQ(clock.instant_read(), std::to_string(seen));
  clock.time_of_day();
  EXPECT_EQ(clock.instant_read(), std::to_string(seen));  // the first read is kept
}

}  // namespace
