// cellrule as a user runs it: the rule typed on standard input, headless,
// fixed clock; every generation checked against an automaton of the test's
// own, fed with the random first generation the trace shows.
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

const std::string kPrompt =
    "Produktionsregel (gerade ganze Zahl 0..64) eingeben! \n"
    "z.B.eine der Zahlen 18 26 28 30 34 38\n";
const char kClock[] = "1766412345.67";  // 14:05:45.67 UTC

// Cells 0 to 642; 2 to 640 live or die, the two on either side stay dead.
using Row = std::array<int, 643>;

// One generation of the five-cell totalistic automaton: bit k of the rule is
// the new state of a cell whose neighbourhood holds k live cells.
Row next_generation(const Row& cells, int rule) {
  Row next{};
  for (int i = 2; i <= 640; ++i) {
    int live = 0;
    for (int j = i - 2; j <= i + 2; ++j) live += cells[static_cast<size_t>(j)];
    next[static_cast<size_t>(i)] = (rule >> live) & 1;
  }
  return next;
}

TEST(CellruleAutomaton, RuleOneOnDeadCellsAndRuleEighteenOnOneLiveCell) {
  Row dead{};
  const Row all = next_generation(dead, 1);
  for (int i = 0; i <= 642; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], i >= 2 && i <= 640) << i;
  EXPECT_EQ(next_generation(all, 1), dead);

  Row one{};
  one[320] = 1;
  const Row second = next_generation(one, 18), third = next_generation(second, 18);
  const auto live = [](const Row& r) {
    std::vector<int> at;
    for (int i = 0; i <= 642; ++i) {
      if (r[static_cast<size_t>(i)] != 0) at.push_back(i);
    }
    return at;
  };
  EXPECT_EQ(live(second), (std::vector<int>{318, 319, 320, 321, 322}));
  EXPECT_EQ(live(third), (std::vector<int>{316, 319, 321, 324}));
}

using CellRun = harness::Recorded;

CellRun run_cellrule(const std::string& input, const std::string& clock = kClock) {
  return harness::run_recorded("cellrule", clock, input);
}

// The seed of 14:05:45.67: hour and minute low, second and hundredths high.
const std::string kSeedLine = "seed_from_time_of_day -> " + std::to_string((45u * 256 + 67) * 65536 + (14u * 256 + 5));

// Checks a whole run of an accepted rule: the trace line by line against the
// automaton started from the traced first generation, and the picture.
void expect_history(const CellRun& r, int value, int rule, const std::string& typed_line) {
  ASSERT_EQ(r.result.status, 0) << r.result.err;
  EXPECT_EQ(r.result.out, kPrompt);
  const auto& t = r.trace;
  ASSERT_GT(t.size(), 6u + 639u);
  const std::vector<std::string> head = {"write_line \"Produktionsregel (gerade ganze Zahl 0..64) eingeben! \"",
                                         "write_line \"z.B.eine der Zahlen 18 26 28 30 34 38\"",
                                         "read_integer -> " + std::to_string(value),
                                         "initgraph 0 0 \"\\\\tp\\\\bgi\" -> 2",
                                         "setgraphmode 2",
                                         kSeedLine};
  for (size_t n = 0; n < head.size(); ++n) ASSERT_EQ(t[n].text, head[n]);

  // Generation 0 is what the generator gave, one draw per cell.
  Row cells{};
  std::vector<std::string> expected;
  size_t at = head.size();
  for (int i = 2; i <= 640; ++i, ++at) {
    ASSERT_EQ(t[at].name, "random_below") << at;
    ASSERT_EQ(t[at].args, std::vector<std::string>{"2"});
    cells[static_cast<size_t>(i)] = std::stoi(t[at].result.value());
    ASSERT_TRUE(cells[static_cast<size_t>(i)] == 0 || cells[static_cast<size_t>(i)] == 1);
    expected.push_back(t[at].text);
    if (cells[static_cast<size_t>(i)] == 1) {
      expected.push_back("putpixel " + std::to_string(i - 1) + " 0 13");
      ++at;
    }
  }
  std::vector<Row> history = {cells};
  for (int k = 1; k <= 481; ++k) {
    cells = next_generation(cells, rule);
    history.push_back(cells);
    for (int i = 2; i <= 640; ++i) {
      if (cells[static_cast<size_t>(i)] == 1) {
        expected.push_back("putpixel " + std::to_string(i - 1) + " " + std::to_string(k) + " 13");
      }
    }
  }
  expected.push_back("key_waiting -> 1");
  // No closegraph and no text-mode restore: the screen stays in graphics.
  ASSERT_EQ(t.size(), head.size() + expected.size());
  for (size_t n = 0; n < expected.size(); ++n) {
    ASSERT_EQ(t[head.size() + n].text, expected[n]) << "line " << head.size() + n;
  }

  // The picture: line k is generation k, cell i at column i - 1; column 0
  // never drawn.
  const harness::Picture& pic = r.picture;
  ASSERT_EQ(pic.width, 640);
  ASSERT_EQ(pic.height, 480);
  for (int k = 0; k < 480; ++k) {
    ASSERT_EQ(pic.at(0, k), 0) << k;
    for (int i = 2; i <= 640; ++i) {
      const bool live = history[static_cast<size_t>(k)][static_cast<size_t>(i)] == 1;
      ASSERT_EQ(pic.at(i - 1, k), live ? 13 : 0) << i << "," << k;
    }
  }
  EXPECT_EQ(pic.text.at("Input"), typed_line);
  EXPECT_EQ(pic.text.at("Clock"), kClock);
}

struct Accepted {
  const char* input;
  int value;  // as read: the low 16 bits, signed
  int rule;   // what the table is built from: the low six bits
  const char* typed_line;
};

TEST(Cellrule, TypedRulesAndTheGenerationsTheyMake) {
  const Accepted cases[] = {
      {"18\n", 18, 18, "18"},
      {"18 26\n", 18, 18, "18 26"},
      {"$12\n", 18, 18, "$12"},
      {"65554\n", 18, 18, "65554"},
      {"82\n", 82, 18, "82"},
      // The CR of a CR-LF line end is no part of the line; a tab reads as the
      // blank it is stored as.
      {"\n \t30\r\n", 30, 30, "  30"},
      {"+38", 38, 38, "+38"},
      {"64\n", 64, 0, "64"},
      {"0\n", 0, 0, "0"},
      {"1\n", 1, 1, "1"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.input);
    expect_history(run_cellrule(c.input), c.value, c.rule, c.typed_line);
  }
}

TEST(Cellrule, NegativeRulesCountWithTheirLowSixBits) {
  const Accepted cases[] = {
      {"-46\n", -46, 18, "-46"},        // ...1101 0010
      {"65490\n", -46, 18, "65490"},    // the same 16 bits
      {"-1\n", -1, 63, "-1"},           // every table entry live
      {"$8001\n", -32767, 1, "$8001"},  // odd: dead neighbourhoods come alive
      {"-2147483647\n", 1, 1, "-2147483647"},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.input);
    expect_history(run_cellrule(c.input), c.value, c.rule, c.typed_line);
  }
}

TEST(Cellrule, RuleZeroLeavesAllButTheFirstLineBlackAndMinusOneFillsThem) {
  const CellRun zero = run_cellrule("64\n");
  ASSERT_EQ(zero.result.status, 0);
  int first_line = 0;
  for (int x = 0; x < 640; ++x) first_line += zero.picture.at(x, 0) == 13;
  EXPECT_GT(first_line, 200);
  for (int y = 1; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) ASSERT_EQ(zero.picture.at(x, y), 0) << x << "," << y;
  }
  const CellRun full = run_cellrule("-1\n");
  ASSERT_EQ(full.result.status, 0);
  for (int y = 1; y < 480; ++y) {
    ASSERT_EQ(full.picture.at(0, y), 0) << y;
    for (int x = 1; x < 640; ++x) ASSERT_EQ(full.picture.at(x, y), 13) << x << "," << y;
  }
}

struct Rejected {
  std::string input;
  const char* place;
};

TEST(Cellrule, UnreadableNumberStopsBeforeGraphicsWithStatus106) {
  const Rejected cases[] = {
      {"abc\n", "line 1, column 1"},   {"1.5\n", "line 1, column 2"},        {"12ab\n", "line 1, column 3"},
      {"18,26\n", "line 1, column 3"}, {"4294967296\n", "line 1, column 1"}, {"\n  $1G\n", "line 2, column 5"},
      {"", "end of input, line 1"},    {"\n \n", "end of input, line 3"},
      // An unfinished last line is where the input ends.
      {" \t", "end of input, line 1"},  {"\n  ", "end of input, line 2"},
      // A line past 4096 bytes is not read to its end.
      {std::string(5000, ' ') + "18\n", "line 1, column 4097"},
      {"\n18" + std::string(100'000, '\0') + "\n", "line 2, column 4097"},
  };
  for (const Rejected& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    const CellRun r = run_cellrule(c.input);
    EXPECT_EQ(r.result.status, 106);
    EXPECT_EQ(r.result.out, kPrompt);
    EXPECT_EQ(r.result.err.rfind("Runtime error 106 ", 0), 0u) << r.result.err;
    EXPECT_NE(r.result.err.find(c.place), std::string::npos) << r.result.err;
    EXPECT_NE(r.result.err.find("invalid numeric format"), std::string::npos) << r.result.err;
    EXPECT_EQ(std::count(r.result.err.begin(), r.result.err.end(), '\n'), 1) << r.result.err;
    // Graphics never started: no picture, not even its temporary file.
    EXPECT_EQ(r.files, std::vector<std::string>{"trace"});
    ASSERT_EQ(r.trace.size(), 2u);
    EXPECT_EQ(r.trace[0].name, "write_line");
    EXPECT_EQ(r.trace[1].name, "write_line");
  }
}

// Input that never ends a line is read no further than the longest line.
TEST(Cellrule, EndlessLineStopsWithStatus106) {
  const auto r = harness::run_command({"/bin/sh", "-c", "exec \"$0\" </dev/zero", harness::program_path("cellrule")},
                                      {{{"VGA_OUTPUT", "none"}}});
  EXPECT_EQ(r.status, 106);
  EXPECT_EQ(r.err,
            "Runtime error 106 at input line 1, column 4097: invalid numeric format, the line is longer than 4096 "
            "characters\n");
}

TEST(Cellrule, KeyTypedAfterTheRuleIsLeftForTheNextReader) {
  const auto r = harness::run_command(
      {"/bin/sh", "-c", "printf '18\\nx' | { \"$0\"; echo \" status $?\"; cat; }", harness::program_path("cellrule")},
      {{{"VGA_OUTPUT", "none"}}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kPrompt + " status 0\nx");
}

TEST(Cellrule, SnapshotSaysHowToMakeItAgain) {
  const CellRun a = run_cellrule("\n  $1A junk\n", "1766412345.67");
  ASSERT_EQ(a.result.status, 0);
  const CellRun b = run_cellrule(a.picture.text.at("Input") + "\n", a.picture.text.at("Clock"));
  ASSERT_EQ(b.result.status, 0);
  EXPECT_EQ(a.picture.index, b.picture.index);
  // Another instant, another first generation.
  const CellRun c = run_cellrule("$1A\n", "1766412345.68");
  ASSERT_EQ(c.result.status, 0);
  EXPECT_NE(a.picture.index, c.picture.index);
}

TEST(Cellrule, OnATerminalTheRuleIsTypedAsALineThenAKeyEndsTheRun) {
  const auto pty = harness::spawn_in_pty("cellrule", {{{"VGA_OUTPUT", "none"}}});
  ASSERT_GT(pty.pid, 0);
  const termios before = pty.initial;
  ASSERT_TRUE(before.c_lflag & ECHO);
  ASSERT_EQ(write(pty.master, "18\n", 3), 3);
  // Echo goes off when graphics start, after the line was read.
  bool raw = false;
  for (int n = 0; n < 2000 && !raw; ++n) {
    termios now{};
    tcgetattr(pty.master, &now);
    raw = (now.c_lflag & ECHO) == 0;
    if (!raw) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(raw);
  ASSERT_EQ(write(pty.master, "k", 1), 1);
  EXPECT_EQ(harness::wait_exit(pty.pid, 20000), 0);
  termios after{};
  tcgetattr(pty.master, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // The prompt, then the typed line echoed by the terminal.
  std::string shown;
  char buf[512];
  pollfd p{pty.master, POLLIN, 0};
  while (poll(&p, 1, 100) > 0) {
    const ssize_t n = read(pty.master, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(shown.find("eingeben! \r\nz.B.eine der Zahlen 18 26 28 30 34 38\r\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("18\r\n"), std::string::npos) << shown;
  close(pty.master);
}

}  // namespace
