#pragma once
// Arithmetic of the token-swap program family: fee rules, ceiling division and the
// constant-product step, exactly as the on-chain program computes them. Every overflow, division
// by zero or refused case is "no result".

#include <cstdint>
#include <optional>
#include <utility>

#include "math/decimal.h"

namespace kestrom::pools::token_swap {

using u128 = unsigned __int128;

// The eight fee fields of a token-swap pool, in account order.
struct TradeFees {
  std::uint64_t trade_fee_numerator = 0;
  std::uint64_t trade_fee_denominator = 0;
  std::uint64_t owner_trade_fee_numerator = 0;
  std::uint64_t owner_trade_fee_denominator = 0;
  std::uint64_t owner_withdraw_fee_numerator = 0;
  std::uint64_t owner_withdraw_fee_denominator = 0;
  std::uint64_t host_fee_numerator = 0;
  std::uint64_t host_fee_denominator = 0;
};

// amount × numerator / denominator rounded down, but never below 1 for a non-zero fee.
std::optional<u128> compute_trade_fee(const TradeFees& fees, u128 amount);
std::optional<u128> compute_owner_trade_fee(const TradeFees& fees, u128 amount);

// trade numerator / denominator + owner numerator / denominator (a zero denominator counts as 0).
std::optional<math::Decimal> trade_fees_fee_pct(const TradeFees& fees);

// (quotient rounded up, the divisor that quotient really needs); refuses a zero quotient.
std::optional<std::pair<u128, u128>> checked_ceil_div(u128 dividend, u128 divisor);

struct CurveSwapResult {
  u128 source_amount_swapped = 0;
  u128 destination_amount_swapped = 0;
};

// One constant-product step; refuses a step that pays out nothing.
std::optional<CurveSwapResult> constant_product_swap(u128 source_amount, u128 source_reserve,
                                                      u128 destination_reserve);

}  // namespace kestrom::pools::token_swap
