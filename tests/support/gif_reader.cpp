/*
 * Decodes the bytes of a GIF into its palette, frames of colour indices, comments and application
 * names, and lays frames over each other on one screen. The header is read first, then a loop
 * takes one block after another from a shared byte reader, and each image's joined sub-blocks go
 * through the LZW unpacker. A control block waits in the loop until the next image takes it.
 * Faults travel back as text in the result, where an empty string means none was found.
 */
#include "gif_reader.h"

#include <array>
#include <fstream>
#include <iterator>

namespace harness {

namespace {

// Codes are at most 12 bits wide, so 1 << 12 entries cover every code that can be read.
constexpr int kMostCodes = 4096;

// The bytes of a file in order; reading past the end sets `short_` and
// gives zeros, so the parser never reads out of bounds.
class Bytes {
 public:
  explicit Bytes(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint8_t byte() {
    if (at_ >= bytes_.size()) {
      short_ = true;
      return 0;
    }
    return bytes_[at_++];
  }
  // Low byte first: 0x40 0x01 gives 320. The low byte has its own statement because the operands
  // of | have no fixed order of evaluation.
  int word() {
    const int low = byte();
    return low | byte() << 8;
  }
  std::string text(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(byte());
    return s;
  }
  // Data sub-blocks up to their terminator, joined.
  std::vector<uint8_t> sub_blocks() {
    std::vector<uint8_t> data;
    // A block cut off by the end of the file is filled up with zeros; the next size then reads as
    // 0 and ends the loop.
    for (uint8_t size = byte(); size != 0 && !short_; size = byte()) {
      for (int i = 0; i < size; ++i) data.push_back(byte());
    }
    return data;
  }
  bool ended_early() const { return short_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
  bool short_ = false;
};

// Codes of a varying width, least significant bit first.
class CodeReader {
 public:
  explicit CodeReader(const std::vector<uint8_t>& data) : data_(data) {}
  std::optional<int> next(int width) {
    if (bit_ + static_cast<size_t>(width) > data_.size() * 8) return std::nullopt;
    int code = 0;
    // With width 3, the byte 0x8C gives 4, then 1, and its top two bits begin the third code.
    for (int i = 0; i < width; ++i, ++bit_) code |= ((data_[bit_ / 8] >> (bit_ % 8)) & 1) << i;
    return code;
  }

 private:
  const std::vector<uint8_t>& data_;
  size_t bit_ = 0;
};

// The LZW string table: each entry a shorter entry and one more index.
struct Entry {
  // A prefix of -1 ends the chain. Keeping the first index and the length in each entry saves
  // walking the chain to find them.
  int prefix = -1;
  uint8_t last = 0, first = 0;
  int length = 0;
};

// Unpacks the image's codes into `out`, which has room for exactly its
// pixels. Returns the fault, empty when none.
std::string decompress(const std::vector<uint8_t>& data, int min_code_size, std::vector<uint8_t>& out) {
  if (min_code_size < 2 || min_code_size > 8) return "LZW minimum code size " + std::to_string(min_code_size);
  // For a minimum code size of 2: clear is 4, end is 5, the first new entry is 6 and codes start 3
  // bits wide.
  const int clear = 1 << min_code_size, end = clear + 1;
  std::array<Entry, kMostCodes> table{};
  for (int i = 0; i < clear; ++i) table[static_cast<size_t>(i)] = {-1, static_cast<uint8_t>(i), static_cast<uint8_t>(i), 1};
  int width = min_code_size + 1, next = clear + 2, previous = -1;
  size_t written = 0;
  CodeReader codes(data);
  for (;;) {
    const auto code = codes.next(width);
    if (!code) return "image data without its end code";
    if (*code == clear) {
      // The table is not wiped. Entries from clear + 2 on are stale, but a code above `next` is
      // refused and entry `next` is rewritten before use.
      width = min_code_size + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (*code == end) break;
    // The first code after a clear has no previous string to extend, so it adds no entry and must
    // be a plain colour index.
    if (previous < 0) {
      if (*code >= clear) return "code " + std::to_string(*code) + " where a colour index must come";
    } else {
      if (*code > next || (*code == next && next >= kMostCodes)) return "code " + std::to_string(*code) + " not yet defined";
      // A full table stops growing; codes stay 12 bits wide and keep using the existing entries
      // until a clear.
      if (next < kMostCodes) {
        const Entry& before = table[static_cast<size_t>(previous)];
        // The previous string and the first index of this one, which is the
        // previous string's own when this code is the entry being made.
        const uint8_t appended = *code < next ? table[static_cast<size_t>(*code)].first : before.first;
        table[static_cast<size_t>(next)] = {previous, appended, before.first, before.length + 1};
        ++next;
      }
    }
    const Entry& entry = table[static_cast<size_t>(*code)];
    const auto length = static_cast<size_t>(entry.length);
    // Checked before writing, since the loop below starts at the far end of the string.
    if (written + length > out.size()) return "more pixels than the image holds";
    size_t at = written + length;
    // The chain runs from the last index to the first, so the string is written backwards and ends
    // exactly at `written`.
    for (int e = *code; e >= 0; e = table[static_cast<size_t>(e)].prefix) out[--at] = table[static_cast<size_t>(e)].last;
    written += length;
    // The width grows as soon as the next entry needs another bit: from 3 to 4 when `next` reaches
    // 8.
    if (next == (1 << width) && width < 12) ++width;
    previous = *code;
  }
  if (written != out.size()) return "fewer pixels than the image holds";
  return "";
}

struct Control {
  int delay = 0, disposal = 0;
  std::optional<int> transparent;
};

Control read_control(Bytes& in) {
  const std::vector<uint8_t> block = in.sub_blocks();
  Control c;
  // A block of another size yields the defaults, yet the image after it still counts as having a
  // control.
  if (block.size() != 4) return c;
  // A first byte of 0x09 means disposal 2 with a transparent index.
  c.disposal = (block[0] >> 2) & 7;
  c.delay = block[1] | block[2] << 8;
  if (block[0] & 1) c.transparent = block[3];
  return c;
}

// One image; the fault, empty when none.
std::string read_image(Bytes& in, std::optional<Control>& control, Gif& gif) {
  GifFrame f;
  f.left = in.word();
  f.top = in.word();
  f.width = in.word();
  f.height = in.word();
  const uint8_t packed = in.byte();
  f.local_colours = (packed & 0x80) != 0;
  f.interlaced = (packed & 0x40) != 0;
  // A local palette is skipped, not kept: low bits of 1 mean four colours, so 3 << 2 = 12 bytes.
  if (f.local_colours) in.text(3u << ((packed & 7) + 1));
  if (control) {
    f.has_control = true;
    f.delay = control->delay;
    f.disposal = control->disposal;
    f.transparent = control->transparent;
    // A control applies to one image only.
    control.reset();
  }
  const int min_code_size = in.byte();
  const std::vector<uint8_t> data = in.sub_blocks();
  f.index.assign(static_cast<size_t>(f.width) * static_cast<size_t>(f.height), 0);
  std::string fault = decompress(data, min_code_size, f.index);
  // The frame is not yet appended, so the size is its own number, counted from 0. It is appended
  // even when faulty.
  if (!fault.empty()) fault = "frame " + std::to_string(gif.frames.size()) + ": " + fault;
  gif.frames.push_back(std::move(f));
  return fault;
}

void read_blocks(Bytes& in, Gif& gif) {
  std::optional<Control> control;
  for (;;) {
    const uint8_t introducer = in.byte();
    // Tested before the introducer is used, as the zero given past the end would be reported as an
    // unknown block.
    if (in.ended_early()) {
      gif.fault = "no trailer";
      return;
    }
    if (introducer == 0x3B) return;
    if (introducer == 0x2C) {
      gif.fault = read_image(in, control, gif);
      if (!gif.fault.empty()) return;
    } else if (introducer == 0x21) {
      const uint8_t label = in.byte();
      if (label == 0xF9) {
        control = read_control(in);
      } else if (label == 0xFE) {
        const auto text = in.sub_blocks();
        gif.comments.emplace_back(text.begin(), text.end());
      } else if (label == 0xFF) {
        const auto blocks = in.sub_blocks();
        // Keeps at most the 11 bytes of identifier and authentication code; the minimum guards
        // against a shorter block.
        gif.applications.emplace_back(blocks.begin(), blocks.begin() + std::min<ptrdiff_t>(11, std::ssize(blocks)));
      } else {
        // Other extensions are read through, so that the next byte is an introducer again.
        in.sub_blocks();
      }
    } else {
      gif.fault = "unknown block " + std::to_string(introducer);
      return;
    }
  }
}

}  // namespace

// The result has `count` elements even on a fault; those not reached stay 0.
std::vector<uint8_t> lzw_decompress(const std::vector<uint8_t>& data, int min_code_size, size_t count,
                                    std::string& fault) {
  std::vector<uint8_t> out(count);
  fault = decompress(data, min_code_size, out);
  return out;
}

// In hundredths of a second, the unit of GIF delays.
int64_t Gif::duration() const {
  int64_t total = 0;
  for (const GifFrame& f : frames) total += f.delay;
  return total;
}

Gif decode_gif(const std::vector<uint8_t>& bytes) {
  Gif gif;
  Bytes in(bytes);
  const std::string signature = in.text(6);
  if (signature != "GIF89a" && signature != "GIF87a") {
    gif.fault = "not a GIF";
    return gif;
  }
  gif.version = signature.substr(3);
  gif.width = in.word();
  gif.height = in.word();
  const uint8_t packed = in.byte();
  in.byte();  // background colour
  in.byte();  // aspect ratio
  if (packed & 0x80) {
    // Low bits of 7 give 1 << 8 = 256 colours.
    const int colours = 1 << ((packed & 7) + 1);
    for (int i = 0; i < colours; ++i) {
      const uint32_t r = in.byte(), g = in.byte(), b = in.byte();
      gif.palette.push_back(r << 16 | g << 8 | b);
    }
  }
  read_blocks(in, gif);
  return gif;
}

Gif read_gif(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Gif gif;
    gif.fault = "no file at " + path;
    return gif;
  }
  return decode_gif(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

Composer::Composer(int width, int height)
    : width_(width), height_(height), screen_(static_cast<size_t>(width) * static_cast<size_t>(height), 0) {}

void Composer::add(const GifFrame& f) {
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const uint8_t index = f.index[static_cast<size_t>(y * f.width + x)];
      const int sx = f.left + x, sy = f.top + y;
      // An empty `transparent` equals no index, so such a frame paints every pixel that falls on
      // the screen.
      if (f.transparent == index || sx >= width_ || sy >= height_) continue;
      screen_[static_cast<size_t>(sy * width_ + sx)] = index;
    }
  }
}

// A `count` beyond the last frame composes them all; 0 leaves the screen at index 0.
std::vector<uint8_t> compose(const Gif& gif, size_t count) {
  Composer composer(gif.width, gif.height);
  for (size_t n = 0; n < count && n < gif.frames.size(); ++n) composer.add(gif.frames[n]);
  return composer.screen();
}

}  // namespace harness
