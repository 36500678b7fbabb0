// Linear congruential generators with a 32-bit state, the kind both run-time
// libraries use: state <- state * Multiplier + 1 (mod 2^32). The multiplier
// is part of the type, so a program's loop multiplies by a constant.
#pragma once

#include <cstdint>

namespace vga {

template <uint32_t Multiplier>
class Lcg {
 public:
  explicit Lcg(uint32_t state = 1) : state_(state) {}

  void seed(uint32_t state) { state_ = state; }
  uint32_t next() {
    state_ = state_ * Multiplier + 1u;
    return state_;
  }

 private:
  uint32_t state_;
};

// The first family's generator and the second's.
using CRandom = Lcg<22695477u>;
using ConsoleRandom = Lcg<134775813u>;

}  // namespace vga
