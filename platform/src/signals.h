// Every way out of the process puts things back: the terminal mode, the
// half-written snapshot, the trace buffer. Normal ends run the session's exit
// handler; Ctrl-C, SIGTERM and SIGHUP run the handler installed here, which
// does the same with async-signal-safe calls only and ends with 128 + signal.
#pragma once

#include <termios.h>

namespace vga {

class Trace;

void install_signal_handlers(Trace* trace);

// The terminal settings to put back on a signal; nullptr when none.
void remember_terminal(const termios* saved);
void forget_terminal();

// A temporary file to remove on a signal.
void remember_temporary_file(const char* path);
void forget_temporary_file();

}  // namespace vga
