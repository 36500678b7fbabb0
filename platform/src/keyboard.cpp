#include "keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "signals.h"

namespace vga {

void StdinKeys::enter_raw_mode() {
  if (raw_ || !isatty(STDIN_FILENO)) return;
  take_terminal();
  raw_ = true;
}

void StdinKeys::leave_raw_mode() {
  if (!raw_) return;
  give_back_terminal();
  raw_ = false;
}

bool StdinKeys::poll(bool may_sleep) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  // A quarter of a second keeps a waiting program idle without making it
  // deaf to anything but the keyboard.
  const int n = ::poll(&p, 1, may_sleep ? 250 : 0);
  // The end of input, a closed or broken standard input: a key press, so
  // a run without input ends by itself.
  return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int StdinKeys::read() {
  unsigned char c = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace vga
