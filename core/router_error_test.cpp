/*
 * Checks that each route error variant maps to its API error code, display text and debug form,
 * and that a route error survives being wrapped in an `Error` and recovered as its typed detail.
 * The case table follows the variant's declaration order, so a row's position is also the expected
 * `number()`. The execute-plan error is checked the same way for its two kinds, its texts and its
 * recovery from an `Error`.
 */
#include "core/router_error.h"

#include <gtest/gtest.h>

#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

// One row of expectations: the error, its `errorCode`, its display text and its debug form.
struct Case {
  RouterError error;
  std::string code;
  std::string display;
  std::string debug;
};

// Rows must stay in variant order, because the loop expects `number()` to equal the row index; a
// row inserted out of place fails every row after it.
TEST(RouterError, CodesTextsAndDebugForms) {
  // The key's base58 text is spliced into the expected texts of the two variants that carry a key.
  const Pubkey key = testing::key("pool");
  const std::string k = key.to_base58();
  // The NotSupported and FailedToGetSwapAndAccountMetas rows show that the debug form quotes
  // string fields and escapes their inner quotes, while the display text shows them raw.
  const std::vector<Case> cases = {
      {RouterError::NoRoutesFound{}, "NO_ROUTES_FOUND", "No routes found", "NoRoutesFound"},
      {RouterError::CouldNotFindAnyRoute{}, "COULD_NOT_FIND_ANY_ROUTE", "Could not find any route",
       "CouldNotFindAnyRoute"},
      {RouterError::RoutePlanDoesNotConsumeAllTheAmount{},
       "ROUTE_PLAN_DOES_NOT_CONSUME_ALL_THE_AMOUNT",
       "The route plan does not consume all the amount, please lower your amount",
       "RoutePlanDoesNotConsumeAllTheAmount"},
      {RouterError::MarketNotFound{key}, "MARKET_NOT_FOUND", "Market " + k + " not found",
       "MarketNotFound { address: " + k + " }"},
      {RouterError::TokenNotTradable{key}, "TOKEN_NOT_TRADABLE",
       "The token " + k + " is not tradable", "TokenNotTradable { mint: " + k + " }"},
      {RouterError::NotSupported{"Only legacy \"v0\" here"}, "NOT_SUPPORTED",
       "Only legacy \"v0\" here", R"(NotSupported { message: "Only legacy \"v0\" here" })"},
      {RouterError::CircularArbitrageIsDisabled{}, "CIRCULAR_ARBITRAGE_IS_DISABLED",
       "Input and output mints are not allowed to be equal", "CircularArbitrageIsDisabled"},
      {RouterError::CannotComputeOtherAmountThreshold{1000, 50},
       "CANNOT_COMPUTE_OTHER_AMOUNT_THRESHOLD",
       "Cannot compute other amount threshold, with amount 1000 and slippageBps `50",
       "CannotComputeOtherAmountThreshold { amount: 1000, slippage_bps: 50 }"},
      {RouterError::MaxAccountGreaterThanMax{64}, "MAX_ACCOUNT_GREATER_THAN_MAX",
       "max accounts specified is larger than maximum allowed: 64",
       "MaxAccountGreaterThanMax { max_accounts: 64 }"},
      {RouterError::ComputeUnitPriceAndPrioritizationFeeAreMutuallyExclusive{},
       "INVALID_COMPUTE_UNIT_PRICE_AND_PRIORITIZATION_FEE",
       "Compute unit price and prioritization fee are mutually exclusive",
       "ComputeUnitPriceAndPrioritizationFeeAreMutuallyExclusive"},
      {RouterError::FailedToGetSwapAndAccountMetas{"Invalid mint"},
       "FAILED_TO_GET_SWAP_AND_ACCOUNT_METAS", "Failed to get_swap_and_account_metas: Invalid mint",
       R"(FailedToGetSwapAndAccountMetas { error: "Invalid mint" })"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Tags any failure with the row's error code, so a broken row is named in the output.
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.error.number(), i);
    EXPECT_EQ(api_error_code(c.error), c.code);
    EXPECT_EQ(swap_error_display(c.error), c.display);
    // The display text is checked twice: once through `swap_error_display` and once through the
    // fmt formatter, which formats `to_string()`.
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

// `fail` takes the route error through its conversion to `Error`, so the message becomes the
// display text and the variant stays recoverable as the detail.
TEST(RouterError, TravelsInsideAnError) {
  const Result<int> result = fail(RouterError(RouterError::MaxAccountGreaterThanMax{64}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "max accounts specified is larger than maximum allowed: 64");
  const RouterError* detail = as_router_error(result.error());
  ASSERT_NE(detail, nullptr);
  ASSERT_TRUE(detail->is<RouterError::MaxAccountGreaterThanMax>());
  EXPECT_EQ(std::get<RouterError::MaxAccountGreaterThanMax>(detail->value()).max_accounts, 64u);
  EXPECT_EQ(api_error_code(*detail), "MAX_ACCOUNT_GREATER_THAN_MAX");

  // A plain message error carries no route error; neither does a different detail type.
  EXPECT_EQ(as_router_error(Error("No routes found")), nullptr);
  // The ExecutePlanError converts implicitly to an `Error` here, so this covers a detail of
  // another type rather than a bare message.
  EXPECT_EQ(as_router_error(ExecutePlanError(ExecutePlanError::Kind::InvalidCalculation)), nullptr);
}

// The execute-plan kinds have texts and debug forms but no error code, so only those two forms are
// compared.
TEST(ExecutePlanError, TextsAndDebugForms) {
  const ExecutePlanError invalid(ExecutePlanError::Kind::InvalidCalculation);
  const ExecutePlanError malformed(ExecutePlanError::Kind::MalformedRoutePlan);
  EXPECT_EQ(invalid.to_string(), "Invalid calculation");
  EXPECT_EQ(invalid.debug_string(), "InvalidCalculation");
  EXPECT_EQ(malformed.to_string(), "Malformed route plan");
  EXPECT_EQ(malformed.debug_string(), "MalformedRoutePlan");
  // Assigning to `Error` uses the conversion operator, so the message equals `to_string()` and the
  // kind is recovered by `as_execute_plan_error`.
  const Error error = malformed;
  EXPECT_EQ(error.message(), "Malformed route plan");
  ASSERT_NE(as_execute_plan_error(error), nullptr);
  EXPECT_EQ(as_execute_plan_error(error)->kind(), ExecutePlanError::Kind::MalformedRoutePlan);
}

}  // namespace
}  // namespace kestrom::core
