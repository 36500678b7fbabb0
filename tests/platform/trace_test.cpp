// The trace's line format.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "harness.h"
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
  ASSERT_TRUE(trace->open(dir.file("t")));
  trace->op("putpixel", 438, -215, 1);
  trace->op_result("rand", int16_t{346});
  trace->op("pset", 327.77f, 316.97f, 0.1, 1e-7, 2.0);
  trace->op("outtext", "Dürer \"quoted\" back\\slash");
  trace->op("closegraph");
  trace->flush();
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
  ASSERT_TRUE(trace->open(dir.file("t")));
  for (int i = 0; i < 100000; ++i) trace->op("putpixel", i, i % 480, 14);
  trace->flush();
  const auto lines = harness::read_trace(dir.file("t"));
  ASSERT_EQ(lines.size(), 100000u);
  EXPECT_EQ(lines[99999].text, "putpixel 99999 159 14");
  EXPECT_EQ(lines[4242].args, (std::vector<std::string>{"4242", "402", "14"}));
}

}  // namespace
