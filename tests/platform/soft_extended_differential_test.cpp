// vga::soft_extended's operators, which take fast paths for normal operands,
// against its generic path on every target, and against the x87 unit where
// long double is its type: random operands of every class (zeros,
// subnormals, infinities, NaNs, invalid encodings), sums at every distance
// of the exponents and with cancellation, products and quotients near the
// range's edges, significands on, just off and beyond rounding points.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "extended_differential.h"

namespace {

using namespace extended_testing;

// A few seconds for the whole suite in an optimised build; fewer where
// every operation is instrumented. The benchmarks' long run takes hundreds
// of millions (extended_differential).
#ifdef NDEBUG
constexpr uint64_t kCases = 1'000'000;
#else
constexpr uint64_t kCases = 100'000;
#endif
// Not the seed of the hardware test's own operands: other cases.
constexpr uint64_t kSeed = 17;

std::string check_test_name(const testing::TestParamInfo<Check>& info) {
  std::string name = check_name(info.param);
  std::erase(name, '_');
  return name;
}

class SoftExtendedDifferential : public testing::TestWithParam<Check> {};

TEST_P(SoftExtendedDifferential, TheOperatorsGiveTheGenericPathsResultsBitForBit) {
  const Outcome outcome = against_generic_path(GetParam(), kCases, kSeed);
  EXPECT_EQ(outcome.cases, kCases);
  EXPECT_EQ(outcome.differences, 0u) << "first: " << outcome.first;
}

#ifdef VGA_TEST_AGAINST_X87
TEST_P(SoftExtendedDifferential, TheOperatorsGiveTheX87UnitsResultsWhereItDefinesThem) {
  const Outcome outcome = against_x87(GetParam(), kCases, kSeed);
  EXPECT_EQ(outcome.cases, kCases);
  EXPECT_EQ(outcome.differences, 0u) << "first: " << outcome.first;
}
#endif

INSTANTIATE_TEST_SUITE_P(Checks, SoftExtendedDifferential, testing::ValuesIn(kEveryCheck), check_test_name);

}  // namespace
