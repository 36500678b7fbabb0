#include "signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "trace.h"

namespace vga {

namespace {

// A temporary file the handler removes. The path is written only while the
// place is free, so the handler never reads a path being changed.
struct TemporaryFile {
  char path[4096];
  std::atomic<bool> taken{false};
};

Trace* g_trace = nullptr;
termios g_terminal{};
std::atomic<bool> g_has_terminal{false};
TemporaryFile g_temporary[4];

// Async-signal-safe: what every way out that skips the exit handler does.
void put_things_back() {
  if (g_has_terminal) tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
  for (TemporaryFile& file : g_temporary) {
    if (file.taken) unlink(file.path);
  }
  if (g_trace != nullptr && g_trace->enabled()) g_trace->flush();
}

void on_signal(int sig) {
  put_things_back();
  _exit(128 + sig);
}

}  // namespace

void install_signal_handlers(Trace* trace) {
  g_trace = trace;
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&sa.sa_mask, sig);
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(sig, &sa, nullptr);
  }
}

void remember_terminal(const termios* saved) {
  g_has_terminal = false;
  if (saved == nullptr) return;
  g_terminal = *saved;
  g_has_terminal = true;
}

void forget_terminal() { g_has_terminal = false; }

bool remember_temporary_file(const char* path) {
  // A shortened path could name another file: one that does not fit is not kept.
  const size_t length = std::strlen(path);
  if (length >= sizeof TemporaryFile::path) return false;
  for (TemporaryFile& file : g_temporary) {
    if (file.taken) continue;
    std::memcpy(file.path, path, length + 1);
    file.taken = true;
    return true;
  }
  return false;
}

void forget_temporary_file(const char* path) {
  for (TemporaryFile& file : g_temporary) {
    if (file.taken && std::strcmp(file.path, path) == 0) file.taken = false;
  }
}

void fail_run(std::string_view line) {
  const std::string text = std::string(line) + '\n';
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  put_things_back();
  _exit(kWriteFailed);
}

}  // namespace vga
