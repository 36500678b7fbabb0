// VGA_SNAPSHOT_SCALE as a user runs it: every program's picture at 4x is its
// picture at the screen's size with each pixel a 4 x 4 block, saying its
// scale and still small; the recording at a scale is the recording enlarged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gif_reader.h"
#include "harness.h"
#include "programs.h"

// Test names and messages show a program by its name.
inline void PrintTo(const ProgramEntry& entry, std::ostream* out) { *out << entry.name; }

namespace {

using harness::RunOptions;
using harness::TempDir;

std::string input_of(const std::string& program) { return program == "cellrule" ? "18\n" : ""; }

// A run in png mode with the clock fixed, the picture at `scale`.
harness::RunResult draw(const std::string& program, const std::string& picture, int scale, RunOptions::Env more = {}) {
  RunOptions::Env env = {{"VGA_OUTPUT", "png"}, {"VGA_CLOCK", "4001"}, {"VGA_SNAPSHOT", picture}};
  if (scale != 0) env.emplace_back("VGA_SNAPSHOT_SCALE", std::to_string(scale));
  env.insert(env.end(), more.begin(), more.end());
  return harness::run(program, {env, input_of(program)});
}

class EveryProgram : public testing::TestWithParam<ProgramEntry> {};

TEST_P(EveryProgram, FourTimesIsThePictureWithEachPixelABlock) {
  const std::string program = GetParam().name;
  TempDir dir;
  for (const auto& [name, scale] : {std::pair{"unset.png", 0}, {"1.png", 1}, {"4.png", 4}}) {
    const auto r = draw(program, dir.file(name), scale);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.substr(r.err.rfind("vga: ")), "vga: snapshot written to \"" + dir.file(name) + "\"\n");
  }
  const harness::Picture unset = harness::read_png_as_stored(dir.file("unset.png"));
  const harness::Picture one = harness::read_png_as_stored(dir.file("1.png"));
  const harness::Picture four = harness::read_png_as_stored(dir.file("4.png"));
  ASSERT_EQ((std::vector<int>{one.width, one.height}), (std::vector<int>{640, 480}));
  EXPECT_TRUE(unset.index == one.index);
  EXPECT_EQ(unset.text, one.text);
  EXPECT_EQ(one.text.count("Scale"), 0u);
  ASSERT_EQ((std::vector<int>{four.width, four.height}), (std::vector<int>{2560, 1920}));
  EXPECT_EQ(four.color_type, 3);  // indexed
  EXPECT_EQ(four.bit_depth, 4);
  EXPECT_EQ(four.palette, one.palette);
  EXPECT_TRUE(four.index == harness::enlarged(one.index, 640, 4));
  std::map<std::string, std::string> text = one.text;
  text["Scale"] = "4";
  EXPECT_EQ(four.text, text);
  // Sixteen times the pixels in less than four times the bytes.
  EXPECT_LT(std::filesystem::file_size(dir.file("4.png")), 4 * std::filesystem::file_size(dir.file("1.png")));
  // Read at its scale, the enlargement is the picture itself.
  const harness::Picture seen = harness::read_png(dir.file("4.png"));
  EXPECT_EQ(seen.scale, 4);
  EXPECT_TRUE(seen.index == one.index);
}

INSTANTIATE_TEST_SUITE_P(PictureScale, EveryProgram, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<ProgramEntry>& entry) { return std::string(entry.param.name); });

// The recording at a scale: the same frames at the same times, enlarged,
// the prompt and the typed line first as at the screen's size; it ends on
// exactly the enlarged snapshot and its comment names the scale.
TEST(Recording, AtAScaleIsTheRecordingEnlarged) {
  for (const std::string program : {"cellrule", "chaostri"}) {
    SCOPED_TRACE(program);
    TempDir dir;
    ASSERT_EQ(draw(program, dir.file("1.png"), 1, {{"VGA_RECORD", dir.file("1.gif")}}).status, 0);
    const auto r = draw(program, dir.file("2.png"), 2, {{"VGA_RECORD", dir.file("2.gif")}});
    ASSERT_EQ(r.status, 0) << r.err;
    const harness::Gif one = harness::read_gif(dir.file("1.gif"));
    const harness::Gif two = harness::read_gif(dir.file("2.gif"));
    ASSERT_EQ(two.fault, "");
    EXPECT_EQ((std::vector<int>{two.width, two.height}), (std::vector<int>{1280, 960}));
    EXPECT_EQ(two.palette, one.palette);
    ASSERT_EQ(two.frames.size(), one.frames.size());
    // Frame by frame: the same rectangle twice as large, the same time and
    // transparency, each pixel a block.
    for (size_t i = 0; i < one.frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const harness::GifFrame& f = one.frames[i];
      const harness::GifFrame& g = two.frames[i];
      EXPECT_EQ(g.delay, f.delay);
      EXPECT_EQ(g.transparent, f.transparent);
      EXPECT_EQ((std::vector<int>{g.left, g.top, g.width, g.height}),
                (std::vector<int>{2 * f.left, 2 * f.top, 2 * f.width, 2 * f.height}));
      ASSERT_TRUE(g.index == harness::enlarged(f.index, f.width, 2));
    }
    EXPECT_TRUE(harness::compose(two, two.frames.size()) == harness::read_png_as_stored(dir.file("2.png")).index);
    ASSERT_EQ(two.comments.size(), 1u);
    ASSERT_EQ(one.comments.size(), 1u);
    std::string comment = one.comments[0];
    comment.insert(comment.find("Speed: "), "Scale: 2\n");
    EXPECT_EQ(two.comments[0], comment);
  }
}

}  // namespace
