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

}  // namespace

LzwCoder::LzwCoder() : table_(std::make_unique<Table>()) {}
LzwCoder::~LzwCoder() = default;

void LzwCoder::start() {
  out_.clear();
  bits_ = 0;
  filled_ = 0;
  width_ = kLzwMinimumCodeSize + 1;
  code_ = -1;
  length_ = 0;
  table_->start_again();
  emit(kClear);
}

void LzwCoder::put(uint8_t index, size_t times) {
  if (times == 0) return;
  if (code_ < 0) {
    code_ = repeated_ = index;
    length_ = 1;
    --times;
  }
  for (; times > 0; --times) {
    if (length_ > 0 && index == repeated_) return extend_run(times);
    step(index);
  }
}

const std::vector<uint8_t>& LzwCoder::finish() {
  if (code_ >= 0) emit(code_);
  emit(kEnd);
  if (filled_ > 0) out_.push_back(static_cast<uint8_t>(bits_));
  return out_;
}

const std::vector<uint8_t>& LzwCoder::codes(const uint8_t* pixels, size_t count) {
  start();
  for (size_t at = 0; at < count;) {
    const uint8_t index = pixels[at];
    // A run is looked for only where it can be taken at once.
    const size_t times = code_ >= 0 && length_ > 0 && index == repeated_ ? run_length(pixels + at, count - at, index) : 1;
    put(index, times);
    at += times;
  }
  return finish();
}

// The current string is `repeated_` alone: as far as the table's longest
// run of it goes, in one step, then the longest out and a new run begun.
void LzwCoder::extend_run(size_t more) {
  const uint8_t index = repeated_;
  for (;;) {
    const auto room = static_cast<size_t>(table_->longest(index) - length_);
    if (more <= room) {
      length_ += static_cast<int>(more);
      break;
    }
    miss(table_->run(index, table_->longest(index)), index);
    more -= room + 1;
    length_ = 1;
  }
  code_ = table_->run(index, length_);
}

void LzwCoder::step(uint8_t index) {
  const int longer = table_->child(code_, index);
  if (longer != 0) {
    code_ = longer;
    length_ = 0;
  } else {
    miss(code_, index);
    code_ = repeated_ = index;
    length_ = 1;
  }
}

// The current string has no string one longer with `index`: out with it,
// and the table learns that one, or starts again when it is full.
void LzwCoder::miss(int code, uint8_t index) {
  emit(code);
  if (table_->next() >= kStartAgainAt) {
    emit(kClear);
    table_->start_again();
    width_ = kLzwMinimumCodeSize + 1;
  } else {
    table_->add(code, index);
  }
}

// Codes of growing width, least significant bit first; the width grows as
// giflib's does, once the table has outgrown the width of the code just out.
void LzwCoder::emit(int code) {
  bits_ |= static_cast<uint64_t>(code) << filled_;
  filled_ += width_;
  for (; filled_ >= 8; filled_ -= 8, bits_ >>= 8) out_.push_back(static_cast<uint8_t>(bits_));
  if (table_->next() >= (1 << width_) && width_ < kWidest) ++width_;
}

}  // namespace vga
