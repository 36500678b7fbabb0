// The platform's contract seen from outside, through a real program
// (chaostri): outputs, failures, settings, keyboard and terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "harness.h"
#include "programs.h"

namespace {

using harness::RunOptions;
using harness::TempDir;

// An array, not a pointer, so that sizeof yields the text's length plus one for the closing NUL.
// The checks that cut this report off the end of the error output rely on that.
const char kFamilyOne[] = "BGI Error: Graphics not initialized (use 'initgraph')\n";

TEST(Outputs, PngModeWritesTheSnapshotBesideAndSaysWhere) {
  TempDir dir;
  const auto r = harness::run("chaostri", {{{"VGA_OUTPUT", "png"}, {"VGA_CLOCK", "4001"}}, "", dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"chaostri.png"});
  // The default name is the program's name plus .png, relative to the working directory, which the
  // third run option sets to the temporary folder.
  EXPECT_EQ(r.err, "vga: snapshot written to \"./chaostri.png\"\n");
  EXPECT_EQ(harness::read_png(dir.file("chaostri.png")).width, 640);
}

TEST(Outputs, WithoutDisplayTheDefaultIsPng) {
  TempDir dir;
  const auto r = harness::run("chaostri", {{}, "", dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"chaostri.png"});
  // The real clock was read: the picture says which instant, in whole seconds.
  const auto clock = harness::read_png(dir.file("chaostri.png")).text.at("Clock");
  // The run reads the clock some moments before this line does, so the two instants may differ by
  // up to a minute.
  EXPECT_NEAR(std::stod(clock), static_cast<double>(std::time(nullptr)), 60.0);
  // std::stod would accept a fraction as well, so whole seconds need a check of their own.
  EXPECT_EQ(clock.find('.'), std::string::npos);
}

TEST(Outputs, NoneWritesNothingUnlessAsked) {
  TempDir dir;
  auto r = harness::run("chaostri", {{{"VGA_OUTPUT", "none"}}, "", dir.path()});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(dir.entries().empty());
  // The second run shares the folder with the first, which was just seen to be empty. So here.png
  // can only come from VGA_SNAPSHOT, which holds even with output none.
  r = harness::run("chaostri", {{{"VGA_OUTPUT", "none"}, {"VGA_SNAPSHOT", "here.png"}}, "", dir.path()});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"here.png"});
}

TEST(Failures, WindowWithoutDisplayStopsAtTheNextGraphicsCall) {
  TempDir dir;
  const auto r = harness::run(
      "chaostri", {{{"VGA_OUTPUT", "window"}, {"VGA_SNAPSHOT", "p.png"}, {"VGA_TRACE", "trace"}}, "", dir.path()});
  EXPECT_EQ(r.status, 255);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The reason
  // after the prefix is left open.
  EXPECT_EQ(r.err.rfind("vga: no display: ", 0), 0u) << r.err;
  // Guards the subtraction below: with a shorter text the unsigned difference would wrap round and
  // substr would throw instead of the test failing with a message.
  ASSERT_GT(r.err.size(), sizeof kFamilyOne);
  EXPECT_EQ(r.err.substr(r.err.size() - (sizeof kFamilyOne - 1)), kFamilyOne);
  // One line for the missing display and one for the program's own report.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
  // The start was the only operation; no picture, no temporary file.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"trace"});
  const auto t = harness::read_trace(dir.file("trace"));
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].name, "initgraph");
}

// Every program of the graphics library's two families stops at its first
// graphics call after a start that failed, with its family's report.
TEST(Failures, SnapshotThatCannotBeCreatedStopsEachProgramAtItsNextGraphicsCall) {
  // Keyed by the library named in the program table: the exit status and the report expected after
  // a failed start.
  const std::map<std::string, std::pair<int, std::string>> report_of = {
      {"c_runtime", {255, kFamilyOne}},
      {"console_runtime", {1, "BGI Error: Graphics not initialized (use InitGraph)\n"}},
  };
  // Counts the programs really tested. Without it the loop would pass even if no library name
  // matched the map, so a program added to or taken from either family changes the number below.
  int checked = 0;
  for (const ProgramEntry& p : kPrograms) {
    const auto report = report_of.find(p.library);
    if (report == report_of.end()) continue;  // screen modes report a failed start themselves
    const bool asks_rule = std::string(p.name) == "cellrule";
    TempDir dir;
    // The folder "missing" is never made, so creating the picture fails with "No such file or
    // directory".
    const std::string picture = dir.file("missing/p.png");
    const auto r = harness::run(p.name, {{{"VGA_OUTPUT", "png"}, {"VGA_SNAPSHOT", picture}, {"VGA_TRACE", dir.file("trace")}},
                                         asks_rule ? "18\n" : ""});
    EXPECT_EQ(r.status, report->second.first) << p.name;
    EXPECT_EQ(r.err, "vga: cannot create snapshot \"" + picture + "\": No such file or directory\n" + report->second.second)
        << p.name;
    std::vector<std::string> names;
    for (const auto& l : harness::read_trace(dir.file("trace"))) names.push_back(l.name);
    // cellrule asks for its rule before it turns graphics on, hence three text operations first.
    // In both lists initgraph comes last, since the next graphics call ends the program before it
    // is traced.
    const std::vector<std::string> expected =
        asks_rule ? std::vector<std::string>{"write_line", "write_line", "read_integer", "initgraph"}
                  : std::vector<std::string>{"initgraph"};
    EXPECT_EQ(names, expected) << p.name;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"trace"}) << p.name;
    ++checked;
  }
  EXPECT_EQ(checked, 8);
}

TEST(Failures, BadSettingsStopBeforeTheFirstOperation) {
  const std::pair<const char*, const char*> cases[] = {
      {"VGA_OUTPUT", "screen"}, {"VGA_SCALE", "9"},  {"VGA_SCALE", "0"},       {"VGA_SPEED", "0"},
      {"VGA_SPEED", "slow"},    {"VGA_CLOCK", "-3"}, {"VGA_CLOCK", "12:00"},  {"VGA_CLOCK", "1.5e3"},
      {"VGA_SNAPSHOT_SCALE", "0"}, {"VGA_SNAPSHOT_SCALE", "9"}, {"VGA_SNAPSHOT_SCALE", "2x"},
  };
  for (auto [name, value] : cases) {
    TempDir dir;
    const auto r = harness::run("chaostri", {{{name, value}, {"VGA_TRACE", "trace"}, {"VGA_SNAPSHOT", "p.png"}}, "", dir.path()});
    EXPECT_EQ(r.status, 2) << name << "=" << value;
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string("\"") + value + "\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("allowed"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(dir.entries().empty()) << name;
  }
}

// A value or path from outside is shown quoted and escaped: the message
// stays one line and no escape sequence reaches the terminal.
TEST(Failures, ValuesAndPathsInMessagesAreQuotedOnOneLine) {
  TempDir dir;
  const std::string missing = dir.file("new\nline");
  const struct {
    RunOptions::Env env;
    int status;
    std::string first_line;
  } cases[] = {
      {{{"VGA_SCALE", "9\n\x1b[2J"}}, 2, "vga: bad setting VGA_SCALE=\"9\\n\\x1b[2J\": allowed is a whole number from 1 to 8\n"},
      {{{"VGA_OUTPUT", "png\r"}}, 2, "vga: bad setting VGA_OUTPUT=\"png\\r\": allowed is one of window, png, none\n"},
      {{{"VGA_TRACE", missing + "/t\x07"}},
       255,
       "vga: cannot create trace \"" + dir.path() + "/new\\nline/t\\x07\": No such file or directory\n"},
      {{{"VGA_OUTPUT", "png"}, {"VGA_SNAPSHOT", missing + "/\x1b]0;title\x07.png"}},
       255,
       "vga: cannot create snapshot \"" + dir.path() + "/new\\nline/\\x1b]0;title\\x07.png\": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const auto r = harness::run("chaostri", {c.env, "", dir.path()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.first_line);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.status == 2 ? 1 : 2) << r.err;
  }
}

// The program and cat read the same pipe in turn. If the program took the x while testing for a
// key, cat would have nothing left to print.
TEST(Keyboard, KeyOnlyTestedForIsLeftForTheNextReader) {
  const auto r = harness::run_command(
      {"/bin/sh", "-c", "printf x | { \"$0\"; echo \" status $?\"; cat; }", harness::program_path("chaostri")},
      {{{"VGA_OUTPUT", "none"}}});
  // This is the status of cat, the last command in the group. The program's own status is the one
  // echoed into the output.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, " status 0\nx");
}

TEST(Keyboard, ClosedStandardInputCountsAsTheEndOfInput) {
  TempDir dir;
  // "<&-" closes descriptor 0 before the exec, and the exec makes the status below the program's
  // own, not the shell's.
  const auto r = harness::run_command({"/bin/sh", "-c", "exec \"$0\" <&-", harness::program_path("chaostri")},
                                      {{{"VGA_OUTPUT", "png"}, {"VGA_CLOCK", "4001"}}, "", dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto pic = harness::read_png(dir.file("chaostri.png"));
  EXPECT_EQ(pic.width, 640);
  // The last pixel of a 640 by 480 picture, so the image was drawn and written to its far corner.
  EXPECT_EQ(pic.at(639, 479), 15);
}

// A pseudo-terminal: raw while graphics are on, exactly as before afterwards.
class Terminal : public testing::Test {
 protected:
  static termios settings(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return t;
  }
  // Compares the four flag words and the control characters one by one, as a memcmp would also
  // take in any padding bytes.
  static bool same(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
  }
  // Waits until the program has switched echo off, i.e. graphics are on.
  static bool wait_for_raw_mode(int master) {
    // 2000 tries with 5 ms between them give the program at least ten seconds. After that the
    // result is false and the caller's assertion ends the test.
    for (int i = 0; i < 2000; ++i) {
      if ((settings(master).c_lflag & ECHO) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(Terminal, KeyPressEndsTheWaitAndTheTerminalIsRestored) {
  const auto pty = harness::spawn_in_pty("chaostri", {{{"VGA_OUTPUT", "none"}}});
  ASSERT_GT(pty.pid, 0);
  const termios before = pty.initial;  // forkpty's defaults, seen before the exec
  // The wait below takes echo being off as its sign, which proves something only if echo was on at
  // first.
  ASSERT_TRUE(before.c_lflag & ECHO);
  ASSERT_TRUE(wait_for_raw_mode(pty.master));
  // Without line mode a single key reaches the program at once, so the k below needs no Enter
  // after it.
  EXPECT_EQ(settings(pty.master).c_lflag & ICANON, 0u);
  ASSERT_EQ(write(pty.master, "k", 1), 1);
  EXPECT_EQ(harness::wait_exit(pty.pid, 20000), 0);
  // Compared only after the exit, since the settings are put back on the way out, and before the
  // master side is closed, as they are read through it.
  EXPECT_TRUE(same(settings(pty.master), before));
  close(pty.master);
}

// Headless at a terminal, a wait for a key says so in one line, for each
// kind of wait: a test for a key (chaostri) and a read of one (attract3d).
TEST_F(Terminal, AProgramWaitingForAKeySaysSoOnce) {
  for (const char* program : {"chaostri", "attract3d"}) {
    SCOPED_TRACE(program);
    const auto pty = harness::spawn_in_pty(program, {{{"VGA_OUTPUT", "none"}}});
    ASSERT_GT(pty.pid, 0);
    const std::string line = std::string("vga: press a key to end ") + program + " (its picture is complete)\r\n";
    std::string shown;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown.find(line) == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{pty.master, POLLIN, 0};
      char buf[256];
      if (poll(&p, 1, 100) > 0) {
        const ssize_t n = read(pty.master, buf, sizeof buf);
        if (n <= 0) break;
        shown.append(buf, static_cast<size_t>(n));
      }
    }
    EXPECT_EQ(shown, line);
    // It goes on waiting, and a key ends it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waitpid(pty.pid, nullptr, WNOHANG), 0);
    ASSERT_EQ(write(pty.master, "k", 1), 1);
    EXPECT_EQ(harness::wait_exit(pty.pid, 20000), 0);
    close(pty.master);
  }
}

TEST_F(Terminal, CtrlCEndsWithStatus130AndRestoresTheTerminal) {
  const auto pty = harness::spawn_in_pty("chaostri", {{{"VGA_OUTPUT", "none"}}});
  ASSERT_GT(pty.pid, 0);
  const termios before = pty.initial;
  ASSERT_TRUE(wait_for_raw_mode(pty.master));
  // Byte 3 is what a terminal sends for Ctrl-C. Status 130 is 128 plus 2, the number of SIGINT.
  ASSERT_EQ(write(pty.master, "\x03", 1), 1);
  EXPECT_EQ(harness::wait_exit(pty.pid, 20000), 130);
  EXPECT_TRUE(same(settings(pty.master), before));
  close(pty.master);
}

TEST_F(Terminal, TerminationWhileDrawingLeavesNoPartialPicture) {
  TempDir dir;
  // Slow motion keeps the program drawing for a minute.
  const auto pty = harness::spawn_in_pty("chaostri", {{{"VGA_OUTPUT", "png"}, {"VGA_SPEED", "2000"}}, "", dir.path()});
  ASSERT_GT(pty.pid, 0);
  const termios before = pty.initial;
  ASSERT_TRUE(wait_for_raw_mode(pty.master));
  EXPECT_EQ(dir.entries().size(), 1u);  // the temporary file, still empty
  kill(pty.pid, SIGTERM);
  // SIGTERM is 15, so the status is 143.
  EXPECT_EQ(harness::wait_exit(pty.pid, 20000), 128 + SIGTERM);
  // Neither the temporary file seen above nor a finished picture may remain.
  EXPECT_TRUE(dir.entries().empty());
  EXPECT_TRUE(same(settings(pty.master), before));
  close(pty.master);
}

TEST(Settings, UnknownVariablesAreNamedWithTheClosestSettingAndTheRunGoesOn) {
  TempDir dir;
  // Each name lacks one letter of a real setting. Had they been taken as meant, there would be no
  // default picture but one named x.png.
  const auto r = harness::run("chaostri", {{{"VGA_OUTPT", "none"}, {"VGA_SNAPHOT", "x.png"}}, "", dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Both ignored: the default output, without a display a picture file.
  EXPECT_NE(r.err.find("vga: unknown setting \"VGA_OUTPT\" is ignored; did you mean VGA_OUTPUT?\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("vga: unknown setting \"VGA_SNAPHOT\" is ignored; did you mean VGA_SNAPSHOT?\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("chaostri.png"), std::string::npos) << r.err;
  // The two warnings and the line that says where the snapshot went.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"chaostri.png"});
}

}  // namespace

// A program that reads the local time of day names the zone's offset in its
// picture, and that offset draws the same picture again in any other zone;
// a program that reads only the calendar time, or no clock, names none.
TEST(Clock, ThePictureNamesTheZoneThatDrawsItAgain) {
  struct Case {
    const char* program;
    const char* tz;
    const char* zone;  // the offset the picture names; null for none
    const char* same_elsewhere;  // a POSIX zone of that offset
  };
  const Case cases[] = {
      {"fern3d", "Asia/Kolkata", "+05:30", "UTC-05:30"},
      {"invifs", "America/St_Johns", "-03:30", "NST+03:30"},
      {"cellrule", "Europe/Berlin", "+01:00", "CET-1"},
      {"chaostri", "Asia/Kolkata", nullptr, nullptr},
      {"lbush", "Asia/Kolkata", nullptr, nullptr},
  };
  const auto draw = [](const char* program, const char* tz) {
    TempDir dir;
    const auto r = harness::run(program, {{{"VGA_OUTPUT", "png"}, {"VGA_CLOCK", "1766412345.67"}, {"TZ", tz}},
                                          "30\n", dir.path()});
    EXPECT_EQ(r.status, 0) << program << " " << r.err;
    return harness::read_png(dir.file(std::string(program) + ".png"));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const harness::Picture there = draw(c.program, c.tz);
    if (c.zone == nullptr) {
      EXPECT_EQ(there.text.count("Zone"), 0u);
      continue;
    }
    ASSERT_EQ(there.text.count("Zone"), 1u);
    EXPECT_EQ(there.text.at("Zone"), c.zone);
    const harness::Picture again = draw(c.program, c.same_elsewhere);
    EXPECT_EQ(again.index, there.index);
    EXPECT_EQ(again.text.at("Zone"), c.zone);
    // In UTC the time of day differs, and so does the picture.
    const harness::Picture utc = draw(c.program, "UTC");
    EXPECT_EQ(utc.text.at("Zone"), "+00:00");
    EXPECT_NE(utc.index, there.index);
  }
}
