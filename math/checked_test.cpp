/*
 * Tests the checked helpers in several ways: the error text of every named Result form, a table of
 * u64 edge cases, the rounding and overflow boundaries of mul_div, and shifts, powers and casts.
 * Random u128 and U256 mul_div results are also compared against exact Boost cpp_int arithmetic.
 * The big overloads rebuild each value in cpp_int, so the reference sees every bit, and the limit
 * handed to the reference check is the type's maximum.
 */
#include "math/checked.h"

#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <random>
#include <string>

namespace kestrom::math {
namespace {

using boost::multiprecision::cpp_int;

// 2^128 - 1 is the edge for u128 overflow and the limit of the u128 reference check.
constexpr u128 kU128Max = ~u128{0};
constexpr std::uint64_t kU64Max = ~std::uint64_t{0};

// The high 64 bits are shifted up by 64 and the low 64 bits added, because each half is passed to
// cpp_int as a uint64_t.
cpp_int big(u128 v) {
  cpp_int r = static_cast<std::uint64_t>(v >> 64);
  r <<= 64;
  r += static_cast<std::uint64_t>(v);
  return r;
}

cpp_int big(const U256& v) {
  cpp_int r = 0;
  // The limbs are read from index 3 down to 0, shifting in 64 bits each time, so limbs[0] holds
  // the lowest bits.
  for (std::size_t i = 4; i-- > 0;) {
    r <<= 64;
    r += v.limbs[i];
  }
  return r;
}

// Turning a Result into text lets an unexpected success show up as a readable mismatch against the
// expected error message.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("(no error)") : r.error().message();
}

TEST(Checked, ResultFormsNameTheQuantity) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Every row uses inputs that must fail, so only the kind of failure and the name passed in
  // decide the text. When mul_div has a zero c, it reports division by zero before any overflow
  // check. A shift by 128 counts as overflow.
  const Case cases[] = {
      {error_of(checked_add(kU128Max, u128{1}, "liquidity")), "Overflow in liquidity"},
      {error_of(checked_sub(u128{1}, u128{2}, "reserve")), "Underflow in reserve"},
      {error_of(checked_mul(kU128Max, u128{2}, "invariant")), "Overflow in invariant"},
      {error_of(checked_div(u128{5}, u128{0}, "price")), "Division by zero in price"},
      {error_of(checked_rem(u128{5}, u128{0}, "remainder")), "Division by zero in remainder"},
      {error_of(checked_div_ceil(u128{5}, u128{0}, "shares")), "Division by zero in shares"},
      {error_of(mul_div_floor(u128{1}, u128{1}, u128{0}, "amount out")),
       "Division by zero in amount out"},
      {error_of(mul_div_ceil(kU128Max, kU128Max, u128{1}, "amount in")), "Overflow in amount in"},
      {error_of(checked_shl(u128{1}, 128, "sqrt price")), "Overflow in sqrt price"},
      {error_of(checked_pow(u128{10}, 39, "scale")), "Overflow in scale"},
      {error_of(checked_cast<std::uint64_t>(u128{1} << 64, "out amount")),
       "Overflow in out amount"},
      {error_of(checked_add(kU64Max, std::uint64_t{1}, "fee")), "Overflow in fee"},
      {error_of(checked_sub(U256(u128{0}), U256(u128{1}), "delta")), "Underflow in delta"},
      {error_of(mul_div_floor(U256::max(), U256::max(), U256(u128{1}), "q")), "Overflow in q"},
      {error_of(mul_div_floor(U256::max(), U256::max(), U256(), "q")), "Division by zero in q"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // Success values pass through unchanged: 10 * 10 / 3 = 33.33 rounds down to 33.
  EXPECT_EQ(checked_mul(u128{3}, u128{4}, "x").value(), u128{12});
  EXPECT_EQ(mul_div_floor(u128{10}, u128{10}, u128{3}, "x").value(), u128{33});
}

// Each row: operands near the edges of u64 and the expected optional result.
TEST(Checked, U64EdgesTable) {
  struct Row {
    const char* op;
    std::uint64_t a, b;
    std::optional<std::uint64_t> want;
  };
  // ceil of kU64Max / 2 is exactly 2^63, so rounding up does not overflow even at the largest
  // dividend. 0 / 5 stays 0.
  const Row rows[] = {
      {"add", kU64Max - 1, 1, kU64Max},
      {"add", kU64Max, 1, std::nullopt},
      {"sub", 0, 0, 0},
      {"sub", 0, 1, std::nullopt},
      {"mul", 1ull << 32, (1ull << 32) - 1, ((1ull << 32) - 1) << 32},
      {"mul", 1ull << 32, 1ull << 32, std::nullopt},
      {"div", 7, 2, 3},
      {"div", 7, 0, std::nullopt},
      {"rem", 7, 0, std::nullopt},
      {"ceil", 7, 2, 4},
      {"ceil", 8, 2, 4},
      {"ceil", kU64Max, 2, 1ull << 63},
      {"ceil", 0, 5, 0},
      {"ceil", 1, 0, std::nullopt},
  };
  for (const auto& r : rows) {
    std::optional<std::uint64_t> got;
    std::string op = r.op;
    // The ifs are independent, and exactly one of them matches each row's op.
    if (op == "add") got = checked_add(r.a, r.b);
    if (op == "sub") got = checked_sub(r.a, r.b);
    if (op == "mul") got = checked_mul(r.a, r.b);
    if (op == "div") got = checked_div(r.a, r.b);
    if (op == "rem") got = checked_rem(r.a, r.b);
    if (op == "ceil") got = checked_div_ceil(r.a, r.b);
    EXPECT_EQ(got, r.want) << op << " " << r.a << " " << r.b;
  }
}

TEST(Checked, MulDivRoundingAndOverflowBoundaries) {
  // u64 with a u128 intermediate: the product passes 64 bits, the quotient does not.
  EXPECT_EQ(mul_div_floor(kU64Max, kU64Max, kU64Max), kU64Max);
  // 2^64 - 1 is divisible by 3, so floor and ceil of kU64Max * 2 / 3 agree and both equal kU64Max
  // / 3 * 2.
  EXPECT_EQ(mul_div_floor(kU64Max, std::uint64_t{2}, std::uint64_t{3}), kU64Max / 3 * 2);
  EXPECT_EQ(mul_div_ceil(kU64Max, std::uint64_t{2}, std::uint64_t{3}), kU64Max / 3 * 2);
  // 2 * (2^64 - 1) does not fit in u64 once divided by 1.
  EXPECT_EQ(mul_div_floor(kU64Max, std::uint64_t{2}, std::uint64_t{1}), std::nullopt);
  // 21 / 2 = 10.5 rounds up to 11.
  EXPECT_EQ(mul_div_ceil(std::uint64_t{7}, std::uint64_t{3}, std::uint64_t{2}), 11u);
  EXPECT_EQ(mul_div_floor(~0ull, ~0ull, 3ull), std::nullopt);  // unsigned long long too
  // 0xFFFFFFFF * 3 / 4 = 3221225471.25, whose floor is 0xBFFFFFFF, so 32-bit types go through the
  // 64-bit intermediate.
  EXPECT_EQ(mul_div_floor(std::uint32_t{0xFFFF'FFFF}, std::uint32_t{3}, std::uint32_t{4}),
            std::uint32_t{0xBFFF'FFFF});

  // u128: the quotient just fits, and one more unit of rounding does not.
  EXPECT_EQ(mul_div_floor(kU128Max, kU128Max, kU128Max), kU128Max);
  // The division is exact, so ceil adds nothing and stays in range.
  EXPECT_EQ(mul_div_ceil(kU128Max, kU128Max, kU128Max), kU128Max);
  EXPECT_EQ(mul_div_floor(kU128Max, u128{2}, u128{2}), kU128Max);
  // 1.5 * (2^128 - 1) is above the largest u128.
  EXPECT_EQ(mul_div_floor(kU128Max, u128{3}, u128{2}), std::nullopt);
  // kU128Max * (2^128 - 2) / (2^128 - 1) = 2^128 - 2 exactly: no rounding up.
  EXPECT_EQ(mul_div_ceil(kU128Max, kU128Max - 1, kU128Max), kU128Max - 1);
  // (2^128 - 1) * 2^127 / (2^128 - 2) is 2^127 + 2^127 / (2^128 - 2): floor 2^127, ceil 2^127 + 1.
  EXPECT_EQ(mul_div_floor(kU128Max, u128{1} << 127, kU128Max - 1), u128{1} << 127);
  EXPECT_EQ(mul_div_ceil(kU128Max, u128{1} << 127, kU128Max - 1), (u128{1} << 127) + 1);
  // (2^43 - 1)(2^86 + 2^43 + 1) = 2^129 - 1: halved, the floor is the largest u128 and only the
  // ceiling passes it.
  const u128 a = (u128{1} << 43) - 1, b = (u128{1} << 86) + (u128{1} << 43) + 1;
  EXPECT_EQ(mul_div_floor(a, b, u128{2}), kU128Max);
  EXPECT_EQ(mul_div_ceil(a, b, u128{2}), std::nullopt);
  // Small divisor (one limb) with a 256-bit product.
  EXPECT_EQ(mul_div_floor(u128{1} << 100, u128{1} << 100, u128{1} << 80), u128{1} << 120);
}

TEST(Checked, ShiftPowAndCast) {
  EXPECT_EQ(checked_shl(u128{1}, 127), u128{1} << 127);
  EXPECT_EQ(checked_shl(u128{2}, 127), std::nullopt);
  // Zero shifted by any amount, even past the width, is still zero.
  EXPECT_EQ(checked_shl(u128{0}, 500), u128{0});
  EXPECT_EQ(checked_shl(std::uint64_t{3}, 62), std::uint64_t{3} << 62);
  // 3 << 63 would push the upper set bit out.
  EXPECT_EQ(checked_shl(std::uint64_t{3}, 63), std::nullopt);
  EXPECT_EQ(checked_shl(std::uint8_t{1}, 7), std::uint8_t{128});
  // 10^38 is below 2^128 (about 3.4e38), and 10^39 is not. It is written as (10^19)^2 because no
  // integer literal reaches it.
  EXPECT_EQ(checked_pow(u128{10}, 38),
            u128{10'000'000'000'000'000'000ULL} * u128{10'000'000'000'000'000'000ULL});
  EXPECT_EQ(checked_pow(std::uint64_t{10}, 19), 10'000'000'000'000'000'000ULL);
  // 10^20 exceeds 2^64 (about 1.8e19).
  EXPECT_EQ(checked_pow(std::uint64_t{10}, 20), std::nullopt);
  // 0^0 is 1, because the result starts at 1 and no factor is multiplied in.
  EXPECT_EQ(checked_pow(std::uint64_t{0}, 0), 1u);

  EXPECT_EQ(checked_cast<std::uint64_t>(u128{kU64Max}), kU64Max);
  EXPECT_EQ(checked_cast<std::uint64_t>(U256(u128{1} << 64)), std::nullopt);
  EXPECT_EQ(checked_cast<u128>(U256(kU128Max)), kU128Max);
  EXPECT_EQ(checked_cast<std::uint32_t>(std::uint64_t{1} << 32), std::nullopt);
  EXPECT_EQ(checked_cast<U256>(kU64Max), U256(u128{kU64Max}));
  // U192 cannot hold the largest U256.
  EXPECT_EQ(checked_cast<U192>(U256::max()), std::nullopt);
}

// mul_div against an exact reference computed with Boost's arbitrary-precision integers.
template <class T>
void expect_mul_div_exact(const T& a, const T& b, const T& c, const cpp_int& limit) {
  const cpp_int exact = big(a) * big(b);
  const cpp_int floor = exact / big(c);
  // The exact ceiling is (p + c - 1) / c, computed without any width limit.
  const cpp_int ceil = (exact + big(c) - 1) / big(c);
  auto f = mul_div_floor(a, b, c);
  auto g = mul_div_ceil(a, b, c);
  // A value must be present exactly when the exact result fits under the type's maximum.
  ASSERT_EQ(f.has_value(), floor <= limit);
  ASSERT_EQ(g.has_value(), ceil <= limit);
  if (f) {
    ASSERT_EQ(big(*f), floor);
  }
  if (g) {
    ASSERT_EQ(big(*g), ceil);
  }
}

TEST(Checked, MulDivMatchesExactReference) {
  // The fixed seed makes any failing case reproducible.
  std::mt19937_64 rng(20240611);
  auto random_u128 = [&] {
    // Mix magnitudes so that both the fast path and the 256-bit path run, and small divisors.
    const unsigned bits = static_cast<unsigned>(rng() % 129);
    u128 v = (u128{rng()} << 64) | rng();
    // 128 is handled apart because shifting a u128 by 128 is undefined.
    return bits == 128 ? v : v & ((u128{1} << bits) - 1);
  };
  for (int i = 0; i < 20000; ++i) {
    const u128 a = random_u128(), b = random_u128(), c = random_u128();
    if (c != 0) expect_mul_div_exact(a, b, c, big(kU128Max));
    // An ASSERT inside the helper only returns from the helper, so the loop checks here and stops
    // after the first fatal failure.
    if (HasFatalFailure()) return;
  }
}

TEST(Checked, U256MulDivMatchesExactReference) {
  std::mt19937_64 rng(77);
  auto random_u256 = [&] {
    U256 v;
    for (auto& l : v.limbs) l = rng();
    // A right shift by 0..255 bits gives every magnitude of U256.
    return v >> static_cast<unsigned>(rng() % 256);
  };
  for (int i = 0; i < 5000; ++i) {
    const U256 a = random_u256(), b = random_u256(), c = random_u256();
    if (!c.is_zero()) expect_mul_div_exact(a, b, c, big(U256::max()));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kestrom::math
