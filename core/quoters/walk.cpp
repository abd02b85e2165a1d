/*
 * Answers an exact-in quote by exhaustive depth-first search. walk_routes lists every loop-free
 * path from the input mint to the output mint within the hop limit. At each hop it keeps only the
 * one pool that pays most for the amount arriving there, and feeds that output into the next hop.
 * quote_walk sorts the paths by final output and turns the best into a route plan, each step
 * carrying 100 percent. It then takes off the platform fee and derives the slippage threshold.
 */
#include "core/quoters/walk.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <fmt/ranges.h>

#include "base/duration_text.h"
#include "base/log.h"
#include "core/quoters/build_quote.h"
#include "core/quoters/execute_route_plan.h"
#include "core/router_error.h"

namespace kestrom::core {

namespace {

// Only the first ten routes of the sorted list are logged; the count logged covers all of them.
constexpr std::size_t LOGGED_ROUTES = 10;

// True when some step of the path starts at mint, meaning the walk already left from it. This also
// blocks a return to the origin once a step exists.
bool enters(const WalkPath& path, const Pubkey& mint) {
  return std::any_of(path.begin(), path.end(),
                     [&](const WalkStep& step) { return step.input_mint == mint; });
}

// The step through the pool of `pools` that pays the most for `amount`, if any pays anything.
std::optional<WalkStep> best_step(const AmmMap& amm_key_to_amm_map,
                                  const DexesSelection<std::string>* dexes_selection,
                                  const TokenRouteSegments::PoolKeys& pools, std::uint64_t amount,
                                  const Pubkey& from, const Pubkey& to) {
  // Pools missing from the map, excluded by the dex label filter, or failing to quote are skipped
  // rather than failing the step.
  std::optional<WalkStep> best;
  for (const Pubkey& pool_key : pools) {
    const std::optional<amm::SharedAmm> pool = amm_key_to_amm_map.get(pool_key);
    if (!pool) continue;
    if (dexes_selection && is_label_excluded(*dexes_selection, (*pool)->label())) continue;
    const Result<amm::Quote> quote =
        (*pool)->quote(amm::QuoteParams{.amount = amount, .input_mint = from, .output_mint = to});
    // Before any pool is chosen the bar is 0, so a pool that quotes 0 out is never taken. The
    // comparison is strict, so on equal quotes the earlier pool in pools stays.
    if (!quote || quote->out_amount <= (best ? best->out_amount : 0)) continue;
    best = WalkStep{.pool_key = pool_key,
                    .input_mint = from,
                    .output_mint = to,
                    .fee_mint = quote->fee_mint,
                    .fee_pct = quote->fee_pct,
                    .in_amount = quote->in_amount,
                    .out_amount = quote->out_amount,
                    .fee_amount = quote->fee_amount};
  }
  return best;
}

// Needs a route with at least one step; every route walk_routes returns has one.
std::uint64_t output_of(const WalkPath& route) {
  return route.back().out_amount;
}

void log_routes(const std::vector<WalkPath>& routes, const AmmMap& amm_key_to_amm_map,
                std::chrono::nanoseconds elapsed) {
  KLOG_INFO(QUOTERS_LOG_TARGET, "walk leading to: {} routes, took {}", routes.size(),
            duration_text(elapsed));
  const std::size_t shown = std::min(routes.size(), LOGGED_ROUTES);
  for (std::size_t i = 0; i < shown; ++i) {
    std::vector<std::string> labels;
    for (const WalkStep& step : routes[i]) {
      if (auto pool = amm_key_to_amm_map.get(step.pool_key)) {
        labels.emplace_back((*pool)->label());
      }
    }
    // A pool no longer found in the map is left out of labels, so the list may be shorter than the
    // route.
    KLOG_INFO(QUOTERS_LOG_TARGET, "{}: Some({})", labels, output_of(routes[i]));
  }
}

}  // namespace

// Each extension copies path, so sibling branches never share steps. A path holds at most max_hops
// steps: with 3, a third step that misses the target stops. A limit of 0 acts as 1, since the
// target test runs before the size test.
std::vector<WalkPath> walk_routes(const AmmMap& amm_key_to_amm_map,
                                  const TokenRouteSegments& token_route_segments,
                                  const DexesSelection<std::string>* dexes_selection,
                                  std::uint64_t amount, const Pubkey& current, const Pubkey& target,
                                  const WalkPath& path, std::uint64_t max_hops) {
  std::vector<WalkPath> routes;
  const TokenRouteSegments::Neighbours neighbours = token_route_segments.neighbours(current);
  // A mint with no neighbours yields no routes.
  if (!neighbours) return routes;
  for (const auto& [next, pools] : *neighbours) {
    // Skipping self-loops and mints already entered keeps paths loop-free, which also bounds the
    // recursion.
    if (next == current || enters(path, next)) continue;
    std::optional<WalkStep> step =
        best_step(amm_key_to_amm_map, dexes_selection, pools, amount, current, next);
    if (!step) continue;

    WalkPath extended = path;
    extended.push_back(*std::move(step));
    // Reaching the target ends the branch, so no route passes through the target and goes on.
    if (next == target) {
      routes.push_back(std::move(extended));
    } else if (extended.size() < max_hops) {
      std::vector<WalkPath> further =
          walk_routes(amm_key_to_amm_map, token_route_segments, dexes_selection,
                      extended.back().out_amount, next, target, extended, max_hops);
      std::move(further.begin(), further.end(), std::back_inserter(routes));
    }
  }
  return routes;
}

Result<QuoteResponse> quote_walk(const QuoteRequest& request, const AmmMap& amm_key_to_amm_map,
                                 const TokenRouteSegments& token_route_segments,
                                 const PairPriceImpactCalculator& calculator) {
  if (request.as_legacy_transaction) {
    return fail("Quote type does not support asLegacyTransaction");
  }
  if (request.swap_mode == SwapMode::ExactOut) return fail("Quote type does not support ExactOut");
  // onlyDirectRoutes overrides any maxhop. Otherwise the limit is the bounded maxhop, or 3 when it
  // is absent or the constraints text does not read.
  const std::uint64_t max_hops =
      request.only_direct_routes
          ? 1
          : parse_routing_constraints(request.routing_constraints).maxhop.value_or(3);

  const auto started = std::chrono::steady_clock::now();
  std::vector<WalkPath> routes =
      walk_routes(amm_key_to_amm_map, token_route_segments,
                  request.dexes_selection ? &*request.dexes_selection : nullptr, request.amount,
                  request.input_mint, request.output_mint, {}, max_hops);
  // Stable: of routes paying the same, the one found first stays first.
  std::stable_sort(routes.begin(), routes.end(), [](const WalkPath& a, const WalkPath& b) {
    return output_of(a) > output_of(b);
  });
  log_routes(routes, amm_key_to_amm_map, std::chrono::steady_clock::now() - started);
  // Logging comes first so a search that finds nothing is still reported with its time.
  if (routes.empty()) return fail(RouterError(RouterError::CouldNotFindAnyRoute{}));

  const WalkPath& best = routes.front();
  RoutePlan route_plan;
  route_plan.reserve(best.size());
  for (const WalkStep& step : best) {
    const std::optional<amm::SharedAmm> pool = amm_key_to_amm_map.get(step.pool_key);
    // Each step's pool is looked up again for its label; if it is missing, the whole quote fails.
    if (!pool) return fail("Missing amm");
    route_plan.push_back(RoutePlanStep{.swap_info = SwapInfo{.amm_key = step.pool_key,
                                                             .label = std::string((*pool)->label()),
                                                             .input_mint = step.input_mint,
                                                             .output_mint = step.output_mint,
                                                             .in_amount = step.in_amount,
                                                             .out_amount = step.out_amount,
                                                             .fee_amount = step.fee_amount,
                                                             .fee_mint = step.fee_mint},
                                       .percent = 100});
  }

  // route_output stays the pre-fee amount for the price impact, while out_amount and the threshold
  // use the amount after the fee.
  const std::uint64_t route_output = output_of(best);
  std::uint64_t out = route_output;
  std::optional<PlatformFee> platform_fee;
  if (request.platform_fee_bps) {
    const std::uint64_t fee = exact_in_platform_fee(route_output, *request.platform_fee_bps);
    // Fails rather than letting the unsigned subtraction wrap.
    if (fee > out) return fail("Computation underflow");
    out -= fee;
    platform_fee = PlatformFee{fee, *request.platform_fee_bps};
  }
  const std::optional<std::uint64_t> threshold =
      exact_in_other_amount_threshold(out, request.slippage_bps);
  if (!threshold) return fail("Cannot compute other amount threshold");

  QuoteResponse response;
  response.input_mint = request.input_mint;
  response.in_amount = request.amount;
  response.output_mint = request.output_mint;
  response.out_amount = out;
  response.other_amount_threshold = *threshold;
  response.swap_mode = SwapMode::ExactIn;
  response.slippage_bps = request.slippage_bps;
  response.platform_fee = platform_fee;
  response.price_impact_pct = price_impact(calculator, request.amount, route_output);
  response.route_plan = std::move(route_plan);
  response.simpler_route_used = false;
  response.use_incurred_slippage_for_quoting = false;
  return response;
}

}  // namespace kestrom::core
