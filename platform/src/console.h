// The text console's number reader, apart from standard input so that its
// rules can be checked byte by byte.
//
// The input is bytes; a line ends at a line feed. Lines and columns are
// counted from 1, a column being a byte of its line. The reader skips blanks,
// control characters (bytes 0 to 32 and 127) and empty lines, then reads the
// number that starts there: an optional sign "+" or "-", an optional "$" for
// hexadecimal, and digits up to the next blank, control character, line end
// or end of input. A decimal number may range over the signed 32 bits, a
// hexadecimal one up to $FFFFFFFF, taken as two's complement; a sign in front
// negates it. Then the rest of the number's line is read and dropped.
//
// It fails, saying where, at the first byte that is not a digit of the
// number's base (column of that byte), where digits are missing after the
// sign or "$" (column after them), at a number out of range (column of its
// first character), at a line longer than kLongestLine bytes (column
// kLongestLine + 1, when the reader gets to it), and at the end of input
// before a number (column 0, on the line where the input ended: an
// unfinished last line is that line, else the line after the last one).
//
// Memory is bounded whatever comes: the reader keeps the number's line only,
// at most kLongestLine bytes. It never reads past the number's line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vga {

// The longest line read, not counting its line end: more than a terminal's
// line editing holds (4095 characters and the newline).
inline constexpr int kLongestLine = 4096;

// The outcome of reading one integer from typed input.
struct TypedInteger {
  bool ok = false;
  int32_t value = 0;  // the number, when ok
  // The line holding the number or the failure, counted from 1.
  int line = 0;
  // Where the failure is, counted from 1; 0 for the end of input.
  int column = 0;
  std::string_view reason;  // why it failed, for the report
  // The number's line as typed, without its line end (a line feed, and a
  // carriage return just before it or before the end of input).
  std::string text;
};

// Reads bytes from next_byte (0 to 255; a negative value at the end of
// input) as described above. Asks for no byte after the number's line end.
TypedInteger read_typed_integer(const std::function<int()>& next_byte);

// The report of a failed read, e.g. "Runtime error 106 at input line 1,
// column 3: invalid numeric format".
std::string runtime_error_report(const TypedInteger& failed);

}  // namespace vga
