// Every way out of the process puts things back: the terminal mode, the
// half-written snapshot and recording, the trace buffer. Normal ends run the
// session's exit handler; Ctrl-C, SIGTERM and SIGHUP run the handler
// installed here, which does the same with async-signal-safe calls only and
// ends with 128 + signal.
#pragma once

#include <termios.h>

#include <string_view>

namespace vga {

class Trace;

// The status of a run that could not write one of its files completely.
inline constexpr int kWriteFailed = 74;

void install_signal_handlers(Trace* trace);

// The terminal settings to put back on a signal; nullptr when none.
void remember_terminal(const termios* saved);
void forget_terminal();

// Temporary files to remove on a signal: a few at once (the snapshot's and
// the recording's), each forgotten by the path it was remembered with.
// Returns false, remembering nothing, when the path is too long to keep or
// every place is taken.
bool remember_temporary_file(const char* path);
void forget_temporary_file(const char* path);

// Ends a run whose output could not be written: the line on standard error,
// the terminal put back, the temporary files removed, the trace written out;
// status kWriteFailed.
[[noreturn]] void fail_run(std::string_view line);

}  // namespace vga
