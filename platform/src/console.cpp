// The text console of the second family: lines out on standard output, one
// integer in from standard input, with the family's report of a number that
// cannot be read. The number's rules are in typed_integer.cpp.
#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "session.h"
#include "signals.h"
#include "vga/console_runtime.h"

namespace vga {

namespace {

constexpr int kInvalidNumericFormat = 106;

// One byte of standard input at a time, so that nothing after the number's
// line is taken from the keyboard's input.
int standard_input_byte() {
  for (;;) {
    unsigned char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

}  // namespace

void write_line(const char* text) {
  Session& s = Session::get();
  s.trace().op("write_line", text);
  // Straight to the file, so that a broken pipe or a full disk is an error
  // to report, not a signal that ends the process without a word.
  std::string line(text);
  line += '\n';
  std::fflush(stdout);
  if (const int error = write_fully(STDOUT_FILENO, line.data(), line.size())) {
    fail_run(std::string("vga: cannot write to standard output: ") + std::strerror(error));
  }
}

int16_t read_integer() {
  Session& s = Session::get();
  std::fflush(stdout);
  const TypedInteger typed = read_typed_integer(standard_input_byte);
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
