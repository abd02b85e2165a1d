/*
 * Tests the quote arithmetic and assembly. It covers worked examples and failures of
 * compute_other_amount_threshold, and checks that price impact uses the amounts before the fee. It
 * also checks that build_quote fills the response and drops other routes whose amounts fail, and
 * covers each per-mint outcome of build_most_reliable_report. Expected price impacts are written
 * as calls to price_impact with the same calculator rather than as literal values.
 */
#include "core/quoters/build_quote.h"

#include <gtest/gtest.h>

#include "core/router_error.h"
#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using math::Decimal;
using testing::key;

constexpr std::uint64_t U64_MAX = UINT64_MAX;

// Both sides have equal prices and decimals. The tests compare price impacts only against
// price_impact run with this calculator.
const PairPriceImpactCalculator CALCULATOR{.input_price = Decimal::from_u64(1),
                                           .output_price = Decimal::from_u64(1),
                                           .input_decimals = 6,
                                           .output_decimals = 6};

TEST(OtherAmountThreshold, WorkedExamples) {
  struct Case {
    std::string name;
    SwapMode mode;
    std::uint64_t route_amount;
    std::uint16_t slippage_bps;
    std::optional<std::uint8_t> fee_bps;
    std::uint64_t in, out, threshold;
    std::optional<PlatformFee> fee;
  };
  const auto in = SwapMode::ExactIn;
  const auto exact_out = SwapMode::ExactOut;
  // This is the expected in_amount in ExactIn and the expected out_amount in ExactOut. It never
  // enters the threshold.
  constexpr std::uint64_t amount = 500'000;  // the request's own side
  // ExactOut with a 20 bps fee: the fee is 1,000,000 * 20 / 9,980 = 2,004, so the input is
  // 1,002,004 and the threshold is 1,002,004 * 10,050 / 10,000 = 1,007,014. The nothing-out case
  // shows that out = 0 is checked before the 10,001 bps limit. The 200 % case gives 100 * 30,000 /
  // 10,000 = 300. The last case shows that a rate of 0 bps still yields a PlatformFee of 0.
  const std::vector<Case> cases = {
      {"ExactIn, no fee", in, 1'000'000, 50, {}, amount, 1'000'000, 995'000, {}},
      {"ExactOut, no fee", exact_out, 1'000'000, 50, {}, 1'000'000, amount, 1'005'000, {}},
      {"ExactIn, fee 20 bps", in, 1'000'000, 50, 20, amount, 998'000, 993'010,
       PlatformFee{2'000, 20}},
      {"ExactOut, fee 20 bps", exact_out, 1'000'000, 50, 20, 1'002'004, amount, 1'007'014,
       PlatformFee{2'004, 20}},
      {"ExactIn, all slippage", in, 1'000'000, 10'000, {}, amount, 1'000'000, 0, {}},
      {"ExactIn, nothing out", in, 0, 10'001, {}, amount, 0, 0, {}},
      {"ExactOut, 200 %", exact_out, 100, 20'000, {}, 100, amount, 300, {}},
      {"ExactOut, largest input passes through",
       exact_out,
       U64_MAX,
       50,
       {},
       U64_MAX,
       amount,
       U64_MAX,
       {}},
      {"a fee rate of 0 is still a fee", in, 1'000, 0, 0, amount, 1'000, 1'000, PlatformFee{0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // value() is expected to succeed for every case listed.
    const QuoteAmounts got =
        compute_other_amount_threshold(CALCULATOR, amount, c.mode, c.route_amount, c.slippage_bps,
                                       c.fee_bps)
            .value();
    EXPECT_EQ(got.in_amount, c.in);
    EXPECT_EQ(got.out_amount, c.out);
    EXPECT_EQ(got.other_amount_threshold, c.threshold);
    EXPECT_EQ(got.platform_fee, c.fee);
  }
}

TEST(OtherAmountThreshold, UncomputableThresholdsAreRouteErrors) {
  struct Case {
    std::string name;
    SwapMode mode;
    std::uint64_t route_amount;
    std::uint16_t slippage_bps;
    std::optional<std::uint8_t> fee_bps;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"ExactIn above 100 %",
       SwapMode::ExactIn,
       1'000'000,
       10'001,
       {},
       "Cannot compute other amount threshold, with amount 1000000 and slippageBps `10001"},
      {"ExactOut threshold beyond u64",
       SwapMode::ExactOut,
       U64_MAX - 10,
       50,
       {},
       "Cannot compute other amount threshold, with amount 18446744073709551605 and "
       "slippageBps `50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = compute_other_amount_threshold(CALCULATOR, 1, c.mode, c.route_amount,
                                                    c.slippage_bps, c.fee_bps);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
    // Each failure must carry the exact message and must also be a RouterError.
    ASSERT_NE(as_router_error(got.error()), nullptr);
  }
  // The same input with a 20 bps fee overflows when the fee is added, before any threshold is
  // computed. It therefore gives the plain "Computation overflow" message.
  const auto overflow =
      compute_other_amount_threshold(CALCULATOR, 1, SwapMode::ExactOut, U64_MAX - 10, 50, 20);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message(), "Computation overflow");
}

// A rate of 255 makes the fee nonzero even on small amounts. The ExactIn output drops from 50 to
// 49 and the ExactOut input rises from 100 to 102. The NE checks show that using the amounts after
// the fee would change the impact.
TEST(OtherAmountThreshold, PriceImpactUsesTheAmountsBeforeTheFee) {
  const auto exact_in =
      compute_other_amount_threshold(CALCULATOR, 100, SwapMode::ExactIn, 50, 50, 255).value();
  EXPECT_EQ(exact_in.price_impact, price_impact(CALCULATOR, 100, 50));
  EXPECT_NE(exact_in.price_impact, price_impact(CALCULATOR, 100, exact_in.out_amount));
  const auto exact_out =
      compute_other_amount_threshold(CALCULATOR, 50, SwapMode::ExactOut, 100, 50, 255).value();
  EXPECT_EQ(exact_out.price_impact, price_impact(CALCULATOR, 100, 50));
  EXPECT_NE(exact_out.price_impact, price_impact(CALCULATOR, exact_out.in_amount, 50));
}

// A one-step plan identified only by its pool key, which is enough to tell plans apart by
// equality.
RoutePlan plan_of(std::string_view pool) {
  return {RoutePlanStep{.swap_info = SwapInfo{.amm_key = key(pool)}, .percent = 100}};
}

TEST(BuildQuote, FillsTheAnswerAndDropsOtherRoutesWithoutAmounts) {
  QuoteRequest request;
  request.input_mint = key("A");
  request.output_mint = key("B");
  request.amount = 1'000;
  request.swap_mode = SwapMode::ExactOut;
  request.slippage_bps = 50;
  request.platform_fee_bps = 20;
  request.use_incurred_slippage_for_quoting = true;
  MostReliablePoolQuoteReport report{.info = {{"k", "v"}}};
  // The first other route overflows once the fee is added and must be dropped. The second gets a
  // fee of 4,008, giving an input of 2,004,008 and a threshold of 2,014,028.
  const QuoteResponse quote =
      build_quote(request, 1'000'000, plan_of("best"), CALCULATOR, std::nullopt, report,
                  std::vector<OtherRoute>{{plan_of("overflows"), U64_MAX - 10},
                                          {plan_of("second"), 2'000'000}})
          .value();
  EXPECT_EQ(quote.input_mint, key("A"));
  EXPECT_EQ(quote.output_mint, key("B"));
  EXPECT_EQ(quote.in_amount, 1'002'004u);
  EXPECT_EQ(quote.out_amount, 1'000u);
  EXPECT_EQ(quote.other_amount_threshold, 1'007'014u);
  EXPECT_EQ(quote.platform_fee, (PlatformFee{2'004, 20}));
  EXPECT_EQ(quote.price_impact_pct, price_impact(CALCULATOR, 1'000'000, 1'000));
  EXPECT_EQ(quote.route_plan, plan_of("best"));
  EXPECT_EQ(quote.swap_mode, SwapMode::ExactOut);
  EXPECT_EQ(quote.slippage_bps, 50u);
  EXPECT_EQ(quote.uses_quote_minimizing_slippage, std::nullopt);
  EXPECT_EQ(quote.simpler_route_used, false);
  EXPECT_EQ(quote.use_incurred_slippage_for_quoting, true);
  EXPECT_EQ(quote.most_reliable_amms_quote_report, report);
  // The fields that build_quote leaves for the quote handler must stay at their defaults.
  EXPECT_EQ(quote.context_slot, 0u);
  EXPECT_EQ(quote.time_taken, 0.0);
  EXPECT_EQ(quote.swap_usd_value, std::nullopt);
  EXPECT_EQ(quote.computed_auto_slippage, std::nullopt);

  ASSERT_TRUE(quote.other_route_plans);
  ASSERT_EQ(quote.other_route_plans->size(), 1u);
  const OtherQuoteAmount& other = quote.other_route_plans->front();
  EXPECT_EQ(other.route_plan, plan_of("second"));
  EXPECT_EQ(other.in_amount, 2'004'008u);
  EXPECT_EQ(other.out_amount, 1'000u);
  EXPECT_EQ(other.other_amount_threshold, 2'014'028u);
  EXPECT_EQ(other.platform_fee, (PlatformFee{4'008, 20}));
  EXPECT_EQ(other.swap_usd_value, std::nullopt);

  // Without other routes the list is absent; a failing best route fails the quote.
  request.swap_mode = SwapMode::ExactIn;
  const QuoteResponse single =
      build_quote(request, 10, plan_of("best"), CALCULATOR, true, std::nullopt, std::nullopt)
          .value();
  EXPECT_EQ(single.other_route_plans, std::nullopt);
  EXPECT_EQ(single.uses_quote_minimizing_slippage, true);
  // In ExactIn, slippage above 10,000 bps with a nonzero output makes the best route fail, and
  // that fails the whole quote.
  request.slippage_bps = 10'001;
  EXPECT_FALSE(
      build_quote(request, 10, plan_of("best"), CALCULATOR, true, std::nullopt, std::nullopt));
}

TEST(MostReliableReport, NamesEachMintsMostReliablePool) {
  const Pubkey A = key("A"), B = key("B"), C = key("C"), D = key("D");
  auto step = [](Pubkey in, Pubkey out) {
    return RoutePlanStep{.swap_info = SwapInfo{.input_mint = in, .output_mint = out},
                         .percent = 100};
  };
  // The three pools cover the logged, not-used and not-found outcomes, and C, which has no entry,
  // covers the fourth.
  MostReliablePoolMap most_reliable;
  most_reliable.insert(A, key("mrp-A"));  // quoted during the search
  most_reliable.insert(B, key("mrp-B"));  // known but not quoted
  most_reliable.insert(D, key("mrp-D"));  // without metadata
  AmmMetadataMap metadata;
  metadata.insert(key("mrp-A"), AmmMetadata{});
  metadata.insert(key("mrp-B"), AmmMetadata{});
  const MostReliableMarketLogs logs = {{key("mrp-A"), "1234"}};

  // The plan A→B→C→D visits A, B, C and D in order. The expected map is keyed by pool for A, B and
  // D, and by the mint itself for C.
  const MostReliablePoolQuoteReport report = build_most_reliable_report(
      {step(A, B), step(B, C), step(C, D)}, most_reliable, logs, metadata);
  EXPECT_EQ(report.info,
            (std::map<std::string, std::string>{{key("mrp-A").to_base58(), "1234"},
                                                {key("mrp-B").to_base58(), "Not used"},
                                                {C.to_base58(), "No MRP"},
                                                {key("mrp-D").to_base58(), "Not found"}}));
  // An empty plan yields no entries even though the pool map is not empty.
  EXPECT_TRUE(build_most_reliable_report({}, most_reliable, logs, metadata).info.empty());
}

}  // namespace
}  // namespace kestrom::core
