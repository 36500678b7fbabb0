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

class DocsPicture : public testing::TestWithParam<ProgramEntry> {};

TEST_P(DocsPicture, IsDrawnAgainFromItsOwnChunks) {
  const std::string name = GetParam().name;
  const harness::Picture shown = harness::read_png(std::string(VGA_DOCS_DIR) + "/" + name + ".png");
  ASSERT_EQ(shown.width, 640);
  ASSERT_EQ(shown.height, 480);
  harness::TempDir dir;
  harness::RunOptions options({{"VGA_OUTPUT", "png"}, {"VGA_SNAPSHOT", dir.file("again.png")}});
  // Without a Clock chunk the program reads no clock: the real one serves.
  if (shown.text.count("Clock")) options.env.emplace_back("VGA_CLOCK", shown.text.at("Clock"));
  if (shown.text.count("Input")) options.input = shown.text.at("Input") + "\n";
  // The zone's offset as a POSIX zone, whose sign is the other way round.
  if (shown.text.count("Zone")) {
    std::string offset = shown.text.at("Zone");
    offset[0] = offset[0] == '+' ? '-' : '+';
    options.env.emplace_back("TZ", "UTC" + offset);
  }
  const auto r = harness::run(name, options);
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

}  // namespace
