// The benchmark's bare programs are a fair measure only while they make the
// very picture their program makes: same arithmetic, same frame and title.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

TEST(BareBaselines, DrawExactlyTheirProgramsPicture) {
  for (const char* name : {"chaostri", "intermit", "trigmap"}) {
    harness::TempDir dir;
    // chaostri's bare program plays the game from the seed of this clock.
    const auto program = harness::run(name, {{{"VGA_OUTPUT", "png"}, {"VGA_CLOCK", "4001"}}, "", dir.path()});
    ASSERT_EQ(program.status, 0) << name << ": " << program.err;
    const auto bare = harness::run_command({harness::program_path(std::string("../bench/bare_") + name), "bare.png"},
                                           {{}, "", dir.path()});
    ASSERT_EQ(bare.status, 0) << name << ": " << bare.err;
    const harness::Picture expected = harness::read_png(dir.file(std::string(name) + ".png"));
    const harness::Picture got = harness::read_png(dir.file("bare.png"));
    ASSERT_EQ(got.width, 640) << name;
    ASSERT_EQ(got.height, 480) << name;
    EXPECT_EQ(got.palette, expected.palette) << name;
    EXPECT_TRUE(got.index == expected.index) << name << ": the pictures differ";
  }
}

}  // namespace
