// The text console's number reader, apart from standard input so that its
// rules can be checked line by line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vga {

// The outcome of reading one integer from typed lines.
struct TypedInteger {
  bool ok = false;
  int32_t value = 0;  // the number, when ok
  // The line holding the number or the failure, counted from 1; at the end
  // of input, the line that never came.
  int line = 0;
  // Where the failure is, counted from 1; 0 for the end of input.
  int column = 0;
  std::string_view reason;  // why it failed, for the report
  std::string text;    // the whole line holding the number, as typed
};

// Reads lines from next_line (each without its newline; nullopt at the end
// of input) until one holds something other than blanks and control
// characters, and reads the number at its start. Stops asking for lines as
// soon as the number's line is read.
TypedInteger read_typed_integer(const std::function<std::optional<std::string>()>& next_line);

// The report of a failed read, e.g. "Runtime error 106 at input line 1,
// column 3: invalid numeric format".
std::string runtime_error_report(const TypedInteger& failed);

}  // namespace vga
