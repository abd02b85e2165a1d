/*
 * Runs execute_route_plan over linear test pools between tokens A, B and C. It checks the
 * remainder rule, the backwards ExactOut walk, partial percents, each malformed-plan error kind,
 * how a failing quote is wrapped, and the swap-mode check.
 */
#include "core/quoters/execute_route_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/router_error.h"
#include "core/testing/linear_amm.h"
#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using testing::key;
using testing::LinearAmm;
using testing::LinearAmmConfig;

const Pubkey A = key("A"), B = key("B"), C = key("C");

class ExecuteRoutePlanTest : public ::testing::Test {
 protected:
  // Two A-to-B pools, x2 and x3, and one B-to-C pool, x1. The amounts asserted below show x2
  // doubling, x3 tripling and x1 passing its input through.
  ExecuteRoutePlanTest() {
    link("x2", A, B, 2);
    link("x3", A, B, 3);
    link("x1", B, C, 1);
    // A pool that fails to quote with "no liquidity", used by the error-wrapping test.
    amms.insert(
        key("failing"),
        LinearAmm::shared({.key = key("failing"), .mints = {A, B}, .fail_with = "no liquidity"}));
  }
  void link(std::string_view name, Pubkey x, Pubkey y, std::uint64_t num) {
    amms.insert(key(name), LinearAmm::shared({.key = key(name), .mints = {x, y}, .num = num}));
  }
  AmmQuoteContext context(SwapMode mode) const {
    // Only the exact_out flag sets the context's mode, which must agree with the mode passed to
    // execute_route_plan.
    return AmmQuoteContext{.amm_key_to_amm_map = &amms, .exact_out = mode == SwapMode::ExactOut};
  }
  // Steps carry only the pool, the mints and the percent; execution fills in the amounts.
  static RoutePlanStep step(std::string_view pool, Pubkey in, Pubkey out, std::uint8_t percent) {
    return RoutePlanStep{
        .swap_info =
            SwapInfo{
                .amm_key = key(pool), .label = "Linear AMM", .input_mint = in, .output_mint = out},
        .percent = percent};
  }
  Result<ExecutedRoutePlan> execute(const RoutePlan& plan, std::uint64_t amount,
                                    SwapMode mode = SwapMode::ExactIn) const {
    return execute_route_plan(context(mode), plan, amount, mode);
  }

  AmmMap amms;
};

TEST_F(ExecuteRoutePlanTest, TheStepCompletingATokenTakesTheRemainder) {
  // 60 % of 1001 is 600; the 40 % step takes the 401 left, not 40 % again.
  const RoutePlan plan = {step("x2", A, B, 60), step("x3", A, B, 40), step("x1", B, C, 100)};
  const ExecutedRoutePlan out = execute(plan, 1001).value();
  ASSERT_EQ(out.route_plan.size(), 3u);
  EXPECT_EQ(out.route_plan[0].swap_info.in_amount, 600u);
  EXPECT_EQ(out.route_plan[0].swap_info.out_amount, 1200u);
  EXPECT_EQ(out.route_plan[1].swap_info.in_amount, 401u);
  EXPECT_EQ(out.route_plan[1].swap_info.out_amount, 1203u);
  // 1200 from x2 plus 1203 from x3.
  EXPECT_EQ(out.route_plan[2].swap_info.in_amount, 2403u);  // all of B
  EXPECT_EQ(out.route_plan[2].swap_info.out_amount, 2403u);
  EXPECT_EQ(out.route_plan[2].swap_info.fee_amount, 24u);
  EXPECT_EQ(out.route_plan[2].swap_info.fee_mint, B);
  EXPECT_EQ(out.route_plan[1].percent, 40u);
  EXPECT_EQ(out.amount, 2403u);
}

TEST_F(ExecuteRoutePlanTest, ExactOutWalksBackFromTheWantedOutput) {
  // 1000 C needs 1000 B; 30 % of it (300) from the x3 pool needs 100 A, the rest (700) from x2
  // needs 350 A.
  const RoutePlan plan = {step("x3", A, B, 30), step("x2", A, B, 70), step("x1", B, C, 100)};
  const ExecutedRoutePlan out = execute(plan, 1000, SwapMode::ExactOut).value();
  ASSERT_EQ(out.route_plan.size(), 3u);
  // x1, the plan's last step, is walked first.
  EXPECT_EQ(out.route_plan[0].swap_info.amm_key, key("x1"));  // walking order
  EXPECT_EQ(out.route_plan[0].swap_info.in_amount, 1000u);
  EXPECT_EQ(out.route_plan[0].swap_info.out_amount, 1000u);
  EXPECT_EQ(out.route_plan[1].swap_info.amm_key, key("x2"));
  // Walking backwards, x2's 70 % comes before x3. So x2 takes 700 of the 1000 B, and x3,
  // completing B, takes the remaining 300.
  EXPECT_EQ(out.route_plan[1].swap_info.out_amount, 700u);
  EXPECT_EQ(out.route_plan[1].swap_info.in_amount, 350u);
  EXPECT_EQ(out.route_plan[2].swap_info.out_amount, 300u);
  EXPECT_EQ(out.route_plan[2].swap_info.in_amount, 100u);
  // The A to pay is 350 + 100.
  EXPECT_EQ(out.amount, 450u);
}

TEST_F(ExecuteRoutePlanTest, PercentsBelowOneHundredLeaveTheRestUnspent) {
  const ExecutedRoutePlan out = execute({step("x2", A, B, 50)}, 1000).value();
  // Only 500 A is spent. The result is B's ledger total, and the unspent 500 A is not reported.
  EXPECT_EQ(out.amount, 1000u);  // 500 A at 2x
}

TEST_F(ExecuteRoutePlanTest, MalformedPlansFail) {
  struct Case {
    std::string name;
    RoutePlan plan;
    std::optional<ExecutePlanError::Kind> kind;
    std::string error;
  };
  // Each case gives the expected message and, where the plan itself is at fault, its
  // ExecutePlanError kind.
  const std::vector<Case> cases = {
      {"percents of one token add to 120",
       {step("x2", A, B, 60), step("x3", A, B, 60)},
       ExecutePlanError::Kind::MalformedRoutePlan,
       "Malformed route plan"},
      {"percents of one token above 255",
       {step("x2", A, B, 60), step("x3", A, B, 200)},
       ExecutePlanError::Kind::InvalidCalculation,
       "Invalid calculation"},
      // B is handed out at 50 % before the second step into B arrives.
      {"a token spent before it has received everything",
       {step("x2", A, B, 50), step("x1", B, C, 50), step("x3", A, B, 50)},
       ExecutePlanError::Kind::MalformedRoutePlan,
       "Malformed route plan"},
      {"empty plan", {}, std::nullopt, "The plan does not have any route plan step"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case runs as ExactIn with 1000 of the first token.
    const auto out = execute(c.plan, 1000);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.error);
    const ExecutePlanError* detail = as_execute_plan_error(out.error());
    // The empty plan fails before the ledger runs, so its error carries no ExecutePlanError
    // detail.
    ASSERT_EQ(detail != nullptr, c.kind.has_value());
    if (detail) {
      EXPECT_EQ(detail->kind(), *c.kind);
    }
  }
}

TEST_F(ExecuteRoutePlanTest, AFailingQuoteIsTheCause) {
  const auto out = execute({step("failing", A, B, 100)}, 1000);
  ASSERT_FALSE(out);
  // The pool's own message stays as the cause behind the executor's context.
  EXPECT_EQ(out.error().full_message(), "Failed to quote while executing: no liquidity");
}

TEST_F(ExecuteRoutePlanTest, TheContextMustQuoteInThePlansMode) {
  // The context quotes ExactIn while the plan is executed as ExactOut, so the check fails before
  // any quote.
  const auto out = execute_route_plan(context(SwapMode::ExactIn), {step("x2", A, B, 100)}, 10,
                                      SwapMode::ExactOut);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "Condition failed: `context.swap_mode() == swap_mode` (ExactIn vs ExactOut)");
}

}  // namespace
}  // namespace kestrom::core
