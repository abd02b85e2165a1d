/*
 * Implements Crema's Q64.64 price arithmetic. Tick to price reuses Whirlpool's table, while price
 * to tick goes through a base-2 logarithm. The amount functions give token deltas between two
 * prices with a chosen rounding, and crema_swap_step combines them with the fee. Products of two
 * 128-bit values are held in U256 and compared with 2^192 before any shift left by 64, so the
 * shifted value still fits in 256 bits.
 */
#include "pools/crema/math.h"

#include <bit>

#include "pools/crema/errors.h"
#include "pools/whirlpool/tick_math.h"

namespace kestrom::pools::crema {
namespace {

constexpr i128 LOG_SQRT_10001_OF_2 = 59'543'866'431'366;  // log_√1.0001(2) · 2^32
constexpr i128 LOWER_MARGIN = 184'467'440'737'095'516;
constexpr i128 UPPER_MARGIN = i128{15'793'534'762'490'258'745u};

const U256 Q64_VALUE(u128{1} << 64);
const U256 LIMIT_192 = U256::one() << 192;

U256 product(u128 a, u128 b) {
  return U256(a).widening_mul(math::WideUint<2>(b)).resize<4>().value();
}
u128 abs_diff(u128 a, u128 b) {
  return a >= b ? a - b : b - a;
}

Result<std::uint64_t> to_u64(const U256& v) {
  const auto narrowed = v.to_u64();
  if (!narrowed) return fail(CremaErrorCode::IntegerDowncastOverflow);
  return *narrowed;
}

}  // namespace

u128 sqrt_price_from_tick(std::int32_t tick) {
  // The same powers of √1.0001 and the same truncations as the Whirlpool program.
  return whirlpool::tick_to_sqrt_price(tick);
}

std::int32_t tick_from_sqrt_price(u128 sqrt_price) {
  if (sqrt_price == 0) return -MAX_TICK;  // no logarithm; below every valid price
  // m is the index of the highest set bit, from 0 to 127; for √P = 2^64 it is 64, which gives an
  // integer part of 0.
  const unsigned m = 127 - static_cast<unsigned>(
                               sqrt_price >> 64 != 0
                                   ? std::countl_zero(static_cast<std::uint64_t>(sqrt_price >> 64))
                                   : 64 + std::countl_zero(static_cast<std::uint64_t>(sqrt_price)));
  const i128 integer = (static_cast<i128>(m) - 64) << 32;
  // Normalises the mantissa into [2^63, 2^64), a value in [1, 2) with 63 fraction bits, so its
  // square fits in 128 bits.
  u128 r = m >= 64 ? sqrt_price >> (m - 63) : sqrt_price << (63 - m);
  i128 fraction = 0;
  // Each squaring yields one fraction bit of log2: a square of 2 or more sets the bit and is
  // halved back into range. The loop produces 14 bits, bit 31 down to bit 18.
  for (int bit = 31; bit >= 18; --bit) {
    r = r * r;
    if (r >= (u128{1} << 127)) {
      fraction |= i128{1} << bit;
      r >>= 64;
    } else {
      r >>= 63;
    }
  }
  // Log2 in 32.32 fixed point times log_√1.0001(2) · 2^32 gives the tick in 64.64 fixed point; the
  // two margins then bracket it between two candidate ticks.
  const i128 v = (integer + fraction) * LOG_SQRT_10001_OF_2;
  const auto low = static_cast<std::int32_t>((v - LOWER_MARGIN) >> 64);
  const auto high = static_cast<std::int32_t>((v + UPPER_MARGIN) >> 64);
  if (low == high) return low;
  // Example with √P = 2^64: v = 0, so low = −1 and high = 0, and because the price at tick 0
  // equals √P, tick 0 is returned.
  return sqrt_price_from_tick(high) <= sqrt_price ? high : low;
}

// For B input (price rising) the result is L·Δ/2^64; for A input it is L·Δ·2^64/(current·target);
// both round up. With L = 1,000 between √P 1 and 2 this gives 1,000 B or 500 A. A zero price in
// the A case is refused with MathError.
Result<U256> amount_delta_up(u128 current, u128 target, u128 liquidity, bool a_to_b) {
  const u128 d = abs_diff(current, target);
  if (d == 0 || liquidity == 0) return U256();
  const U256 ld = product(liquidity, d);
  if (!a_to_b) return *div_round_up(ld, Q64_VALUE, true);
  if (ld >= LIMIT_192) return fail(CremaErrorCode::MultiplicationOverflow);
  const U256 denominator = product(current, target);
  if (denominator.is_zero()) return fail(CremaErrorCode::MathError);
  return *div_round_up(ld << 64, denominator, true);
}

Result<U256> amount_delta_down(u128 current, u128 next, u128 liquidity, bool a_to_b) {
  const u128 d = abs_diff(current, next);
  if (d == 0 || liquidity == 0) return U256();
  const U256 ld = product(liquidity, d);
  if (a_to_b) return ld >> 64;
  if (ld >= LIMIT_192) return fail(CremaErrorCode::MultiplicationOverflow);
  const U256 denominator = product(current, next);
  if (denominator.is_zero()) return fail(CremaErrorCode::MathError);
  return *div_round_up(ld << 64, denominator, false);
}

// Example with √P = 2^64 and L = 1,000: adding 1,000 A makes the denominator 2,000 · 2^64, giving
// 2^63, half the price. Removing exactly 1,000 makes the denominator zero, which is reported as
// DivisorIsZero.
Result<u128> next_sqrt_price_by_amount_a(u128 sqrt_price, u128 liquidity, std::uint64_t amount,
                                         bool add) {
  if (amount == 0) return sqrt_price;
  const U256 pl = product(sqrt_price, liquidity);
  if (pl >= LIMIT_192) return fail(CremaErrorCode::MultiplicationOverflow);
  const U256 numerator = pl << 64;
  const U256 base = U256(liquidity) << 64;
  const U256 moved = product(sqrt_price, amount);
  // Removing more A than the curve holds up to any price: the price would pass every bound.
  const auto denominator = add ? base.checked_add(moved) : base.checked_sub(moved);
  if (!denominator) return fail(CremaErrorCode::TokenAmountMaxExceeded);
  const auto quotient = div_round_up(numerator, *denominator, true);
  if (!quotient) return fail(CremaErrorCode::DivisorIsZero);
  const auto next = quotient->to_u128();
  if (!next) return fail(CremaErrorCode::IntegerDowncastOverflow);
  if (*next > MAX_SQRT_PRICE) return fail(CremaErrorCode::TokenAmountMaxExceeded);
  if (*next < MIN_SQRT_PRICE) return fail(CremaErrorCode::TokenAmountMinSubceeded);
  return *next;
}

Result<CremaSwapStepResult> crema_swap_step(u128 current, u128 target, std::uint64_t amount,
                                            u128 liquidity, std::uint16_t fee_rate,
                                            bool by_amount_in) {
  if (liquidity == 0) return CremaSwapStepResult{target, 0, 0, 0};
  const bool a_to_b = current >= target;
  // fee_rate is at most 65,535, so kept is at least 934,465 and ⌈amount_in · F / kept⌉ never
  // exceeds amount_in; the mul_div_ceil dereferences below therefore always have a value.
  const std::uint64_t kept = FEE_RATE_DENOMINATOR - fee_rate;
  CremaSwapStepResult r;
  if (by_amount_in) {
    // The fee comes off first: 1,000,000 in at F = 3,000 leaves 997,000 to trade and a fee of
    // 3,000.
    const auto rest = static_cast<std::uint64_t>(u128{amount} * kept / FEE_RATE_DENOMINATOR);
    const U256 reach = KESTROM_TRY(amount_delta_up(current, target, liquidity, a_to_b));
    const auto reach_u64 = reach.to_u64();
    if (reach_u64 && *reach_u64 <= rest) {
      r.next_sqrt_price = target;
      r.amount_in = *reach_u64;
      // Reaching the target uses only part of the amount, so the fee is grossed up from the input
      // actually used rather than taken as amount − rest.
      r.fee_amount = *mul_div_ceil(r.amount_in, fee_rate, kept);
    } else {
      r.amount_in = rest;
      r.fee_amount = amount - rest;
      if (a_to_b) {
        r.next_sqrt_price =
            KESTROM_TRY(next_sqrt_price_by_amount_a(current, liquidity, rest, true));
      } else {
        // B input raises the price by rest · 2^64 / L, truncated. Liquidity is nonzero here and
        // the sum stays below 2^129, so both checked operations succeed.
        const U256 next =
            *U256(current).checked_add(*(U256(u128{rest}) << 64).checked_div(U256(liquidity)));
        const auto narrowed = next.to_u128();
        if (!narrowed || *narrowed < MIN_SQRT_PRICE || *narrowed > MAX_SQRT_PRICE)
          return fail(CremaErrorCode::SqrtPriceOutOfBounds);
        r.next_sqrt_price = *narrowed;
      }
    }
    r.amount_out = KESTROM_TRY(
        to_u64(KESTROM_TRY(amount_delta_down(current, r.next_sqrt_price, liquidity, a_to_b))));
    return r;
  }

  const U256 reach = KESTROM_TRY(amount_delta_down(current, target, liquidity, a_to_b));
  const auto reach_u64 = reach.to_u64();
  if (reach_u64 && *reach_u64 <= amount) {
    r.next_sqrt_price = target;
    r.amount_out = *reach_u64;
  } else {
    r.amount_out = amount;
    if (a_to_b) {
      // The decrement rounds up so the price falls at least far enough to release the requested B.
      const U256 decrement = *div_round_up(U256(u128{amount}) << 64, U256(liquidity), true);
      const auto next = U256(current).checked_sub(decrement);
      if (!next || next->low_u128() < MIN_SQRT_PRICE || next->low_u128() > MAX_SQRT_PRICE)
        return fail(CremaErrorCode::SqrtPriceOutOfBounds);
      r.next_sqrt_price = next->low_u128();
    } else {
      r.next_sqrt_price =
          KESTROM_TRY(next_sqrt_price_by_amount_a(current, liquidity, amount, false));
    }
  }
  r.amount_in = KESTROM_TRY(
      to_u64(KESTROM_TRY(amount_delta_up(current, r.next_sqrt_price, liquidity, a_to_b))));
  r.fee_amount = *mul_div_ceil(r.amount_in, fee_rate, kept);
  return r;
}

std::optional<std::uint64_t> mul_div_ceil(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  if (c == 0) return std::nullopt;
  // a·b is at most 2^128 − 2^65 + 1, so adding c − 1 cannot overflow 128 bits; for example, 10·3/4
  // = 7.5 becomes 8.
  const u128 q = (u128{a} * b + (c - 1)) / c;
  if (q > UINT64_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(q);
}

std::optional<U256> div_round_up(const U256& n, const U256& d, bool round_up) {
  const auto qr = n.div_rem(d);
  if (!qr) return std::nullopt;
  if (round_up && !qr->second.is_zero()) return qr->first.checked_add(U256::one());
  return qr->first;
}

}  // namespace kestrom::pools::crema
