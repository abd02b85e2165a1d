#pragma once
// Whirlpool swap-step arithmetic on Q64.64 square-root prices: the token amounts between two
// prices, the price after an amount, and one step of a swap with its fee. Every rounding
// direction is the program's:
//
//   swap                  fixed token, rounding   unfixed token, rounding   next price from
//   A to B, exact input   A, up                   B, down                   token A
//   A to B, exact output  B, down                 A, up                     token B
//   B to A, exact input   B, up                   A, down                   token B
//   B to A, exact output  A, down                 B, up                     token A
//
// (the fixed token is the one whose amount the caller gave: A exactly when sells_a equals
// amount_is_input). Errors carry Whirlpool error codes.

#include <cstdint>

#include "base/error.h"
#include "pools/whirlpool/errors.h"
#include "pools/whirlpool/tick_math.h"

namespace kestrom::pools::whirlpool {

inline constexpr std::uint32_t FEE_RATE_DENOMINATOR = 1'000'000;

// An exact amount, or the error to raise should an amount that does not fit 64 bits be needed.
struct AmountDelta {
  std::uint64_t value = 0;
  bool exceeds_max = false;
  WhirlpoolErrorCode error = WhirlpoolErrorCode::InvalidEnum;  // when exceeds_max

  static AmountDelta valid(std::uint64_t value) { return {value, false}; }
  static AmountDelta exceeds(WhirlpoolErrorCode error) { return {0, true, error}; }
  friend bool operator==(const AmountDelta&, const AmountDelta&) = default;
};

// Token A between two prices: liquidity × (upper − lower) × 2^64 / (upper × lower) over 256 bits.
// MultiplicationOverflow when the numerator does not fit; a quotient over 128 bits exceeds with
// NumberDownCastError, one over 64 bits with TokenMaxExceeded.
Result<AmountDelta> token_a_delta(u128 p0, u128 p1, u128 liquidity, bool round_up);

// Token B between two prices: liquidity × |p1 − p0| / 2^64. A product over 128 bits exceeds with
// MultiplicationShiftRightOverflow; rounding up past the largest u64 with MultiplicationOverflow.
AmountDelta token_b_delta(u128 p0, u128 p1, u128 liquidity, bool round_up);

// The price after adding (input) or removing (output) `amount` of token A, rounded up and
// checked against [MIN_SQRT_PRICE, MAX_SQRT_PRICE].
Result<u128> next_sqrt_price_from_token_a(u128 price, u128 liquidity, std::uint64_t amount,
                                          bool amount_is_input);

// The price after adding (input) or removing (output) `amount` of token B, rounded down.
Result<u128> next_sqrt_price_from_token_b(u128 price, u128 liquidity, std::uint64_t amount,
                                          bool amount_is_input);

struct SwapStep {
  u128 next_sqrt_price = 0;
  std::uint64_t amount_in = 0;
  std::uint64_t amount_out = 0;
  std::uint64_t fee_amount = 0;

  friend bool operator==(const SwapStep&, const SwapStep&) = default;
};

// One step from `price` toward `target` at one liquidity, spending at most `amount_left` (an
// input amount, fee included, or an output amount).
Result<SwapStep> whirlpool_swap_step(std::uint64_t amount_left, std::uint32_t fee_rate,
                                     u128 liquidity, u128 price, u128 target, bool amount_is_input,
                                     bool sells_a);

}  // namespace kestrom::pools::whirlpool
