// The console's number reader against a model of its documented rules,
// written apart from it: the input cut into lines first, the number found
// with string functions and valued with strtoull. Any difference, in the
// number, the place of a failure, the line kept or the bytes taken, stops
// the fuzzer.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console.h"

namespace {

struct Expected {
  bool ok = false;
  int32_t value = 0;
  int line = 0;
  int column = 0;
  std::string text;
  const char* reason = "";  // how the reason starts
  size_t line_end = 0;      // bytes through the deciding line's end
};

bool separator(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 127; }

bool digit_of(char c, int base) {
  const std::string_view digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  return digits.find(c) != std::string_view::npos;
}

Expected failure(int line, int column, const char* reason, size_t line_end) {
  Expected e;
  e.line = line;
  e.column = column;
  e.reason = reason;
  e.line_end = line_end;
  return e;
}

const char kFormat[] = "invalid numeric format";
const char kTooLong[] = "invalid numeric format, the line is longer than 4096 characters";
const char kAtEnd[] = "invalid numeric format, no number before the end of input";

Expected model(std::string_view input) {
  const size_t longest = vga::kLongestLine;
  size_t start = 0;
  for (int line = 1;; ++line) {
    const size_t newline = input.find('\n', start);
    const bool finished = newline != std::string_view::npos;
    const std::string_view content = input.substr(start, (finished ? newline : input.size()) - start);
    const size_t line_end = start + content.size() + (finished ? 1 : 0);
    const auto too_long = [&] { return failure(line, static_cast<int>(longest) + 1, kTooLong, line_end); };

    size_t p = 0;
    while (p < content.size() && separator(content[p])) ++p;
    if (p == content.size()) {
      if (content.size() > longest) return too_long();
      if (!finished) return failure(line, 0, kAtEnd, line_end);
      start = line_end;
      continue;
    }
    if (p >= longest) return too_long();

    // The number: [sign] [$] digits, up to a separator or the line's end.
    size_t q = p;
    const bool negative = content[q] == '-';
    if (content[q] == '+' || content[q] == '-') ++q;
    const bool hex = q < content.size() && content[q] == '$';
    if (hex) ++q;
    const int base = hex ? 16 : 10;
    size_t e = q;
    while (e < content.size() && !separator(content[e])) ++e;
    // The byte whose reading decides the outcome, and that outcome.
    size_t decisive = content.size();
    Expected outcome;
    size_t bad = q;
    while (bad < e && digit_of(content[bad], base)) ++bad;
    if (bad < e) {
      decisive = bad;
      outcome = failure(line, static_cast<int>(bad) + 1, kFormat, line_end);
    } else if (e == q) {
      decisive = q;
      outcome = failure(line, static_cast<int>(q) + 1, "invalid numeric format, digits expected", line_end);
    } else {
      const std::string digits(content.substr(q, e - q));
      errno = 0;
      const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, base);
      const unsigned long long limit = hex ? 0xFFFFFFFFull : negative ? 2147483648ull : 2147483647ull;
      if (errno == ERANGE || magnitude > limit) {
        decisive = e;
        outcome = failure(line, static_cast<int>(p) + 1, "invalid numeric format, the number does not fit in 32 bits",
                          line_end);
      } else {
        outcome.ok = true;
        outcome.line = line;
        outcome.line_end = line_end;
        const auto bits = static_cast<uint32_t>(magnitude);
        outcome.value = static_cast<int32_t>(negative ? 0u - bits : bits);
        outcome.text = std::string(content);
        if (!outcome.text.empty() && outcome.text.back() == '\r') outcome.text.pop_back();
      }
    }
    // Reading a byte past the longest line ends the reading first.
    if (content.size() > longest && decisive >= longest) return too_long();
    return outcome;
  }
}

[[noreturn]] void differs(const char* what, std::string_view input) {
  std::fprintf(stderr, "typed integer reader differs from its rules: %s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t taken = 0;
  int asked_after_end = 0;
  const vga::TypedInteger r = vga::read_typed_integer([&]() -> int {
    if (taken == input.size()) {
      ++asked_after_end;
      return -1;
    }
    return static_cast<unsigned char>(input[taken++]);
  });
  const Expected e = model(input);

  if (r.ok != e.ok) differs(e.ok ? "refused a number" : "accepted a non-number", input);
  if (r.line != e.line) differs("line", input);
  if (asked_after_end > 1) differs("asked again after the end of input", input);
  if (r.text.size() > static_cast<size_t>(vga::kLongestLine)) differs("kept more than a line", input);
  if (e.ok) {
    if (r.value != e.value) differs("value", input);
    if (r.text != e.text) differs("line kept", input);
    // The whole of the number's line, its end included, and nothing after.
    if (taken != e.line_end) differs("bytes taken", input);
    return 0;
  }
  if (r.column != e.column) differs("column", input);
  if (r.reason.rfind(e.reason, 0) != 0) differs("reason", input);
  if (taken > e.line_end) differs("read past the failing line", input);
  const std::string report = vga::runtime_error_report(r);
  if (report.rfind("Runtime error 106 ", 0) != 0 || report.find('\n') != std::string::npos) differs("report", input);
  return 0;
}
