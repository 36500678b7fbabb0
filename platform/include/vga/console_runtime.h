// The console run-time library of the second family of programs (lbush,
// cellrule, fern3d, invifs): keyboard test, text-mode restore, the random
// generator seeded from the time of day, rounding, and the text console.
//
// Link a program with vga::console_runtime to get these and that family's failure
// report: "BGI Error: Graphics not initialized (use InitGraph)", status 1.
//
// Every operation writes its trace line under its own name (key_waiting,
// restore_text_mode, seed_from_time_of_day, random_real, random_below,
// write_line, read_integer).
#pragma once

#include <cstdint>

namespace vga {

// True when a key is waiting. Never consumes the key: the next reader of the
// keyboard still gets it. Sleeps briefly when called again with nothing drawn
// since the previous call, so a waiting loop does not burn a core.
bool key_waiting();

// Back to the text mode found at the start: ends graphics if they are still
// on (closegraph normally has) and gives the terminal back its own mode.
void restore_text_mode();

// The generator: state <- state * 134775813 + 1 (mod 2^32), state 0 before
// seeding. Seeding takes the time of day (VGA_CLOCK when set, in TZ):
// low 16 bits hour * 256 + minute, high 16 bits second * 256 + hundredths.
// Returns the new state.
uint32_t seed_from_time_of_day();
// Steps the state, then returns state / 2^32, in [0, 1).
double random_real();
// Steps the state, then returns (state >> 16) mod n, below n; 0 for n = 0.
uint16_t random_below(uint16_t n);

// Rounds to the nearest integer, halves away from zero (2.5 -> 3,
// -2.5 -> -3), giving a 32-bit integer; outside that range the result is
// held at its nearer end.
int32_t round_half_away(double v);

// The text console: standard output and standard input.
//
// Writes the text and a newline, at once (not held in a buffer).
void write_line(const char* text);
// Reads one integer from the typed lines and skips the rest of its line.
// Blanks, control characters and empty lines before the number are skipped;
// the number is an optional sign "+" or "-", then decimal digits or "$" and
// hexadecimal digits, and it ends at a blank, a control character or the end
// of its line. Decimal numbers may range over the signed 32 bits
// (-2147483648 to 2147483647); hexadecimal ones up to $FFFFFFFF, taken as
// 32-bit two's complement (a sign in front negates it). The low 16 bits are
// returned as a signed 16-bit number.
//
// Reads nothing past the end of the number's line: a key typed after it is
// left for the keyboard. Anything else (letters, a fraction, a separator
// joined to the number, a number past 32 bits, the end of input before a
// number) stops the program with one line on standard error, "Runtime error
// 106 at ...: invalid numeric format", saying where, and exit status 106.
int16_t read_integer();

}  // namespace vga
