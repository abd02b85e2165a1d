#pragma once
// The pool-token operations of the four token-swap curve kinds, beside their swap step: the
// initial supply, pool tokens into token amounts, single-sided deposits and exact withdrawals,
// the parameter and initial-supply checks, whether two-sided deposits are taken, and the pool's
// normalized value. Nothing on the quoting path calls them. Every overflow, division by zero or
// negative difference is no result.

#include <cstdint>
#include <optional>
#include <utility>

#include "base/error.h"
#include "pools/token_swap/curve.h"
#include "pools/token_swap/fixed_point12.h"

namespace kestrom::pools::token_swap {

enum class Rounding : std::uint8_t { Up, Down };

inline constexpr u128 INITIAL_SWAP_POOL_AMOUNT = 1'000'000'000;

// The token-swap program's errors these checks return: 6 (empty supply), 26 (invalid curve).
inline constexpr std::uint32_t EMPTY_SUPPLY_ERROR = 6;
inline constexpr std::uint32_t INVALID_CURVE_ERROR = 26;
// "custom program error: 0x<number>", the runtime's form of a program's own error.
Error token_swap_program_error(std::uint32_t number);

// The operations of one curve kind. Directions name the token deposited or withdrawn (A for
// AToB).
struct CurveLiquidity {
  virtual ~CurveLiquidity() = default;
  u128 initial_supply() const { return INITIAL_SWAP_POOL_AMOUNT; }
  virtual std::optional<std::pair<u128, u128>> pool_tokens_to_amounts(u128 pool_tokens,
                                                                      u128 supply, u128 reserve_a,
                                                                      u128 reserve_b,
                                                                      Rounding rounding) const = 0;
  virtual std::optional<u128> deposit_one_side(u128 amount, u128 reserve_a, u128 reserve_b,
                                               u128 supply, SwapDirection direction) const = 0;
  virtual std::optional<u128> withdraw_one_side_exact(u128 amount, u128 reserve_a, u128 reserve_b,
                                                      u128 supply, SwapDirection direction,
                                                      Rounding rounding) const = 0;
  virtual Result<void> check_parameters() const = 0;
  virtual Result<void> check_initial_supply(std::uint64_t amount_a,
                                            std::uint64_t amount_b) const = 0;
  virtual bool accepts_deposits() const = 0;
  virtual std::optional<FixedPoint12> pool_value(u128 reserve_a, u128 reserve_b) const = 0;
};

// The operations of a curve object's kind; nullptr for an unknown kind.
std::unique_ptr<CurveLiquidity> curve_liquidity(const TradingCurve& curve);

}  // namespace kestrom::pools::token_swap
