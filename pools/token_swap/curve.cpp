#include "pools/token_swap/curve.h"

namespace kestrom::pools::token_swap {
namespace {

std::optional<u128> fee_of(u128 amount, std::uint64_t numerator, std::uint64_t denominator) {
  if (numerator == 0 || amount == 0) return u128{0};
  u128 product;
  if (__builtin_mul_overflow(amount, u128{numerator}, &product)) return std::nullopt;
  if (denominator == 0) return std::nullopt;
  if (product < denominator) return u128{1};
  return product / denominator;
}

std::optional<math::Decimal> ratio_or_zero(std::uint64_t numerator, std::uint64_t denominator) {
  if (denominator == 0) return math::Decimal();
  auto r = math::Decimal::from_u64(numerator).checked_div(math::Decimal::from_u64(denominator));
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace

std::optional<u128> compute_trade_fee(const TradeFees& fees, u128 amount) {
  return fee_of(amount, fees.trade_fee_numerator, fees.trade_fee_denominator);
}

std::optional<u128> compute_owner_trade_fee(const TradeFees& fees, u128 amount) {
  return fee_of(amount, fees.owner_trade_fee_numerator, fees.owner_trade_fee_denominator);
}

std::optional<math::Decimal> trade_fees_fee_pct(const TradeFees& fees) {
  auto t = ratio_or_zero(fees.trade_fee_numerator, fees.trade_fee_denominator);
  auto o = ratio_or_zero(fees.owner_trade_fee_numerator, fees.owner_trade_fee_denominator);
  if (!t || !o) return std::nullopt;
  auto sum = t->checked_add(*o);
  if (!sum) return std::nullopt;
  return *sum;
}

std::optional<std::pair<u128, u128>> checked_ceil_div(u128 dividend, u128 divisor) {
  if (divisor == 0 || dividend < divisor) return std::nullopt;
  const u128 q = dividend / divisor;
  if (dividend % divisor == 0) return std::pair{q, divisor};
  if (q == ~u128{0}) return std::nullopt;
  const u128 q1 = q + 1;
  u128 adjusted = dividend / q1;
  if (dividend % q1 != 0) adjusted += 1;
  return std::pair{q1, adjusted};
}

std::optional<CurveSwapResult> constant_product_swap(u128 source_amount, u128 source_reserve,
                                                      u128 destination_reserve) {
  u128 invariant, new_source;
  if (__builtin_mul_overflow(source_reserve, destination_reserve, &invariant)) return std::nullopt;
  if (__builtin_add_overflow(source_reserve, source_amount, &new_source)) return std::nullopt;
  auto division = checked_ceil_div(invariant, new_source);
  if (!division) return std::nullopt;
  const auto [new_destination, required_source] = *division;
  if (required_source < source_reserve || new_destination >= destination_reserve) return std::nullopt;
  return CurveSwapResult{required_source - source_reserve, destination_reserve - new_destination};
}

}  // namespace kestrom::pools::token_swap
