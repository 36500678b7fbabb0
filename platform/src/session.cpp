#include "session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "outputs/snapshot.h"
#include "signals.h"

namespace vga {

namespace {

Session* g_session = nullptr;

// Drawing calls between two looks at the outputs when drawing at full speed:
// often enough for a 60 Hz window, rare enough to cost nothing.
constexpr long kOpsBetweenChecks = 256;

// A process started with standard input, output or error closed would hand
// those numbers to the first files it opens, and then read keys from its own
// snapshot. /dev/null in their place reads as the end of input.
void fill_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened != fd && opened >= 0) close(opened);
    }
  }
}

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

}  // namespace

Session& Session::get() {
  if (g_session == nullptr) {
    // Never destroyed: the exit handler and signal handler use it until the
    // very end of the process.
    g_session = new Session();
    std::atexit(at_exit);
  }
  return *g_session;
}

Session::Session()
    : settings_((fill_closed_standard_streams(), read_settings())), program_(program_invocation_short_name), clock_(settings_.clock) {
  if (settings_.trace && !trace_.open(*settings_.trace)) {
    std::fprintf(stderr, "vga: bad setting VGA_TRACE=\"%s\": cannot create the file: %s\n", settings_.trace->c_str(),
                 std::strerror(errno));
    std::exit(2);
  }
  install_signal_handlers(&trace_);
}

void Session::at_exit() {
  Session& s = *g_session;
  if (s.graphics_on_) {
    for (auto& o : s.outputs_) o->closed(s.fb_);
  }
  s.stdin_keys_.leave_raw_mode();
  if (s.trace_.enabled()) s.trace_.flush();
}

bool Session::start_graphics() {
  outputs_.clear();
  std::string reason;
  bool png_mode = false;
  if (!settings_.output || *settings_.output == OutputKind::kWindow) {
    if (auto window = open_window(settings_, program_, reason)) {
      outputs_.push_back(std::move(window));
    } else if (settings_.output) {
      std::fprintf(stderr, "vga: %s\n", reason.c_str());
      return false;
    } else {
      png_mode = true;  // no display: the default falls back to a picture file
    }
  } else {
    png_mode = *settings_.output == OutputKind::kPng;
  }
  std::optional<std::string> path = settings_.snapshot;
  if (!path && png_mode) path = "./" + program_ + ".png";
  if (path) {
    auto snapshot = std::make_unique<Snapshot>(*path, [this] { return snapshot_info(); }, png_mode);
    reason = snapshot->create();
    if (!reason.empty()) {
      std::fprintf(stderr, "vga: cannot create snapshot %s: %s\n", path->c_str(), reason.c_str());
      outputs_.clear();
      return false;
    }
    outputs_.push_back(std::move(snapshot));
  }
  fb_.clear(0);
  if (&keys() == &stdin_keys_) stdin_keys_.enter_raw_mode();
  graphics_on_ = true;
  drawing_ops_ = 0;
  speed_start_ns_ = monotonic_ns();
  until_check_ = 1;
  return true;
}

void Session::end_graphics() {
  for (auto& o : outputs_) o->closed(fb_);
  outputs_.clear();
  stdin_keys_.leave_raw_mode();
  graphics_on_ = false;
}

void Session::not_initialized() {
  const Family& f = program_family();
  std::fprintf(stderr, "%s\n", f.not_initialized);
  std::exit(f.status);
}

void Session::check_outputs() {
  if (!settings_.speed) {
    until_check_ = kOpsBetweenChecks;
    for (auto& o : outputs_) o->drawn(fb_);
    return;
  }
  // Slow motion: the n-th drawing call may not end before n / speed seconds.
  // The outputs are looked at while waiting, so a window keeps showing.
  until_check_ = 1;
  ++drawing_ops_;
  const long long due = speed_start_ns_ + static_cast<long long>(static_cast<long double>(drawing_ops_) * 1e9L /
                                                                 static_cast<long double>(*settings_.speed));
  for (;;) {
    for (auto& o : outputs_) o->drawn(fb_);
    const long long left = due - monotonic_ns();
    if (left <= 0) break;
    const long long nap = left < 10000000 ? left : 10000000;
    timespec ts{0, static_cast<long>(nap)};
    nanosleep(&ts, nullptr);
  }
}

void Session::keyboard_used() {
  if (!graphics_on_) return;
  for (auto& o : outputs_) o->waiting(fb_);
}

KeySource& Session::keys() {
  for (auto& o : outputs_) {
    if (KeySource* k = o->keys()) return *k;
  }
  return stdin_keys_;
}

bool Session::key_waiting() {
  keyboard_used();
  const bool may_sleep = !drawn_since_key_test_;
  drawn_since_key_test_ = false;
  return keys().poll(may_sleep);
}

int Session::read_key() {
  keyboard_used();
  drawn_since_key_test_ = false;
  return keys().read();
}

SnapshotInfo Session::snapshot_info() const { return {program_, clock_.instant_read(), input_}; }

}  // namespace vga
