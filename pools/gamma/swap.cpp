/*
 * Quotes GAMMA swaps with an exact input. The plain path takes the volatility fee rate from the
 * observations, charges a rounded-up fee, splits off protocol and fund shares, and runs the
 * constant product on the amount net of the fee, failing with GammaError values.
 * gamma_dynamic_fee_quote uses the plain path unless a reference-price phase is active. In that
 * phase, a first leg of the input fills at the reference price for a higher fee, and the rest runs
 * through the constant product against the reserves already moved by that leg, failing with
 * framework text errors. A final check compares the resulting price with the pool's bounds.
 */
#include "pools/gamma/swap.h"

#include <algorithm>

#include "math/checked.h"

namespace kestrom::pools::gamma {
namespace {

// Held as u128 so that rate arithmetic stays in 128 bits.
constexpr u128 MILLION = FEE_RATE_DENOMINATOR;
// Dividing this by a scaled price gives the scaled inverse price.
constexpr u128 PRICE_SCALE_SQUARED = PRICE_SCALE * PRICE_SCALE;
constexpr std::string_view MATH_OVERFLOW = "Math overflow";

std::unexpected<Error> math_overflow() {
  return kestrom::fail(std::string(MATH_OVERFLOW));
}

// Checked steps of the reference path, each failing with "Math overflow".
Result<u128> mul(u128 a, u128 b) {
  const auto r = math::checked_mul(a, b);
  if (!r) return math_overflow();
  return *r;
}
Result<u128> add(u128 a, u128 b) {
  const auto r = math::checked_add(a, b);
  if (!r) return math_overflow();
  return *r;
}
Result<u128> sub(u128 a, u128 b) {
  // Fails instead of wrapping below zero.
  if (b > a) return math_overflow();
  return a - b;
}
Result<u128> div(u128 a, u128 b) {
  if (b == 0) return math_overflow();
  return a / b;
}
// The product must fit in 128 bits before the division, even when the quotient would fit.
Result<u128> mul_div(u128 a, u128 b, u128 d) {
  return div(KESTROM_TRY(mul(a, b)), d);
}
// ⌈a · rate / 10^6⌉, adding 999,999 before dividing as the program does.
std::optional<u128> ceil_fee(u128 amount, u128 rate) {
  // For example, 1,000 at rate 2,500 gives 2,500,000 + 999,999 = 3,499,999, which divided by 10^6
  // is 3; an exact 2.5 rounds up.
  const auto product = math::checked_mul(amount, rate);
  if (!product) return std::nullopt;
  const auto rounded = math::checked_add(*product, MILLION - 1);
  if (!rounded) return std::nullopt;
  return *rounded / MILLION;
}

// ⌊fee · rate / 10^6⌋ of the protocol or the fund.
std::optional<u128> fee_part(u128 fee, std::uint64_t rate) {
  const auto product = math::checked_mul(fee, u128{rate});
  if (!product) return std::nullopt;
  // For example, a fee of 3 at 120,000 gives 360,000 / 10^6 = 0, rounded down.
  return *product / MILLION;
}

Result<GammaSwapResult> plain_path(u128 amount, u128 input_reserve, const AmmConfig& config,
                                   u128 output_reserve, const GammaPoolState& pool,
                                   std::uint64_t now, const ObservationState& observations) {
  const auto swap =
      gamma_swap_base_input(amount, input_reserve, config, output_reserve, pool, now, observations);
  // Converts the GammaError into the framework's error form, so the quote can return it.
  if (!swap) return kestrom::fail(to_error(swap.error()));
  return *swap;
}

}  // namespace

GammaResult<std::pair<u128, std::uint64_t>> gamma_dynamic_fee_amount(
    u128 amount, std::uint64_t now, const ObservationState& observations, std::uint64_t base_rate,
    const GammaPoolState& pool) {
  const std::uint64_t rate = KESTROM_TRY(gamma_volatility_fee_rate(
      now, observations, base_rate, pool.volatility_fee_cap, pool.volatility_factor));
  // The rate is returned with the fee so the swap result can report it.
  const auto fee = ceil_fee(amount, rate);
  if (!fee) return fail(GammaError::MathOverflow);
  return std::pair{*fee, rate};
}

GammaResult<u128> gamma_constant_product_out(u128 x, u128 input_reserve, u128 output_reserve) {
  const auto numerator = math::checked_mul(x, output_reserve);
  const auto denominator = math::checked_add(input_reserve, x);
  if (!numerator || !denominator || *denominator == 0) return fail(GammaError::MathOverflow);
  // Rounded down: 100 in against reserves 1,000 / 1,000 gives 100,000 / 1,100 = 90. The
  // denominator is 0 only when both the input reserve and x are 0.
  return *numerator / *denominator;
}

GammaResult<GammaSwapResult> gamma_swap_base_input(u128 amount, u128 input_reserve,
                                                   const AmmConfig& config, u128 output_reserve,
                                                   const GammaPoolState& pool, std::uint64_t now,
                                                   const ObservationState& observations) {
  const auto [fee, rate] =
      KESTROM_TRY(gamma_dynamic_fee_amount(amount, now, observations, config.trade_fee_rate, pool));
  const auto protocol_part = fee_part(fee, config.protocol_fee_rate);
  const auto fund_part = fee_part(fee, config.fund_fee_rate);
  // A share that overflows is reported as InvalidFee, and this check comes before the amount
  // check.
  if (!protocol_part || !fund_part) return fail(GammaError::InvalidFee);
  // A rate above 10^6 could make the fee larger than the amount; that case fails here instead of
  // wrapping.
  if (amount < fee) return fail(GammaError::MathOverflow);
  const u128 out =
      KESTROM_TRY(gamma_constant_product_out(amount - fee, input_reserve, output_reserve));
  // The whole amount, fee included, joins the input reserve.
  const auto new_source = math::checked_add(input_reserve, amount);
  if (!new_source || out > output_reserve) return fail(GammaError::MathOverflow);
  return GammaSwapResult{*new_source, output_reserve - out, amount,     out,
                         fee,         *protocol_part,       *fund_part, rate};
}

Result<u128> price_deviation_ppm(u128 a, u128 b) {
  // The deviation is measured relative to a: 400 against 300 gives 100 · 10^6 / 400 = 250,000. An
  // a of 0 fails in div.
  return mul_div(a > b ? a - b : b - a, MILLION, a);
}

Result<u128> reference_leg_max_input(u128 amount, u128 input_reserve, const GammaPoolState& pool,
                                     u128 output_reserve, u128 reference_price) {
  // The leg is limited by three values: leg_share of the input reserve, the input amount itself,
  // and the fill below.
  const u128 cap = KESTROM_TRY(mul_div(input_reserve, pool.leg_share, MILLION));
  // A band above 10^6 would wrap the subtraction on the next line, so it fails first.
  if (pool.reference_band > MILLION) return math_overflow();
  const u128 adjusted =
      KESTROM_TRY(mul_div(reference_price, MILLION - pool.reference_band, MILLION));
  const u128 left = KESTROM_TRY(mul(adjusted, input_reserve));
  const u128 right = KESTROM_TRY(mul(output_reserve, PRICE_SCALE));
  // The fill is |adjusted · input − output · PRICE_SCALE| / (adjusted + reference), a leg size
  // derived from how far the reserves are from the band-lowered reference price.
  const u128 fill = KESTROM_TRY(
      div(left > right ? left - right : right - left, KESTROM_TRY(add(adjusted, reference_price))));
  return std::min({amount, cap, fill});
}

Result<std::uint64_t> reference_leg_deviation_fee(u128 leg, u128 input_reserve, u128 output_reserve,
                                                  u128 reference_price, std::uint32_t multiplier,
                                                  std::uint32_t cap) {
  // Simulates the leg at the reference price, then measures how far the resulting reserve price
  // ends up from the reference.
  const u128 filled = KESTROM_TRY(mul_div(leg, reference_price, PRICE_SCALE));
  const u128 new_in = KESTROM_TRY(add(input_reserve, leg));
  const u128 new_out = KESTROM_TRY(sub(output_reserve, filled));
  const u128 after = KESTROM_TRY(mul_div(new_out, PRICE_SCALE, new_in));
  const u128 deviation = KESTROM_TRY(price_deviation_ppm(reference_price, after));
  const u128 fee = KESTROM_TRY(mul(deviation, multiplier));
  // A fee of 2^64 or more is the cap, like any fee above it.
  return static_cast<std::uint64_t>(std::min(fee, u128{cap}));
}

Result<std::uint64_t> reference_leg_time_fee(std::uint64_t now, const GammaPoolState& pool) {
  // A phase_start later than now gives an elapsed time of 0 and so no time fee.
  const std::uint64_t elapsed = now > pool.phase_start ? now - pool.phase_start : 0;
  std::uint64_t fee;
  if (__builtin_mul_overflow(elapsed, std::uint64_t{pool.time_fee_per_second}, &fee))
    return math_overflow();
  return std::min(fee, std::uint64_t{pool.time_fee_cap});
}

Result<GammaSwapResult> gamma_dynamic_fee_quote(u128 amount, u128 input_reserve,
                                                const AmmConfig& config, u128 output_reserve,
                                                const GammaPoolState& pool, std::uint64_t now,
                                                const ObservationState& observations) {
  const auto plain = [&] {
    return plain_path(amount, input_reserve, config, output_reserve, pool, now, observations);
  };
  const std::uint64_t start = pool.phase_start;
  // A phase is active when phase_start is at least 1, not later than now, at most phase_length
  // seconds old, and a reference price is set. For example, start 1,000, length 600 and now 1,601
  // gives 601 > 600, so the plain path is used.
  if (start < 1 || start > now || now - start > pool.phase_length || pool.reference_price == 0)
    return plain();

  // The current price as output per input, scaled by PRICE_SCALE; an input reserve of 0 fails
  // here.
  const u128 price = KESTROM_TRY(mul_div(output_reserve, PRICE_SCALE, input_reserve));
  // The program tells the direction by comparing the input reserve with token 0's: equal
  // reserves count as token 0 in.
  const bool token_0_in = input_reserve == u128{pool.token_0_reserve};
  u128 reference = pool.reference_price;
  // The stored reference is inverted when token 0 is the input, so that it compares with the
  // output-per-input price; the check above ensures it is non-zero.
  if (token_0_in) reference = PRICE_SCALE_SQUARED / reference;

  const u128 deviation = KESTROM_TRY(price_deviation_ppm(reference, price));
  // Only a price at or below the reference that lies outside the band falls back to the plain
  // path; a price above the reference always tries the leg.
  if (price <= reference && deviation > pool.reference_band) return plain();

  const u128 leg =
      KESTROM_TRY(reference_leg_max_input(amount, input_reserve, pool, output_reserve, reference));
  if (leg == 0) return plain();
  // The leg never exceeds the amount, because it is the minimum of the amount and two other
  // values.
  const u128 rest = amount - leg;

  // Computed once and used twice: as the floor of the leg rate, and as the rate on the rest.
  const auto volatility = gamma_volatility_fee_rate(
      now, observations, config.trade_fee_rate, pool.volatility_fee_cap, pool.volatility_factor);
  if (!volatility) return kestrom::fail(to_error(volatility.error()));
  // The leg rate is max(volatility, leg_minimum_rate) plus the deviation fee plus the time fee,
  // all in parts per million.
  const u128 leg_rate =
      KESTROM_TRY(add(KESTROM_TRY(add(std::max<u128>(*volatility, pool.leg_minimum_rate),
                                      KESTROM_TRY(reference_leg_deviation_fee(
                                          leg, input_reserve, output_reserve, reference,
                                          pool.deviation_fee_multiplier, pool.deviation_fee_cap)))),
                      KESTROM_TRY(reference_leg_time_fee(now, pool))));

  const auto leg_fee = ceil_fee(leg, leg_rate);
  if (!leg_fee || *leg_fee > leg) return math_overflow();
  // The leg's net input converts to output at the reference price, rounded down.
  const u128 leg_out = KESTROM_TRY(mul_div(leg - *leg_fee, reference, PRICE_SCALE));
  const u128 input_after_leg = KESTROM_TRY(add(input_reserve, leg));
  const u128 output_after_leg = KESTROM_TRY(sub(output_reserve, leg_out));

  // The rest pays the volatility rate only.
  const auto rest_fee = ceil_fee(rest, *volatility);
  if (!rest_fee || *rest_fee > rest) return math_overflow();
  const u128 total_fee = KESTROM_TRY(add(*leg_fee, *rest_fee));
  // The effective rate is rounded down. For example, fees 30 + 3 on 1,000 give 33,000. The amount
  // is non-zero here, because the leg is.
  const u128 fee_rate = KESTROM_TRY(mul_div(total_fee, MILLION, amount));

  // The rest trades against the reserves as the leg left them.
  const auto rest_out =
      gamma_constant_product_out(rest - *rest_fee, input_after_leg, output_after_leg);
  if (!rest_out) return kestrom::fail(to_error(rest_out.error()));
  const u128 out = KESTROM_TRY(add(leg_out, *rest_out));

  const auto protocol_part = fee_part(total_fee, config.protocol_fee_rate);
  const auto fund_part = fee_part(total_fee, config.fund_fee_rate);
  // A text error here, unlike the InvalidFee error of the plain path.
  if (!protocol_part || !fund_part) return kestrom::fail("Invalid fee");

  const u128 new_source = KESTROM_TRY(add(amount, input_reserve));
  const u128 new_destination = KESTROM_TRY(sub(output_reserve, out));

  // The bounds apply only when both are set; the post-swap price, output per input scaled, must
  // lie within [low, high] or the quote is refused.
  if (pool.lower_price_bound != 0 && pool.upper_price_bound != 0) {
    u128 low = pool.lower_price_bound;
    u128 high = pool.upper_price_bound;
    if (token_0_in) {
      low = PRICE_SCALE_SQUARED / low;
      high = PRICE_SCALE_SQUARED / high;
    }
    const u128 after = KESTROM_TRY(mul_div(new_destination, PRICE_SCALE, new_source));
    if (after < low || after > high) return kestrom::fail("Swap in not allowed");
  }

  // The effective rate fits in u64, because each fee is at most its part of the amount, which
  // keeps the rate at or below 10^6.
  return GammaSwapResult{
      new_source, new_destination, amount,     out,
      total_fee,  *protocol_part,  *fund_part, static_cast<std::uint64_t>(fee_rate)};
}

}  // namespace kestrom::pools::gamma
