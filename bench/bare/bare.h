// What every bare program shares: a plain 640 x 480 buffer of colour indices,
// the frame and title drawn into it straight from the glyph table, and the
// snapshot's PNG written with libpng. No platform: the least a program
// making the same picture can cost, for the benchmark to compare with.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vga::font {
extern const uint8_t kFace8x8[256][8];
}

namespace bare {

inline uint8_t screen[480][640];

inline void frame(uint8_t colour) {
  for (int x = 0; x < 640; ++x) screen[0][x] = screen[479][x] = colour;
  for (int y = 0; y < 480; ++y) screen[y][0] = screen[y][639] = colour;
}

// ASCII text in the 8 x 8 face, its top-left corner at (x, y).
inline void text(int x, int y, const char* s, uint8_t colour) {
  for (; *s != '\0'; ++s, x += 8) {
    const uint8_t* glyph = vga::font::kFace8x8[static_cast<unsigned char>(*s)];
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        if (glyph[r] & (0x80 >> c)) screen[y + r][x + c] = colour;
      }
    }
  }
}

// The picture as the snapshot writes it, byte for byte: libpng's own
// calls, 4-bit palette, the fastest deflate level, the same text chunks
// (Software, Title, and Clock where the program reads the clock), so that
// the benchmark compares equal work.
inline int write(const char* path, const char* title, const char* clock = nullptr) {
  static png_color palette[16] = {
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
      {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
      {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
      {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
  };
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return 1;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, 640, 480, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette, 16);
  png_set_compression_level(png, 1);
  png_text texts[3] = {};
  const char* keys[3] = {"Software", "Title", "Clock"};
  const char* values[3] = {BARE_SOFTWARE, title, clock};
  const int count = clock != nullptr ? 3 : 2;
  for (int k = 0; k < count; ++k) {
    texts[k].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[k].key = const_cast<char*>(keys[k]);
    texts[k].text = const_cast<char*>(values[k]);
    texts[k].text_length = std::strlen(values[k]);
  }
  png_set_text(png, info, texts, count);
  png_write_info(png, info);
  png_set_packing(png);
  png_bytep rows[480];
  for (int y = 0; y < 480; ++y) rows[y] = screen[y];
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 ? 0 : 1;
}

}  // namespace bare
