#include "lzw.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace vga {

namespace {

constexpr int kClear = 1 << kLzwMinimumCodeSize;
constexpr int kEnd = kClear + 1;
constexpr int kFirstFree = kClear + 2;
constexpr int kWidest = 12;
// giflib starts again one code short of the last: the same here.
constexpr int kStartAgainAt = (1 << kWidest) - 1;
constexpr int kIndices = 16;

// Codes of growing width, least significant bit first.
class Packer {
 public:
  explicit Packer(std::vector<uint8_t>& out) : out_(out) {}
  void put(int code, int width) {
    bits_ |= static_cast<uint64_t>(code) << filled_;
    filled_ += width;
    for (; filled_ >= 8; filled_ -= 8, bits_ >>= 8) out_.push_back(static_cast<uint8_t>(bits_));
  }
  void finish() {
    if (filled_ > 0) out_.push_back(static_cast<uint8_t>(bits_));
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t bits_ = 0;
  int filled_ = 0;
};

}  // namespace

// The string table: each string's code, and one index more.
class LzwCoder::Table {
 public:
  Table() { start_again(); }
  void start_again() {
    std::memset(child_.data(), 0, sizeof(uint16_t) * kIndices * static_cast<size_t>(next_));
    next_ = kFirstFree;
    for (int s = 0; s < kIndices; ++s) {
      longest_[static_cast<size_t>(s)] = 1;
      runs_[static_cast<size_t>(s)][1] = static_cast<uint16_t>(s);
    }
  }
  int next() const { return next_; }
  // The code of the string `code` and `index` after it; 0 when none (no
  // string of two or more has code 0).
  int child(int code, uint8_t index) const { return child_[static_cast<size_t>(code * kIndices + index)]; }
  void add(int code, uint8_t index) {
    child_[static_cast<size_t>(code * kIndices + index)] = static_cast<uint16_t>(next_);
    // The strings of one index repeated are always those of lengths 1 to
    // the longest: the next one is made only from the longest.
    int& longest = longest_[index];
    if (code == run(index, longest)) runs_[index][static_cast<size_t>(++longest)] = static_cast<uint16_t>(next_);
    ++next_;
  }
  int longest(uint8_t index) const { return longest_[index]; }
  int run(uint8_t index, int length) const { return runs_[index][static_cast<size_t>(length)]; }

 private:
  std::array<uint16_t, kIndices << kWidest> child_{};
  int next_ = kFirstFree;
  std::array<int, kIndices> longest_{};
  std::array<std::array<uint16_t, (1 << kWidest) + 1>, kIndices> runs_{};
};

namespace {

// How many of the first `count` pixels are `index`: 32 at a time as long as
// all are, then eight at a time.
size_t run_length(const uint8_t* pixels, size_t count, uint8_t index) {
  const uint64_t pattern = index * 0x0101010101010101ull;
  size_t n = 0;
  for (; n + 32 <= count; n += 32) {
    uint64_t words[4] = {};
    std::memcpy(words, pixels + n, 32);
    if (((words[0] ^ pattern) | (words[1] ^ pattern) | (words[2] ^ pattern) | (words[3] ^ pattern)) != 0) break;
  }
  for (; n + 8 <= count; n += 8) {
    uint64_t word = 0;
    std::memcpy(&word, pixels + n, 8);
    if (word != pattern) return n + static_cast<size_t>(std::countr_zero(word ^ pattern) / 8);
  }
  while (n < count && pixels[n] == index) ++n;
  return n;
}

using Table = LzwCoder::Table;

class Encoder {
 public:
  Encoder(std::vector<uint8_t>& out, Table& table) : packer_(out), table_(table) {
    table_.start_again();
    packer_.put(kClear, width_);
  }

  // The current string has no string one longer with `index`: out with it,
  // and the table learns that one, or starts again when it is full.
  void miss(int code, uint8_t index) {
    put(code);
    if (table_.next() >= kStartAgainAt) {
      put(kClear);
      table_.start_again();
      width_ = kLzwMinimumCodeSize + 1;
    } else {
      table_.add(code, index);
    }
  }
  void end(int code) {
    put(code);
    put(kEnd);
    packer_.finish();
  }
  Table& table() { return table_; }

 private:
  void put(int code) {
    packer_.put(code, width_);
    if (table_.next() >= (1 << width_) && width_ < kWidest) ++width_;
  }

  Packer packer_;
  Table& table_;
  int width_ = kLzwMinimumCodeSize + 1;
};

}  // namespace

LzwCoder::LzwCoder() : table_(std::make_unique<Table>()) {}
LzwCoder::~LzwCoder() = default;

const std::vector<uint8_t>& LzwCoder::codes(const uint8_t* pixels, size_t count) {
  out_.clear();
  Encoder encoder(out_, *table_);
  Table& table = encoder.table();
  int code = pixels[0];
  // While the current string is one index repeated: which, and how often.
  uint8_t repeated = pixels[0];
  int length = 1;
  for (size_t at = 1; at < count;) {
    const uint8_t index = pixels[at];
    if (length > 0 && index == repeated) {
      size_t left = run_length(pixels + at, count - at, index);
      for (;;) {
        const auto room = static_cast<size_t>(table.longest(index) - length);
        if (left <= room) {
          length += static_cast<int>(left);
          at += left;
          break;
        }
        // The longest run the table knows, then one more that starts a new one.
        encoder.miss(table.run(index, table.longest(index)), index);
        at += room + 1;
        left -= room + 1;
        length = 1;
      }
      code = table.run(index, length);
      continue;
    }
    const int longer = table.child(code, index);
    if (longer != 0) {
      code = longer;
      length = 0;
    } else {
      encoder.miss(code, index);
      code = index;
      repeated = index;
      length = 1;
    }
    ++at;
  }
  encoder.end(code);
  return out_;
}

}  // namespace vga
