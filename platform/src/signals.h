// Every way out of the process puts things back: the terminal mode, the
// half-written snapshot and recording, the trace buffer. Normal ends run the session's exit
// handler; the handlers installed here do the same with async-signal-safe
// calls only:
// - a signal whose default ends the process (HUP, INT, QUIT, TERM, USR1,
//   USR2, PIPE, ALRM, VTALRM, PROF, XCPU, XFSZ, IO, PWR, STKFLT and the
//   real-time signals) gives the terminal back, removes the temporary files,
//   writes out the trace and ends with status 128 + signal;
// - a crash (SEGV, BUS, FPE, ILL, ABRT, SYS) gives the terminal back and
//   removes the temporary files, then takes its course as before (core dump,
//   a sanitizer's report);
// - a stop (TSTP from Ctrl-Z, TTIN, TTOU) gives the terminal back while the
//   process is stopped; on SIGCONT the terminal is taken again, if the
//   process is then in the foreground.
// A signal that was ignored when the process started stays ignored (nohup,
// a shell's background jobs). SIGKILL and SIGSTOP cannot be caught; TRAP is
// left to debuggers.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string_view>

namespace vga {

class Trace;

// The status of a run that could not write its snapshot, its trace or its
// console output completely: EX_IOERR of sysexits.h.
inline constexpr int kWriteFailed = 74;

void install_signal_handlers(Trace* trace);

// While one lives, the handlers that touch the terminal and the files wait:
// for changing what they read.
class SignalsBlocked {
 public:
  // With crash_signals_too, the crash signals sent from outside wait as well:
  // while the terminal's mode changes, so that their handlers find the mode
  // and the note of it agreeing.
  explicit SignalsBlocked(bool crash_signals_too = false);
  ~SignalsBlocked();
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_{};
};

// The terminal on standard input while graphics are on: without echo and
// line buffering, and put back exactly as it was at give_back_terminal and on
// every way out. A process in the background leaves the terminal alone until
// it is brought to the foreground.
void take_terminal();
void give_back_terminal();

// Temporary files to remove on every way out but success: a few at once
// (the snapshot's, the recording's, F12's), each a name in a folder held
// open, so that it is found wherever the folder went; forgotten by the same
// two. Returns false, remembering nothing, when the name is too long to keep
// or every place is taken.
bool remember_temporary_file(int folder, const char* name);
void forget_temporary_file(int folder, const char* name);

// Writes all of data to fd, retrying short writes. A broken pipe or a file
// size limit gives its error (EPIPE, EFBIG) instead of ending the process
// with SIGPIPE or SIGXFSZ. Returns 0 or the errno value.
int write_fully(int fd, const void* data, std::size_t size);

// Ends a run whose output could not be written: the line on standard error,
// the terminal given back, the temporary files removed, the trace written out
// as far as it can be, status kWriteFailed.
[[noreturn]] void fail_run(std::string_view line);

}  // namespace vga
