// The second family's generator as the programs' descriptions give it, for
// tests that replay a run: seeded from the time of day (in UTC here),
// state <- state * 134775813 + 1, a random real is state / 2^32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace second_family {

// One step of the state, modulo 2^32.
inline uint32_t next_state(uint32_t state) {
  return static_cast<uint32_t>((uint64_t{state} * 134775813u + 1u) & 0xFFFFFFFFu);
}

// The seed at an instant: low 16 bits hour * 256 + minute, high 16 bits
// second * 256 + hundredths.
inline uint32_t seed_at(long long seconds, int hundredths) {
  const long long day = seconds % 86400;
  const auto hour = static_cast<uint32_t>(day / 3600), minute = static_cast<uint32_t>(day / 60 % 60),
             second = static_cast<uint32_t>(day % 60);
  return (second * 256 + static_cast<uint32_t>(hundredths)) * 65536 + hour * 256 + minute;
}

// The first `count` reals after the state.
inline std::vector<double> random_reals(uint32_t state, size_t count) {
  std::vector<double> r;
  for (size_t n = 0; n < count; ++n) {
    state = next_state(state);
    r.push_back(state / 4294967296.0);
  }
  return r;
}

}  // namespace second_family
