// The first family's generator: state * 22695477 + 1, bits 16 to 30.
#include <gtest/gtest.h>

#include <vector>

#include "random.h"
#include "test_session.h"
#include "vga/c_runtime.h"

namespace {

std::vector<int> first_values(uint16_t seed, int n) {
  vga::srand(seed);
  std::vector<int> v;
  for (int i = 0; i < n; ++i) v.push_back(vga::rand());
  return v;
}

TEST(Rand, SequencesAfterSeedsZeroAndOne) {
  TestSession pc;
  EXPECT_EQ(first_values(0, 5), (std::vector<int>{0, 346, 130, 10982, 1090}));
  EXPECT_EQ(first_values(1, 5), (std::vector<int>{346, 130, 10982, 1090, 11656}));
}

TEST(Rand, UnseededStartsFromStateOneInEverySession) {
  for (int session = 0; session < 2; ++session) {
    TestSession pc;
    const std::vector<int> v{vga::rand(), vga::rand(), vga::rand()};
    EXPECT_EQ(v, (std::vector<int>{346, 130, 10982})) << session;
  }
}

TEST(Rand, ValuesStayWithinFifteenBits) {
  TestSession pc;
  vga::srand(4000);
  for (int i = 0; i < 100000; ++i) {
    const int v = vga::rand();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 0x7FFF);
  }
}

TEST(Lcg, StateWrapsModulo2To32) {
  vga::ConsoleRandom g(0xFFFFFFFFu);
  EXPECT_EQ(g.next(), static_cast<uint32_t>(0xFFFFFFFFull * 134775813ull + 1));
  vga::CRandom h;
  h.seed(0);
  EXPECT_EQ(h.next(), 1u);
  EXPECT_EQ(h.next(), 22695478u);
}

}  // namespace
