// Linear congruential generators with a 32-bit state, the kind both run-time
// libraries use: state <- state * Multiplier + 1 (mod 2^32), from Start
// until seeded. The multiplier is part of the type, so a program's loop
// multiplies by a constant.
//
// A generator keeps the state its next call returns, one step ahead: a loop
// that branches on each value (a corner chosen at random) then has that value
// as soon as it is loaded, and the multiplication for the call after runs
// beside the program's own work instead of before it.
#pragma once

#include <cstdint>

namespace vga {

template <uint32_t Multiplier, uint32_t Start>
class Lcg {
 public:
  Lcg() : Lcg(Start) {}
  explicit Lcg(uint32_t state) : next_(step(state)) {}

  void seed(uint32_t state) { next_ = step(state); }
  uint32_t next() {
    const uint32_t state = next_;
    next_ = step(state);
    return state;
  }

 private:
  static uint32_t step(uint32_t state) { return state * Multiplier + 1u; }

  uint32_t next_;
};

// The first family's generator and the second's.
using CRandom = Lcg<22695477u, 1u>;
using ConsoleRandom = Lcg<134775813u, 0u>;

}  // namespace vga
