#include "pools/raydium_amm/swap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pools/raydium_amm/sdk_vectors.h"

namespace kestrom::pools::raydium_amm {
namespace {

constexpr std::uint64_t kU64Max = ~0ull;

token_swap::TradeFees raydium_fees(std::uint64_t numerator, std::uint64_t denominator) {
  return {.trade_fee_numerator = numerator,
          .trade_fee_denominator = denominator,
          .owner_trade_fee_numerator = 0,
          .owner_trade_fee_denominator = 10'000};
}

const token_swap::TradeFees kStandardFees = raydium_fees(25, 10'000);

using testing::load_sdk_vectors;
using testing::sdk_vectors_file;

// Every exact-in quote of Raydium's SDK (testdata/gen), compared exactly, through fees from none
// to the whole amount. The SDK rounds the fee up with an exact ceiling; the program rounds a fee
// below one half of a unit to 0. Where the two fees agree the quote must equal the SDK's; where
// they part the quote must equal the SDK's own output at the fee the program charges.
TEST(RaydiumSwap, ExactInMatchesRaydiumSdk) {
  const auto vectors = load_sdk_vectors(sdk_vectors_file());
  ASSERT_EQ(vectors.size(), 600u);
  std::size_t matched_sdk = 0, program_fee_below_half = 0, refused = 0, over_quotes = 0;
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.line);
    const auto got = swap_exact_in(raydium_fees(v.fee_numerator, v.fee_denominator), v.amount,
                                   v.source_reserve, v.destination_reserve);
    if (v.program_out == 0) {
      // Nothing to pay out: the program refuses the swap.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "Swap failed");
      ++refused;
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->fee_amount, v.program_fee);
    EXPECT_EQ(got->in_amount, v.amount - v.program_fee);
    EXPECT_EQ(got->out_amount, v.program_out);
    if (got->out_amount > v.program_out) ++over_quotes;
    if (v.program_fee == v.sdk_fee) {
      EXPECT_EQ(got->out_amount, v.sdk_out);
      if (got->out_amount > v.sdk_out) ++over_quotes;
      ++matched_sdk;
    } else {
      EXPECT_EQ(v.program_fee + 1, v.sdk_fee);
      ++program_fee_below_half;
    }
  }
  EXPECT_EQ(over_quotes, 0u);
  EXPECT_GE(matched_sdk, 300u);
  EXPECT_GE(program_fee_below_half, 20u);
  EXPECT_GE(refused, 20u);
  std::printf(
      "%zu vectors: %zu equal to the SDK, %zu at the program's fee below one half "
      "(SDK fee one unit higher), %zu refused (nothing paid out), %zu over-quotes\n",
      vectors.size(), matched_sdk, program_fee_below_half, refused, over_quotes);
}

TEST(RaydiumSwap, ProgramCeilDivRoundsAZeroQuotientToTheNearest) {
  struct Case {
    u128 dividend, divisor;
    std::optional<u128> expected;
  };
  const std::vector<Case> cases = {
      {10, 5, 2},
      {11, 5, 3},
      {0, 5, 0},  // exact, rounded up, nothing
      {4999, 10'000, 0},
      {5000, 10'000, 1},        // below and at one half
      {1, 0, std::nullopt},     // no divisor
      {~u128{0}, 1, ~u128{0}},  // the largest quotient
      {~u128{0}, ~u128{0} - 1, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(program_ceil_div(c.dividend, c.divisor), c.expected);
}

TEST(RaydiumSwap, ExactInCases) {
  struct Case {
    std::string_view name;
    token_swap::TradeFees fees;
    std::uint64_t amount;
    u128 source, destination;
    Result<RaydiumSwapResult> expected;
  };
  const std::vector<Case> cases = {
      {"plain", kStandardFees, 1'000'000, 1'000'000'000, 2'000'000'000,
       RaydiumSwapResult{.in_amount = 997'500, .out_amount = 1'993'011, .fee_amount = 2'500}},
      // 25 / 10000 of 200 is one half: rounded up to 1; of 199 just below: rounded to 0.
      {"half a unit of fee", kStandardFees, 200, 1000, 1000,
       RaydiumSwapResult{.in_amount = 199, .out_amount = 165, .fee_amount = 1}},
      {"below half a unit of fee", kStandardFees, 199, 1000, 1000,
       RaydiumSwapResult{.in_amount = 199, .out_amount = 165, .fee_amount = 0}},
      // 10,025 / 10,000 rounds up to 2.
      {"fee rounded up", kStandardFees, 401, 1000, 1000,
       RaydiumSwapResult{.in_amount = 399, .out_amount = 285, .fee_amount = 2}},
      // One input unit buys many output units: the unrounded fee buys 1,000 units more.
      {"rich destination", kStandardFees, 150, 1000, 1'000'000'000'000'000,
       RaydiumSwapResult{.in_amount = 150, .out_amount = 130'434'782'608'695, .fee_amount = 0}},
      {"no fee", raydium_fees(0, 10'000), 100, 100, 100,
       RaydiumSwapResult{.in_amount = 100, .out_amount = 50, .fee_amount = 0}},
      // The output is the destination less one unit when the input dwarfs the pool.
      {"tiny pool", raydium_fees(0, 10'000), 1'000'000, 1, 2,
       RaydiumSwapResult{.in_amount = 1'000'000, .out_amount = 1, .fee_amount = 0}},
      {"pays nothing", kStandardFees, 1, 1'000'000, 1'000'000, fail("Swap failed")},
      {"fee of the whole amount", raydium_fees(1, 1), 10, 1000, 1000, fail("Swap failed")},
      {"fee above the amount", raydium_fees(3, 2), 10, 1000, 1000, fail("Swap failed")},
      {"zero fee denominator", raydium_fees(1, 0), 10, 1000, 1000, fail("Swap failed")},
      {"zero amount", kStandardFees, 0, 1000, 1000, fail("Swap failed")},
      {"empty destination", kStandardFees, 1000, 1000, 0, fail("Swap failed")},
      // With no source reserve the whole destination would leave.
      {"empty source", kStandardFees, 1000, 0, 1000, fail("Swap failed")},
      {"product overflow", raydium_fees(0, 10'000), 1ull << 63, 1, u128{1} << 100,
       fail("Swap failed")},
      {"output beyond u64", raydium_fees(0, 10'000), 1024, 1, u128{1} << 70,
       fail("out of range integral type conversion attempted")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(swap_exact_in(c.fees, c.amount, c.source, c.destination), c.expected) << c.name;
  }
}

TEST(RaydiumSwap, ExactOutCases) {
  struct Case {
    std::string_view name;
    token_swap::TradeFees fees;
    std::uint64_t amount;
    u128 source, destination;
    Result<RaydiumSwapResult> expected;
  };
  const std::vector<Case> cases = {
      // before the fee ceil(10^9 / 999,000) = 1,002; with it ceil(1,002 × 10,000 / 9,975) = 1,005.
      {"plain", kStandardFees, 1000, 1'000'000, 1'000'000,
       RaydiumSwapResult{.in_amount = 1005, .out_amount = 1000, .fee_amount = 3}},
      {"exact division", raydium_fees(0, 10'000), 50, 100, 100,
       RaydiumSwapResult{.in_amount = 100, .out_amount = 50, .fee_amount = 0}},
      // 1 / 2 of an input unit rounds up to 1; 1 / 999 rounds to 0, and the program refuses an
      // input of nothing.
      {"half an input unit", kStandardFees, 1, 1, 3,
       RaydiumSwapResult{.in_amount = 2, .out_amount = 1, .fee_amount = 1}},
      {"below half an input unit", kStandardFees, 1, 1, 1000, fail("Swap failed")},
      {"whole destination", kStandardFees, 1'000'000, 1'000'000, 1'000'000, fail("Swap failed")},
      {"above the destination", kStandardFees, 1'000'001, 1'000'000, 1'000'000,
       fail("Swap failed")},
      {"zero amount", kStandardFees, 0, 1'000'000, 1'000'000, fail("Swap failed")},
      {"fee of 100%", raydium_fees(10'000, 10'000), 1000, 1'000'000, 1'000'000,
       fail("Swap failed")},
      {"fee above 100%", raydium_fees(10'001, 10'000), 1000, 1'000'000, 1'000'000,
       fail("Swap failed")},
      {"product overflow", kStandardFees, 1u << 30, u128{1} << 100, u128{1} << 40,
       fail("Swap failed")},
      // Buying 1 of 2 doubles a full u64 source: the input needs 65 bits.
      {"input beyond u64", kStandardFees, 1, u128{kU64Max}, 2,
       fail("out of range integral type conversion attempted")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(swap_exact_out(c.fees, c.amount, c.source, c.destination), c.expected) << c.name;
  }
}

// An exact-out quote's input, swapped exact-in, buys at least the wanted output.
TEST(RaydiumSwap, ExactOutInputBuysTheOutput) {
  std::size_t checked = 0;
  for (const auto& v : load_sdk_vectors(sdk_vectors_file())) {
    if (v.program_out == 0) continue;
    const auto fees = raydium_fees(v.fee_numerator, v.fee_denominator);
    const auto out = swap_exact_out(fees, v.program_out, v.source_reserve, v.destination_reserve);
    if (!out) continue;  // inputs beyond 64 bits, fees of 100%
    const auto back = swap_exact_in(fees, out->in_amount, v.source_reserve, v.destination_reserve);
    ASSERT_TRUE(back) << v.line << ": " << back.error().message();
    EXPECT_GE(back->out_amount, v.program_out) << v.line;
    ++checked;
  }
  EXPECT_GE(checked, 300u);
}

}  // namespace
}  // namespace kestrom::pools::raydium_amm
