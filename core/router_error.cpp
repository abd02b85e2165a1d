/*
 * Turns RouterError and ExecutePlanError values into text in two forms: a user-facing message and
 * a debug form shaped like a struct dump. Each also becomes an Error that carries the message and
 * a shared copy of the value, which as_router_error and as_execute_plan_error take back out. A
 * RouterError also maps to an API code looked up by its number().
 */
#include "core/router_error.h"

#include <memory>

#include "base/overloaded.h"
#include "json/error.h"

namespace kestrom::core {

namespace {

// Indexed by RouterError::number(), so the order must follow the variant's alternatives; the
// static_assert below checks only the count, not the order.
constexpr std::string_view kCodes[] = {
    "NO_ROUTES_FOUND",
    "COULD_NOT_FIND_ANY_ROUTE",
    "ROUTE_PLAN_DOES_NOT_CONSUME_ALL_THE_AMOUNT",
    "MARKET_NOT_FOUND",
    "TOKEN_NOT_TRADABLE",
    "NOT_SUPPORTED",
    "CIRCULAR_ARBITRAGE_IS_DISABLED",
    "CANNOT_COMPUTE_OTHER_AMOUNT_THRESHOLD",
    "MAX_ACCOUNT_GREATER_THAN_MAX",
    "INVALID_COMPUTE_UNIT_PRICE_AND_PRIORITIZATION_FEE",
    "FAILED_TO_GET_SWAP_AND_ACCOUNT_METAS",
};
// Adding an alternative without a code, or a code without an alternative, stops the build.
static_assert(std::size(kCodes) == std::variant_size_v<RouterError::Variant>);

}  // namespace

// Overloaded holds one lambda per alternative, so std::visit picks the message by the value's
// active type.
std::string RouterError::to_string() const {
  return std::visit(
      Overloaded{
          [](const NoRoutesFound&) -> std::string { return "No routes found"; },
          [](const CouldNotFindAnyRoute&) -> std::string { return "Could not find any route"; },
          [](const RoutePlanDoesNotConsumeAllTheAmount&) -> std::string {
            return "The route plan does not consume all the amount, please lower your amount";
          },
          [](const MarketNotFound& e) { return fmt::format("Market {} not found", e.address); },
          [](const TokenNotTradable& e) {
            return fmt::format("The token {} is not tradable", e.mint);
          },
          [](const NotSupported& e) { return std::string(e.message); },
          [](const CircularArbitrageIsDisabled&) -> std::string {
            return "Input and output mints are not allowed to be equal";
          },
          [](const CannotComputeOtherAmountThreshold& e) {
            return fmt::format(
                "Cannot compute other amount threshold, with amount {} and slippageBps `{}",
                e.amount, e.slippage_bps);
          },
          [](const MaxAccountGreaterThanMax& e) {
            return fmt::format("max accounts specified is larger than maximum allowed: {}",
                               e.max_accounts);
          },
          [](const ComputeUnitPriceAndPrioritizationFeeAreMutuallyExclusive&) -> std::string {
            return "Compute unit price and prioritization fee are mutually exclusive";
          },
          [](const FailedToGetSwapAndAccountMetas& e) {
            // e.error is appended as it is, unlike debug_string, which quotes it.
            return "Failed to get_swap_and_account_metas: " + e.error;
          },
      },
      value_);
}

std::string RouterError::debug_string() const {
  return std::visit(
      Overloaded{
          [](const NoRoutesFound&) -> std::string { return "NoRoutesFound"; },
          [](const CouldNotFindAnyRoute&) -> std::string { return "CouldNotFindAnyRoute"; },
          [](const RoutePlanDoesNotConsumeAllTheAmount&) -> std::string {
            return "RoutePlanDoesNotConsumeAllTheAmount";
          },
          [](const MarketNotFound& e) {
            // Doubled braces print as literal braces in fmt, giving "MarketNotFound { address: ...
            // }".
            return fmt::format("MarketNotFound {{ address: {} }}", e.address);
          },
          [](const TokenNotTradable& e) {
            return fmt::format("TokenNotTradable {{ mint: {} }}", e.mint);
          },
          [](const NotSupported& e) {
            // Text fields go through json::debug_quoted; numbers and addresses print plain.
            return fmt::format("NotSupported {{ message: {} }}", json::debug_quoted(e.message));
          },
          [](const CircularArbitrageIsDisabled&) -> std::string {
            return "CircularArbitrageIsDisabled";
          },
          [](const CannotComputeOtherAmountThreshold& e) {
            return fmt::format(
                "CannotComputeOtherAmountThreshold {{ amount: {}, slippage_bps: {} }}", e.amount,
                e.slippage_bps);
          },
          [](const MaxAccountGreaterThanMax& e) {
            return fmt::format("MaxAccountGreaterThanMax {{ max_accounts: {} }}", e.max_accounts);
          },
          [](const ComputeUnitPriceAndPrioritizationFeeAreMutuallyExclusive&) -> std::string {
            return "ComputeUnitPriceAndPrioritizationFeeAreMutuallyExclusive";
          },
          [](const FailedToGetSwapAndAccountMetas& e) {
            return fmt::format("FailedToGetSwapAndAccountMetas {{ error: {} }}", json::debug_quoted(e.error));
          },
      },
      value_);
}

Error RouterError::to_error() const {
  // The message is the user-facing text; the shared copy lets as_router_error recover the full
  // value from the Error.
  return Error(to_string(), std::make_shared<const RouterError>(*this));
}

std::string api_error_code(const RouterError& error) {
  // number() must index within kCodes, whose size the static_assert ties to the variant's
  // alternative count.
  return std::string(kCodes[error.number()]);
}

std::string swap_error_display(const RouterError& error) {
  return error.to_string();
}

const RouterError* as_router_error(const Error& error) {
  // Recovers the RouterError that to_error attached to the Error.
  return error.detail<RouterError>();
}

std::string_view ExecutePlanError::to_string() const {
  // Only two kinds: anything other than InvalidCalculation reads as a malformed route plan.
  return kind_ == Kind::InvalidCalculation ? "Invalid calculation" : "Malformed route plan";
}

std::string_view ExecutePlanError::debug_string() const {
  return kind_ == Kind::InvalidCalculation ? "InvalidCalculation" : "MalformedRoutePlan";
}

Error ExecutePlanError::to_error() const {
  // Carries the same message and a shared copy that as_execute_plan_error takes back out.
  return Error(std::string(to_string()), std::make_shared<const ExecutePlanError>(*this));
}

const ExecutePlanError* as_execute_plan_error(const Error& error) {
  return error.detail<ExecutePlanError>();
}

}  // namespace kestrom::core
