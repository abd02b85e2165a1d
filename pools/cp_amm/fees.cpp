/*
 * Computes a swap's trading fee and splits it. A base numerator from the schedule (linear, or
 * exponential through q64_pow) plus a volatility numerator is capped and applied to the amount.
 * The fee is then divided into liquidity, protocol, partner and referral parts.
 * refresh_volatility_references takes the state by value and returns the updated copy, which the
 * caller must keep. TypeCastFailed marks results too wide and unknown schedule modes, and
 * MathOverflow marks other out-of-range arithmetic.
 */
#include "pools/cp_amm/fees.h"

#include <algorithm>

#include "math/checked.h"

namespace kestrom::pools::cp_amm {
namespace {

// q64_pow's loop covers exponent bits 0 to 18, so this is the first exponent it cannot represent.
constexpr std::uint32_t Q64_POW_EXPONENT_LIMIT = 1u << 19;

// ⌊a · b / 100⌋ as a u64 share; a quotient beyond 64 bits fails with TypeCastFailed.
CpAmmResult<std::uint64_t> percent_of(std::uint64_t amount, std::uint8_t percent) {
  // percent may be up to 255, so a share can exceed its input; e.g. 20 % of 1,000 is 200.
  const u128 share = u128{amount} * percent / 100;
  if (share > UINT64_MAX) return fail(CpAmmError::TypeCastFailed);
  return static_cast<std::uint64_t>(share);
}

}  // namespace

CpAmmResult<FeeSide> fee_side_for(std::uint8_t fee_collection_mode, bool b_to_a,
                                  bool with_referral) {
  // Mode 0 charges the output token, which is A for a B-to-A swap. Mode 1 always charges token B,
  // which is the input exactly when b_to_a.
  switch (fee_collection_mode) {
    case 0:
      return FeeSide{false, b_to_a, with_referral};
    case 1:
      return FeeSide{b_to_a, false, with_referral};
    default:
      return fail(CpAmmError::InvalidCollectFeeMode);
  }
}

CpAmmResult<FeeSplit> fee_split_on_amount(const CpAmmFeeBlock& fees, std::uint64_t amount,
                                          bool with_referral, std::uint64_t now_point,
                                          std::uint64_t start_point) {
  const auto n = capped_trade_fee_numerator(fees, now_point, start_point);
  if (!n) return fail(n.error());
  // amount < 2^64 and n ≤ 5·10^8: the product fits in 128 bits.
  const u128 trading_fee_wide = *math::checked_div_ceil(u128{amount} * *n, u128{FEE_DENOMINATOR});
  if (trading_fee_wide > UINT64_MAX) return fail(CpAmmError::TypeCastFailed);
  const auto trading_fee = static_cast<std::uint64_t>(trading_fee_wide);
  if (amount < trading_fee) return fail(CpAmmError::MathOverflow);

  const auto protocol = percent_of(trading_fee, fees.protocol_share);
  if (!protocol) return fail(protocol.error());
  if (*protocol > trading_fee) return fail(CpAmmError::MathOverflow);
  std::uint64_t referral = 0;
  // The referral part is carved from the protocol part before the partner share is taken from what
  // remains.
  if (with_referral) {
    const auto r = percent_of(*protocol, fees.referral_share);
    if (!r) return fail(r.error());
    referral = *r;
  }
  if (referral > *protocol) return fail(CpAmmError::MathOverflow);
  const std::uint64_t protocol_after = *protocol - referral;
  const auto partner = percent_of(protocol_after, fees.partner_share);
  if (!partner) return fail(partner.error());
  if (*partner > protocol_after) return fail(CpAmmError::MathOverflow);

  // Continuing with a fee of 2,500, shares of 20 % protocol, 20 % referral and 50 % partner give
  // protocol 500, referral 100 and partner 200 of the 400 left. The parts are therefore 997,500,
  // 2,000, 200, 200 and 100, and the four fee parts add back up to 2,500.
  return FeeSplit{amount - trading_fee, trading_fee - *protocol, protocol_after - *partner,
                  *partner, referral};
}

CpAmmResult<u128> total_trade_fee_numerator(const CpAmmFeeBlock& fees, std::uint64_t now_point,
                                            std::uint64_t start_point) {
  const auto base = base_fee_numerator(fees.schedule, now_point, start_point);
  if (!base) return fail(base.error());
  const auto volatility = volatility_fee_numerator(fees.volatility);
  if (!volatility) return fail(volatility.error());
  const auto total = math::checked_add(u128{*base}, *volatility);
  if (!total) return fail(CpAmmError::MathOverflow);
  return *total;
}

CpAmmResult<u128> capped_trade_fee_numerator(const CpAmmFeeBlock& fees, std::uint64_t now_point,
                                             std::uint64_t start_point) {
  const auto total = total_trade_fee_numerator(fees, now_point, start_point);
  if (!total) return fail(total.error());
  // The cap applies after the sum, so the volatility term can push the fee no higher than
  // 500,000,000, which is 50 %.
  return std::min(*total, u128{MAX_FEE_NUMERATOR});
}

CpAmmResult<std::uint64_t> base_fee_numerator(const BaseFeeSchedule& schedule,
                                              std::uint64_t now_point, std::uint64_t start_point) {
  // With no period length the start numerator holds at every point, whatever the mode.
  if (schedule.period_length == 0) return schedule.start_fee_numerator;
  // Before activation (only a whitelisted vault trades then) the schedule has run its course.
  const std::uint64_t period =
      now_point < start_point
          ? schedule.period_count
          : std::min<std::uint64_t>(schedule.period_count,
                                    (now_point - start_point) / schedule.period_length);
  // e.g. start 100, now 250 and length 60 give ⌊150/60⌋ = 2 periods, unless period_count is
  // smaller.
  switch (schedule.schedule_mode) {
    case static_cast<std::uint8_t>(ScheduleMode::Linear): {
      const auto cut = math::checked_mul(period, schedule.reduction);
      if (!cut) return fail(CpAmmError::MathOverflow);
      // A reduction that would take the fee below zero fails rather than clamping to 0.
      const auto fee = math::checked_sub(schedule.start_fee_numerator, *cut);
      if (!fee) return fail(CpAmmError::MathOverflow);
      return *fee;
    }
    case static_cast<std::uint8_t>(ScheduleMode::Exponential):
      // The cast keeps the value, as period never exceeds period_count, itself a u16.
      return exponential_fee_numerator(schedule.start_fee_numerator, schedule.reduction,
                                       static_cast<std::uint16_t>(period));
    default:
      // Unknown modes are reported as TypeCastFailed.
      return fail(CpAmmError::TypeCastFailed);
  }
}

CpAmmResult<std::uint64_t> exponential_fee_numerator(std::uint64_t start, std::uint64_t reduction,
                                                     std::uint16_t period) {
  if (reduction == 0) return start;
  if (reduction > BASIS_POINT_MAX) return fail(CpAmmError::MathOverflow);
  // step is r/10,000 in Q64.64; e.g. r = 5,000 gives a base of 0.5, and period 2 yields start/4.
  // With r = 10,000 the base is 0, and q64_pow refuses the zero result for any nonzero period.
  const u128 step = (u128{reduction} << 64) / BASIS_POINT_MAX;
  const auto factor = q64_pow(Q64_ONE - step, period);
  if (!factor) return fail(CpAmmError::MathOverflow);
  const auto fee = math::mul_div_floor(u128{start}, *factor, Q64_ONE);
  if (!fee || *fee > UINT64_MAX) return fail(CpAmmError::MathOverflow);
  return static_cast<std::uint64_t>(*fee);
}

std::optional<u128> q64_pow(u128 base, std::uint32_t exponent) {
  if (exponent == 0) return Q64_ONE;
  if (exponent >= Q64_POW_EXPONENT_LIMIT) return std::nullopt;
  // Square below 1.0 only, so that nothing overflows; invert a base of 1.0 or more around it.
  constexpr u128 MAX = ~u128{0};
  bool invert = false;
  // A base of 1.0 or more becomes roughly its reciprocal, 2^128/base, which is below 1.0; the
  // final division turns the result back.
  if (base >= Q64_ONE) {
    base = MAX / base;
    invert = true;
  }
  // Bit 0 comes from the base itself, and each pass squares and then folds in its bit. e.g. base
  // 0.5 (2^63) with exponent 3: result 2^63, then square 2^62, and result 2^61 = 0.125.
  u128 result = (exponent & 1) ? base : Q64_ONE;
  u128 square = base;
  // square stays below 2^64 and result at most 2^64, so each 128-bit product fits before the
  // shift.
  for (unsigned bit = 1; bit < 19; ++bit) {
    square = (square * square) >> 64;
    if ((exponent >> bit) & 1) result = (result * square) >> 64;
  }
  // A power that underflows to zero is refused; with a reciprocal base this also refuses powers
  // too large to represent.
  if (result == 0) return std::nullopt;
  return invert ? MAX / result : result;
}

CpAmmResult<u128> volatility_fee_numerator(const VolatilityFeeState& state) {
  if (state.enabled == 0) return u128{0};
  const auto v = math::checked_mul(state.accumulated_volatility, u128{state.price_step});
  if (!v) return fail(CpAmmError::MathOverflow);
  const auto square = math::checked_mul(*v, *v);
  // Only the overflow of the square is reported as TypeCastFailed; the other products report
  // MathOverflow.
  if (!square) return fail(CpAmmError::TypeCastFailed);
  const auto w = math::checked_mul(*square, u128{state.volatility_fee_factor});
  if (!w) return fail(CpAmmError::MathOverflow);
  // The program rounds up by adding divisor − 1 first, which fails near the top of the range.
  const auto rounded = math::checked_add(*w, u128{VOLATILITY_FEE_DIVISOR - 1});
  if (!rounded) return fail(CpAmmError::MathOverflow);
  return *rounded / VOLATILITY_FEE_DIVISOR;
}

CpAmmResult<VolatilityFeeState> refresh_volatility_references(VolatilityFeeState state,
                                                              u128 sqrt_price, std::uint64_t now) {
  // A clock behind the last update fails rather than wrapping elapsed.
  if (now < state.last_update_time) return fail(CpAmmError::MathOverflow);
  const std::uint64_t elapsed = now - state.last_update_time;
  // Inside the filter window the earlier references stand unchanged.
  if (elapsed < state.filter_window) return state;
  state.reference_sqrt_price = sqrt_price;
  if (elapsed < state.decay_window) {
    const auto decayed = math::checked_mul(state.accumulated_volatility, u128{state.decay_factor});
    if (!decayed) return fail(CpAmmError::MathOverflow);
    // e.g. accumulated 300 at a decay factor of 5,000 gives 150; past the decay window the
    // reference resets to 0.
    state.reference_volatility = *decayed / BASIS_POINT_MAX;
  } else {
    state.reference_volatility = 0;
  }
  // last_update_time and accumulated_volatility are returned as they came in.
  return state;
}

}  // namespace kestrom::pools::cp_amm
