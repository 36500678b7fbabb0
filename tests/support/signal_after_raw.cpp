// Preloaded into a program by a test: right after the terminal has been put
// into raw mode (tcsetattr without ICANON succeeded), the signal numbered by
// SIGNAL_AFTER_RAW is sent to the process, so that it arrives exactly in the
// moment before the platform can note that the terminal is raw.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

extern "C" int tcsetattr(int fd, int action, const termios* settings) {
  using Real = int (*)(int, int, const termios*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
  const int result = real(fd, action, settings);
  const char* signal_number = getenv("SIGNAL_AFTER_RAW");
  if (result == 0 && signal_number != nullptr && (settings->c_lflag & ICANON) == 0) kill(getpid(), atoi(signal_number));
  return result;
}
