// A program's drawing as its recording (VGA_RECORD) has it: an animated GIF
// of 640 x 480, each frame a rectangle laid over the ones before, shown for
// its delay. The saver plays these frames into its window at its own pace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace saver {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> index;  // width x height colour indices, row by row
  int transparent = -1;        // the index that leaves the pixel below, or -1
  int delay = 0;               // hundredths of a second of the drawing's clock
};

struct Recording {
  std::vector<Rgb> palette;
  std::vector<Frame> frames;
  long speed = 20000;  // the drawing's clock: operations a second (comment "Speed: N")
};

// Decodes the GIF's bytes; false with the reason in `error` when they are
// not a recording (a program that failed leaves an empty or cut-off file).
bool decode_recording(const std::string& bytes, Recording& out, std::string& error);

// The screen after each frame: frames laid over a black screen in order.
class Screen {
 public:
  Screen() : index_(static_cast<size_t>(kWidth) * kHeight, 0) {}
  void clear() { std::fill(index_.begin(), index_.end(), uint8_t{0}); }
  void lay(const Frame& f);
  uint8_t at(int x, int y) const { return index_[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)]; }

 private:
  std::vector<uint8_t> index_;
};

}  // namespace saver
