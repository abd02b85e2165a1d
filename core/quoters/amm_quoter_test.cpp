#include "core/quoters/amm_quoter.h"

#include <gtest/gtest.h>

#include "core/testing/linear_amm.h"
#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using testing::key;
using testing::LinearAmm;
using testing::LinearAmmConfig;

constexpr std::uint64_t U64_MAX = UINT64_MAX;

class AmmQuoterTest : public ::testing::Test {
 protected:
  std::shared_ptr<const LinearAmm> add(LinearAmmConfig config) {
    if (config.mints.empty()) config.mints = {a, b};
    auto pool = LinearAmm::shared(std::move(config));
    amms.insert(pool->key(), pool);
    return pool;
  }
  AmmQuoteContext context(bool exact_out = false) const {
    return AmmQuoteContext{.amm_key_to_amm_map = &amms, .exact_out = exact_out};
  }

  const Pubkey a = key("A");
  const Pubkey b = key("B");
  AmmMap amms;
};

TEST_F(AmmQuoterTest, SlippageOnTheAmountAfterSlippage) {
  auto pool = add({.key = key("P"), .num = 2, .den = 1});
  struct Case {
    std::uint16_t bps;
    std::uint64_t after;
    std::uint64_t expected_after;
    std::size_t quotes;
  };
  // amount 1000 quotes 2000; the second quote is of `after`.
  const std::vector<Case> cases = {
      {0, 900, 2000, 1},      // one quote, both amounts equal
      {50, 900, 1791, 2},     // 1800 * 9950 / 10000
      {10000, 900, 0, 2},     // all slipped away
      {12000, 900, 2000, 2},  // above 100 %: the first quote's amount
      {50, 0, 0, 2},          // a second quote of nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bps);
    const std::size_t before = pool->quotes().count();
    const LegQuote leg = quote_amm(context(), a, b, key("P"), 1000, c.after, c.bps).value();
    EXPECT_EQ(leg.amount, 2000u);
    EXPECT_EQ(leg.amount_after_slippage, c.expected_after);
    EXPECT_EQ(leg.fee_mint, a);
    EXPECT_EQ(leg.fee_amount, 10u);
    EXPECT_EQ(pool->quotes().count() - before, c.quotes);
  }
}

TEST_F(AmmQuoterTest, ExactOutQuotesWithTheTokenPaidInAsInput) {
  // 1 A buys 2 B. Searching backwards, `from` is B (wanted out of the pool), `to` is A (paid in).
  auto pool = add({.key = key("P"), .num = 2, .den = 1});
  const LegQuote leg = quote_amm(context(true), b, a, key("P"), 2'000'000, 2'000'000, 50).value();
  ASSERT_EQ(pool->quotes().count(), 2u);
  const amm::QuoteParams& first = pool->quotes().params[0];
  EXPECT_EQ(first.input_mint, a);
  EXPECT_EQ(first.output_mint, b);
  EXPECT_EQ(first.swap_mode, amm::SwapMode::ExactOut);
  EXPECT_EQ(leg.amount, 1'000'000u);
  // The second quote needs 1,000,000: plus 50 bps.
  EXPECT_EQ(leg.amount_after_slippage, 1'005'000u);

  // An input that cannot grow by the slippage keeps the first quote's amount; the largest u64
  // stays as it is.
  add({.key = key("big"), .num = 1, .den = 1});
  EXPECT_EQ(quote_amm(context(true), b, a, key("big"), 10, U64_MAX - 1, 50)->amount_after_slippage,
            10u);
  EXPECT_EQ(quote_amm(context(true), b, a, key("big"), 10, U64_MAX, 50)->amount_after_slippage,
            U64_MAX);
}

TEST_F(AmmQuoterTest, RefusedLegs) {
  add({.key = key("no-exact-out"), .exact_out = false, .label = "Whirlpool"});
  add({.key = key("failing"), .fail_with = "Not enough liquidity"});
  const auto whirlpool_only = DexesSelection<std::string>::include({"Whirlpool"});
  const auto nothing = DexesSelection<std::string>::include({});

  AmmQuoteContext selected = context();
  selected.dexes_selection = &whirlpool_only;
  AmmQuoteContext empty = context();
  empty.dexes_selection = &nothing;

  struct Case {
    AmmQuoteContext ctx;
    const char* pool;
    std::string error;
  };
  const std::vector<Case> cases = {
      {context(), "removed", "Amm does not exist in amm_key_to_amm_map"},
      {selected, "failing", "Amm is excluded from request's dexes_selection."},
      {empty, "no-exact-out", "Amm is excluded from request's dexes_selection."},
      {context(true), "no-exact-out", "SwapMode is ExactOut and this AMM does not support it."},
      {context(), "failing", "Not enough liquidity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pool);
    const auto leg = quote_amm(c.ctx, a, b, key(c.pool), 1000, 1000, 50);
    ASSERT_FALSE(leg);
    EXPECT_EQ(leg.error().message(), c.error);
  }
  EXPECT_TRUE(quote_amm(selected, a, b, key("no-exact-out"), 1000, 1000, 50));
}

TEST_F(AmmQuoterTest, SecondQuoteFailureKeepsTheFirstAmount) {
  // ExactIn overflow only for the larger amount after slippage.
  add({.key = key("P"), .num = U64_MAX, .den = 1});
  const LegQuote leg = quote_amm(context(), a, b, key("P"), 1, 2, 50).value();
  EXPECT_EQ(leg.amount, U64_MAX);
  EXPECT_EQ(leg.amount_after_slippage, U64_MAX);
}

TEST_F(AmmQuoterTest, AccumulatesOnTopOfEarlierPieces) {
  // 500 in gave 900 out: quoting 300 more quotes 800 and yields the marginal 1440 - 900.
  auto pool = add({.key = key("P"), .num = 9, .den = 5});
  UsedPoolMap used = {{key("P"), Trade{.e = key("P"),
                                       .u = a,
                                       .amt_u = 500,
                                       .amt_u_after_slippage = 500,
                                       .v = b,
                                       .amt_v = 900,
                                       .amt_v_after_slippage = 900,
                                       .meta = {.fee_amount = 5, .fee_mint = a}}}};
  const LegQuote leg =
      accumulate_quoted_amounts(context(), a, b, key("P"), 300, 300, 0, &used).value();
  EXPECT_EQ(pool->quotes().params.back().amount, 800u);
  EXPECT_EQ(
      leg, (LegQuote{.amount = 540, .amount_after_slippage = 540, .fee_mint = a, .fee_amount = 3}));

  // Without a map, or for a pool not in it, it is the plain quote.
  EXPECT_EQ(accumulate_quoted_amounts(context(), a, b, key("P"), 300, 300, 0, nullptr)->amount,
            540u);
  add({.key = key("Q"), .num = 9, .den = 5});
  EXPECT_EQ(accumulate_quoted_amounts(context(), a, b, key("Q"), 300, 300, 0, &used)->amount, 540u);

  // The other direction of a used pool cannot be priced from its entry.
  EXPECT_FALSE(accumulate_quoted_amounts(context(), b, a, key("P"), 300, 300, 0, &used));

  // Sums that overflow, and quotes below what the pool already gave.
  used[key("P")].amt_u = U64_MAX;
  EXPECT_EQ(accumulate_quoted_amounts(context(), a, b, key("P"), 1, 1, 0, &used).error().message(),
            "Add overflow to amount");
  used[key("P")].amt_u = 0;
  used[key("P")].amt_v = 10'000;
  EXPECT_EQ(
      accumulate_quoted_amounts(context(), a, b, key("P"), 300, 300, 0, &used).error().message(),
      "Subtraction underflow to quoted_amount");
}

TEST_F(AmmQuoterTest, AccumulatedAfterSlippageAndFeeNeverGoNegative) {
  add({.key = key("P"), .num = 1, .den = 1});
  UsedPoolMap used = {{key("P"), Trade{.e = key("P"),
                                       .u = a,
                                       .amt_u = 100,
                                       .amt_u_after_slippage = U64_MAX,
                                       .v = b,
                                       .amt_v = 100,
                                       .amt_v_after_slippage = 5'000,
                                       .meta = {.fee_amount = 1'000, .fee_mint = a}}}};
  // after' overflows and becomes amount' = 200; the quoted after (200) is below 5,000, so the
  // marginal after is the marginal amount; the fee stops at 0.
  const LegQuote leg =
      accumulate_quoted_amounts(context(), a, b, key("P"), 100, 10, 0, &used).value();
  EXPECT_EQ(leg.amount, 100u);
  EXPECT_EQ(leg.amount_after_slippage, 100u);
  EXPECT_EQ(leg.fee_amount, 0u);
}

}  // namespace
}  // namespace kestrom::core
