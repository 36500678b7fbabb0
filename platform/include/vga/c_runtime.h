// The C run-time library of the first family of programs (chaostri, pentifs,
// intermit, trigmap): keyboard test, calendar time and the random generator.
//
// Link a program with vga::c_runtime to get these and that family's failure
// report: "BGI Error: Graphics not initialized (use 'initgraph')", status 255.
//
// These names clash with the C library's; a program brings them into its
// main routine with using-declarations.
#pragma once

#include <cstdint>

namespace vga {

// Non-zero when a key is waiting. Never consumes the key: the next reader of
// the keyboard still gets it. Sleeps briefly when called again with nothing
// drawn since the previous call, so a waiting loop does not burn a core.
int kbhit();

// Calendar time in whole seconds (VGA_CLOCK when set), also stored in *t.
int32_t time(int32_t* t);

// state <- seed (upper half 0).
void srand(uint16_t seed);
// state <- state * 22695477 + 1 (mod 2^32); returns (state >> 16) & 0x7FFF.
int16_t rand();

}  // namespace vga
