#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include "monotonic.h"
#include "outputs/recording.h"
#include "outputs/snapshot.h"
#include "outputs/window_loader.h"
#include "quote.h"
#include "signals.h"

namespace vga {

namespace {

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

// A web page goes on only while the program waits: there the nap hands the
// browser its turn, where a sleeping thread would freeze the page.
void nap(int64_t ns) {
#ifdef __EMSCRIPTEN__
  emscripten_sleep(static_cast<unsigned>(ns / 1'000'000));
#else
  timespec ts{0, static_cast<long>(ns)};
  nanosleep(&ts, nullptr);
#endif
}


}  // namespace

Session::Session(Settings settings, std::string program)
    : settings_(std::move(settings)), program_(std::move(program)), clock_(settings_.clock) {
  // A trace that cannot be written there is refused where graphics start, as
  // a snapshot is; until then nothing is traced.
  if (settings_.trace) {
    if (std::string reason = trace_.open(*settings_.trace); !reason.empty()) trace_refused_ = std::move(reason);
  }
}

Session::~Session() { at_exit_of(*this); }

Session& Session::from_environment() {
  fill_closed_standard_streams();
  // Never destroyed: the exit handler and the signal handlers use it to the
  // very end of the process.
  Settings settings = read_settings();
  const std::string program = program_invocation_short_name;
  const bool png_mode = settings.output == OutputKind::kPng;
  if (const auto line = shared_file(settings, snapshot_path(settings, program, png_mode))) {
    std::fprintf(stderr, "vga: %s\n", line->c_str());
    std::exit(2);
  }
  current_ = new Session(std::move(settings), program);
  install_signal_handlers(&current_->trace_);
  std::atexit([] { at_exit_of(*current_); });
  return *current_;
}

void Session::at_exit_of(Session& s) {
  if (s.graphics_on_) {
    for (auto& o : s.outputs_) o->closed(s.fb_);
  }
  s.stdin_keys_.leave_raw_mode();
  if (s.trace_.enabled()) s.trace_.finish();
}

bool Session::start_graphics() {
  // Text mode ends: keys are the program's again.
  if (KeySource* keys = window_ != nullptr ? window_->keys() : nullptr) keys->typing(false);
  if (!open_outputs()) return false;
  fb_.clear(0);
  if (&keys() == &stdin_keys_) stdin_keys_.enter_raw_mode();
  graphics_on_ = true;
  direct_drawing_ = !trace_.enabled() &&
                    std::none_of(outputs_.begin(), outputs_.end(), [](const auto& o) { return o->follows_changes(); });
  drawing_ops_ = 0;
  ops_at_key_test_ = -1;
  pace_start_ns_ = monotonic_ns();
  look_at_outputs();
  return true;
}

bool Session::open_outputs() {
  // A window or a recording that shows text mode goes on with graphics.
  std::erase_if(outputs_, [this](const std::unique_ptr<Output>& o) {
    return o.get() != window_ && o.get() != recording_;
  });
  if (trace_refused_) {
    std::fprintf(stderr, "vga: cannot create trace %s: %s\n", quoted(*settings_.trace).c_str(), trace_refused_->c_str());
    return false;
  }
  std::string reason;
  bool png_mode = false;
  if (wants_window()) {
    open_window_once();
    if (window_ == nullptr && settings_.output) {
      std::fprintf(stderr, "vga: %s; VGA_OUTPUT=png runs without a window\n", window_refused_->c_str());
      return false;
    }
    // No display: the default falls back to a picture file.
    png_mode = window_ == nullptr;
  } else {
    png_mode = *settings_.output == OutputKind::kPng;
  }
  std::optional<std::string> path = settings_.snapshot;
  if (!path && png_mode) {
    path = "./" + program_ + ".png";
    // A default chosen only now, when no window opened, is checked now; a
    // run stopped by a bad setting leaves nothing.
    if (const auto line = settings_.output ? std::nullopt : shared_file(settings_, path)) {
      std::fprintf(stderr, "vga: %s\n", line->c_str());
      outputs_.clear();
      trace_.discard_on_signal();
      std::exit(2);
    }
  }
  if (path) {
    auto snapshot = std::make_unique<Snapshot>(*path, [this] { return snapshot_info(); }, png_mode);
    reason = snapshot->create();
    if (!reason.empty()) {
      std::fprintf(stderr, "vga: cannot create snapshot %s: %s\n", quoted(*path).c_str(), reason.c_str());
      outputs_.clear();
      window_ = recording_ = nullptr;
      return false;
    }
    outputs_.push_back(std::move(snapshot));
  }
  if (settings_.record && !open_recording_once()) {
    std::fprintf(stderr, "vga: cannot create recording %s: %s\n", quoted(*settings_.record).c_str(),
                 recording_refused_->c_str());
    outputs_.clear();
    window_ = recording_ = nullptr;
    return false;
  }
  return true;
}

bool Session::open_recording_once() {
  if (recording_ != nullptr) return true;
  if (!recording_refused_) {
    auto recording = std::make_unique<Recording>(*settings_.record, [this] { return snapshot_info(); },
                                                 settings_.speed.value_or(Recording::kDefaultSpeed),
                                                 [this] { return drawing_ops_; });
    const std::string reason = recording->create();
    if (reason.empty()) {
      recording_ = recording.get();
      outputs_.push_back(std::move(recording));
      return true;
    }
    recording_refused_ = reason;
  }
  return false;
}

void Session::open_window_once() {
  if (window_ != nullptr || window_refused_) return;
  std::string reason;
  const WindowServices services{this, save_screen, display_lost};
  if (auto window = open_window(settings_, program_, reason, services)) {
    window_ = window.get();
    outputs_.push_back(std::move(window));
  } else {
    window_refused_ = reason;
  }
}

void Session::end_graphics() {
  for (auto& o : outputs_) o->closed(fb_);
  outputs_.clear();
  window_ = recording_ = nullptr;
  text_shown_ = false;
  stdin_keys_.leave_raw_mode();
  graphics_on_ = false;
  direct_drawing_ = false;
  next_look_ = kNever;
}

void Session::not_initialized() {
  const Family& f = program_family();
  std::fprintf(stderr, "%s\n", f.not_initialized);
  std::exit(f.status);
}

void Session::look_at_outputs() {
  const Rect changed = fb_.take_dirty();
  next_look_ = kNever;
  for (auto& o : outputs_) next_look_ = std::min(next_look_, o->drawn(fb_, changed, drawing_ops_));
  if (settings_.speed) keep_pace();
}

// Slow motion: the n-th drawing operation may not end before n / speed
// seconds. The outputs are looked at while waiting, so a window keeps showing.
void Session::keep_pace() {
  const auto due = pace_start_ns_ + static_cast<int64_t>(static_cast<long double>(drawing_ops_) * 1e9L /
                                                         static_cast<long double>(*settings_.speed));
  for (;;) {
    const int64_t left = due - monotonic_ns();
    if (left <= 0) break;
    nap(std::min<int64_t>(left, 10'000'000));
    const Rect changed = fb_.take_dirty();
    for (auto& o : outputs_) o->drawn(fb_, changed, drawing_ops_);
  }
  next_look_ = drawing_ops_ + 1;
}

void Session::keyboard_used() {
  if (!graphics_on_) return;
  const Rect changed = fb_.take_dirty();
  for (auto& o : outputs_) o->waiting(fb_, changed);
}

KeySource& Session::keys() {
  for (auto& o : outputs_) {
    if (KeySource* k = o->keys()) return *k;
  }
  return stdin_keys_;
}

bool Session::key_waiting() {
  keyboard_used();
  const bool may_sleep = drawing_ops_ == ops_at_key_test_;
  ops_at_key_test_ = drawing_ops_;
  // A second test with nothing drawn since: the program waits.
  if (may_sleep) say_waiting_for_key();
  return keys().poll(may_sleep);
}

int Session::read_key() {
  keyboard_used();
  ops_at_key_test_ = drawing_ops_;
  say_waiting_for_key();
  return keys().read();
}

// Headless, a program waiting for a key at a terminal would look like one
// that hangs: it says so, once, unless the key is already there. A window
// shows the picture and needs no words; input from a pipe or a file is no
// person's.
void Session::say_waiting_for_key() {
  if (said_waiting_ || !graphics_on_ || &keys() != &stdin_keys_ || !isatty(STDIN_FILENO)) return;
  said_waiting_ = true;
  if (stdin_keys_.poll(false)) return;
  std::fprintf(stderr, "vga: press a key to end %s (its picture is complete)\n", program_.c_str());
}

void Session::show_text() {
  if (graphics_on_) return;
  if (wants_window()) open_window_once();
  if (settings_.record) open_recording_once();
  if (window_ == nullptr && recording_ == nullptr) return;
  // Shown for the first time: all of it, on black.
  if (!text_shown_) fb_.clear(TextScreen::kBackground);
  text_.draw(fb_, !text_shown_);
  text_shown_ = true;
  const Rect changed = fb_.take_dirty();
  for (auto& o : outputs_) o->text_changed(fb_, changed);
  // Keys typed from now on are the console's characters, those typed ahead
  // of its reading too.
  if (KeySource* keys = typing_keys()) keys->typing(true);
}

KeySource* Session::typing_keys() {
  if (graphics_on_ || window_ == nullptr) return nullptr;
  // Started from a menu, a program has no terminal, and its standard input
  // (often /dev/null) holds no line: VGA_CONSOLE=window reads it here.
  const ConsoleInput from = settings_.console.value_or(isatty(STDIN_FILENO) ? ConsoleInput::kWindow : ConsoleInput::kStdin);
  return from == ConsoleInput::kWindow ? window_->keys() : nullptr;
}

void Session::wait_for_input(int fd) {
  if (graphics_on_ || window_ == nullptr) return;
  // Short naps: the window follows its events (a close, an uncovering) while
  // the line is still to come.
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 40) == 0) window_->idle();
}

// F12: the file is named for the program and the real time of day, never
// over a file already there.
void Session::save_screen(void* session) {
  const Session& s = *static_cast<const Session*>(session);
  std::string path;
  const std::string reason = save_screen_png(s.program_, s.fb_, s.snapshot_info(), path);
  if (reason.empty()) {
    std::fprintf(stderr, "vga: screen saved to %s\n", quoted(path).c_str());
  } else {
    std::fprintf(stderr, "vga: cannot save the screen to %s: %s\n", quoted(path).c_str(), reason.c_str());
  }
}

// No picture is made from a screen the lost display cut short: the picture
// outputs go without writing (their temporary files with them), and files
// written before stay as they are.
void Session::display_lost(void* session, const char* reason) {
  Session& s = *static_cast<Session*>(session);
  std::erase_if(s.outputs_, [&s](const std::unique_ptr<Output>& o) { return o.get() != s.window_; });
  std::fprintf(stderr, "vga: %s\n", reason);
  std::exit(1);
}

SnapshotInfo Session::snapshot_info() const {
  return {program_, clock_.instant_read(), input_, clock_.zone_read(), settings_.snapshot_scale.value_or(1)};
}

}  // namespace vga
