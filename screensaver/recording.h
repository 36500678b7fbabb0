// A program's drawing as its recording (VGA_RECORD) has it: an animated GIF
// of 640 x 480, each frame a rectangle laid over the ones before, shown for
// its delay. The saver plays these frames into its window at its own pace,
// reading them one at a time as they are played: only the file's bytes and
// one frame are held, however many frames a drawing makes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

struct GifFileType;

namespace saver {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// The drawing's clock of a recording made without VGA_SPEED: the platform's
// 20000 operations a second (its comment's "Speed").
constexpr long kRecordingSpeed = 20000;

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> index;  // width x height colour indices, row by row
  int transparent = -1;        // the index that leaves the pixel below, or -1
  int delay = 0;               // hundredths of a second of the drawing's clock
};

class RecordingReader {
 public:
  // Over the GIF's bytes, which must outlive the reader.
  explicit RecordingReader(const std::string& bytes);
  ~RecordingReader();
  RecordingReader(const RecordingReader&) = delete;
  RecordingReader& operator=(const RecordingReader&) = delete;

  // Empty while the bytes read as a recording of a 640 x 480 screen; else
  // why not (a program that failed leaves an empty or cut-off file).
  const std::string& error() const { return error_; }
  const std::vector<Rgb>& palette() const { return palette_; }
  // The next frame into f; false after the last one, or at bytes that are
  // no frame (error() says so).
  bool next(Frame& f);

 private:
  static int read_bytes(GifFileType* gif, unsigned char* into, int count);
  bool failed(const std::string& why);

  const std::string& bytes_;
  size_t at_ = 0;
  GifFileType* gif_ = nullptr;
  std::vector<Rgb> palette_;
  std::string error_;
};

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
