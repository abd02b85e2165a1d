/*
 * Decides between two route plans for one quote: a plan searched for the request's amount enlarged
 * by what COLLISION_VALUE dollars buy of the traded mint, and a plan searched for the real amount.
 * quote_route_plan_at_amount finds a plan with Bellman-Ford or route by partition.
 * minimize_slippage runs that search at the enlarged amount, re-executes the plan with the real
 * amount through execute_route_plan, and keeps it only when the executed price is at least the
 * enlarged price. Any failure or lost comparison on that path is only logged at debug level, and
 * the ordinary plan for the real amount is quoted instead; an error from that second search is
 * returned.
 */
#include "core/dispatch/minimize_slippage.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "core/quoters/build_quote.h"
#include "core/quoters/execute_route_plan.h"
#include "core/quoters/route_plan.h"
#include "core/routing_algorithms/bellman_ford.h"
#include "core/routing_algorithms/request_params.h"
#include "core/routing_algorithms/route_by_partition.h"

namespace kestrom::core {

namespace {

using math::Decimal;

// The ratio other_amount / amount as a Decimal; checked_div gives none when amount is 0, so a zero
// amount yields no price rather than a division fault.
std::optional<Decimal> price_of(std::uint64_t other_amount, std::uint64_t amount) {
  return Decimal::from_u64(other_amount).checked_div(Decimal::from_u64(amount));
}

// Renders an optional price for the debug log as Some(x) or None.
std::string optional_text(const std::optional<Decimal>& value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

}  // namespace

// Turns a dollar value into base units of the traded mint. value / price gives whole tokens, times
// 10^decimals gives base units, and to_u64 ends in a u64. With price 2 and 6 decimals, 1000 / 2 =
// 500 tokens, and 500 × 10^6 = 500,000,000. Each checked step returns none on failure, so a
// missing price, a zero price or a result beyond u64 all yield none.
std::optional<std::uint64_t> collision_amount(const PairPriceImpactCalculator& calculator,
                                              const Decimal& value, bool is_exact_in) {
  // ExactIn enlarges the input amount, so it takes the input mint's price and decimals; ExactOut
  // enlarges the output amount and takes the output mint's.
  const std::optional<Decimal>& price =
      is_exact_in ? calculator.input_price : calculator.output_price;
  if (!price) return std::nullopt;
  const std::uint8_t decimals =
      is_exact_in ? calculator.input_decimals : calculator.output_decimals;
  const std::optional<Decimal> scale = Decimal::TEN.checked_powu(decimals);
  if (!scale) return std::nullopt;
  const std::optional<Decimal> tokens = value.checked_div(*price);
  if (!tokens) return std::nullopt;
  const std::optional<Decimal> units = tokens->checked_mul(*scale);
  if (!units) return std::nullopt;
  return units->to_u64();
}

// Formats each leg as Trade { e, u, amt_u, v, amt_v }, comma-separated inside brackets, and
// appends that list to the error's message so a failed conversion names the plan behind it.
Error error_caused_by_plan(const Error& error, const std::vector<Trade>& legs) {
  std::string plan = "[";
  for (std::size_t i = 0; i < legs.size(); ++i) {
    const Trade& t = legs[i];
    plan += fmt::format("{}Trade {{ e: {}, u: {}, amt_u: {}, v: {}, amt_v: {} }}",
                        i == 0 ? "" : ", ", t.e, t.u, t.amt_u, t.v, t.amt_v);
  }
  plan += "]";
  return Error(fmt::format("{} caused by plan: {}", error.message(), plan));
}

Result<QuotedRoutePlan> quote_route_plan_at_amount(MinimizeSlippageAlgorithm algorithm,
                                                   const QuoteRequest& request,
                                                   const QuoteInputs& inputs,
                                                   std::uint64_t amount) {
  // Bellman-Ford returns a ready RoutePlan. max_hops is 1 under only_direct_routes and 3
  // otherwise, intermediate-token sequencing is always restricted, and no logs are recorded.
  if (algorithm == MinimizeSlippageAlgorithm::BellmanFord) {
    BellmanFordResult found = KESTROM_TRY(bellman_ford_for_route_graph(BellmanFordParams{
        .token_route_segments = inputs.token_route_segments,
        .amm_key_to_amm_map = inputs.amm_key_to_amm_map,
        .amm_key_to_amm_metadata_map = inputs.amm_key_to_amm_metadata_map,
        .dexes_selection = request.dexes_selection ? &*request.dexes_selection : nullptr,
        .amount = amount,
        .swap_mode = request.swap_mode,
        .input_mint = request.input_mint,
        .output_mint = request.output_mint,
        .as_legacy_transaction = request.as_legacy_transaction,
        .max_accounts = request.max_accounts,
        .max_hops = request.only_direct_routes ? 1u : 3u,
        .restrict_intermediate_tokens = request.restricts_intermediate_tokens(),
        .intermediate_tokens = inputs.intermediate_tokens,
        .market_information_store = inputs.market_information_store,
        .restrict_intermediate_token_sequencing = true,
        .record_logs = false,
        .use_incurred_slippage = inputs.use_incurred_slippage}));
    return QuotedRoutePlan{.route_plan = std::move(found.route_plan),
                           .other_amount = found.route_amount};
  }

  // Route by partition is asked for a single plan (the 1). Its trades are then put in swap
  // direction and turned into a RoutePlan against the AMM map.
  RouteByPartitionParams params = KESTROM_TRY(route_by_partition_params(request, inputs, amount));
  RouteByPartitionResult found =
      KESTROM_TRY(route_by_partition(amm_quote_context(request, inputs, false), request.swap_mode,
                                     1, request.is_canary_or_preprod, std::move(params)));
  std::vector<Trade> legs = trades_in_swap_direction(std::move(found.plan), request.swap_mode);
  Result<RoutePlan> plan =
      route_plan_from_trades(*inputs.amm_key_to_amm_map, legs, request.swap_mode);
  // A conversion failure is wrapped with the legs so the message shows which trades could not
  // become steps.
  if (!plan) return fail(error_caused_by_plan(plan.error(), legs));
  return QuotedRoutePlan{.route_plan = std::move(*plan), .other_amount = found.route_amount};
}

Result<QuoteResponse> minimize_slippage(MinimizeSlippageAlgorithm algorithm,
                                        const QuoteRequest& request, const QuoteInputs& inputs) {
  const PairPriceImpactCalculator& calculator = *inputs.price_calculator;
  // Without a price for the traded mint there is no collision amount, so the enlarged search runs
  // at the real amount.
  const std::optional<std::uint64_t> collision =
      collision_amount(calculator, COLLISION_VALUE, request.swap_mode == SwapMode::ExactIn);
  std::uint64_t quoting_amount = request.amount;
  // Saturates at the u64 maximum instead of wrapping when amount plus collision overflows, so a
  // request at the maximum searches at the maximum.
  if (collision && __builtin_add_overflow(request.amount, *collision, &quoting_amount)) {
    quoting_amount = std::numeric_limits<std::uint64_t>::max();
  }

  // A failure here is not returned; it is only logged, and control falls through to the ordinary
  // quote.
  Result<QuotedRoutePlan> enlarged =
      quote_route_plan_at_amount(algorithm, request, inputs, quoting_amount);
  if (!enlarged) {
    KLOG_DEBUG(MINIMIZE_SLIPPAGE_LOG_TARGET, "Failed to quote with collision amount: {}",
               enlarged.error().full_message());
  } else {
    // The enlarged plan is re-run with the real amount, so the executed amount is what that plan
    // gives the request as asked.
    Result<ExecutedRoutePlan> executed =
        execute_route_plan(amm_quote_context(request, inputs, false), enlarged->route_plan,
                           request.amount, request.swap_mode);
    if (!executed) {
      KLOG_DEBUG(MINIMIZE_SLIPPAGE_LOG_TARGET,
                 "execute_route_plan with route minimizing slippage failed: {}",
                 executed.error().full_message());
    } else {
      // Both prices are other amount / amount. With a pool paying 2× less 1,000,000: 501,000,000
      // in gives 1,001,000,000 out, about 1.998. Executed with 1,000,000 the same plan gives
      // 1,000,000, a price of 1, so the plan falls back.
      const std::optional<Decimal> price_with_collision =
          price_of(enlarged->other_amount, quoting_amount);
      const std::optional<Decimal> price = price_of(executed->amount, request.amount);
      // The same "at least" test is applied in both swap modes, and equal prices keep the enlarged
      // plan. A missing price on either side falls back.
      if (price && price_with_collision && *price >= *price_with_collision) {
        // Execution walks an ExactOut plan from its last step: put it back into route order.
        if (request.swap_mode == SwapMode::ExactOut) {
          std::reverse(executed->route_plan.begin(), executed->route_plan.end());
        }
        // true marks the quote as taken from the slippage-minimizing route.
        return build_quote(request, executed->amount, std::move(executed->route_plan), calculator,
                           true, std::nullopt, std::nullopt);
      }
      KLOG_DEBUG(MINIMIZE_SLIPPAGE_LOG_TARGET,
                 "execute_route_plan did not lead to a greater or equal prirce, price: {},  "
                 "price_with_collision: {}",
                 optional_text(price), optional_text(price_with_collision));
    }
  }

  // Reached after every failure or lost comparison above; an error from this search is returned to
  // the caller.
  QuotedRoutePlan ordinary =
      KESTROM_TRY(quote_route_plan_at_amount(algorithm, request, inputs, request.amount));
  return build_quote(request, ordinary.other_amount, std::move(ordinary.route_plan), calculator,
                     false, std::nullopt, std::nullopt);
}

}  // namespace kestrom::core
