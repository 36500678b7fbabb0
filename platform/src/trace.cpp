#include "trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace vga {

bool Trace::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

void Trace::flush() {
  size_t done = 0;
  while (done < used_) {
    const ssize_t n = ::write(fd_, buf_ + done, used_ - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  used_ = 0;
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

}  // namespace vga
