/*
 * Turns a route's raw amount into the amounts a quote reports, and assembles the quote response.
 * compute_other_amount_threshold dispatches on the swap mode to helpers. These apply the optional
 * platform fee, derive the slippage threshold using 128-bit products, and compute the price impact
 * from the amounts before the fee. build_quote runs this once for the best route, where an error
 * fails the quote, and once for each other route, where an error drops that route.
 * build_most_reliable_report separately records what happened to the most reliable pool of each
 * mint along the plan.
 */
#include "core/quoters/build_quote.h"

#include <limits>
#include <utility>

#include "core/router_error.h"

namespace kestrom::core {

namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
// A whole is 10,000 basis points, so 10,000 bps is 100 %. The constant is u128 so that products
// with it are computed in 128 bits.
constexpr u128 BPS = 10'000;

Error cannot_compute_threshold(std::uint64_t amount, std::uint16_t slippage_bps) {
  return RouterError(RouterError::CannotComputeOtherAmountThreshold{amount, slippage_bps});
}

// In ExactIn, route_amount is the output. Example: a route of 1,000,000 with a 20 bps fee and 50
// bps slippage gives a fee of 2,000, an output of 998,000, and a threshold of 998,000 * 9,950 /
// 10,000 = 993,010.
Result<QuoteAmounts> exact_in_amounts(const PairPriceImpactCalculator& calculator,
                                      std::uint64_t amount, std::uint64_t route_amount,
                                      std::uint16_t slippage_bps,
                                      std::optional<std::uint8_t> platform_fee_bps) {
  QuoteAmounts out{.in_amount = amount, .out_amount = route_amount};
  if (platform_fee_bps) {
    const std::uint64_t fee = exact_in_platform_fee(route_amount, *platform_fee_bps);
    if (fee > route_amount) return fail("Computation underflow");
    // The fee is taken from the output the user receives, while in_amount stays the request's
    // amount.
    out.out_amount = route_amount - fee;
    out.platform_fee = PlatformFee{fee, *platform_fee_bps};
  }
  const std::optional<std::uint64_t> threshold =
      exact_in_other_amount_threshold(out.out_amount, slippage_bps);
  // This fails only for slippage above 10,000 bps with a nonzero output.
  if (!threshold) return fail(cannot_compute_threshold(out.out_amount, slippage_bps));
  out.other_amount_threshold = *threshold;
  // The price impact uses route_amount, which is the output before the fee.
  out.price_impact = price_impact(calculator, amount, route_amount);
  return out;
}

// In ExactOut, route_amount is the input the route needs. The fee is grossed up so that it is
// fee_bps of the total input: fee = route * f / (10,000 - f). Example: a route of 1,000,000 with f
// = 20 gives 20,000,000 / 9,980 = 2,004, so the input is 1,002,004. Since f is at most 255, the
// divisor is never below 9,745.
Result<QuoteAmounts> exact_out_amounts(const PairPriceImpactCalculator& calculator,
                                       std::uint64_t amount, std::uint64_t route_amount,
                                       std::uint16_t slippage_bps,
                                       std::optional<std::uint8_t> platform_fee_bps) {
  QuoteAmounts out{.in_amount = route_amount, .out_amount = amount};
  if (platform_fee_bps) {
    const std::uint64_t fee = static_cast<std::uint64_t>(u128(route_amount) * *platform_fee_bps /
                                                         (BPS - *platform_fee_bps));
    // The input plus the fee must still fit in 64 bits. If it does not, the quote fails with a
    // plain error, not a RouterError.
    if (__builtin_add_overflow(route_amount, fee, &out.in_amount)) {
      return fail("Computation overflow");
    }
    out.platform_fee = PlatformFee{fee, *platform_fee_bps};
  }
  // An input already at the u64 maximum gets the maximum as its threshold instead of failing.
  if (out.in_amount == U64_MAX) {
    out.other_amount_threshold = U64_MAX;
  } else {
    // The maximum input is in * (10,000 + s) / 10,000, rounded down. Example: 1,002,004 at 50 bps
    // gives 1,007,014. Slippage has no upper bound here, so 20,000 bps triples the input.
    const u128 threshold = u128(out.in_amount) * (BPS + slippage_bps) / BPS;
    if (threshold > U64_MAX) return fail(cannot_compute_threshold(out.in_amount, slippage_bps));
    out.other_amount_threshold = static_cast<std::uint64_t>(threshold);
  }
  // The price impact compares route_amount, the input before the fee, with the requested output.
  out.price_impact = price_impact(calculator, route_amount, amount);
  return out;
}

}  // namespace

// The result is rounded down, and the product is computed in 128 bits so it cannot overflow.
// Example: 1,000,000 at 20 bps gives 2,000.
std::uint64_t exact_in_platform_fee(std::uint64_t route_amount, std::uint8_t fee_bps) {
  return static_cast<std::uint64_t>(u128(route_amount) * fee_bps / BPS);
}

std::optional<std::uint64_t> exact_in_other_amount_threshold(std::uint64_t out,
                                                             std::uint16_t slippage_bps) {
  // Full slippage or no output gives a threshold of 0. This is checked before the test for more
  // than 100 %, so out = 0 with s = 10,001 still gives 0 rather than none.
  if (slippage_bps == BPS || out == 0) return 0;
  if (slippage_bps > BPS) return std::nullopt;
  return static_cast<std::uint64_t>(u128(out) * (BPS - slippage_bps) / BPS);
}

Result<QuoteAmounts> compute_other_amount_threshold(const PairPriceImpactCalculator& calculator,
                                                    std::uint64_t amount, SwapMode swap_mode,
                                                    std::uint64_t route_amount,
                                                    std::uint16_t slippage_bps,
                                                    std::optional<std::uint8_t> platform_fee_bps) {
  if (swap_mode == SwapMode::ExactIn) {
    return exact_in_amounts(calculator, amount, route_amount, slippage_bps, platform_fee_bps);
  }
  return exact_out_amounts(calculator, amount, route_amount, slippage_bps, platform_fee_bps);
}

Result<QuoteResponse> build_quote(const QuoteRequest& request, std::uint64_t route_amount,
                                  RoutePlan route_plan, const PairPriceImpactCalculator& calculator,
                                  std::optional<bool> uses_quote_minimizing_slippage,
                                  std::optional<MostReliablePoolQuoteReport> most_reliable_report,
                                  std::optional<std::vector<OtherRoute>> other_routes) {
  // Each route is priced against the same request amount, mode, slippage and fee. Only its route
  // amount differs.
  auto amounts_of = [&](std::uint64_t amount) {
    return compute_other_amount_threshold(calculator, request.amount, request.swap_mode, amount,
                                          request.slippage_bps, request.platform_fee_bps);
  };
  const QuoteAmounts amounts = KESTROM_TRY(amounts_of(route_amount));

  std::optional<std::vector<OtherQuoteAmount>> other_route_plans;
  if (other_routes) {
    // The vector is emplaced before the loop, so a given list in which every route fails still
    // yields an empty vector rather than an absent one.
    other_route_plans.emplace();
    for (OtherRoute& other : *other_routes) {
      Result<QuoteAmounts> other_amounts = amounts_of(other.route_amount);
      // An other route whose amounts fail, such as an ExactOut input that overflows once the fee
      // is added, is dropped without failing the quote.
      if (!other_amounts) continue;
      other_route_plans->push_back(
          OtherQuoteAmount{.route_plan = std::move(other.route_plan),
                           .price_impact_pct = other_amounts->price_impact,
                           .in_amount = other_amounts->in_amount,
                           .out_amount = other_amounts->out_amount,
                           .other_amount_threshold = other_amounts->other_amount_threshold,
                           .platform_fee = other_amounts->platform_fee});
    }
  }

  // The timing, context and USD value fields are left at their defaults, and simpler_route_used is
  // always false here.
  return QuoteResponse{
      .input_mint = request.input_mint,
      .in_amount = amounts.in_amount,
      .output_mint = request.output_mint,
      .out_amount = amounts.out_amount,
      .other_amount_threshold = amounts.other_amount_threshold,
      .swap_mode = request.swap_mode,
      .slippage_bps = request.slippage_bps,
      .uses_quote_minimizing_slippage = uses_quote_minimizing_slippage,
      .platform_fee = amounts.platform_fee,
      .price_impact_pct = amounts.price_impact,
      .route_plan = std::move(route_plan),
      .simpler_route_used = false,
      .most_reliable_amms_quote_report = std::move(most_reliable_report),
      .use_incurred_slippage_for_quoting = request.use_incurred_slippage_for_quoting,
      .other_route_plans = std::move(other_route_plans)};
}

MostReliablePoolQuoteReport build_most_reliable_report(
    const RoutePlan& route_plan, const MostReliablePoolMap& most_reliable_pool_map,
    const std::optional<MostReliableMarketLogs>& most_reliable_market_logs,
    const AmmMetadataMap& amm_key_to_amm_metadata_map) {
  MostReliablePoolQuoteReport report;
  // For each mint: without a most reliable pool, the mint itself is keyed with "No MRP". Otherwise
  // the pool is keyed with the text the search logged for it, or, if nothing was logged, by
  // whether its metadata is known. insert_or_assign lets a later visit to the same key overwrite
  // an earlier one.
  auto add = [&](const Pubkey& mint) {
    const std::optional<Pubkey> pool = most_reliable_pool_map.get(mint);
    if (!pool) {
      report.info.insert_or_assign(mint.to_base58(), "No MRP");
      return;
    }
    const std::string* logged = nullptr;
    if (most_reliable_market_logs) {
      auto it = most_reliable_market_logs->find(*pool);
      if (it != most_reliable_market_logs->end()) logged = &it->second;
    }
    std::string outcome = logged                                        ? *logged
                          : amm_key_to_amm_metadata_map.contains(*pool) ? "Not used"
                                                                        : "Not found";
    report.info.insert_or_assign(pool->to_base58(), std::move(outcome));
  };
  // An empty plan gives an empty report. Otherwise the first input mint is added, then each step's
  // output, so a plan of n steps visits n + 1 mints.
  if (route_plan.empty()) return report;
  add(route_plan.front().swap_info.input_mint);
  for (const RoutePlanStep& step : route_plan) add(step.swap_info.output_mint);
  return report;
}

}  // namespace kestrom::core
