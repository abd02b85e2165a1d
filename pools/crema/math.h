#pragma once
// The Crema concentrated-liquidity arithmetic: square-root prices in Q64.64 (√price · 2^64,
// price = B per A), tick ↔ price conversion through tables of powers of √1.0001, the token
// amounts between two prices, the price reached by adding or removing token A, and one swap step
// with its fee in millionths. Selling A (a to b) moves the price down. Intermediates are 256-bit
// and every quotient truncates unless it says it rounds up.

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "math/wide_uint.h"
#include "pools/whirlpool/tick_math.h"

namespace kestrom::pools::crema {

using math::i128;
using math::u128;
using math::U256;

// The price and tick range is Whirlpool's.
inline constexpr u128 MIN_SQRT_PRICE = whirlpool::MIN_SQRT_PRICE;
inline constexpr u128 MAX_SQRT_PRICE = whirlpool::MAX_SQRT_PRICE;
inline constexpr std::int32_t MAX_TICK = whirlpool::MAX_TICK;
inline constexpr std::int32_t TICK_ARRAY_SIZE = 64;
inline constexpr std::uint64_t FEE_RATE_DENOMINATOR = 1'000'000;

struct CremaSwapStepResult {
  u128 next_sqrt_price = 0;
  std::uint64_t amount_in = 0;
  std::uint64_t amount_out = 0;
  std::uint64_t fee_amount = 0;
  friend bool operator==(const CremaSwapStepResult&, const CremaSwapStepResult&) = default;
};

// No range check: callers stay within ±443,636.
u128 sqrt_price_from_tick(std::int32_t tick);
std::int32_t tick_from_sqrt_price(u128 sqrt_price);

// The input needed to move from `current` to `target` (rounded up), and the output produced by
// moving from `current` to `next` (rounded down), at liquidity `liquidity`.
Result<U256> amount_delta_up(u128 current, u128 target, u128 liquidity, bool a_to_b);
Result<U256> amount_delta_down(u128 current, u128 next, u128 liquidity, bool a_to_b);

// P · L / (L ± amount · P / 2^64), rounded up, within the price range.
Result<u128> next_sqrt_price_by_amount_a(u128 sqrt_price, u128 liquidity, std::uint64_t amount,
                                         bool add);

Result<CremaSwapStepResult> crema_swap_step(u128 current, u128 target, std::uint64_t amount,
                                            u128 liquidity, std::uint16_t fee_rate,
                                            bool by_amount_in);

// ⌈a · b / c⌉; nothing for c = 0 or a result above 64 bits.
std::optional<std::uint64_t> mul_div_ceil(std::uint64_t a, std::uint64_t b, std::uint64_t c);
// n / d, raised by one when rounding up and the division leaves a remainder; nothing for d = 0.
std::optional<U256> div_round_up(const U256& n, const U256& d, bool round_up);

}  // namespace kestrom::pools::crema
