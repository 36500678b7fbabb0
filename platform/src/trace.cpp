#include "trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "quote.h"
#include "signals.h"

namespace vga {

std::string Trace::open(const std::string& path) {
  path_ = path;
  // The signal handlers finish the trace rather than remove it.
  return file_.open(path, false);
}

int Trace::write_out() {
  if (!file_.is_open()) return 0;
  const int error = file_.write(buf_, used_);
  used_ = 0;
  return error;
}

void Trace::flush() {
  if (const int error = write_out()) fail(error);
}

void Trace::finish() {
  // A signal now would find the file neither here nor there.
  SignalsBlocked blocked;
  flush();
  if (const int error = file_.finish()) fail(error);
}

void Trace::finish_on_signal() {
  if (write_out() == 0) {
    file_.finish();
  } else {
    file_.discard();
  }
}

void Trace::fail(int error) {
  // Nothing more goes to a trace that has failed, not even on the way out.
  file_.discard();
  fail_run("vga: cannot write trace " + quoted(path_) + ": " + std::strerror(error));
}

void Trace::put(std::string_view s) {
  if (s.size() > kSize - used_) flush();
  if (s.size() > kSize) {
    for (size_t at = 0; at < s.size(); at += kSize) put(s.substr(at, kSize));
    return;
  }
  std::memcpy(buf_ + used_, s.data(), s.size());
  used_ += s.size();
}

void Trace::put_arg(const Quoted& q) {
  put(" \"");
  size_t start = 0;
  for (size_t i = 0; i < q.text.size(); ++i) {
    if (q.text[i] == '"' || q.text[i] == '\\') {
      put(q.text.substr(start, i - start));
      put(q.text[i] == '"' ? "\\\"" : "\\\\");
      start = i + 1;
    }
  }
  put(q.text.substr(start));
  put("\"");
}

void Trace::end_line() { put("\n"); }

char* Trace::shortest_real(char* first, char* last, double v, bool single) {
  const auto size = static_cast<size_t>(last - first);
  int written = 0;
  for (int digits = 1; digits <= 17; ++digits) {
    written = std::snprintf(first, size, "%.*g", digits, v);
    const double back = std::strtod(first, nullptr);
    if (single ? static_cast<float>(back) == static_cast<float>(v) : back == v) break;
  }
  return first + std::min(static_cast<size_t>(std::max(written, 0)), size - 1);
}

}  // namespace vga
