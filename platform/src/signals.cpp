#include "signals.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>

#include "trace.h"

namespace vga {

namespace {

// Read by the handlers: plain data, changed only with the signals blocked.
Trace* g_trace = nullptr;
termios g_saved{};
volatile sig_atomic_t g_held = 0;      // graphics want the terminal
volatile sig_atomic_t g_raw_set = 0;   // and have it now
// Temporary files to remove: a few at once (the snapshot's, the recording's).
struct TemporaryFile {
  int folder = -1;
  char name[288];
  volatile sig_atomic_t taken = 0;
};
TemporaryFile g_temporary[4];
struct sigaction g_before_crash[NSIG];

constexpr int kCrashing[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS};
constexpr int kStopping[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr int kEndingNamed[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT};

template <typename Each>
void for_each_ending(Each each) {
  for (int sig : kEndingNamed) each(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig);
}

// The signals whose handlers touch the terminal and the files: blocked while
// one of them runs, and while the program changes what they read.
sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  for_each_ending([&](int sig) { sigaddset(&set, sig); });
  for (int sig : kStopping) sigaddset(&set, sig);
  sigaddset(&set, SIGCONT);
  return set;
}

// The terminal's job control: a process in the background may not change
// the terminal. Standard input that is no controlling terminal has no
// foreground to be out of.
bool in_foreground() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground < 0 || foreground == getpgrp();
}

// Async-signal-safe, like everything the handlers call.
void set_raw_if_foreground() {
  if (!g_held || g_raw_set || !in_foreground()) return;
  if (tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
  termios raw = g_saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Raw as far as the handlers know before it is: a signal that comes while
  // the mode changes puts back what was saved, which is never wrong, where
  // one that came after the change and before the note would leave the
  // terminal raw.
  g_raw_set = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) g_raw_set = 0;
}

void put_terminal_back() {
  if (!g_raw_set) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  g_raw_set = 0;
}

void remove_temporary_files() {
  for (TemporaryFile& file : g_temporary) {
    if (file.taken) unlinkat(file.folder, file.name, 0);
    file.taken = 0;
  }
}

void on_ending_signal(int sig) {
  put_terminal_back();
  remove_temporary_files();
  if (g_trace != nullptr) g_trace->finish_on_signal();
  _exit(128 + sig);
}

void on_crash(int sig, siginfo_t* info, void*) {
  put_terminal_back();
  remove_temporary_files();
  if (g_trace != nullptr) g_trace->discard_on_signal();
  sigaction(sig, &g_before_crash[sig], nullptr);
  // A signal that was sent is sent again, to the action from before. A fault
  // needs nothing more: returning runs the faulting instruction again.
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

void on_stop(int sig) {
  const int saved_errno = errno;
  put_terminal_back();
  struct sigaction ours{}, stop{};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(sig, &stop, &ours);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  raise(sig);
  // The process stops here, and goes on when continued.
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  pthread_sigmask(SIG_BLOCK, &just_this, nullptr);
  sigaction(sig, &ours, nullptr);
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  set_raw_if_foreground();
  errno = saved_errno;
}

// One call sets the action and reads the one before; a signal ignored when
// the process started (nohup, a shell's background job) gets that back and
// stays ignored. The caller holds the signals meanwhile, so none of them
// meets a handler it was not meant to.
void install(int sig, const struct sigaction& sa, struct sigaction& before) {
  if (sigaction(sig, &sa, &before) == 0 && before.sa_handler == SIG_IGN) sigaction(sig, &before, nullptr);
}

void install(int sig, void (*handler)(int), const sigset_t& mask) {
  struct sigaction sa{}, before{};
  sa.sa_handler = handler;
  sa.sa_mask = mask;
  sa.sa_flags = SA_RESTART;
  install(sig, sa, before);
}

void install_crash_handler(int sig, const sigset_t& mask) {
  struct sigaction sa{};
  sa.sa_sigaction = on_crash;
  sa.sa_mask = mask;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  install(sig, sa, g_before_crash[sig]);
}

}  // namespace

SignalsBlocked::SignalsBlocked(bool crash_signals_too) {
  sigset_t set = handled_signals();
  if (crash_signals_too) {
    for (int sig : kCrashing) sigaddset(&set, sig);
  }
  pthread_sigmask(SIG_BLOCK, &set, &before_);
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

void install_signal_handlers(Trace* trace) {
  g_trace = trace;
  SignalsBlocked installing(/*crash_signals_too=*/true);
  const sigset_t mask = handled_signals();
  for_each_ending([&](int sig) { install(sig, on_ending_signal, mask); });
  for (int sig : kStopping) install(sig, on_stop, mask);
  install(SIGCONT, on_continue, mask);
  for (int sig : kCrashing) install_crash_handler(sig, mask);
}

void take_terminal() {
  SignalsBlocked changing(/*crash_signals_too=*/true);
  g_held = 1;
  set_raw_if_foreground();
}

void give_back_terminal() {
  SignalsBlocked changing(/*crash_signals_too=*/true);
  put_terminal_back();
  g_held = 0;
}

bool remember_temporary_file(int folder, const char* name) {
  // A shortened name could name another file: one that does not fit is not
  // kept.
  const std::size_t length = std::strlen(name);
  if (length >= sizeof TemporaryFile::name) return false;
  SignalsBlocked blocked;
  for (TemporaryFile& file : g_temporary) {
    if (file.taken) continue;
    file.folder = folder;
    std::memcpy(file.name, name, length + 1);
    file.taken = 1;
    return true;
  }
  return false;
}

void forget_temporary_file(int folder, const char* name) {
  SignalsBlocked blocked;
  for (TemporaryFile& file : g_temporary) {
    if (file.taken && file.folder == folder && std::strcmp(file.name, name) == 0) file.taken = 0;
  }
}

int write_fully(int fd, const void* data, std::size_t size) {
  sigset_t quiet, before;
  sigemptyset(&quiet);
  sigaddset(&quiet, SIGPIPE);
  sigaddset(&quiet, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &quiet, &before);
  int error = 0;
  const char* at = static_cast<const char*>(data);
  for (std::size_t left = size; left > 0;) {
    const ssize_t n = ::write(fd, at, left);
    if (n > 0) {
      at += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : EIO;
      break;
    }
  }
  // The signal this write raised is taken back: the error says it all.
  sigset_t pending;
  sigpending(&pending);
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    if (!sigismember(&pending, sig) || sigismember(&before, sig)) continue;
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    const timespec no_wait{0, 0};
    sigtimedwait(&just_this, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return error;
}

void fail_run(std::string_view line) {
  {
    SignalsBlocked blocked;
    put_terminal_back();
    remove_temporary_files();
  }
  std::string text(line);
  text += '\n';
  write_fully(STDERR_FILENO, text.data(), text.size());
  if (g_trace != nullptr) g_trace->finish_on_signal();
  _exit(kWriteFailed);
}

}  // namespace vga
