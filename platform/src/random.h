// Linear congruential generators with a 32-bit state, the kind both run-time
// libraries use: state <- state * multiplier + 1 (mod 2^32).
#pragma once

#include <cstdint>

namespace vga {

class Lcg {
 public:
  explicit Lcg(uint32_t multiplier, uint32_t state = 1) : multiplier_(multiplier), state_(state) {}

  void seed(uint32_t state) { state_ = state; }
  uint32_t next() {
    state_ = state_ * multiplier_ + 1u;
    return state_;
  }

 private:
  uint32_t multiplier_;
  uint32_t state_;
};

}  // namespace vga
