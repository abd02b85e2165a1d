/*
 * Values custodies and the pool in USD at six decimals and derives fees from how a trade moves a
 * custody relative to its target share. custody_fee_bps takes the base fee and subtracts a rebate
 * when the custody moves toward its target, or adds tax scaled by the average distance when it
 * moves away. The swap and liquidity fee functions choose the pool's parameters and call it. The
 * limit checks, swap output, fee split and LP conversions all use math.h's checked operations, so
 * any overflow, underflow or zero divisor becomes MathOverflow.
 */
#include "pools/perps/pool_math.h"

#include <algorithm>

#include "pools/perps/errors.h"

namespace kestrom::pools::perps {
namespace {

std::uint64_t abs_diff(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : b - a;
}

// floor(a x b / c) with the product in 128 bits, converted to u64.
Result<std::uint64_t> mul_div_u64(u128 a, u128 b, u128 c) {
  const u128 product = KESTROM_TRY(checked_mul(a, b));
  return checked_as_u64(KESTROM_TRY(checked_div(product, c)));
}

}  // namespace

Result<std::uint64_t> custody_value_usd(const Custody& custody, const OraclePrice& price) {
  // A stable custody counts all owned tokens. Any other custody counts owned minus locked, plus
  // guaranteed_value_usd; locked above owned fails.
  if (custody.is_stable) return token_to_usd(price, custody.assets.owned, custody.decimals);
  const std::uint64_t free = KESTROM_TRY(checked_sub(custody.assets.owned, custody.assets.locked));
  return checked_add(custody.assets.guaranteed_value_usd,
                     KESTROM_TRY(token_to_usd(price, free, custody.decimals)));
}

Result<ShortPnl> short_pnl(const Custody& custody, std::uint64_t price) {
  const std::uint64_t average = custody.assets.short_average_price;
  // pnl = short size x |price - average| / average, and shorts profit when the price is below
  // average. Size 1,000, average 100 and price 90 give 100 in profit. A zero average fails.
  const std::uint64_t pnl =
      KESTROM_TRY(mul_div_u64(custody.assets.short_size_usd, abs_diff(price, average), average));
  return ShortPnl{pnl, price < average};
}

Result<u128> pool_value_usd(std::span<const PricedCustody> custodies) {
  u128 total = 0;
  u128 shorts_profit = 0;
  for (const auto& [custody, price] : custodies) {
    std::uint64_t amount = custody->assets.owned;
    if (!custody->is_stable) {
      if (custody->assets.short_size_usd != 0) {
        // The short average is compared at six decimals, so the oracle price is rescaled to that
        // exponent first.
        const auto usd_price = KESTROM_TRY(scale_to_exponent(price, -USD_DECIMALS));
        const auto pnl = KESTROM_TRY(short_pnl(*custody, usd_price.price));
        // Short losses add to the pool's value; short profits are summed apart and subtracted once
        // at the end.
        if (pnl.shorts_in_profit)
          shorts_profit = KESTROM_TRY(checked_add(shorts_profit, u128{pnl.pnl}));
        else
          total = KESTROM_TRY(checked_add(total, u128{pnl.pnl}));
      }
      total = KESTROM_TRY(checked_add(total, u128{custody->assets.guaranteed_value_usd}));
      amount = KESTROM_TRY(checked_sub(custody->assets.owned, custody->assets.locked));
    }
    total = KESTROM_TRY(
        checked_add(total, u128{KESTROM_TRY(token_to_usd(price, amount, custody->decimals))}));
  }
  // Profits larger than the rest of the value give 0 instead of underflowing.
  return shorts_profit > total ? u128{0} : total - shorts_profit;
}

Result<std::uint64_t> custody_target_usd(const Custody& custody, u128 pool_value) {
  // target = pool value x target_ratio_bps / BPS_POWER, failing if it exceeds 64 bits.
  return mul_div_u64(pool_value, custody.target_ratio_bps, BPS_POWER);
}

Result<std::uint64_t> custody_fee_bps(const Custody& custody, std::uint64_t amount_usd,
                                      std::uint64_t base_bps, std::uint64_t tax_bps,
                                      std::uint64_t multiplier, bool increase, u128 pool_value,
                                      const OraclePrice& price) {
  // The current value is computed before the early returns, so its errors surface even when the
  // pool value or target is zero.
  const std::uint64_t current = KESTROM_TRY(custody_value_usd(custody, price));
  // With no pool value or no target, only the base fee applies.
  if (pool_value == 0) return base_bps;
  const std::uint64_t target = KESTROM_TRY(custody_target_usd(custody, pool_value));
  if (target == 0) return base_bps;
  const std::uint64_t d0 = abs_diff(current, target);
  const std::uint64_t delta = KESTROM_TRY(checked_mul(multiplier, amount_usd));
  // Moving out floors at zero instead of underflowing.
  const std::uint64_t next =
      increase ? KESTROM_TRY(checked_add(current, delta)) : (current > delta ? current - delta : 0);
  const std::uint64_t d1 = abs_diff(next, target);
  if (d1 < d0) {
    // Moving toward the target earns a rebate of tax x d0 / target, measured from the starting
    // distance; the fee cannot go below zero.
    const std::uint64_t rebate = KESTROM_TRY(mul_div_u64(tax_bps, d0, target));
    return base_bps > rebate ? base_bps - rebate : 0;
  }
  // Otherwise the tax scales with the mean of both distances, capped at target so it never exceeds
  // tax_bps. Target 1,000, current 900 and next 1,300 give d0 = 100 and d1 = 300, so the fee is
  // base + tax x 200 / 1,000.
  const std::uint64_t average = std::min(KESTROM_TRY(checked_add(d0, d1)) / 2, target);
  return checked_add(base_bps, KESTROM_TRY(mul_div_u64(tax_bps, average, target)));
}

Result<std::uint64_t> swap_fee_bps(const Pool& pool, std::uint64_t amount_usd, const Custody& input,
                                   const OraclePrice& input_price, const Custody& output,
                                   const OraclePrice& output_price) {
  // The stable parameters apply only when both sides are stable.
  const bool stable = input.is_stable && output.is_stable;
  const std::uint64_t multiplier = stable ? pool.stable_fee_multiplier : pool.fee_multiplier;
  const std::uint64_t base = stable ? pool.stable_swap_base_fee_bps : pool.swap_base_fee_bps;
  const std::uint64_t tax = stable ? pool.stable_swap_tax_fee_bps : pool.tax_fee_bps;
  // Input is scored as an inflow and output as an outflow, both against the pool's stored aum_usd,
  // and the larger fee wins.
  const std::uint64_t in_fee = KESTROM_TRY(
      custody_fee_bps(input, amount_usd, base, tax, multiplier, true, pool.aum_usd, input_price));
  const std::uint64_t out_fee = KESTROM_TRY(custody_fee_bps(
      output, amount_usd, base, tax, multiplier, false, pool.aum_usd, output_price));
  return std::max(in_fee, out_fee);
}

Result<std::uint64_t> add_liquidity_fee_bps(const Pool& pool, const Custody& custody,
                                            std::uint64_t amount_usd, u128 pool_value,
                                            const OraclePrice& price) {
  return custody_fee_bps(custody, amount_usd, pool.liquidity_base_fee_bps, pool.tax_fee_bps,
                         pool.fee_multiplier, true, pool_value, price);
}

Result<std::uint64_t> remove_liquidity_fee_bps(const Pool& pool, const Custody& custody,
                                               std::uint64_t amount_usd, u128 pool_value,
                                               const OraclePrice& price) {
  return custody_fee_bps(custody, amount_usd, pool.liquidity_base_fee_bps, pool.tax_fee_bps,
                         pool.fee_multiplier, false, pool_value, price);
}

Result<void> check_token_weightage(const Pool& pool, const Custody& custody,
                                   std::uint64_t amount_usd, bool increase, u128 pool_value,
                                   const OraclePrice& price) {
  // An empty custody is never limited.
  if (custody.assets.owned == 0) return {};
  const std::uint64_t current = KESTROM_TRY(custody_value_usd(custody, price));
  const std::uint64_t next = increase ? KESTROM_TRY(checked_add(current, amount_usd))
                                      : (current > amount_usd ? current - amount_usd : 0);
  // With no pool value the target is zero, so both distances are the plain values.
  const std::uint64_t target =
      pool_value == 0 ? 0 : KESTROM_TRY(custody_target_usd(custody, pool_value));
  const std::uint64_t d0 = abs_diff(current, target);
  const std::uint64_t d1 = abs_diff(next, target);
  // Any move toward the target passes whatever its size.
  if (d1 < d0) return {};
  const u128 limit =
      KESTROM_TRY(checked_mul(u128{target}, pool.token_weightage_buffer_bps)) / BPS_POWER;
  // Passes only strictly under the limit; a distance equal to it fails.
  if (u128{d1} < limit) return {};
  Error error = perpetuals_error(PerpetualsErrorCode::ExceedTokenWeightage);
  error.with_cause(Error(fmt::format(
      "limit {}, distance {}", static_cast<std::uint64_t>(std::min<u128>(limit, UINT64_MAX)), d1)));
  return fail(std::move(error));
}

Result<bool> check_pool_amount_limit(const Pool& pool, u128 pool_value, std::uint64_t amount_usd) {
  // A zero amount or zero cap always passes.
  if (amount_usd == 0 || pool.max_aum_usd == 0) return true;
  // Reaching the cap returns false rather than an error; only the addition can fail.
  return KESTROM_TRY(checked_add(pool_value, u128{amount_usd})) < pool.max_aum_usd;
}

Result<std::uint64_t> swap_amount_out(const OraclePrice& input_price,
                                      const OraclePrice& output_price, const Custody& input,
                                      const Custody& output, std::uint64_t amount_in) {
  const auto ratio = KESTROM_TRY(price_ratio(input_price, output_price));
  const std::uint64_t spread = KESTROM_TRY(
      decimal_mul(ratio.price, ratio.exponent, input.swap_spread_bps, -4, ratio.exponent));
  const std::uint64_t rate = ratio.price > spread ? ratio.price - spread : 0;
  // Converts from the input's decimals through the rate into the output's decimals, rounding down.
  return decimal_mul(amount_in, -static_cast<std::int32_t>(input.decimals), rate, ratio.exponent,
                     -static_cast<std::int32_t>(output.decimals));
}

Result<std::pair<std::uint64_t, std::uint64_t>> split_fee(std::uint64_t amount,
                                                          std::uint64_t fee_bps) {
  // The fee is rounded down. A fee larger than the amount makes the subtraction fail.
  const std::uint64_t fee = KESTROM_TRY(mul_div_u64(amount, fee_bps, BPS_POWER));
  return std::pair{KESTROM_TRY(checked_sub(amount, fee)), fee};
}

Result<std::uint64_t> lp_tokens_for_deposit(std::uint64_t usd, std::uint64_t supply,
                                            u128 pool_value) {
  // The first deposit into an empty pool mints LP tokens one for one with its USD value.
  if (pool_value == 0) return usd;
  return mul_div_u64(usd, supply, pool_value);
}

Result<std::uint64_t> usd_for_withdrawal(std::uint64_t lp, std::uint64_t supply, u128 pool_value) {
  // A zero supply fails as a division by zero.
  return mul_div_u64(pool_value, lp, supply);
}

}  // namespace kestrom::pools::perps
