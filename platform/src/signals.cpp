#include "signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "trace.h"

namespace vga {

namespace {

Trace* g_trace = nullptr;
termios g_terminal{};
std::atomic<bool> g_has_terminal{false};
char g_temporary[4096];
std::atomic<bool> g_has_temporary{false};

void on_signal(int sig) {
  if (g_has_terminal) tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal);
  if (g_has_temporary) unlink(g_temporary);
  if (g_trace != nullptr && g_trace->enabled()) g_trace->flush();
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

void remember_temporary_file(const char* path) {
  g_has_temporary = false;
  std::strncpy(g_temporary, path, sizeof g_temporary - 1);
  g_temporary[sizeof g_temporary - 1] = '\0';
  g_has_temporary = true;
}

void forget_temporary_file() { g_has_temporary = false; }

}  // namespace vga
