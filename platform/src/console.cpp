// The text console of the second family: lines out on standard output, one
// integer in from standard input, with the family's report of a number that
// cannot be read.
#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "session.h"
#include "vga/console_runtime.h"

namespace vga {

namespace {

constexpr int kInvalidNumericFormat = 106;

// Blanks and control characters end a number and are skipped before one.
bool is_separator(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= ' ' || u == 127;
}

int digit_value(char c, int base) {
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

TypedInteger failed_at(TypedInteger r, size_t index, const char* reason) {
  r.ok = false;
  r.column = static_cast<int>(index) + 1;
  r.reason = reason;
  return r;
}

// The number at the start of a line that holds more than separators.
TypedInteger read_number(const std::string& line, size_t at, int line_number) {
  TypedInteger r;
  r.line = line_number;
  r.text = line;
  const size_t start = at;
  bool negative = false;
  if (line[at] == '+' || line[at] == '-') {
    negative = line[at] == '-';
    ++at;
  }
  bool hex = false;
  if (at < line.size() && line[at] == '$') {
    hex = true;
    ++at;
  }
  const int base = hex ? 16 : 10;
  // A hexadecimal number is a 32-bit pattern; a decimal one a signed value.
  const uint64_t limit = hex ? 0xFFFFFFFFull : negative ? 2147483648ull : 2147483647ull;
  const size_t first_digit = at;
  uint64_t magnitude = 0;
  bool too_big = false;
  for (; at < line.size() && !is_separator(line[at]); ++at) {
    const int d = digit_value(line[at], base);
    if (d < 0) return failed_at(r, at, "invalid numeric format");
    // Stays below 2^37 since it is cut back to the limit: no wrap-around
    // can make a long number look small.
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (magnitude > limit) {
      too_big = true;
      magnitude = limit;
    }
  }
  if (at == first_digit) return failed_at(r, at, "invalid numeric format, digits expected");
  if (too_big) return failed_at(r, start, "invalid numeric format, the number does not fit in 32 bits");
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  r.ok = true;
  r.value = static_cast<int32_t>(bits);
  return r;
}

// One line of standard input, read byte by byte so that nothing after its
// newline is taken from the keyboard's input.
std::optional<std::string> standard_input_line() {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

TypedInteger read_typed_integer(const std::function<std::optional<std::string>()>& next_line) {
  int line_number = 0;
  for (;;) {
    const std::optional<std::string> line = next_line();
    ++line_number;
    if (!line) {
      TypedInteger r;
      r.line = line_number;
      r.reason = "invalid numeric format, no number before the end of input";
      return r;
    }
    size_t at = 0;
    while (at < line->size() && is_separator((*line)[at])) ++at;
    if (at < line->size()) return read_number(*line, at, line_number);
  }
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

void write_line(const char* text) {
  Session& s = Session::get();
  s.trace().op("write_line", text);
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int16_t read_integer() {
  Session& s = Session::get();
  std::fflush(stdout);
  const TypedInteger typed = read_typed_integer(standard_input_line);
  if (!typed.ok) {
    std::fprintf(stderr, "%s\n", runtime_error_report(typed).c_str());
    std::exit(kInvalidNumericFormat);
  }
  // The snapshot records the line, so the same picture can be made again.
  s.set_input_line(typed.text);
  const auto value = static_cast<int16_t>(typed.value);
  s.trace().op_result("read_integer", value);
  return value;
}

}  // namespace vga
