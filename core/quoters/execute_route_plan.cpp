/*
 * Re-quotes a route plan for a new amount by walking its steps in swap order and keeping a
 * per-token ledger. The first spent token is seeded with the amount. Each step takes its share of
 * its spent token through take_share, quotes its pool with quote_amm and adds the result to its
 * received token. The final amount is the ledger total of the last token received.
 */
#include "core/quoters/execute_route_plan.h"

#include <limits>
#include <unordered_map>

#include "core/router_error.h"

namespace kestrom::core {

namespace {

using u128 = unsigned __int128;

// A token's amount while a plan is executed, and how much of it its steps have handed out.
struct LedgerEntry {
  std::uint64_t amount = 0;
  std::uint64_t consumed = 0;
  // Running sum of the step percents handed out so far. It is wider than the uint8 step percent,
  // so a sum past 255 is seen instead of wrapping.
  std::uint32_t percent = 0;
};

std::unexpected<Error> invalid_calculation() {
  return fail(ExecutePlanError(ExecutePlanError::Kind::InvalidCalculation));
}
std::unexpected<Error> malformed_route_plan() {
  return fail(ExecutePlanError(ExecutePlanError::Kind::MalformedRoutePlan));
}

// What the step spends of its token. The step that completes 100 % takes what the earlier steps
// left and resets the entry, so that a later step may fund the token again.
Result<std::uint64_t> take_share(LedgerEntry& entry, std::uint8_t step_percent) {
  entry.percent += step_percent;
  // Sums above 255 are reported as an invalid calculation, and sums from 101 to 255 as a malformed
  // plan: 60 + 200 gives the first, 60 + 60 the second.
  if (entry.percent > std::numeric_limits<std::uint8_t>::max()) return invalid_calculation();
  if (entry.percent > 100) return malformed_route_plan();
  if (entry.percent < 100) {
    // Computed in 128 bits so the product cannot overflow, then rounded down: 60 % of 1001 gives
    // 600.
    const u128 share = u128(entry.amount) * step_percent / 100;
    if (share > std::numeric_limits<std::uint64_t>::max()) return invalid_calculation();
    if (__builtin_add_overflow(entry.consumed, static_cast<std::uint64_t>(share),
                               &entry.consumed)) {
      return invalid_calculation();
    }
    return static_cast<std::uint64_t>(share);
  }
  if (entry.consumed > entry.amount) return invalid_calculation();
  // The completing step gets the rounding remainder: 1001 - 600 = 401 for a 40 % step.
  const std::uint64_t share = entry.amount - entry.consumed;
  entry = LedgerEntry{};
  return share;
}

}  // namespace

Result<ExecutedRoutePlan> execute_route_plan(const AmmQuoteContext& context, const RoutePlan& plan,
                                             std::uint64_t amount, SwapMode swap_mode) {
  if (plan.empty()) return fail("The plan does not have any route plan step");
  KESTROM_ENSURE_CMP(context.swap_mode(), ==, swap_mode);
  const bool exact_in = swap_mode == SwapMode::ExactIn;

  // The token a step spends and the token it receives, in walking direction.
  auto spent = [&](const SwapInfo& s) -> const Pubkey& {
    return exact_in ? s.input_mint : s.output_mint;
  };
  auto received = [&](const SwapInfo& s) -> const Pubkey& {
    return exact_in ? s.output_mint : s.input_mint;
  };

  std::unordered_map<Pubkey, LedgerEntry> ledger;
  const RoutePlanStep& first = exact_in ? plan.front() : plan.back();
  // In ExactOut the walk starts at the last step, whose output token is seeded with the wanted
  // output.
  ledger[spent(first.swap_info)].amount = amount;

  ExecutedRoutePlan out;
  out.route_plan.reserve(plan.size());
  const Pubkey* last_received = nullptr;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const RoutePlanStep& step = exact_in ? plan[i] : plan[plan.size() - 1 - i];
    const SwapInfo& info = step.swap_info;

    const std::uint64_t share = KESTROM_TRY(take_share(ledger[spent(info)], step.percent));
    Result<LegQuote> quoted =
        quote_amm(context, spent(info), received(info), info.amm_key, share, share, 0);
    if (!quoted) return fail(std::move(quoted).error().context("Failed to quote while executing"));

    LedgerEntry& target = ledger[received(info)];
    // A token that is already partly handed out may not receive more, because its earlier shares
    // were cut from a smaller amount.
    if (target.percent != 0) return malformed_route_plan();
    // Several steps may feed one token: 1200 and 1203 B add up to 2403.
    if (__builtin_add_overflow(target.amount, quoted->amount, &target.amount)) {
      return invalid_calculation();
    }
    last_received = &received(info);

    out.route_plan.push_back(
        RoutePlanStep{.swap_info = SwapInfo{.amm_key = info.amm_key,
                                            .label = info.label,
                                            .input_mint = info.input_mint,
                                            .output_mint = info.output_mint,
                                            .in_amount = exact_in ? share : quoted->amount,
                                            .out_amount = exact_in ? quoted->amount : share,
                                            .fee_amount = quoted->fee_amount,
                                            .fee_mint = quoted->fee_mint},
                      .percent = step.percent});
  }
  // The plan is not empty, so last_received is set. In ExactIn this is the output total; in
  // ExactOut it is the total input to pay.
  out.amount = ledger.at(*last_received).amount;
  return out;
}

}  // namespace kestrom::core
