// A build for another machine draws the native build's pictures: each
// program, run in the emulator, writes the very PNG file, byte for byte
// (pixels, palette and text chunks), that the same program of the native
// build writes at the same clock, in the same time zone, with the same line
// typed. The clocks reach from 1970 past 2038, with hundredths that the
// second family's seed takes; the zones are UTC and one 5:45 east of it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "harness.h"
#include "programs.h"

// Test names and messages show a program by its name.
inline void PrintTo(const ProgramEntry& entry, std::ostream* out) { *out << entry.name; }

namespace {

const char* const kClocks[] = {"4001", "1766412345.67", "4102444799.99"};
const char* const kZones[] = {"UTC", "Asia/Kathmandu"};

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where two files first differ, for the message.
std::string first_difference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at byte " +
         std::to_string(at);
}

struct Drawn {
  harness::RunResult result;
  std::string png;
};

Drawn draw(const std::string& program, const std::string& name, const char* clock, const char* zone,
           const harness::TempDir& dir, const std::string& file) {
  const std::string input = name == "cellrule" ? "18\n" : "";
  Drawn d;
  d.result = harness::run_command(
      {program},
      {{{"VGA_OUTPUT", "none"}, {"VGA_CLOCK", clock}, {"TZ", zone}, {"VGA_SNAPSHOT", dir.file(file)}}, input});
  d.png = bytes_of(dir.file(file));
  return d;
}

class NativePicture : public testing::TestWithParam<ProgramEntry> {};

TEST_P(NativePicture, IsDrawnByteForByteAtEachClockAndInEachZone) {
  const std::string name = GetParam().name;
  const std::string native = std::string(VGA_NATIVE_BIN_DIR) + "/" + name;
  for (const char* zone : kZones) {
    for (const char* clock : kClocks) {
      SCOPED_TRACE(std::string("TZ=") + zone + " VGA_CLOCK=" + clock);
      harness::TempDir dir;
      const Drawn mine = draw(harness::program_file(name), name, clock, zone, dir, "emulated.png");
      const Drawn theirs = draw(native, name, clock, zone, dir, "native.png");
      ASSERT_EQ(theirs.result.status, 0) << native << " (the native build's): " << theirs.result.err;
      ASSERT_EQ(mine.result.status, 0) << mine.result.err;
      ASSERT_FALSE(mine.png.empty());
      EXPECT_TRUE(mine.png == theirs.png) << name << ": the pictures differ, " << first_difference(mine.png, theirs.png);
      // A program that reads no clock draws the same picture at every
      // instant and in every zone: its picture says so by holding no Clock
      // chunk, and the one comparison stands for all.
      if (!harness::read_png(dir.file("native.png")).text.count("Clock")) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, NativePicture, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<ProgramEntry>& entry) { return std::string(entry.param.name); });

}  // namespace
