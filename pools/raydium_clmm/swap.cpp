#include "pools/raydium_clmm/swap.h"

#include <algorithm>
#include <limits>
#include <string>

#include "pools/raydium_clmm/tick_array.h"

namespace kestrom::pools::raydium_clmm {
namespace {

std::string dec(u128 v) {
  return U256(v).to_string();
}

std::unexpected<Error> overflow() {
  return fail(RaydiumClmmErrorCode::CalculateOverflow);
}

template <class T>
Result<void> require(bool ok, std::uint32_t number, const T& left, const T& right) {
  if (ok) return {};
  if constexpr (std::is_same_v<T, u128>) {
    return fail(clmm_require_error(number, dec(left), dec(right)));
  } else {
    return fail(clmm_require_error(number, std::to_string(left), std::to_string(right)));
  }
}

Result<void> add_to(std::uint64_t& total, std::uint64_t value) {
  if (__builtin_add_overflow(total, value, &total)) return overflow();
  return {};
}

}  // namespace

RaydiumClmmSwapState RaydiumClmmSwapState::of_pool(const RaydiumClmmPoolState& pool,
                                                   bool sells_token_0) {
  RaydiumClmmSwapState s;
  s.sqrt_price_x64 = pool.sqrt_price_x64;
  s.fee_growth = sells_token_0 ? pool.fee_growth_0 : pool.fee_growth_1;
  s.liquidity = pool.liquidity;
  s.tick = pool.current_tick;
  return s;
}

Result<std::optional<std::uint64_t>> clmm_step_range_amount(u128 price, u128 target, u128 liquidity,
                                                            bool sells_token_0, bool exact_input) {
  Result<std::uint64_t> r =
      exact_input ? (sells_token_0 ? clmm_delta_amount_0(target, price, liquidity, true)
                                   : clmm_delta_amount_1(price, target, liquidity, true))
                  : (sells_token_0 ? clmm_delta_amount_1(target, price, liquidity, false)
                                   : clmm_delta_amount_0(price, target, liquidity, false));
  if (r) return std::optional<std::uint64_t>(*r);
  if (is_clmm_error(r.error(), RaydiumClmmErrorCode::MaxTokenOverflow))
    return std::optional<std::uint64_t>();
  return fail(RaydiumClmmErrorCode::SqrtPriceLimitOverflow);
}

Result<RaydiumClmmSwapStep> clmm_swap_step(u128 price, u128 target, u128 liquidity,
                                           std::uint64_t remaining, std::uint32_t trade_fee_rate,
                                           bool exact_input, bool sells_token_0) {
  if (trade_fee_rate >= FEE_RATE_DENOMINATOR) return overflow();
  const std::uint64_t fee_complement = FEE_RATE_DENOMINATOR - trade_fee_rate;
  RaydiumClmmSwapStep step;
  if (exact_input) {
    const auto less_fee = clmm_mul_div_floor(remaining, fee_complement, FEE_RATE_DENOMINATOR);
    if (!less_fee) return overflow();
    const auto a =
        KESTROM_TRY(clmm_step_range_amount(price, target, liquidity, sells_token_0, true));
    step.amount_in = a.value_or(0);
    step.next_sqrt_price = a && *less_fee >= *a ? target
                                                : KESTROM_TRY(clmm_next_sqrt_price_from_input(
                                                      price, liquidity, *less_fee, sells_token_0));
  } else {
    const auto a =
        KESTROM_TRY(clmm_step_range_amount(price, target, liquidity, sells_token_0, false));
    step.amount_out = a.value_or(0);
    step.next_sqrt_price = a && remaining >= *a ? target
                                                : KESTROM_TRY(clmm_next_sqrt_price_from_output(
                                                      price, liquidity, remaining, sells_token_0));
  }
  const bool max = step.next_sqrt_price == target;
  const u128 next = step.next_sqrt_price;
  if (sells_token_0) {
    if (!(max && exact_input))
      step.amount_in = KESTROM_TRY(clmm_delta_amount_0(next, price, liquidity, true));
    if (!(max && !exact_input))
      step.amount_out = KESTROM_TRY(clmm_delta_amount_1(next, price, liquidity, false));
  } else {
    if (!(max && exact_input))
      step.amount_in = KESTROM_TRY(clmm_delta_amount_1(price, next, liquidity, true));
    if (!(max && !exact_input))
      step.amount_out = KESTROM_TRY(clmm_delta_amount_0(price, next, liquidity, false));
  }
  if (!exact_input && step.amount_out > remaining) step.amount_out = remaining;
  if (exact_input && next != target) {
    // The step stops short of its target: the whole remainder, dust included, is fee.
    if (remaining < step.amount_in) return overflow();
    step.fee_amount = remaining - step.amount_in;
  } else {
    const auto fee = clmm_mul_div_ceil(step.amount_in, trade_fee_rate, fee_complement);
    if (!fee) return overflow();
    step.fee_amount = *fee;
  }
  return step;
}

Result<RaydiumClmmSwapResult> clmm_swap(const AmmConfig& config, const RaydiumClmmPoolState& pool,
                                        RaydiumClmmSwapState state,
                                        std::span<const TickArrayState* const> tick_arrays,
                                        const RaydiumClmmBitmapExtension* extension,
                                        std::uint64_t amount_specified, u128 sqrt_price_limit,
                                        bool sells_token_0, bool exact_input) {
  if (amount_specified == 0) return fail(RaydiumClmmErrorCode::ZeroAmountSpecified);
  if (pool.swap_disabled()) return fail(RaydiumClmmErrorCode::NotApproved);
  std::size_t next_array = 0;
  if (tick_arrays.empty()) return fail(RaydiumClmmErrorCode::InvalidTickArrayBoundary);
  const TickArrayState* current = tick_arrays[next_array++];
  auto [matched, current_start] =
      KESTROM_TRY(clmm_first_initialized_tick_array(pool, extension, sells_token_0));

  state.amount_left = amount_specified;
  const std::uint16_t spacing = pool.tick_spacing;
  const RaydiumClmmTick uninitialized{};
  while (state.amount_left != 0 && state.sqrt_price_x64 != sqrt_price_limit) {
    const u128 start_price = state.sqrt_price_x64;
    const RaydiumClmmTick* record =
        clmm_next_initialized_tick(*current, state.tick, spacing, sells_token_0);
    if (record == nullptr) {
      if (!matched) {
        matched = true;
        record = KESTROM_TRY(clmm_first_initialized_tick(*current, sells_token_0));
      } else {
        record = &uninitialized;
      }
    }
    if (!record->is_initialized()) {
      const auto next_start = KESTROM_TRY(
          clmm_next_initialized_tick_array(pool, extension, current_start, sells_token_0));
      if (!next_start) return fail(RaydiumClmmErrorCode::LiquidityInsufficient);
      if (next_array == tick_arrays.size())
        return fail(RaydiumClmmErrorCode::InvalidTickArrayBoundary);
      current = tick_arrays[next_array++];
      current_start = *next_start;
      record = KESTROM_TRY(clmm_first_initialized_tick(*current, sells_token_0));
    }
    const std::int32_t tick_next = std::clamp(record->tick, MIN_TICK, MAX_TICK);
    const bool initialized = record->is_initialized();
    const u128 price_next = KESTROM_TRY(clmm_sqrt_price_at_tick(tick_next));
    const u128 target = sells_token_0 ? std::max(price_next, sqrt_price_limit)
                                      : std::min(price_next, sqrt_price_limit);
    if (sells_token_0) {
      KESTROM_TRY(require(state.tick >= tick_next, REQUIRE_GTE_VIOLATED, state.tick, tick_next));
      KESTROM_TRY(
          require(start_price >= price_next, REQUIRE_GTE_VIOLATED, start_price, price_next));
      KESTROM_TRY(require(start_price >= target, REQUIRE_GTE_VIOLATED, start_price, target));
    } else {
      KESTROM_TRY(require(tick_next > state.tick, REQUIRE_GT_VIOLATED, tick_next, state.tick));
      KESTROM_TRY(
          require(price_next >= start_price, REQUIRE_GTE_VIOLATED, price_next, start_price));
      KESTROM_TRY(require(target >= start_price, REQUIRE_GTE_VIOLATED, target, start_price));
    }

    RaydiumClmmSwapStep step =
        KESTROM_TRY(clmm_swap_step(start_price, target, state.liquidity, state.amount_left,
                                   config.trade_fee_rate, exact_input, sells_token_0));
    state.sqrt_price_x64 = step.next_sqrt_price;

    std::uint64_t step_total;
    if (exact_input) {
      if (__builtin_add_overflow(step.amount_in, step.fee_amount, &step_total) ||
          state.amount_left < step_total)
        return overflow();
      state.amount_left -= step_total;
      KESTROM_TRY(add_to(state.amount_other, step.amount_out));
    } else {
      if (state.amount_left < step.amount_out) return overflow();
      state.amount_left -= step.amount_out;
      if (__builtin_add_overflow(step.amount_in, step.fee_amount, &step_total)) return overflow();
      KESTROM_TRY(add_to(state.amount_other, step_total));
    }

    // Both shares come from the step's whole fee.
    const std::uint64_t step_fee = step.fee_amount;
    for (const auto& [rate, total] : {std::pair{config.protocol_fee_rate, &state.protocol_fee},
                                      std::pair{config.fund_fee_rate, &state.fund_fee}}) {
      if (rate == 0) continue;
      const u128 share_wide = u128{step_fee} * rate / FEE_RATE_DENOMINATOR;
      if (share_wide > step.fee_amount) return overflow();
      const auto share = static_cast<std::uint64_t>(share_wide);
      step.fee_amount -= share;
      KESTROM_TRY(add_to(*total, share));
    }

    if (state.liquidity > 0) {
      const auto growth = math::mul_div_floor(u128{step.fee_amount}, Q64, state.liquidity);
      if (!growth || __builtin_add_overflow(state.fee_growth, *growth, &state.fee_growth))
        return overflow();
      KESTROM_TRY(add_to(state.fee_amount, step.fee_amount));
    }

    if (state.sqrt_price_x64 == price_next) {
      if (initialized) {
        i128 delta = record->net_liquidity;
        if (sells_token_0) {
          if (delta == std::numeric_limits<i128>::min()) return overflow();
          delta = -delta;
        }
        state.liquidity = KESTROM_TRY(clmm_add_liquidity_delta(state.liquidity, delta));
      }
      state.tick = sells_token_0 ? tick_next - 1 : tick_next;
    } else if (state.sqrt_price_x64 != start_price) {
      state.tick = KESTROM_TRY(clmm_tick_at_sqrt_price(state.sqrt_price_x64));
    }
  }

  RaydiumClmmSwapResult result;
  const std::uint64_t specified_done = amount_specified - state.amount_left;  // amount_left ≤ it
  if (sells_token_0 == exact_input) {
    result.amount_0 = specified_done;
    result.amount_1 = state.amount_other;
  } else {
    result.amount_0 = state.amount_other;
    result.amount_1 = specified_done;
  }
  result.state = state;
  return result;
}

}  // namespace kestrom::pools::raydium_clmm
