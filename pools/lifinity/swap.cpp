/*
 * Computes Lifinity quotes in two stages that share no state. The oracle functions choose a Pyth
 * feed, check its age against the clock, its status and its confidence ratio, optionally divide by
 * the pc feed scaled by 10^|exponent|, and last apply the direction lock. The swap functions
 * charge both fees on the whole input with lifinity_fee, run the chosen curve on the remainder,
 * and let finish merge the curve result, the fees and the reserves into one SwapOutcome.
 */
#include "pools/lifinity/swap.h"

#include <cmath>
#include <cstdlib>

#include "math/checked.h"

namespace kestrom::pools::lifinity {
namespace {

using math::checked_add;
using math::checked_mul;

double f64(std::uint64_t v) {
  return static_cast<double>(v);
}

// A price counts as its unsigned 64-bit reinterpretation, as the program takes it.
std::uint64_t as_u64(std::int64_t price) {
  // A negative price wraps modulo 2^64, so -1 becomes 2^64 - 1.
  return static_cast<std::uint64_t>(price);
}

// The freshness limit time + max age, in 128 bits.
u128 limit(const PriceFeedRecord& feed, std::uint64_t max_age) {
  // Both terms are widened before adding, so time + max_age cannot wrap even near 2^64.
  return u128{feed.time} + u128{max_age};
}

// bound > confidence / price, each as a double; a zero price never passes.
bool confident(const PriceFeedRecord& feed, std::uint64_t bound) {
  // Example: bound 1, confidence 5 and price 1,900,000 give 1 > 0.0000026, which passes. A
  // confidence equal to the price gives 1 > 1, which fails. A zero price yields infinity, or NaN
  // with zero confidence, and both compare false.
  return f64(bound) > f64(feed.confidence) / f64(as_u64(feed.price));
}

// chosen x 10^|pc exponent| / pc price, truncating.
Result<u128> divide_by_pc(std::uint64_t chosen, const PriceFeedRecord& pc) {
  const auto scale =
      pow10_u128(static_cast<std::uint32_t>(std::abs(static_cast<std::int64_t>(pc.exponent))));
  // An absent power of ten stays empty here, so one check covers both it and an overflowing
  // product.
  const auto scaled = scale ? checked_mul(u128{chosen}, *scale) : scale;
  if (!scaled) return fail("Oracle pc exponent out of range");
  const std::uint64_t divisor = as_u64(pc.price);
  if (divisor == 0) return fail("Oracle pc price is zero");
  // Example: 2,000,000 x 10^8 / 50,000,000 = 4,000,000; a pc price of 0.5 doubles the chosen
  // price.
  return *scaled / divisor;
}

// Lock 1 refuses A-to-B trades, lock 2 B-to-A trades.
bool lock_refuses(std::uint64_t direction_lock, bool a_to_b) {
  return (direction_lock == 1 && a_to_b) || (direction_lock == 2 && !a_to_b);
}

struct Fees {
  u128 trade = 0;
  u128 owner = 0;
  u128 total = 0;
};

// Both fees are taken from the full input, not one after the other; empty when either fee or their
// sum fails.
std::optional<Fees> fees_of(u128 amount, const PoolFees& fees) {
  const auto trade = lifinity_fee(amount, fees.trade_fee_numerator, fees.trade_fee_denominator);
  const auto owner =
      lifinity_fee(amount, fees.owner_trade_fee_numerator, fees.owner_trade_fee_denominator);
  if (!trade || !owner) return std::nullopt;
  const auto total = checked_add(*trade, *owner);
  if (!total) return std::nullopt;
  return Fees{*trade, *owner, *total};
}

double fee_fraction(const PoolFees& fees) {
  // A plain double sum, so all-zero fee words give 0/0 + 0/0, which is NaN.
  return f64(fees.trade_fee_numerator) / f64(fees.trade_fee_denominator) +
         f64(fees.owner_trade_fee_numerator) / f64(fees.owner_trade_fee_denominator);
}

std::optional<SwapOutcome> finish(const CurveOutcome& curve, const Fees& fees, u128 source,
                                  u128 destination, const PoolFees& pool_fees) {
  // The reported source amount includes the fees, and the source reserve grows by that whole
  // amount.
  const auto swapped = checked_add(curve.source_amount_swapped, fees.total);
  const auto new_source = swapped ? checked_add(source, *swapped) : swapped;
  if (!new_source) return std::nullopt;
  SwapOutcome o;
  o.new_source_amount = *new_source;
  // Clamped at zero so a curve output above the reserve cannot wrap the unsigned subtraction.
  o.new_destination_amount = destination >= curve.destination_amount_swapped
                                 ? destination - curve.destination_amount_swapped
                                 : 0;
  o.extra_0 = curve.extra_0;
  o.extra_1 = curve.extra_1;
  o.source_amount_swapped = *swapped;
  o.destination_amount_swapped = curve.destination_amount_swapped;
  o.trade_fee = fees.trade;
  o.owner_fee = fees.owner;
  o.total_fee = fees.total;
  o.price = curve.price;
  o.fee_fraction = fee_fraction(pool_fees);
  return o;
}

}  // namespace

std::optional<u128> pow10_u128(std::uint32_t exponent) {
  // 10^38 is below 2^128 (about 3.4 x 10^38) and 10^39 is not.
  if (exponent > 38) return std::nullopt;
  u128 v = 1;
  for (std::uint32_t i = 0; i < exponent; ++i) v *= 10;
  return v;
}

Result<OraclePrice> lifinity_v2_oracle_price(const LifinityV2Pool& pool,
                                             const PriceFeedRecord& main,
                                             const PriceFeedRecord& sub, const PriceFeedRecord& pc,
                                             bool a_to_b, std::int64_t unix_timestamp) {
  // A negative timestamp widens with its sign: later than every limit.
  const auto now = static_cast<u128>(static_cast<__int128>(unix_timestamp));
  std::uint64_t chosen = 0;
  // Confidence is reported only when main is chosen; the sub path leaves it at 0.
  std::uint64_t confidence = 0;
  const bool main_first = pool.oracle_mode() == 0;
  // Main is accepted up to and including time + max age, with no confidence check; sub and pc need
  // a strictly earlier clock. Example: time 1,000 and age 60 accept 1,060 here.
  if (main_first && now <= limit(main, pool.main_max_age()) && main.trading()) {
    chosen = as_u64(main.price);
    confidence = main.confidence;
  } else {
    // When main and sub are one account, the main failure is reported instead of rereading the
    // same feed.
    if (main_first && pool.oracle_main == pool.oracle_sub)
      return fail("Could not retrieve updated price feed from the Oracle main");
    if (!(now < limit(sub, pool.sub_max_age())))
      return fail("Could not retrieve updated price feed from the Oracle sub");
    if (!sub.trading()) return fail("Oracle sub status is not 'trading'");
    if (!confident(sub, pool.sub_max_confidence()))
      return fail(main_first ? "Oracle sub confidence is too high"
                             : "Oracle confidence is too high");
    chosen = as_u64(sub.price);
  }
  u128 price = chosen;
  // Skipped whenever sub and pc match, whichever feed was chosen; the price then stays unscaled.
  if (pool.oracle_sub != pool.oracle_pc) {
    if (!(now < limit(pc, pool.pc_max_age())))
      return fail("Could not retrieve updated price feed from the Oracle pc");
    if (!pc.trading()) return fail("Oracle pc status is not 'trading'");
    if (!confident(pc, pool.pc_max_confidence())) return fail("Oracle pc confidence is too high");
    price = KESTROM_TRY(divide_by_pc(chosen, pc));
  }
  // Checked after every feed, so a feed error is reported first; the refusal reuses the confidence
  // message.
  if (lock_refuses(pool.direction_lock(), a_to_b)) return fail("Oracle confidence is too high");
  return OraclePrice{price, confidence};
}

Result<u128> lifinity_v1_oracle_price(const LifinityV1Pool& pool, const PriceFeedRecord& main,
                                      const PriceFeedRecord& pc, const LifinityV1Config& config,
                                      bool a_to_b, std::uint64_t slot) {
  const u128 now = slot;
  if (!(now < limit(main, config.max_slot_age())))
    return fail("Could not retrieve updated price feed from the Pyth oracle");
  if (!main.trading()) return fail("Pyth oracle status is not 'trading'");
  if (!confident(main, config.max_confidence())) return fail("Oracle confidence is too high");
  u128 price = as_u64(main.price);
  if (pool.oracle_main != pool.oracle_pc) {
    if (!(now < limit(pc, config.max_slot_age())))
      return fail("Could not retrieve updated pc price feed from the Pyth oracle");
    if (!pc.trading()) return fail("Pyth oracle pc status is not 'trading'");
    if (!confident(pc, config.max_confidence())) return fail("Oracle pc confidence is too high");
    price = KESTROM_TRY(divide_by_pc(as_u64(main.price), pc));
  }
  // The reference price holds while the oracle stays within the move threshold of it.
  const double move = std::fabs(static_cast<double>(price) / f64(config.reference_price()) - 1);
  // Example: reference 2,000,000 and threshold 100 / 10,000: 2,010,000 moves 0.5 % and keeps the
  // reference, while 2,100,000 moves 5 % and replaces it. A move exactly at the threshold keeps
  // the reference.
  const u128 curve_price =
      move > f64(config.price_move_threshold()) / f64(config.threshold_denominator())
          ? price
          : u128{config.reference_price()};
  if (lock_refuses(config.direction_lock(), a_to_b)) return fail("Oracle confidence is too high");
  return curve_price;
}

std::optional<u128> lifinity_fee(u128 amount, std::uint64_t numerator, std::uint64_t denominator) {
  // Tested before the denominator, so 0/0 fee words charge nothing instead of failing.
  if (numerator == 0 || amount == 0) return u128{0};
  if (denominator == 0) return std::nullopt;
  const auto product = checked_mul(amount, u128{numerator});
  if (!product) return std::nullopt;
  const u128 fee = *product / denominator;
  // Example: 100 x 3 / 1,000 truncates to 0 and is charged as 1.
  return fee == 0 ? u128{1} : fee;
}

std::optional<SwapOutcome> lifinity_v2_swap_with_fees(CurveKind curve, u128 amount, u128 source,
                                                      u128 destination, bool a_to_b,
                                                      const PoolFees& fees,
                                                      const V2CurveParams& params) {
  const auto charged = fees_of(amount, fees);
  // An input equal to its fees still runs the curve with a remainder of 0.
  if (!charged || amount < charged->total) return std::nullopt;
  const u128 rest = amount - charged->total;
  const auto outcome = curve == CurveKind::Standard
                           ? v2_standard_swap(rest, amount, source, destination, a_to_b, params)
                           : v2_constant_product_swap(rest, source, destination, a_to_b, params);
  if (!outcome) return std::nullopt;
  return finish(*outcome, *charged, source, destination, fees);
}

std::optional<SwapOutcome> lifinity_v1_swap_with_fees(CurveKind curve, u128 amount, u128 source,
                                                      u128 destination, bool a_to_b,
                                                      const PoolFees& fees,
                                                      const V1CurveParams& params) {
  const auto charged = fees_of(amount, fees);
  if (!charged) return std::nullopt;
  // A default outcome, all zero with fee_fraction 0, rather than nothing.
  if (charged->total >= amount) return SwapOutcome{};
  const u128 rest = amount - charged->total;
  const auto outcome = curve == CurveKind::Stable
                           ? v1_stable_swap(rest, source, destination, a_to_b, params)
                           : v1_constant_product_swap(rest, source, destination, a_to_b, params);
  if (!outcome) return std::nullopt;
  return finish(*outcome, *charged, source, destination, fees);
}

}  // namespace kestrom::pools::lifinity
