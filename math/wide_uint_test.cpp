/*
 * Checks the fixed-width unsigned integer types U192, U256 and U512 against Boost's
 * arbitrary-precision cpp_int. Each WideUint is converted to an exact integer, and every result is
 * compared either with the exact result reduced modulo 2^(64N) or with the overflow flag that
 * exact result implies. A typed suite runs randomized arithmetic, shift, comparison and bit-count
 * checks for each width. A second suite compares against native 128-bit arithmetic for values that
 * fit. Fixed tests cover zero divisors, limits, hand-picked long-division inputs, decimal text and
 * conversions between widths.
 */
#include "math/wide_uint.h"

#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <random>

namespace kestrom::math {
namespace {

using boost::multiprecision::cpp_int;

// Folds the limbs from the most significant down, shifting 64 bits per step, so limbs[0] is the
// least significant; e.g. limbs {5, 1, 0} give 1·2^64 + 5.
template <std::size_t N>
cpp_int big(const WideUint<N>& v) {
  cpp_int r = 0;
  // The i-- > 0 form counts from N-1 down to 0 without wrapping the unsigned index.
  for (std::size_t i = N; i-- > 0;) {
    r <<= 64;
    r += v.limbs[i];
  }
  return r;
}

// The result is 2^(64N), one past the largest value; exact results are reduced by it so they can
// match wrapping arithmetic.
template <std::size_t N>
cpp_int modulus() {
  return cpp_int(1) << (64 * N);
}

// Values with runs of all-ones and all-zero limbs, which exercise carries and the quotient
// corrections of long division far more often than uniform random limbs do.
template <std::size_t N>
WideUint<N> random_wide(std::mt19937_64& rng) {
  WideUint<N> v;
  for (auto& l : v.limbs) {
    switch (rng() % 4) {
      case 0:
        l = 0;
        break;
      case 1:
        l = ~std::uint64_t{0};
        break;
      case 2:
        // A single set bit at a random position.
        l = std::uint64_t{1} << (rng() % 64);
        break;
      default:
        l = rng();
    }
  }
  // A random right shift of 0 to 64N-1 bits spreads values over all magnitudes, so short dividends
  // and small divisors also occur.
  return v >> static_cast<unsigned>(rng() % (64 * N));
}

template <class T>
class WideUintTyped : public ::testing::Test {};
using WideTypes = ::testing::Types<U192, U256, U512>;
TYPED_TEST_SUITE(WideUintTyped, WideTypes);

TYPED_TEST(WideUintTyped, ArithmeticMatchesExactReference) {
  using W = TypeParam;
  constexpr std::size_t N = W::kLimbs;
  // Seeding with the limb count gives each width its own reproducible sequence.
  std::mt19937_64 rng(N * 1000 + 7);
  const cpp_int mod = modulus<N>();
  for (int i = 0; i < 4000; ++i) {
    const W a = random_wide<N>(rng), b = random_wide<N>(rng);
    const cpp_int x = big(a), y = big(b);

    auto [sum, carry] = a.overflowing_add(b);
    ASSERT_EQ(big(sum), (x + y) % mod);
    ASSERT_EQ(carry, x + y >= mod);
    ASSERT_EQ(a.checked_add(b).has_value(), !carry);

    auto [diff, borrow] = a.overflowing_sub(b);
    // Adding mod before reducing keeps the left operand of % non-negative; e.g. x = 1, y = 3 at
    // 192 bits expects 2^192 - 2.
    ASSERT_EQ(big(diff), (x - y + mod) % mod);
    ASSERT_EQ(borrow, x < y);
    ASSERT_EQ(a.checked_sub(b).has_value(), !borrow);

    auto [prod, overflow] = a.overflowing_mul(b);
    ASSERT_EQ(big(prod), (x * y) % mod);
    ASSERT_EQ(overflow, x * y >= mod);
    // widening_mul keeps the full double-width product, so it must equal x·y with no reduction.
    ASSERT_EQ(big(a.widening_mul(b)), x * y);

    auto qr = a.div_rem(b);
    // div_rem yields nothing exactly when the divisor is zero.
    ASSERT_EQ(qr.has_value(), y != 0);
    if (qr) {
      ASSERT_EQ(big(qr->first), x / y) << a.to_string() << " / " << b.to_string();
      ASSERT_EQ(big(qr->second), x % y) << a.to_string() << " % " << b.to_string();
    }

    // Shift amounts run up to 9 past the width, so shifts by the whole width or more are covered;
    // both directions must then give zero.
    const unsigned shift = static_cast<unsigned>(rng() % (64 * N + 10));
    ASSERT_EQ(big(a << shift), (x << shift) % mod);
    ASSERT_EQ(big(a >> shift), x >> shift);
    // checked_shl succeeds only when no set bit is shifted out of the width.
    ASSERT_EQ(a.checked_shl(shift).has_value(), (x << shift) < mod);
    ASSERT_EQ(a < b, x < y);
    ASSERT_EQ(a == b, x == y);
    // bits() is the highest set bit's position plus one, and 0 for zero; e.g. x = 5 gives 3.
    ASSERT_EQ(a.bits(), x == 0 ? 0u : static_cast<unsigned>(msb(x)) + 1);
  }
}

TYPED_TEST(WideUintTyped, AgreesWithU128WhereValuesFit) {
  using W = TypeParam;
  std::mt19937_64 rng(42);
  for (int i = 0; i < 4000; ++i) {
    // A 128-bit value built from two draws, then shifted right at random so that small values are
    // common.
    const u128 a = (u128{rng()} << 64 | rng()) >> (rng() % 128);
    const u128 b = (u128{rng()} << 64 | rng()) >> (rng() % 128);
    const W wa(a), wb(b);
    u128 r;
    // A result is compared only where the native operation did not overflow, since the wide type
    // would hold the larger true value.
    if (!__builtin_add_overflow(a, b, &r)) {
      ASSERT_EQ(wa.checked_add(wb)->to_u128(), r);
    }
    if (!__builtin_sub_overflow(a, b, &r)) {
      ASSERT_EQ(wa.checked_sub(wb)->to_u128(), r);
    } else {
      // A 128-bit borrow means a < b, so the wide checked_sub must fail too.
      ASSERT_FALSE(wa.checked_sub(wb));
    }
    if (!__builtin_mul_overflow(a, b, &r)) {
      ASSERT_EQ(wa.checked_mul(wb)->to_u128(), r);
    }
    if (b != 0) {
      ASSERT_EQ(wa.checked_div(wb)->to_u128(), a / b);
      ASSERT_EQ(wa.checked_rem(wb)->to_u128(), a % b);
    }
    ASSERT_EQ(wa < wb, a < b);
    // Printing, parsing that text and printing again must give the same text.
    ASSERT_EQ(wa.to_string(), W::from_dec_str(wa.to_string())->to_string());
  }
}

TEST(WideUint, ZeroDivisorAndLimits) {
  EXPECT_FALSE(U256(u128{5}).checked_div(U256()));
  EXPECT_FALSE(U256(u128{5}).checked_rem(U256()));
  EXPECT_FALSE(U256::max().checked_add(U256::one()));
  EXPECT_EQ(U256::max().overflowing_add(U256::one()).first, U256());
  EXPECT_FALSE(U256().checked_sub(U256::one()));
  EXPECT_EQ(U256().overflowing_sub(U256::one()).first, U256::max());
  // Doubling the maximum needs one bit more than the width.
  EXPECT_FALSE(U512::max().checked_mul(U512(u128{2})));
  EXPECT_EQ(U256::max().checked_div(U256::max()), U256::one());
  // A shift by the full width discards every bit; it is not undefined as it would be for a native
  // integer.
  EXPECT_EQ(U256::one() << 256, U256());
  EXPECT_EQ(U256::max() >> 255, U256::one());
  // checked_shr refuses an amount of the full width, although the plain right shift by it gives
  // zero.
  EXPECT_FALSE(U256::one().checked_shr(256));
  EXPECT_TRUE(U256(u128{3}).checked_pow(161));              // 3^161 < 2^256
  EXPECT_EQ(U256(u128{3}).checked_pow(162), std::nullopt);  // 3^162 > 2^256
  // 2^255 still fits, in the top bit.
  EXPECT_EQ(U256(u128{2}).checked_pow(255), U256::one() << 255);
}

TEST(WideUint, LongDivisionCorrectionCases) {
  // Dividends and divisors whose top limbs make the first quotient estimate too large, so that
  // the estimate is corrected and, in the last case, the divisor added back.
  const char* cases[][2] = {
      {"115792089237316195423570985008687907853269984665640564039457584007913129639935",
       "340282366920938463463374607431768211457"},  // (2^256 - 1) / (2^128 + 1)
      {"115792089237316195417293883273301227089093912875511959159910300700091036467200",
       "340282366920938463444927863358058659840"},  // (2^128 - 2^64)(2^128 - 1) / (2^128 - 2^64)
      {"6277101735386680763835789423207666416102355444464034512895",
       "340282366920938463463374607431768211455"},  // (2^192 - 1) / (2^128 - 1)
      {"340282366920938463463374607431768211456", "18446744073709551617"},  // 2^128 / (2^64 + 1)
      {"57896044618658097711785492504343953926634992332820282019728792003956564819968",
       "57896044618658097711785492504343953926634992332820282019728792003956564819969"},
      // limbs {0, 0, 2^63, 2^63 - 1} / {1, 0, 2^63}: the estimate survives the two-limb test and
      // must be taken back after the multiply-subtract
      {"57896044618658097708646941636650613544717097621216448811677614281724547563520",
       "3138550867693340381917894711603833208051177722232017256449"},
  };
  // Each pair is parsed from decimal and checked against cpp_int's exact quotient and remainder.
  for (const auto& c : cases) {
    const U256 a = U256::from_dec_str(c[0]).value();
    const U256 b = U256::from_dec_str(c[1]).value();
    const auto qr = a.div_rem(b).value();
    EXPECT_EQ(big(qr.first), big(a) / big(b)) << c[0] << " / " << c[1];
    EXPECT_EQ(big(qr.second), big(a) % big(b)) << c[0] << " % " << c[1];
  }
}

TEST(WideUint, DecimalText) {
  EXPECT_EQ(U256().to_string(), "0");
  EXPECT_EQ(U256::max().to_string(),
            "115792089237316195423570985008687907853269984665640564039457584007913129639935");
  EXPECT_EQ(
      U192::from_dec_str("6277101735386680763835789423207666416102355444464034512895").value(),
      U192::max());
  EXPECT_EQ(U256::from_dec_str("10000000000000000000").value(),
            U256(u128{10'000'000'000'000'000'000ULL}));
  // Leading zeros are accepted.
  EXPECT_EQ(U256::from_dec_str("000123").value(), U256(u128{123}));
  EXPECT_EQ(fmt::format("{:>6}", U256(u128{42})), "    42");

  // The text is 2^192, one above U192::max, so parsing fails with an error naming the text and the
  // width.
  EXPECT_EQ(U192::from_dec_str("6277101735386680763835789423207666416102355444464034512896")
                .error()
                .message(),
            "Integer text \"6277101735386680763835789423207666416102355444464034512896\" does "
            "not fit in 192 bits");
  EXPECT_EQ(U256::from_dec_str("12a").error().message(), "Invalid digit in integer text \"12a\"");
  // A minus sign is rejected as an invalid digit.
  EXPECT_EQ(U256::from_dec_str("-1").error().message(), "Invalid digit in integer text \"-1\"");
  EXPECT_FALSE(U256::from_dec_str(""));
}

TEST(WideUint, ConversionsAndResize) {
  // 2^130 lies in limb 2, beyond both u64 and u128.
  const U256 v = U256::one() << 130;
  EXPECT_EQ(v.to_u128(), std::nullopt);
  EXPECT_EQ(v.to_u64(), std::nullopt);
  EXPECT_EQ(v.low_u128(), u128{0});
  // Shifting right by 70 leaves 2^60 in limb 0.
  EXPECT_EQ((v >> 70).to_u64(), std::uint64_t{1} << 60);
  EXPECT_EQ(v.resize<3>(), U192::one() << 130);
  // Two limbs cannot hold bit 130, so narrowing fails.
  EXPECT_EQ(v.resize<2>(), std::nullopt);
  EXPECT_EQ(U192::max().resize<4>(), U256(U192::max()));
  // Widening fills the new high limb with zero.
  EXPECT_EQ(U256(U192::max()).limbs[3], 0u);
  EXPECT_EQ((U256::one() << 200).bits(), 201u);
  EXPECT_EQ(U256().bits(), 0u);
  EXPECT_TRUE((U256::one() << 77).bit(77));
  EXPECT_FALSE((U256::one() << 77).bit(76));
}

}  // namespace
}  // namespace kestrom::math
