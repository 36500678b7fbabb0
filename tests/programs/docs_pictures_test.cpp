// The pictures in docs/ are what the programs draw: each is made again from
// its own Clock and Input chunks and compared pixel for pixel. What a
// picture depends on (the line rasteriser, the fonts, the floating-point
// evaluation, the generators) cannot change without one of these failing.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "programs.h"

// Test names and messages show a program by its name.
inline void PrintTo(const ProgramEntry& entry, std::ostream* out) { *out << entry.name; }

namespace {

// The run that makes a picture again from its text chunks: its clock, its
// typed line, its zone and its scale.
harness::RunOptions options_from_chunks(const harness::Picture& shown, const std::string& snapshot) {
  harness::RunOptions options({{"VGA_OUTPUT", "png"}, {"VGA_SNAPSHOT", snapshot}});
  // Without a Clock chunk the program reads no clock: the real one serves.
  if (shown.text.count("Clock")) options.env.emplace_back("VGA_CLOCK", shown.text.at("Clock"));
  if (shown.text.count("Input")) options.input = shown.text.at("Input") + "\n";
  // The zone's offset as a POSIX zone, whose sign is the other way round.
  if (shown.text.count("Zone")) {
    std::string offset = shown.text.at("Zone");
    offset[0] = offset[0] == '+' ? '-' : '+';
    options.env.emplace_back("TZ", "UTC" + offset);
  }
  if (shown.text.count("Scale")) options.env.emplace_back("VGA_SNAPSHOT_SCALE", shown.text.at("Scale"));
  return options;
}

class DocsPicture : public testing::TestWithParam<ProgramEntry> {};

TEST_P(DocsPicture, IsDrawnAgainFromItsOwnChunks) {
  const std::string name = GetParam().name;
  const harness::Picture shown = harness::read_png(std::string(VGA_DOCS_DIR) + "/" + name + ".png");
  ASSERT_EQ(shown.width, 640);
  ASSERT_EQ(shown.height, 480);
  harness::TempDir dir;
  const auto r = harness::run(name, options_from_chunks(shown, dir.file("again.png")));
  ASSERT_EQ(r.status, 0) << r.err;
  const harness::Picture again = harness::read_png(dir.file("again.png"));
  ASSERT_EQ(again.index.size(), shown.index.size());
  int differing = 0;
  for (size_t i = 0; i < again.index.size(); ++i) differing += again.index[i] != shown.index[i];
  EXPECT_EQ(differing, 0) << "pixels differ from docs/" << name << ".png";
  for (const char* key : {"Title", "Clock", "Zone", "Input"}) {
    EXPECT_EQ(again.text.count(key), shown.text.count(key)) << key;
    if (again.text.count(key) && shown.text.count(key)) {
      EXPECT_EQ(again.text.at(key), shown.text.at(key)) << key;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, DocsPicture, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<ProgramEntry>& entry) { return std::string(entry.param.name); });

// Parts of pictures in docs/, cut with tools/png-crop from a picture at its
// scale: an enlarged part of chaostri, and the top left corner of cellrule
// for each rule of the gallery's atlas. Each is that part, pixel for pixel
// as stored, of the picture its own chunks draw again.
struct DocsPart {
  std::string file;
  int left = 0, top = 0;  // where in the picture as stored
};

std::vector<DocsPart> docs_parts() {
  std::vector<DocsPart> parts = {{"chaostri-4x-part.png", 1000, 0}};
  for (int rule = 0; rule <= 64; rule += 2) {
    parts.push_back({"atlas/rule-" + std::string(rule < 10 ? "0" : "") + std::to_string(rule) + ".png", 0, 0});
  }
  return parts;
}

TEST(DocsPart, IsThatPartOfThePictureItsChunksDrawAgain) {
  for (const DocsPart& part : docs_parts()) {
    SCOPED_TRACE(part.file);
    const harness::Picture shown = harness::read_png_as_stored(std::string(VGA_DOCS_DIR) + "/" + part.file);
    ASSERT_GT(shown.width, 0);
    harness::TempDir dir;
    const auto r = harness::run(shown.text.at("Title"), options_from_chunks(shown, dir.file("again.png")));
    ASSERT_EQ(r.status, 0) << r.err;
    const harness::Picture again = harness::read_png_as_stored(dir.file("again.png"));
    ASSERT_LE(part.left + shown.width, again.width);
    ASSERT_LE(part.top + shown.height, again.height);
    int differing = 0;
    for (int y = 0; y < shown.height; ++y) {
      for (int x = 0; x < shown.width; ++x) differing += shown.at(x, y) != again.at(part.left + x, part.top + y);
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(shown.palette, again.palette);
    EXPECT_EQ(shown.text, again.text);
  }
  // The enlarged part is shown at its scale: each pixel a 4 x 4 block.
  const auto enlarged = harness::read_png(std::string(VGA_DOCS_DIR) + "/chaostri-4x-part.png");
  EXPECT_EQ(enlarged.scale, 4);
}

}  // namespace
