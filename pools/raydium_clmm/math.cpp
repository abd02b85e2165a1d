/*
 * Implements Raydium CLMM arithmetic on Q64.64 square-root prices. It converts between ticks and
 * prices, finds the next price after adding or removing an amount of either token, computes the
 * token amounts between two prices, and updates liquidity. Wide intermediates go through U256 and
 * clmm_mul_div_floor or clmm_mul_div_ceil. Each failure maps to a program code: CalculateOverflow
 * for arithmetic that cannot be completed, MaxTokenOverflow for token amounts past 64 bits, and
 * the tick and price range codes at the conversions. The input and output price functions choose
 * the token-0 or token-1 formula from the direction, adding for inputs and subtracting for
 * outputs.
 */
#include "pools/raydium_clmm/math.h"

#include <bit>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace kestrom::pools::raydium_clmm {

// These are Q64 multipliers applied once per set bit of the absolute tick, where bit i uses entry
// i. Nineteen entries cover absolute ticks below 2^19.
const std::uint64_t CLMM_TICK_FACTORS[19] = {
    0xfffcb933bd6fb800, 0xfff97272373d4000, 0xfff2e50f5f657000, 0xffe5caca7e10f000,
    0xffcb9843d60f7000, 0xff973b41fa98e800, 0xff2ea16466c9b000, 0xfe5dee046a9a3800,
    0xfcbe86c7900bb000, 0xf987a7253ac65800, 0xf3392b0822bb6000, 0xe7159475a2caf000,
    0xd097f3bdfd2f2000, 0xa9f746462d9f8000, 0x70d869a156f31c00, 0x31be135f97ed3200,
    0x09aa508b5b85a500, 0x005d6af8dedc582c, 0x00002216e584f5fa,
};

namespace {

constexpr u128 U128_MAX = ~u128{0};

// Produces the decimal text of a value through U256, used for the operands in error messages.
std::string dec(u128 v) {
  return U256(v).to_string();
}

// Results wider than 128 bits become CalculateOverflow.
Result<u128> narrow(const U256& v) {
  if (auto r = v.to_u128()) return *r;
  return fail(RaydiumClmmErrorCode::CalculateOverflow);
}

// Separates a computation that failed (none, giving CalculateOverflow) from an amount that was
// computed but is wider than 64 bits (MaxTokenOverflow).
Result<std::uint64_t> token_amount(const std::optional<U256>& v) {
  if (!v) return fail(RaydiumClmmErrorCode::CalculateOverflow);
  if (auto r = v->to_u64()) return *r;
  return fail(RaydiumClmmErrorCode::MaxTokenOverflow);
}

}  // namespace

Result<u128> clmm_sqrt_price_at_tick(std::int32_t tick) {
  // The negation is done in 64 bits, so INT32_MIN does not overflow.
  const std::uint32_t abs_tick = tick < 0
                                     ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(tick))
                                     : static_cast<std::uint32_t>(tick);
  // A tick past MAX_TICK on either side reports TickUpperOverflow.
  if (abs_tick > static_cast<std::uint32_t>(MAX_TICK))
    return fail(RaydiumClmmErrorCode::TickUpperOverflow);
  // ratio ≤ 2^64 and every factor < 2^64, so each product fits in 128 bits.
  u128 ratio = (abs_tick & 1) != 0 ? u128{CLMM_TICK_FACTORS[0]} : Q64;
  for (unsigned i = 1; i < 19; ++i) {
    if ((abs_tick >> i) & 1) ratio = (ratio * CLMM_TICK_FACTORS[i]) >> 64;
  }
  // The product chain gives the ratio for a non-positive tick. A positive tick takes the
  // reciprocal as U128_MAX / ratio, and tick 0 keeps Q64.
  if (tick > 0) ratio = U128_MAX / ratio;
  return ratio;
}

Result<std::int32_t> clmm_tick_at_sqrt_price(u128 sqrt_price) {
  if (sqrt_price < CLMM_MIN_SQRT_PRICE || sqrt_price >= CLMM_MAX_SQRT_PRICE)
    return fail(RaydiumClmmErrorCode::SqrtPriceX64);
  // msb is the index of the highest set bit of the 128-bit price, taken from whichever 64-bit half
  // holds it.
  const unsigned msb =
      (sqrt_price >> 64) != 0
          ? 127 - static_cast<unsigned>(
                      std::countl_zero(static_cast<std::uint64_t>(sqrt_price >> 64)))
          : 63 - static_cast<unsigned>(std::countl_zero(static_cast<std::uint64_t>(sqrt_price)));
  // This is the integer part of log2 in Q32. The offset of 64 comes from the price being Q64.
  const i128 log2_integer_x32 = (static_cast<i128>(msb) - 64) * (i128{1} << 32);
  // Normalises r so that its top bit is bit 63, placing it in [2^63, 2^64), which is a mantissa in
  // [1, 2) with 63 fraction bits.
  u128 r = msb >= 64 ? sqrt_price >> (msb - 63) : sqrt_price << (63 - msb);
  i128 fraction_x64 = 0;
  i128 bit = i128{1} << 63;
  // Each squaring doubles the logarithm. A square of 2 or more (bit 127 set) contributes the
  // current fraction bit and is shifted one extra place to halve it. Sixteen rounds give bits 63
  // down to 48 of the fraction in Q64.
  for (int precision = 0; precision < 16 && bit > 0; ++precision) {
    r *= r;  // r < 2^64, so the square fits
    const unsigned more_than_two = static_cast<unsigned>(r >> 127);
    r >>= 63 + more_than_two;
    fraction_x64 += bit * more_than_two;
    bit >>= 1;
  }
  // The fraction is cut to Q32 so it can be added to the integer part.
  const i128 log2_x32 = log2_integer_x32 + (fraction_x64 >> 32);
  const i128 log_sqrt_10001_x64 = log2_x32 * i128{59543866431248};
  const auto tick_low =
      static_cast<std::int32_t>((log_sqrt_10001_x64 - i128{184467440737095516}) >> 64);
  const auto tick_high = static_cast<std::int32_t>(
      (log_sqrt_10001_x64 + static_cast<i128>(u128{15793534762490258745ULL})) >> 64);
  // If the two candidate ticks agree, the tick is settled. Otherwise the higher one is taken only
  // if its own price does not exceed sqrt_price.
  if (tick_low == tick_high) return tick_low;
  const u128 high_price = KESTROM_TRY(clmm_sqrt_price_at_tick(tick_high));
  return high_price <= sqrt_price ? tick_high : tick_low;
}

Result<u128> clmm_next_sqrt_price_from_amount_0(u128 sqrt_price, u128 liquidity,
                                                std::uint64_t amount, bool add) {
  // A zero amount returns the price unchanged, before any check on liquidity or price.
  if (amount == 0) return sqrt_price;
  // The result is L·2^64·P / (L·2^64 ± amount·P), rounded up.
  const U256 numerator = U256(liquidity) << 64;
  const U256 price(sqrt_price);
  // amount · price < 2^192 and numerator < 2^192: neither the product nor the sum overflows.
  const U256 product = U256(u128{amount}).wrapping_mul(price);
  U256 denominator;
  if (add) {
    denominator = numerator.wrapping_add(product);
  } else {
    // Removing amount·P of L·2^64 or more would make the denominator zero or wrap it.
    if (product >= numerator) return fail(RaydiumClmmErrorCode::CalculateOverflow);
    denominator = numerator.wrapping_sub(product);
  }
  const auto next = clmm_mul_div_ceil(numerator, price, denominator);
  if (!next) return fail(RaydiumClmmErrorCode::CalculateOverflow);
  // A subtracting step raises the price, so the result is narrowed back to 128 bits and may fail
  // there.
  return narrow(*next);
}

// The price moves by amount·2^64 / L, floored when adding and ceiled when subtracting. With amount
// 3 and L = 2^65, the quotient is 1.5, so an add moves the price by 1 and a subtract by 2. The
// shift fits because amount is below 2^64.
Result<u128> clmm_next_sqrt_price_from_amount_1(u128 sqrt_price, u128 liquidity,
                                                std::uint64_t amount, bool add) {
  if (liquidity == 0) return fail(RaydiumClmmErrorCode::CalculateOverflow);
  const u128 shifted = u128{amount} << 64;
  if (add) {
    const u128 quotient = shifted / liquidity;
    u128 sum;
    if (__builtin_add_overflow(sqrt_price, quotient, &sum))
      return fail(RaydiumClmmErrorCode::CalculateOverflow);
    return sum;
  }
  const u128 quotient = shifted / liquidity + (shifted % liquidity != 0 ? 1 : 0);
  if (sqrt_price < quotient) return fail(RaydiumClmmErrorCode::CalculateOverflow);
  return sqrt_price - quotient;
}

Result<u128> clmm_next_sqrt_price_from_input(u128 sqrt_price, u128 liquidity,
                                             std::uint64_t amount_in, bool sells_token_0) {
  // A zero price or zero liquidity is refused here, before either formula runs.
  if (sqrt_price == 0 || liquidity == 0) return fail(RaydiumClmmErrorCode::CalculateOverflow);
  return sells_token_0 ? clmm_next_sqrt_price_from_amount_0(sqrt_price, liquidity, amount_in, true)
                       : clmm_next_sqrt_price_from_amount_1(sqrt_price, liquidity, amount_in, true);
}

Result<u128> clmm_next_sqrt_price_from_output(u128 sqrt_price, u128 liquidity,
                                              std::uint64_t amount_out, bool sells_token_0) {
  if (sqrt_price == 0 || liquidity == 0) return fail(RaydiumClmmErrorCode::CalculateOverflow);
  // The output is the other token. Selling token 0 takes token 1 out through the token-1 formula;
  // otherwise token 0 leaves through the token-0 formula, both subtracting.
  return sells_token_0
             ? clmm_next_sqrt_price_from_amount_1(sqrt_price, liquidity, amount_out, false)
             : clmm_next_sqrt_price_from_amount_0(sqrt_price, liquidity, amount_out, false);
}

Result<std::uint64_t> clmm_delta_amount_0(u128 price_a, u128 price_b, u128 liquidity,
                                          bool round_up) {
  // The prices are put in ascending order so that price_b - price_a cannot wrap.
  if (price_a > price_b) std::swap(price_a, price_b);
  // price_a is the final divisor, so a zero value is refused here.
  if (price_a == 0) return fail(RaydiumClmmErrorCode::CalculateOverflow);
  // Computes L·2^64·(Pb - Pa) / Pb, then divides by Pa, with both steps rounding in the same
  // direction.
  const U256 numerator_1 = U256(liquidity) << 64;
  const U256 numerator_2(price_b - price_a);
  const auto t = round_up ? clmm_mul_div_ceil(numerator_1, numerator_2, U256(price_b))
                          : clmm_mul_div_floor(numerator_1, numerator_2, U256(price_b));
  if (!t) return fail(RaydiumClmmErrorCode::CalculateOverflow);
  return token_amount(round_up ? math::checked_div_ceil(*t, U256(price_a))
                               : math::checked_div(*t, U256(price_a)));
}

Result<std::uint64_t> clmm_delta_amount_1(u128 price_a, u128 price_b, u128 liquidity,
                                          bool round_up) {
  if (price_a > price_b) std::swap(price_a, price_b);
  const U256 l(liquidity), d(price_b - price_a), q(Q64);
  // Computes L·(Pb - Pa) / 2^64 with the chosen rounding; the divisor is the constant Q64, so no
  // zero check is needed.
  return token_amount(round_up ? clmm_mul_div_ceil(l, d, q) : clmm_mul_div_floor(l, d, q));
}

Result<u128> clmm_add_liquidity_delta(u128 liquidity, i128 delta) {
  if (delta >= 0) {
    u128 sum;
    // A sum past 2^128 fails with LiquidityAddValueErr, carrying both operands as decimal text.
    if (__builtin_add_overflow(liquidity, static_cast<u128>(delta), &sum))
      return fail(clmm_error(RaydiumClmmErrorCode::LiquidityAddValueErr, dec(liquidity),
                             dec(static_cast<u128>(delta))));
    return sum;
  }
  // The most negative i128 has no positive counterpart, so -delta would overflow; it is refused
  // before the negation.
  if (delta == std::numeric_limits<i128>::min())
    return fail(RaydiumClmmErrorCode::CalculateOverflow);
  const u128 magnitude = static_cast<u128>(-delta);
  // Example: liquidity 5 with delta -7 fails with LiquiditySubValueErr and operands "5" and "7".
  if (liquidity < magnitude)
    return fail(
        clmm_error(RaydiumClmmErrorCode::LiquiditySubValueErr, dec(liquidity), dec(magnitude)));
  return liquidity - magnitude;
}

}  // namespace kestrom::pools::raydium_clmm
