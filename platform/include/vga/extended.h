// vga::extended: the type that carries a program's intermediate results with
// a 64-bit significand, rounding to nearest even on every operation, so that
// each result rounded to its variable's width (float or double) is the same
// on every target.
//
// It is the hardware's long double where that has a 64-bit significand (the
// x87 unit of x86 and x86-64), and vga::soft_extended, the same arithmetic
// in software, everywhere else (ARM64 and WebAssembly, whose long double is
// IEEE quad, and targets where it is double). Defining VGA_SOFTWARE_EXTENDED
// (the CMake option of the same name) asks for the software type on x86 too,
// so that it can be tested against the hardware's pictures.
//
// An operand converted to this type takes the whole expression with it:
//   x1 = (extended(a[k]) * x + extended(b[k]) * y) + e[k];
// evaluates every product and sum with a 64-bit significand and rounds once,
// when the result is stored into the float x1.
#pragma once

#include <cfloat>

#if LDBL_MANT_DIG == 64 && !defined(VGA_SOFTWARE_EXTENDED)

namespace vga {
using extended = long double;
}  // namespace vga

#else

#include "vga/soft_extended.h"

namespace vga {
using extended = soft_extended;
}  // namespace vga

#endif
