// An animated GIF read back for tests, by a decoder of the tests' own: the
// blocks as the format lays them out, the images' LZW codes unpacked here,
// so the recording's encoder is checked by code that shares nothing with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace harness {

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  // From the graphic control extension before the image, if there was one.
  bool has_control = false;
  int delay = 0;  // hundredths of a second
  int disposal = 0;
  std::optional<int> transparent;
  bool interlaced = false, local_colours = false;
  std::vector<uint8_t> index;  // width x height, row by row
};

struct Gif {
  std::string version;  // "87a" or "89a"
  int width = 0, height = 0;
  std::vector<uint32_t> palette;  // the global colour table, 0xRRGGBB
  std::vector<GifFrame> frames;
  std::vector<std::string> comments;
  std::vector<std::string> applications;  // identifier and code of each
  // Where the file went wrong; empty for a well-formed GIF that ends with
  // its trailer.
  std::string fault;

  // The whole time the frames are shown, in hundredths of a second.
  int64_t duration() const;
};

Gif read_gif(const std::string& path);

// The indices of an image's LZW data (its sub-blocks joined), which must
// hold exactly `count` of them; the fault, empty when none, in `fault`.
std::vector<uint8_t> lzw_decompress(const std::vector<uint8_t>& data, int min_code_size, size_t count,
                                    std::string& fault);
Gif decode_gif(const std::vector<uint8_t>& bytes);

// Frames laid one over another as a decoder shows them: no disposal, the
// transparent pixels keep what was there. Starts from colour index 0.
class Composer {
 public:
  Composer(int width, int height);
  void add(const GifFrame& frame);
  const std::vector<uint8_t>& screen() const { return screen_; }

 private:
  int width_, height_;
  std::vector<uint8_t> screen_;
};

// The screen after the first `count` frames.
std::vector<uint8_t> compose(const Gif& gif, size_t count);

}  // namespace harness
