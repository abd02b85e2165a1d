#include "math/ceil_div.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace kestrom::math {
namespace {

constexpr u128 MAX = ~u128{0};

TEST(CheckedCeilDiv, RoundsUpAndReturnsTheDivisorTheQuotientNeeds) {
  using Pair = std::pair<u128, u128>;
  const struct {
    u128 dividend, divisor;
    std::optional<Pair> expected;
  } cases[] = {
      {10, 5, Pair{2, 5}},
      {10, 4, Pair{3, 4}},  // 2.5 -> 3, and 10 / 3 rounded up is 4
      {10, 3, Pair{4, 3}},
      // 909.09 -> 910, and 910 needs a divisor of only 1,099.
      {1'000'000, 1'100, Pair{910, 1'099}},
      {3, 4, std::nullopt},  // the quotient would be 0
      {0, 1, std::nullopt},
      {7, 0, std::nullopt},
      {MAX, 1, Pair{MAX, 1}},  // exact, so nothing is added to the largest quotient
      {MAX, MAX, Pair{1, MAX}},
      {MAX, 2, Pair{u128{1} << 127, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checked_ceil_div(c.dividend, c.divisor), c.expected)
        << static_cast<std::uint64_t>(c.dividend) << " / " << static_cast<std::uint64_t>(c.divisor);
  }
}

TEST(CheckedCeilDiv, WideValuesFollowTheSameRule) {
  const auto u = [](u128 v) { return U256(v); };
  EXPECT_EQ(checked_ceil_div(u(10), u(3)), (std::pair{u(4), u(3)}));
  EXPECT_EQ(checked_ceil_div(u(2), u(3)), std::nullopt);
  EXPECT_EQ(checked_ceil_div(u(5), U256()), std::nullopt);
  EXPECT_EQ(checked_ceil_div(U256::max(), u(1)), (std::pair{U256::max(), u(1)}));
  // Beyond 128 bits: (2^256 − 1) / 2 = 2^255 − 1 remainder 1, rounded up to 2^255.
  EXPECT_EQ(checked_ceil_div(U256::max(), u(2)), (std::pair{U256::one() << 255, u(2)}));
}

}  // namespace
}  // namespace kestrom::math
