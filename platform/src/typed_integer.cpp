// The console's number reader: bytes in, one integer or the place of the
// failure out, with no more than one line kept.
#include <cstdio>

#include "console.h"

namespace vga {

namespace {

constexpr int kInvalidNumericFormat = 106;
constexpr int kEndOfInput = -1;

// Blanks and control characters end a number and are skipped before one.
bool is_separator(int c) { return c <= ' ' || c == 127; }

int digit_value(int c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') {
    d = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    d = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    d = c - 'A' + 10;
  }
  return d < base ? d : -1;
}

// The input as lines: the byte in hand, its place, and the current line's
// text. A line longer than kLongestLine stops the reading at its next byte.
class Lines {
 public:
  explicit Lines(const std::function<int()>& next_byte) : next_byte_(next_byte) {}

  // Takes the next byte: a byte of the current line, '\n' or kEndOfInput.
  // False when the line has grown too long.
  bool take() {
    if (c_ == '\n') {
      ++line_;
      column_ = 0;
      text_.clear();
    }
    const int b = next_byte_();
    c_ = b < 0 ? kEndOfInput : b;
    if (c_ == '\n' || c_ == kEndOfInput) return true;
    if (++column_ > kLongestLine) return false;
    text_.push_back(static_cast<char>(c_));
    return true;
  }

  int byte() const { return c_; }
  bool at_line_end() const { return c_ == '\n' || c_ == kEndOfInput; }
  // The column of the byte in hand; for a line end, the one after the line.
  int column() const { return at_line_end() ? column_ + 1 : column_; }
  int line() const { return line_; }
  std::string line_text() const {
    std::string t = text_;
    if (!t.empty() && t.back() == '\r') t.pop_back();
    return t;
  }

 private:
  const std::function<int()>& next_byte_;
  int c_ = 0;
  int line_ = 1;
  int column_ = 0;
  std::string text_;
};

TypedInteger failed(const Lines& in, int column, const char* reason) {
  TypedInteger r;
  r.line = in.line();
  r.column = column;
  r.reason = reason;
  return r;
}

TypedInteger too_long(const Lines& in) {
  return failed(in, kLongestLine + 1, "invalid numeric format, the line is longer than 4096 characters");
}

}  // namespace

TypedInteger read_typed_integer(const std::function<int()>& next_byte) {
  Lines in(next_byte);
  do {
    if (!in.take()) return too_long(in);
    if (in.byte() == kEndOfInput) return failed(in, 0, "invalid numeric format, no number before the end of input");
  } while (in.at_line_end() || is_separator(in.byte()));

  const int start = in.column();
  bool negative = false;
  if (in.byte() == '+' || in.byte() == '-') {
    negative = in.byte() == '-';
    if (!in.take()) return too_long(in);
  }
  bool hex = false;
  if (in.byte() == '$') {
    hex = true;
    if (!in.take()) return too_long(in);
  }
  const int base = hex ? 16 : 10;
  // A hexadecimal number is a 32-bit pattern; a decimal one a signed value.
  const uint64_t limit = hex ? 0xFFFFFFFFull : negative ? 2147483648ull : 2147483647ull;
  const int first_digit = in.column();
  uint64_t magnitude = 0;
  bool too_big = false;
  for (; !in.at_line_end() && !is_separator(in.byte());) {
    const int d = digit_value(in.byte(), base);
    if (d < 0) return failed(in, in.column(), "invalid numeric format");
    // Stays below 2^37 since it is cut back to the limit: no wrap-around
    // can make a long number look small.
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (magnitude > limit) {
      too_big = true;
      magnitude = limit;
    }
    if (!in.take()) return too_long(in);
  }
  if (in.column() == first_digit) return failed(in, first_digit, "invalid numeric format, digits expected");
  if (too_big) return failed(in, start, "invalid numeric format, the number does not fit in 32 bits");

  // The rest of the line goes unread by the program, but it is read.
  while (!in.at_line_end()) {
    if (!in.take()) return too_long(in);
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  TypedInteger r;
  r.ok = true;
  r.value = static_cast<int32_t>(bits);
  r.line = in.line();
  r.text = in.line_text();
  return r;
}

std::string runtime_error_report(const TypedInteger& failed) {
  char place[64];
  if (failed.column == 0) {
    std::snprintf(place, sizeof place, "at the end of input, line %d", failed.line);
  } else {
    std::snprintf(place, sizeof place, "at input line %d, column %d", failed.line, failed.column);
  }
  return "Runtime error " + std::to_string(kInvalidNumericFormat) + " " + place + ": " + std::string(failed.reason);
}

}  // namespace vga
