/*
 * Tests the buy, sell and fee amounts against hand-checked cases: realistic reserves, rounding,
 * each guard that yields none, unknown curve kinds, and a buy followed by a sell on the updated
 * reserves. Most tests are tables whose rows carry a label or values shown on failure.
 */
#include "program-interfaces/boop_curve.h"

#include <limits>

#include <gtest/gtest.h>

namespace kestrom::program_interfaces {
namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t E18 = 1'000'000'000'000'000'000ULL;
// nullopt typed as the functions' return type, so EXPECT_EQ compares values of one type.
constexpr std::optional<std::uint64_t> NONE = std::nullopt;

// Sets only the kind, reserve and fee fields; every other BondingCurve field keeps its default.
boop_fun::BondingCurve curve(std::uint8_t kind, std::uint64_t virtual_sol,
                             std::uint64_t virtual_token, std::uint64_t real_sol,
                             std::uint64_t real_token, std::uint8_t fee_bps = 0) {
  boop_fun::BondingCurve c;
  c.curve_kind = kind;
  c.virtual_sol_reserves = virtual_sol;
  c.virtual_token_reserves = virtual_token;
  c.real_sol_reserves = real_sol;
  c.real_token_reserves = real_token;
  c.swap_fee_basis_points = fee_bps;
  return c;
}

struct CurveCase {
  std::string_view label;
  boop_fun::BondingCurve curve;
  std::uint64_t amount;
  std::optional<std::uint64_t> out;
};

// A kind-30 curve: 30 SOL virtual, 5 SOL real, 1.073e18 virtual tokens, 8e14 real tokens.
const auto K30 =
    curve(30, 30'000'000'000, 1'073'000'000'000'000'000, 5'000'000'000, 800'000'000'000'000);
// A fresh kind-31 curve: 30 SOL virtual, no real SOL, 10^18 tokens.
const auto K31 = curve(31, 30'000'000'000, 0, 0, E18);

TEST(BoopCurveTest, TokensOutForSolIn) {
  // Each none row hits one guard. No SOL reserves makes s zero. In curve(30, 1, MAX, 0, 0) with
  // MAX in, k/1 is far above 2^64. In the last row q = 4·10²⁸ / 4.35·10¹⁰ ≈ 9.2·10¹⁷ exceeds the
  // 7·10¹⁷ real tokens, so the subtraction underflows.
  const CurveCase cases[] = {
      {"kind 30, 1 SOL", K30, 1'000'000'000, 25'547'619'047'619'048},
      {"kind 30, 1 lamport", K30, 1, 26'277'551},
      {"kind 30, nothing in", K30, 0, 0},
      {"kind 30, rounding down both quotients", curve(30, 7, 1, 0, 0), 1, 535'714'285},
      {"kind 30, no SOL reserves", curve(30, 0, 1'000, 0, 0), 1'000, NONE},
      {"kind 30, result above u64", curve(30, 1, MAX, 0, 0), MAX, NONE},
      {"kind 31, 1 SOL", K31, 1'000'000'000, 32'258'064'516'129'033},
      {"kind 31, nothing in", K31, 0, 0},
      // 10^18 / 3 = 333333333333333333.33..: the quotient rounds down, the output keeps the rest.
      {"kind 31, rounding down", curve(31, 1, 0, 2, 333'333'333'333'333'334), 0, 1},
      {"kind 31, zero denominator", curve(31, 0, 0, 0, 5), 0, NONE},
      {"kind 31, quotient above token reserves",
       curve(31, 40'000'000'000, 0, 2'500'000'000, 700'000'000'000'000'000), 1'000'000'000, NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(boop_curve_amount_out(c.curve, c.amount), c.out);
  }
}

TEST(BoopCurveTest, SolOutForTokensIn) {
  // Real tokens above 10¹⁸ make the sold amount negative. Virtual tokens of 10¹⁸−5 equal the sold
  // amount. MAX reserves give (MAX+MAX)−10¹⁸, above 64 bits. 3·10²⁸ / 5·10¹⁷ = 6·10¹⁰ exceeds the
  // 3·10¹⁰ SOL reserves.
  const CurveCase cases[] = {
      {"kind 30, 1e9 tokens", K30, 1'000'000'000, 5'910},
      {"kind 30, 1e15 tokens", K30, 1'000'000'000'000'000, 5'831'268'206},
      {"kind 30, real tokens exactly 10^18", curve(30, 0, 7, 0, E18), 5, 12'500'000'000},
      {"kind 30, real tokens exactly 10^18, nothing in", curve(30, 0, 7, 0, E18), 0, 0},
      {"kind 30, real tokens above 10^18", curve(30, 0, 7, 0, E18 + 1), 5, NONE},
      {"kind 30, virtual tokens not above the sold amount", curve(30, 0, E18 - 5, 0, 5), 1, NONE},
      {"kind 31, zero denominator", curve(31, 30, 0, 0, 0), 0, NONE},
      {"kind 31, nothing in", K31, 0, 0},
      {"kind 31, result above u64", curve(31, MAX, 0, MAX, MAX), 0, NONE},
      {"kind 31, quotient above the SOL reserves", curve(31, 30'000'000'000, 0, 0, E18 / 2), 0,
       NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(boop_curve_sell_amount_out(c.curve, c.amount), c.out);
  }
}

TEST(BoopCurveTest, UnknownCurveKindsGiveNothing) {
  // Kinds on both sides of 30 and 31 plus the extremes, each with zero, a typical and the largest
  // amount; a guard missing from the default branch would show here.
  for (std::uint8_t kind : {0, 1, 29, 32, 255}) {
    for (std::uint64_t amount : {std::uint64_t{0}, std::uint64_t{1'000'000'000}, MAX}) {
      auto c = K31;
      c.curve_kind = kind;
      EXPECT_EQ(boop_curve_amount_out(c, amount), NONE) << int(kind) << " " << amount;
      EXPECT_EQ(boop_curve_sell_amount_out(c, amount), NONE) << int(kind) << " " << amount;
    }
  }
}

// Selling what a buy returned never pays back more than the buy cost: both directions round
// in the curve's favour.
TEST(BoopCurveTest, BuyThenSellReturnsAtMostTheSolPaid) {
  // With K31's reserves the sell comes out exact. After the buy, real_token plus the tokens sold
  // back is 10¹⁸ again, so q = 3·10¹⁰ and the output is (3·10¹⁰ + sol_in) − 3·10¹⁰ = sol_in. This
  // test therefore sits at its equality bound.
  for (std::uint64_t sol_in : {1ULL, 999ULL, 1'000'000'000ULL, 7'777'777'777ULL}) {
    SCOPED_TRACE(sol_in);
    const auto tokens = boop_curve_amount_out(K31, sol_in);
    ASSERT_TRUE(tokens);
    auto after = K31;
    // Applies the buy to the reserves the sell formula reads; without these two updates the sell
    // would be priced against the fresh curve.
    after.real_sol_reserves += sol_in;
    after.real_token_reserves -= *tokens;
    const auto sol_back = boop_curve_sell_amount_out(after, *tokens);
    ASSERT_TRUE(sol_back);
    EXPECT_LE(*sol_back, sol_in);
  }
}

TEST(BoopCurveTest, FeeIsRoundedDownAndRefusesOverflow) {
  struct Case {
    std::uint8_t fee_bps;
    std::uint64_t amount;
    std::optional<std::uint64_t> fee;
  };
  // Boundary rows: MAX/255 times 255 still fits in 64 bits while one more overflows, and 2 ×
  // (MAX/2 + 1) is exactly 2^64, the smallest overflowing product.
  const Case cases[] = {
      {0, 1'000'000, 0},
      {0, MAX, 0},
      {100, 99, 0},
      {100, 10'000, 100},
      {100, 10'099, 100},
      {255, MAX / 255, (MAX / 255) * 255 / 10'000},
      {255, MAX / 255 + 1, NONE},
      {1, MAX, MAX / 10'000},
      {2, MAX / 2 + 1, NONE},
  };
  for (const auto& c : cases) {
    auto k = K31;
    k.swap_fee_basis_points = c.fee_bps;
    EXPECT_EQ(boop_fee_amount(k, c.amount), c.fee) << int(c.fee_bps) << " " << c.amount;
  }
}

}  // namespace
}  // namespace kestrom::program_interfaces
