// What every bare program shares: a plain 640 x 480 buffer of colour indices,
// the frame and title drawn into it straight from the glyph table, and one
// call that writes it as a 16-colour PNG. No platform: the least a program
// making the same picture can cost, for the benchmark to compare with.
#pragma once

#include <png.h>

#include <cstdint>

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

inline int write(const char* path) {
  static const png_color palette[16] = {
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
      {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
      {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
      {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
  };
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 640;
  image.height = 480;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = 16;
  return png_image_write_to_file(&image, path, 0, screen, 640, palette) != 0 ? 0 : 1;
}

}  // namespace bare
