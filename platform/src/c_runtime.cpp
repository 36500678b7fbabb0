// The C run-time library of the first family of programs: kbhit, time,
// srand, rand, and the family's report of graphics that did not start.
#include "vga/c_runtime.h"

#include "session.h"

namespace vga {

namespace {
// The programs that link this library are of the first family.
[[maybe_unused]] const int family_named = Session::name_program_family(kCRuntimeFamily);
}  // namespace

int kbhit() {
  Session& s = Session::get();
  if (!s.key_waiting()) return 0;
  s.trace().op_result("kbhit", 1);
  return 1;
}

int32_t time(int32_t* t) {
  Session& s = Session::get();
  // The calendar time of a 32-bit run-time: the low 32 bits of the seconds.
  const auto now = static_cast<int32_t>(static_cast<uint32_t>(s.clock().calendar_seconds()));
  s.trace().op_result("time", now);
  if (t != nullptr) *t = now;
  return now;
}

void srand(uint16_t seed) {
  Session& s = Session::get();
  s.trace().op("srand", seed);
  s.c_random().seed(seed);
}

namespace {

int16_t next_rand(Session& s) { return static_cast<int16_t>((s.c_random().next() >> 16) & 0x7FFF); }

[[gnu::noinline]] int16_t traced_rand() {
  Session& s = Session::get();
  const int16_t value = next_rand(s);
  s.trace().op_result("rand", value);
  return value;
}

}  // namespace

// Called once a point by the programs: untraced, it is the generator's step.
int16_t rand() {
  Session* s = Session::current();
  if (s == nullptr || s->trace().enabled()) [[unlikely]] return traced_rand();
  return next_rand(*s);
}

}  // namespace vga
