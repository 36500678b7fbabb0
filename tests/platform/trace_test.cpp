// The trace's line format.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "harness.h"
#include "signals.h"
#include "trace.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Trace, FormatsIntegersRealsStringsAndResults) {
  harness::TempDir dir;
  auto trace = std::make_unique<vga::Trace>();
  ASSERT_EQ(trace->open(dir.file("t")), "");
  trace->op("putpixel", 438, -215, 1);
  trace->op_result("rand", int16_t{346});
  trace->op("pset", 327.77f, 316.97f, 0.1, 1e-7, 2.0);
  trace->op("outtext", "Dürer \"quoted\" back\\slash");
  trace->op("closegraph");
  trace->finish();
  EXPECT_EQ(contents(dir.file("t")),
            "putpixel 438 -215 1\n"
            "rand -> 346\n"
            "pset 327.77 316.97 0.1 1e-07 2\n"
            "outtext \"Dürer \\\"quoted\\\" back\\\\slash\"\n"
            "closegraph\n");
}

TEST(Trace, LongRunsPassThroughTheBufferIntact) {
  harness::TempDir dir;
  auto trace = std::make_unique<vga::Trace>();
  ASSERT_EQ(trace->open(dir.file("t")), "");
  for (int i = 0; i < 100000; ++i) trace->op("putpixel", i, i % 480, 14);
  trace->finish();
  const auto lines = harness::read_trace(dir.file("t"));
  ASSERT_EQ(lines.size(), 100000u);
  EXPECT_EQ(lines[99999].text, "putpixel 99999 159 14");
  EXPECT_EQ(lines[4242].args, (std::vector<std::string>{"4242", "402", "14"}));
}

// A trace that cannot be written whole ends the run with the path and the
// system's reason, status 74, and leaves no half-written file: a full disk,
// a file size limit, or a pipe whose reader went away, which is an error
// here rather than a silent SIGPIPE.
TEST(Trace, ThatCannotBeWrittenEndsTheRunWithTheReason) {
  harness::TempDir dir;
  int reader = -1;
  const struct {
    const char* case_name;
    std::string path;
    std::function<void()> before;  // made before the trace is opened
    std::function<void()> after;   // and after
    std::string report;
  } cases[] = {
      {"a full device", "/dev/full", [] {}, [] {}, "No space left on device"},
      {"a file size limit", dir.file("t"),
       [] {
         const rlimit small{1000, RLIM_INFINITY};
         setrlimit(RLIMIT_FSIZE, &small);
       },
       [] {}, "File too large"},
      {"a reader gone", "/dev/stdout",
       [&] {
         signal(SIGPIPE, SIG_DFL);
         int fds[2];
         if (pipe(fds) != 0) std::_Exit(98);
         reader = fds[0];
         dup2(fds[1], STDOUT_FILENO);
       },
       [&] { close(reader); }, "Broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_name);
    EXPECT_EXIT(
        {
          c.before();
          vga::Trace trace;
          if (!trace.open(c.path).empty()) std::_Exit(99);
          c.after();
          for (int i = 0; i < 100000; ++i) trace.op("putpixel", i, i % 480, 14);
          trace.finish();
        },
        testing::ExitedWithCode(vga::kWriteFailed), "^vga: cannot write trace \"" + c.path + "\": " + c.report + "\n$");
    // No half-written trace is left.
    EXPECT_TRUE(dir.entries().empty());
  }
}

// Into a regular file the trace is written beside it and put into place at
// the end: until then the old file stays as it was.
TEST(Trace, IntoARegularFileAppearsWholeAtTheEnd) {
  harness::TempDir dir;
  const std::string path = dir.file("t");
  std::ofstream(path) << "old trace\n";
  auto trace = std::make_unique<vga::Trace>();
  ASSERT_EQ(trace->open(path), "");
  for (int i = 0; i < 100000; ++i) trace->op("putpixel", i, i % 480, 14);
  trace->flush();
  EXPECT_EQ(contents(path), "old trace\n");
  const auto entries = dir.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].rfind(".t.", 0), 0u) << entries[0];
  trace->finish();
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"t"});
  EXPECT_EQ(harness::read_trace(path).size(), 100000u);
}

}  // namespace
