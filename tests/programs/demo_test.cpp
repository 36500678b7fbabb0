// ./demo as a person uses it: from any folder, with a pipe or a terminal for
// input, asking for help. The programs it runs are the ones this build made
// (DEMO_BIN_DIR); its set-up and build steps run against stand-ins for the
// build tools, so that no test builds the project again.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "programs.h"

namespace {

using harness::RunOptions;
using harness::TempDir;

const std::string kDemo = VGA_DEMO;

std::string bin_dir() {
  const std::string any = harness::program_path("chaostri");
  return any.substr(0, any.rfind('/'));
}

// The built programs, headless, in the given folder.
RunOptions with_programs(RunOptions::Env env, const std::string& input, const std::string& cwd) {
  env.emplace_back("DEMO_BIN_DIR", bin_dir());
  return RunOptions(std::move(env), input, cwd);
}

void write_file(const std::string& path, const std::string& text, bool executable = false) {
  std::ofstream(path) << text;
  if (executable) chmod(path.c_str(), 0755);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

size_t lines_in(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Stand-ins for the tools that set up and build, in a folder put first on
// PATH: each writes its name and arguments into `calls` when used.
struct BuildTools {
  TempDir dir;
  std::string calls = dir.file("calls");
  std::string path() const { return dir.path() + ":" + std::getenv("PATH"); }

  void add(const std::string& name, const std::string& body) const {
    write_file(dir.file(name), "#!/bin/sh\necho \"" + name + " $*\" >>'" + calls + "'\n" + body, true);
  }
  std::string used() const {
    std::ifstream in(calls);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST(Demo, HelpComesAtOnceWithoutSetUpOrBuild) {
  BuildTools tools;
  for (const char* tool : {"cmake", "ctest", "dpkg-query", "apt-get"}) tools.add(tool, "exit 1\n");
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    TempDir here;
    const auto r = harness::run_command({kDemo, option}, RunOptions({{"PATH", tools.path()}}, "", here.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: ./demo", 0), 0u) << r.out;
    // One line for each program, from the table, in order.
    size_t at = 0;
    for (const ProgramEntry& p : kPrograms) {
      const size_t line = r.out.find("  " + std::string(p.name) + " ", at);
      ASSERT_NE(line, std::string::npos) << p.name;
      const size_t end = r.out.find('\n', line);
      EXPECT_NE(r.out.substr(line, end - line).find(p.summary), std::string::npos) << p.name;
      at = end;
    }
    for (const char* setting :
         {"VGA_OUTPUT", "VGA_SNAPSHOT", "VGA_CLOCK", "VGA_TRACE", "VGA_SCALE", "VGA_SPEED", "VGA_RECORD",
          "VGA_SNAPSHOT_SCALE"}) {
      EXPECT_NE(r.out.find("  " + std::string(setting) + " "), std::string::npos) << setting;
    }
    EXPECT_TRUE(here.entries().empty());
  }
  EXPECT_EQ(tools.used(), "");
}

TEST(Demo, AFirstBuildSaysSoAndProgramsRunInTheCallersFolder) {
  // A project of its own: the script and the programs' table, built by
  // stand-ins that make each program a script saying where it ran.
  TempDir project, here;
  std::filesystem::create_directory(project.file("tools"));
  for (const char* file : {"demo", "programs.cmake", "tools/project.sh"}) {
    const std::string from = kDemo.substr(0, kDemo.rfind('/') + 1) + file;
    std::ifstream in(from);
    write_file(project.file(file), std::string(std::istreambuf_iterator<char>(in), {}), true);
  }
  BuildTools tools;
  tools.add("dpkg-query", "echo installed\n");
  tools.add("cmake",
            "if [ \"$1\" = --preset ]; then mkdir -p build && touch build/CMakeCache.txt; exit 0; fi\n"
            "mkdir -p build/bin\n"
            "for p in chaostri pentifs; do printf '#!/bin/sh\\necho \"%s ran in $PWD\"\\n' $p >build/bin/$p;"
            " chmod +x build/bin/$p; done\n");
  const RunOptions options({{"PATH", tools.path()}}, "", here.path());
  const auto first = harness::run_command({project.file("demo"), "chaostri", "pentifs"}, options);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(lines_in(first.err), 1u) << first.err;
  EXPECT_EQ(first.err.rfind("demo: building (release, in build/) for the first time: roughly ", 0), 0u) << first.err;
  EXPECT_TRUE(std::regex_search(first.err, std::regex("roughly [0-9]+ (seconds|minutes) on [0-9]+ cores"))) << first.err;
  EXPECT_EQ(first.out, "chaostri ran in " + here.path() + "\npentifs ran in " + here.path() + "\n");
  // Built in the project, whatever the caller's folder.
  EXPECT_TRUE(exists(project.file("build/setup.log")));
  EXPECT_TRUE(here.entries().empty());
  // Later runs only bring the build up to date, quietly.
  const auto again = harness::run_command({project.file("demo"), "chaostri"}, options);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, "chaostri ran in " + here.path() + "\n");
}

TEST(Demo, PicturesLandInTheCallersFolder) {
  TempDir here;
  const auto r = harness::run_command(
      {kDemo, "chaostri", "pentifs"},
      with_programs({{"VGA_OUTPUT", "png"}, {"VGA_CLOCK", "4001"}, {"VGA_SNAPSHOT", "mine.png"}}, "", here.path()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(here.entries(), std::vector<std::string>{"mine.png"});
  // Each program says where its picture went: there.
  EXPECT_EQ(lines_in(r.err), 2u) << r.err;
  EXPECT_EQ(occurrences(r.err, "snapshot written to"), 2u) << r.err;
  EXPECT_EQ(occurrences(r.err, "mine.png"), 2u) << r.err;
  EXPECT_EQ(harness::read_png(here.file("mine.png")).text.at("Title"), "pentifs");
}

TEST(Demo, InputFromAPipeKeepsEveryByteForThePrograms) {
  TempDir here;
  const auto r = harness::run_command({kDemo}, with_programs({{"VGA_OUTPUT", "png"}}, "18\n", here.path()));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> expected;
  for (const ProgramEntry& p : kPrograms) expected.push_back(std::string(p.name) + ".png");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(here.entries(), expected) << r.err;
  // The keyboard tests before cellrule left the line for it.
  EXPECT_EQ(harness::read_png(here.file("cellrule.png")).text.at("Input"), "18");
}

TEST(Demo, ABadSettingEndsTheSequenceWithItsOneLine) {
  TempDir here;
  const auto r = harness::run_command({kDemo, "chaostri", "pentifs", "intermit"},
                                      with_programs({{"VGA_SCALE", "9"}}, "", here.path()));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(lines_in(r.err), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("vga: bad setting VGA_SCALE=", 0), 0u) << r.err;
  EXPECT_TRUE(here.entries().empty());
}

TEST(Demo, AnUnknownSettingIsNamedOnceForTheWholeSequence) {
  TempDir here;
  const auto r = harness::run_command({kDemo, "chaostri", "pentifs"},
                                      with_programs({{"VGA_OUTPUT", "png"}, {"VGA_OUTPT", "none"}}, "", here.path()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("vga: unknown setting \"VGA_OUTPT\" is ignored; did you mean VGA_OUTPUT?\n", 0), 0u) << r.err;
  EXPECT_EQ(occurrences(r.err, "VGA_OUTPT"), 1u) << r.err;
  EXPECT_EQ(lines_in(r.err), 3u) << r.err;  // and the two pictures'
  EXPECT_EQ(here.entries(), (std::vector<std::string>{"chaostri.png", "pentifs.png"}));
}

TEST(Demo, AnUnknownProgramIsRefusedBeforeAnyRuns) {
  TempDir here;
  const auto r = harness::run_command({kDemo, "chaostri", "nosuch"},
                                      with_programs({{"VGA_OUTPUT", "png"}}, "", here.path()));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("demo: no program nosuch; the programs are: chaostri pentifs", 0), 0u) << r.err;
  EXPECT_EQ(lines_in(r.err), 1u);
  EXPECT_TRUE(here.entries().empty());
}

// ./demo on a terminal of the test's own.
class DemoInATerminal : public testing::Test {
 protected:
  void start(const std::vector<std::string>& names) {
    std::vector<std::string> argv = {kDemo};
    argv.insert(argv.end(), names.begin(), names.end());
    pty_ = harness::spawn_command_in_pty(argv, with_programs({{"VGA_OUTPUT", "png"}}, "", here_.path()));
    ASSERT_GT(pty_.pid, 0);
    before_ = pty_.initial;
  }
  void TearDown() override {
    if (pty_.pid > 0 && !ended_) {
      kill(pty_.pid, SIGKILL);
      waitpid(pty_.pid, nullptr, 0);
    }
    if (pty_.master >= 0) close(pty_.master);
  }

  bool wait_for_picture(const std::string& name) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!exists(here_.file(name))) {
      if (std::chrono::steady_clock::now() >= until) return false;
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Still running after the given time, which a stray key would cut short.
  bool still_running_after(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pty_.pid, nullptr, WNOHANG) != 0) {
        ended_ = true;
        return false;
      }
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  void type(const std::string& keys) { ASSERT_EQ(write(pty_.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  int wait_exit() {
    const int status = harness::wait_exit(pty_.pid, 60000);
    ended_ = true;
    drain();
    return status;
  }
  // What the terminal shows; read as it comes, so that no program blocks
  // on a full terminal.
  void drain() {
    char buf[4096];
    pollfd p{pty_.master, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = read(pty_.master, buf, sizeof buf);
      if (n <= 0) break;
      shown_.append(buf, static_cast<size_t>(n));
    }
  }

  TempDir here_;
  harness::Pty pty_;
  termios before_{};
  std::string shown_;
  bool ended_ = false;
};

TEST_F(DemoInATerminal, OneKeyEndsOnlyTheProgramThatWaitsForIt) {
  ASSERT_NO_FATAL_FAILURE(start({"chaostri", "pentifs"}));
  ASSERT_TRUE(wait_for_picture("chaostri.png")) << shown_;
  type("q");
  ASSERT_TRUE(wait_for_picture("pentifs.png")) << shown_;
  // The key chaostri only tested for was dropped: pentifs waits for its own.
  EXPECT_TRUE(still_running_after(1500)) << shown_;
  type("x");
  EXPECT_EQ(wait_exit(), 0) << shown_;
}

TEST_F(DemoInATerminal, CtrlCEndsTheSequenceWith130AndTheTerminalAsItWas) {
  ASSERT_NO_FATAL_FAILURE(start({"chaostri", "pentifs"}));
  ASSERT_TRUE(wait_for_picture("chaostri.png")) << shown_;
  type("\x03");
  EXPECT_EQ(wait_exit(), 130) << shown_;
  EXPECT_NE(shown_.find("demo: chaostri was ended by SIGINT; the programs after it are not run\r\n"), std::string::npos)
      << shown_;
  EXPECT_EQ(std::count(shown_.begin(), shown_.end(), '\n'), 2) << shown_;  // and the picture's line
  EXPECT_FALSE(exists(here_.file("pentifs.png")));
  termios after{};
  tcgetattr(pty_.master, &after);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
}

}  // namespace
