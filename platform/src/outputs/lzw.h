// The LZW codes of a GIF image of the 16 colour indices: minimum code size
// 4, codes packed least significant bit first, the table started again when
// it is full, as giflib's own encoder does. A run of one index, the bulk of
// a frame that changes a few pixels, is taken as far as the table's longest
// run of that index reaches in one step instead of a pixel at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vga {

inline constexpr int kLzwMinimumCodeSize = 4;

class LzwCoder {
 public:
  LzwCoder();
  ~LzwCoder();
  LzwCoder(const LzwCoder&) = delete;
  LzwCoder& operator=(const LzwCoder&) = delete;

  // `pixels` are indices 0 to 15; returns the packed codes, from the first
  // clear code to the end code, valid until the next call.
  const std::vector<uint8_t>& codes(const uint8_t* pixels, size_t count);

  // The string table, kept from image to image: only what an image used is
  // cleared.
  class Table;

 private:
  std::unique_ptr<Table> table_;
  std::vector<uint8_t> out_;
};

}  // namespace vga
