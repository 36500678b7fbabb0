// The monotonic clock in nanoseconds, for pacing and frame timing. Header
// only, so the window module (which shares only headers with the platform)
// reads the same clock.
#pragma once

#include <cstdint>
#include <ctime>

namespace vga {

inline int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

}  // namespace vga
