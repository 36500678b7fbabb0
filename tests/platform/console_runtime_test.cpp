// The console run-time library, in-process: the number reader's rules, the
// console over a real standard input, the generator seeded from the time of
// day, the keyboard test and the text-mode restore. Each test makes its own
// session with the settings it needs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "console.h"
#include "harness.h"
#include "second_family.h"
#include "session.h"
#include "test_session.h"
#include "vga/console_runtime.h"
#include "vga/graphics.h"

namespace {

// Typed input as the console sees it, byte by byte; counts the bytes taken.
struct TypedBytes {
  explicit TypedBytes(std::string input) : bytes(std::move(input)) {}
  int operator()() {
    if (taken == bytes.size()) {
      ++asked_at_end;
      return -1;
    }
    return static_cast<unsigned char>(bytes[taken++]);
  }
  std::string bytes;
  size_t taken = 0;
  size_t asked_at_end = 0;
};

vga::TypedInteger read_from(const std::string& input) {
  TypedBytes bytes(input);
  return vga::read_typed_integer(std::ref(bytes));
}

struct Accepted {
  const char* input;
  int32_t value;
  int line;
};

TEST(NumberReader, AcceptsSignsHexadecimalAnd32BitValuesAfterBlanksAndEmptyLines) {
  const Accepted cases[] = {
      {"18\n", 18, 1},
      {"18 26\n", 18, 1},
      {"  \t18\n", 18, 1},
      {"\n\n 18\n", 18, 3},
      {" \t \n18", 18, 2},
      {"\r\n\x01\x1b\n18\r\n", 18, 3},
      {"18\x01x\n", 18, 1},
      {"18\x7f", 18, 1},
      {"+18", 18, 1},
      {"-18", -18, 1},
      {"$12", 18, 1},
      {"$ff", 255, 1},
      {"$FF", 255, 1},
      {"-$12", -18, 1},
      {"+$7fffffff", INT32_MAX, 1},
      {"$FFFFFFFF", -1, 1},
      {"-$FFFFFFFF", 1, 1},
      {"$80000000", INT32_MIN, 1},
      {"2147483647", INT32_MAX, 1},
      {"-2147483648", INT32_MIN, 1},
      {"0000000000000000000000000018", 18, 1},
      {"65554", 65554, 1},
      {"-0", 0, 1},
  };
  for (const Accepted& c : cases) {
    const vga::TypedInteger r = read_from(c.input);
    EXPECT_TRUE(r.ok) << '"' << c.input << "\": " << r.reason;
    EXPECT_EQ(r.value, c.value) << c.input;
    EXPECT_EQ(r.line, c.line) << c.input;
  }
}

struct Rejected {
  const char* input;
  int line;
  int column;  // 0: at the end of input
};

TEST(NumberReader, RejectsEverythingElseAndSaysWhere) {
  const Rejected cases[] = {
      {"abc\n", 1, 1},
      {"1.5\n", 1, 2},
      {"12ab\n", 1, 3},
      {"18,26\n", 1, 3},
      {"  x18\n", 1, 3},
      {"\n\n1e3\n", 3, 2},
      {"0x12", 1, 2},
      {"12$", 1, 3},
      {"$", 1, 2},
      {"$G", 1, 2},
      {"+", 1, 2},
      {"- 5", 1, 2},
      {"+-5", 1, 2},
      {"$-5", 1, 2},
      {"4294967296\n", 1, 1},
      {"2147483648", 1, 1},
      {"-2147483649", 1, 1},
      {"$100000000", 1, 1},
      {"  -99999999999999999999999999999", 1, 3},
      {"$FFFFFFFFFFFFFFFFFFFFFFFF", 1, 1},
      {"", 1, 0},
      // The end of input on an unfinished line is on that line.
      {"   ", 1, 0},
      {"\n \t", 2, 0},
      {"\n\n", 3, 0},
  };
  for (const Rejected& c : cases) {
    const vga::TypedInteger r = read_from(c.input);
    EXPECT_FALSE(r.ok) << '"' << c.input << "\" read as " << r.value;
    EXPECT_EQ(r.line, c.line) << c.input;
    EXPECT_EQ(r.column, c.column) << c.input;
    EXPECT_EQ(r.reason.rfind("invalid numeric format", 0), 0u) << r.reason;
  }
}

TEST(NumberReader, StopsAtTheNumbersLineEndAndKeepsTheLineAsTyped) {
  const struct {
    const char* input;
    size_t taken;  // the bytes through the number's line end
    const char* text;
  } cases[] = {
      {"\n  \n  18 26 and more\nnext line\n", 21, "  18 26 and more"},
      {"18\r\nx", 4, "18"},              // the CR of a CR-LF line end is no part of the line
      {"18 \r\r\n", 6, "18 \r"},
      {"18\r", 3, "18"},                  // nor at the end of input
      {"\t-$1f\x01\xff\n", 8, "\t-$1f\x01\xff"},
  };
  for (const auto& c : cases) {
    TypedBytes bytes(c.input);
    const vga::TypedInteger r = vga::read_typed_integer(std::ref(bytes));
    ASSERT_TRUE(r.ok) << c.input;
    EXPECT_EQ(bytes.taken, c.taken) << c.input;
    EXPECT_EQ(r.text, c.text) << c.input;
  }
  // Nothing is asked for once the line has ended with the input.
  TypedBytes at_end("18");
  ASSERT_TRUE(vga::read_typed_integer(std::ref(at_end)).ok);
  EXPECT_EQ(at_end.asked_at_end, 1u);
}

// A line may be as long as a terminal's line editing allows, and a little
// more; past that the reader stops at the first byte too many, whatever the
// line holds, and keeps no more than one line.
TEST(NumberReader, StopsReadingALineLongerThanTheLimit) {
  const std::string blanks(vga::kLongestLine - 2, ' ');
  const vga::TypedInteger longest = read_from(blanks + "18\n");
  ASSERT_TRUE(longest.ok) << longest.reason;
  EXPECT_EQ(longest.value, 18);
  EXPECT_EQ(longest.text.size(), static_cast<size_t>(vga::kLongestLine));

  const struct {
    std::string input;
    int line;
  } too_long[] = {
      {std::string(vga::kLongestLine + 1, ' ') + "18\n", 1},        // blanks only, so far
      {"\n" + blanks + "18 \n", 2},                                // the rest of the number's line
      {"18" + std::string(50'000, '\0'), 1},                        // a line that never ends
      {std::string(vga::kLongestLine, '0') + "18\n", 1},            // the number itself
      {blanks + " +x\n", 1},
  };
  for (const auto& c : too_long) {
    TypedBytes bytes(c.input);
    const vga::TypedInteger r = vga::read_typed_integer(std::ref(bytes));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.line, c.line);
    EXPECT_EQ(r.column, vga::kLongestLine + 1);
    EXPECT_EQ(r.reason.rfind("invalid numeric format, the line is longer than 4096 characters", 0), 0u) << r.reason;
    // Stopped at the first byte past the limit.
    EXPECT_EQ(bytes.taken, c.input.find_first_not_of('\n') + vga::kLongestLine + 1);
  }
  // A number that ends exactly at the limit is read.
  const vga::TypedInteger at_limit = read_from(std::string(vga::kLongestLine - 1, ' ') + "+");
  EXPECT_FALSE(at_limit.ok);
  EXPECT_EQ(at_limit.column, vga::kLongestLine + 1);
  EXPECT_EQ(at_limit.reason.rfind("invalid numeric format, digits expected", 0), 0u) << at_limit.reason;
}

TEST(NumberReader, ReportNamesCodeAndPlace) {
  EXPECT_EQ(vga::runtime_error_report(read_from("12ab\n")),
            "Runtime error 106 at input line 1, column 3: invalid numeric format");
  const std::string at_end = vga::runtime_error_report(read_from("\n"));
  EXPECT_EQ(at_end.rfind("Runtime error 106 at the end of input, line 2: invalid numeric format", 0), 0u) << at_end;
  const std::string too_big = vga::runtime_error_report(read_from("4294967296"));
  EXPECT_EQ(too_big.rfind("Runtime error 106 at input line 1, column 1: invalid numeric format", 0), 0u) << too_big;
  EXPECT_NE(too_big.find("32 bits"), std::string::npos) << too_big;
}

// Standard input from a pipe holding these bytes, for the test's duration.
// With keep_open the input does not end after them.
class StandardInput {
 public:
  explicit StandardInput(const std::string& bytes, bool keep_open = false) : saved_(dup(STDIN_FILENO)) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    if (write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("write");
    }
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    if (keep_open) {
      writer_ = fds[1];
    } else {
      close(fds[1]);
    }
  }
  ~StandardInput() {
    if (writer_ >= 0) close(writer_);
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  // Whatever is left unread, up to the end of input.
  static std::string rest() {
    std::string left;
    char buf[256];
    ssize_t n = 0;
    while ((n = read(STDIN_FILENO, buf, sizeof buf)) > 0) left.append(buf, static_cast<size_t>(n));
    return left;
  }

 private:
  int saved_;
  int writer_ = -1;
};

TEST(ReadInteger, KeepsTheLow16BitsAndLeavesTheNextLineUnread) {
  TestSession pc;
  const std::pair<const char*, int16_t> cases[] = {
      {"18\n", 18},   {"65554\n", 18},   {"-46\n", -46}, {"$FFFF\n", -1},
      {"32768\n", INT16_MIN}, {"-2147483648\n", 0}, {"$12345678\n", 0x5678}, {"\n 18 26\n", 18},
  };
  for (auto [input, value] : cases) {
    StandardInput in(std::string(input) + "x");
    EXPECT_EQ(vga::read_integer(), value) << input;
    EXPECT_EQ(StandardInput::rest(), "x") << input;
  }
}

TEST(ReadInteger, UnreadableNumberStopsWithStatus106AndTheReport) {
  TestSession pc;
  const std::pair<const char*, const char*> cases[] = {
      {"abc\n", "^Runtime error 106 at input line 1, column 1: invalid numeric format\n$"},
      {"  1.5\n", "^Runtime error 106 at input line 1, column 4: invalid numeric format\n$"},
      {"", "^Runtime error 106 at the end of input, line 1: invalid numeric format[^\n]*\n$"},
  };
  for (auto [input, report] : cases) {
    StandardInput in(input);
    EXPECT_EXIT(vga::read_integer(), testing::ExitedWithCode(106), report) << input;
  }
}

// The trace of this process, ended now: it is in place only then.
std::vector<harness::TraceLine> trace_so_far(const std::string& path) {
  vga::Session::get().trace().finish();
  return harness::read_trace(path);
}

std::string shortest(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

TEST(Console, TracesLinesAndNumbers) {
  harness::TempDir dir;
  TestSession pc(TestSession::with({{"VGA_TRACE", dir.file("trace")}}));
  StandardInput in("\n 65554 junk\n");
  testing::internal::CaptureStdout();
  vga::write_line("Zahl \"x\" eingeben: ");
  const int16_t v = vga::read_integer();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Zahl \"x\" eingeben: \n");
  EXPECT_EQ(v, 18);
  const auto t = trace_so_far(dir.file("trace"));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text, "write_line \"Zahl \\\"x\\\" eingeben: \"");
  EXPECT_EQ(t[1].text, "read_integer -> 18");
}

using second_family::next_state;

uint32_t seed_of(int hour, int minute, int second, int hundredths) {
  return static_cast<uint32_t>(second * 256 + hundredths) * 65536u + static_cast<uint32_t>(hour * 256 + minute);
}

TEST(Generator, SeedIsTheTimeOfDayInTheLocalZone) {
  TestSession pc(TestSession::with({{"VGA_CLOCK", "86399.99"}}));  // 1970-01-01 23:59:59.99 UTC
  const struct {
    const char* tz;
    int hour, minute;
  } cases[] = {{"UTC", 23, 59}, {"UTC-2", 1, 59}, {"IST-5:30", 5, 29}, {"EST+5", 18, 59}};
  for (const auto& c : cases) {
    LocalTimeZone tz(c.tz);
    EXPECT_EQ(vga::seed_from_time_of_day(), seed_of(c.hour, c.minute, 59, 99)) << c.tz;
  }
}

TEST(Generator, RealsAndIntegersFollowTheStateAfterTheSeed) {
  harness::TempDir dir;
  TestSession pc(TestSession::with({{"VGA_TRACE", dir.file("trace")}, {"VGA_CLOCK", "1766412345.67"}}));  // 14:05:45.67 UTC
  const uint32_t seed = seed_of(14, 5, 45, 67);
  ASSERT_EQ(vga::seed_from_time_of_day(), seed);

  std::vector<std::string> expected = {"seed_from_time_of_day -> " + std::to_string(seed)};
  uint32_t state = seed;
  for (int n = 0; n < 1000; ++n) {
    state = next_state(state);
    const double r = vga::random_real();
    ASSERT_EQ(r, state / 4294967296.0) << n;
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    expected.push_back("random_real -> " + shortest(r));
  }
  for (const uint16_t n : {uint16_t{1}, uint16_t{2}, uint16_t{7}, uint16_t{1000}, uint16_t{65535}}) {
    for (int m = 0; m < 100; ++m) {
      state = next_state(state);
      const uint16_t v = vga::random_below(n);
      ASSERT_EQ(v, (state >> 16) % n) << n;
      expected.push_back("random_below " + std::to_string(n) + " -> " + std::to_string(v));
    }
  }
  state = next_state(state);
  EXPECT_EQ(vga::random_below(0), 0);
  expected.push_back("random_below 0 -> 0");
  // The state moved on even for n = 0.
  EXPECT_EQ(vga::random_real(), next_state(state) / 4294967296.0);

  const auto t = trace_so_far(dir.file("trace"));
  ASSERT_GE(t.size(), expected.size());
  for (size_t n = 0; n < expected.size(); ++n) ASSERT_EQ(t[n].text, expected[n]) << n;
}

TEST(Generator, UnseededStartsFromStateZeroInEverySession) {
  for (int session = 0; session < 2; ++session) {
    TestSession pc;
    EXPECT_EQ(vga::random_below(65535), (next_state(0) >> 16) % 65535) << session;
    EXPECT_EQ(vga::random_real(), next_state(next_state(0)) / 4294967296.0) << session;
  }
}

TEST(KeyWaiting, FindsAWaitingKeyLeavesItAndTracesOnlyThen) {
  harness::TempDir dir;
  TestSession pc(TestSession::with({{"VGA_TRACE", dir.file("trace")}}));
  {
    StandardInput nothing("", true);
    EXPECT_FALSE(vga::key_waiting());
  }
  {
    StandardInput key("k", true);
    EXPECT_TRUE(vga::key_waiting());
    EXPECT_TRUE(vga::key_waiting());
    char c = 0;
    ASSERT_EQ(read(STDIN_FILENO, &c, 1), 1);
    EXPECT_EQ(c, 'k');
  }
  const auto t = trace_so_far(dir.file("trace"));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text, "key_waiting -> 1");
  EXPECT_EQ(t[1].text, "key_waiting -> 1");
}

TEST(RestoreTextMode, EndsGraphicsStillOnAndTheFamilysReportFollows) {
  harness::TempDir dir;
  TestSession pc(TestSession::with({{"VGA_TRACE", dir.file("trace")}}), vga::kConsoleRuntimeFamily);
  int16_t driver = 0, mode = 0;
  vga::initgraph(&driver, &mode, "\\tp\\bgi");
  EXPECT_EQ(driver, 9);
  EXPECT_EQ(mode, 2);
  ASSERT_TRUE(pc.session().graphics_on());
  vga::restore_text_mode();
  EXPECT_FALSE(pc.session().graphics_on());
  // Once more after the end: nothing left to undo.
  vga::restore_text_mode();
  const auto t = trace_so_far(dir.file("trace"));
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].text, "initgraph 0 0 \"\\\\tp\\\\bgi\" -> 2");
  EXPECT_EQ(t[1].text, "restore_text_mode");
  EXPECT_EQ(t[2].text, "restore_text_mode");
  EXPECT_EXIT(vga::putpixel(1, 1, 1), testing::ExitedWithCode(1),
              "^BGI Error: Graphics not initialized \\(use InitGraph\\)\n$");
}

}  // namespace

namespace {

TEST(Rounding, HalvesGoAwayFromZeroAndTheRangeHolds) {
  const std::pair<double, int32_t> cases[] = {
      {0.5, 1},          {-0.5, -1},        {2.5, 3},           {-2.5, -3},
      {1.4999999, 1},    {-1.4999999, -1},  {0.49999999999999994, 0},
      {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {std::nan(""), INT32_MIN},
  };
  for (auto [v, rounded] : cases) EXPECT_EQ(vga::round_half_away(v), rounded) << v;
}

}  // namespace
