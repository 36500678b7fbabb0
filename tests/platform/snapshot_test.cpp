// The snapshot read back with libpng: size, palette, pixels, text chunks, and
// the file written whole or not at all.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "harness.h"
#include "outputs/snapshot.h"

namespace {

const uint32_t kExpectedPalette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                       0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

vga::SnapshotInfo info() { return {"chaostri", std::string("1766412345.67"), std::string("18 26")}; }

TEST(Snapshot, EncodesIndicesPaletteAndHowToMakeItAgain) {
  harness::TempDir dir;
  vga::Framebuffer fb;
  // Asymmetric content that a swapped axis, row order or palette would show.
  for (int c = 0; c < 16; ++c) fb.set(c, 0, static_cast<uint8_t>(c));
  fb.set(639, 479, 12);
  fb.set(638, 1, 9);
  {
    vga::Snapshot snap(dir.file("pic.png"), info, false);
    ASSERT_EQ(snap.create(), "");
    snap.waiting(fb, vga::Rect::whole_screen());
    fb.set(5, 5, 3);  // drawn after the first keyboard test: not in the picture
    snap.closed(fb);
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"pic.png"});
  const harness::Picture pic = harness::read_png(dir.file("pic.png"));
  ASSERT_EQ(pic.width, 640);
  ASSERT_EQ(pic.height, 480);
  EXPECT_EQ(pic.color_type, 3);  // indexed
  EXPECT_TRUE(pic.bit_depth == 4 || pic.bit_depth == 8);
  EXPECT_EQ(pic.palette, std::vector<uint32_t>(std::begin(kExpectedPalette), std::end(kExpectedPalette)));
  for (int c = 0; c < 16; ++c) EXPECT_EQ(pic.at(c, 0), c);
  EXPECT_EQ(pic.at(639, 479), 12);
  EXPECT_EQ(pic.at(638, 1), 9);
  EXPECT_EQ(pic.at(1, 638 % 480), 0);
  EXPECT_EQ(pic.at(5, 5), 0);
  EXPECT_EQ(pic.text.at("Title"), "chaostri");
  EXPECT_EQ(pic.text.at("Clock"), "1766412345.67");
  EXPECT_EQ(pic.text.at("Input"), "18 26");
  EXPECT_EQ(pic.text.at("Software").rfind("chaos-demos ", 0), 0u);
}

TEST(Snapshot, LeavesOutClockAndInputWhenNoneWasRead) {
  harness::TempDir dir;
  vga::Framebuffer fb;
  {
    vga::Snapshot snap(dir.file("p.png"), [] { return vga::SnapshotInfo{"intermit", {}, {}}; }, false);
    ASSERT_EQ(snap.create(), "");
    snap.closed(fb);
  }
  const harness::Picture pic = harness::read_png(dir.file("p.png"));
  EXPECT_EQ(pic.text.count("Clock"), 0u);
  EXPECT_EQ(pic.text.count("Input"), 0u);
  EXPECT_EQ(pic.text.at("Title"), "intermit");
}

TEST(Snapshot, NothingIsLeftWhenThePictureIsNeverTaken) {
  harness::TempDir dir;
  {
    vga::Snapshot snap(dir.file("p.png"), info, false);
    ASSERT_EQ(snap.create(), "");
    EXPECT_EQ(dir.entries().size(), 1u);  // the temporary file beside it
  }
  EXPECT_TRUE(dir.entries().empty());
}

TEST(Snapshot, CreationFailsWithTheReason) {
  harness::TempDir dir;
  vga::Snapshot missing_dir(dir.file("no/such/dir/p.png"), info, false);
  EXPECT_EQ(missing_dir.create(), "No such file or directory");
  vga::Snapshot a_dir(dir.path(), info, false);
  EXPECT_EQ(a_dir.create(), "Is a directory");
  EXPECT_TRUE(dir.entries().empty());
}

// The chunks of a PNG file as types and data, read without libpng.
std::vector<std::pair<std::string, std::string>> chunks(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::pair<std::string, std::string>> list;
  for (size_t at = 8; at + 12 <= bytes.size();) {
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + k])); };
    const size_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (at + 12 + length > bytes.size()) break;
    list.emplace_back(bytes.substr(at + 4, 4), bytes.substr(at + 8, length));
    at += 12 + length;
  }
  return list;
}

// The typed line goes into an iTXt chunk whole and as valid UTF-8: a NUL
// does not cut it, a control character is a blank, a byte that is not UTF-8
// the replacement character; UTF-8 stays as typed.
TEST(Snapshot, InputChunkHoldsTheTypedLineAsValidText) {
  harness::TempDir dir;
  vga::Framebuffer fb;
  const std::string typed("\t18 Gr\xc3\xbc\xc3\x9f""e\0\x1b[31m\xff\xc2\x85|\xe2\x82", 23);
  {
    vga::Snapshot snap(dir.file("p.png"), [&] { return vga::SnapshotInfo{"cellrule", {}, typed}; }, false);
    ASSERT_EQ(snap.create(), "");
    snap.closed(fb);
  }
  const std::string stored = " 18 Gr\xc3\xbc\xc3\x9f""e  [31m\xef\xbf\xbd |\xef\xbf\xbd\xef\xbf\xbd";
  EXPECT_EQ(harness::read_png(dir.file("p.png")).text.at("Input"), stored);
  // iTXt: keyword, NUL, no compression, empty language and translated
  // keyword, then the text.
  int input_chunks = 0;
  for (const auto& [type, data] : chunks(dir.file("p.png"))) {
    if (data.rfind("Input", 0) != 0) continue;
    ++input_chunks;
    EXPECT_EQ(type, "iTXt");
    EXPECT_EQ(data, std::string("Input\0\0\0\0\0", 10) + stored);
  }
  EXPECT_EQ(input_chunks, 1);
}

}  // namespace
