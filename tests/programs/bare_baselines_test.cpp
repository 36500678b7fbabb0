// The benchmark's bare programs are a fair measure only while they make the
// very picture their program makes (same arithmetic, same frame and title)
// and write it as the snapshot does: the same file, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "harness.h"

namespace {

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
    // Equal work: the same chunks, the same deflate level, the same bytes.
    const std::string snapshot = bytes_of(dir.file(std::string(name) + ".png")), written = bytes_of(dir.file("bare.png"));
    EXPECT_FALSE(snapshot.empty()) << name;
    EXPECT_TRUE(written == snapshot) << name << ": the files differ (" << written.size() << " bytes against "
                                     << snapshot.size() << ")";
  }
}

}  // namespace
