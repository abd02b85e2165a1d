#pragma once
// The fixed-point arithmetic of the Raydium CLMM program: square-root prices in Q64.64 (u128),
// ticks and prices both ways, the price after an amount enters or leaves, the token amounts
// between two prices, and the update of the active liquidity. Every rounding direction is the
// program's own. Inputs that the program would abort on are errors here (pool accounts are
// outside input).
//
// These bounds belong to this program alone: other concentrated-liquidity programs have other
// largest square-root prices.

#include <cstdint>

#include "base/error.h"
#include "math/checked.h"
#include "math/wide_uint.h"
#include "pools/raydium_clmm/errors.h"

namespace kestrom::pools::raydium_clmm {

using math::i128;
using math::u128;
using math::U256;
using math::U512;

inline constexpr std::int32_t MIN_TICK = -443636;
inline constexpr std::int32_t MAX_TICK = 443636;
inline constexpr u128 CLMM_MIN_SQRT_PRICE = 4295048016;
// 79226673521066979257578248091: high word 4294886577, low word 9537527425331189659.
inline constexpr u128 CLMM_MAX_SQRT_PRICE = (u128{4294886577} << 64) | u128{9537527425331189659ULL};
inline constexpr u128 Q64 = u128{1} << 64;
inline constexpr std::uint32_t FEE_RATE_DENOMINATOR = 1'000'000;

// The tick factors F[i] ≈ 2^64 / 1.0001^(2^(i−1)), as the program lists them.
extern const std::uint64_t CLMM_TICK_FACTORS[19];

// ⌊a·b / c⌋ and ⌈a·b / c⌉ at double width; nullopt for a zero c or a quotient that does not fit.
inline std::optional<std::uint64_t> clmm_mul_div_floor(std::uint64_t a, std::uint64_t b,
                                                       std::uint64_t c) {
  return math::mul_div_floor(a, b, c);
}
inline std::optional<std::uint64_t> clmm_mul_div_ceil(std::uint64_t a, std::uint64_t b,
                                                      std::uint64_t c) {
  return math::mul_div_ceil(a, b, c);
}
inline std::optional<U256> clmm_mul_div_floor(const U256& a, const U256& b, const U256& c) {
  return math::mul_div_floor(a, b, c);
}
inline std::optional<U256> clmm_mul_div_ceil(const U256& a, const U256& b, const U256& c) {
  return math::mul_div_ceil(a, b, c);
}

// The square-root price of a tick; |tick| above MAX_TICK fails with TickUpperOverflow.
Result<u128> clmm_sqrt_price_at_tick(std::int32_t tick);

// The greatest tick whose square-root price is at or below the price; a price outside
// [CLMM_MIN_SQRT_PRICE, CLMM_MAX_SQRT_PRICE) fails with SqrtPriceX64.
Result<std::int32_t> clmm_tick_at_sqrt_price(u128 sqrt_price);

// The price after `amount` of token 0 enters (add) or leaves the pool, rounded up.
Result<u128> clmm_next_sqrt_price_from_amount_0(u128 sqrt_price, u128 liquidity,
                                                std::uint64_t amount, bool add);
// The price after `amount` of token 1 enters (add) or leaves the pool, rounded down.
Result<u128> clmm_next_sqrt_price_from_amount_1(u128 sqrt_price, u128 liquidity,
                                                std::uint64_t amount, bool add);
// The price after the input (token 0 when `sells_token_0`) enters.
Result<u128> clmm_next_sqrt_price_from_input(u128 sqrt_price, u128 liquidity,
                                             std::uint64_t amount_in, bool sells_token_0);
// The price after the output (token 1 when `sells_token_0`) leaves.
Result<u128> clmm_next_sqrt_price_from_output(u128 sqrt_price, u128 liquidity,
                                              std::uint64_t amount_out, bool sells_token_0);

// The token amounts between two prices (either order): CalculateOverflow when an intermediate
// does not fit, MaxTokenOverflow when the amount needs more than 64 bits.
Result<std::uint64_t> clmm_delta_amount_0(u128 price_a, u128 price_b, u128 liquidity,
                                          bool round_up);
Result<std::uint64_t> clmm_delta_amount_1(u128 price_a, u128 price_b, u128 liquidity,
                                          bool round_up);

// The liquidity after a signed change: LiquidityAddValueErr above 128 bits,
// LiquiditySubValueErr below zero, CalculateOverflow for the most negative change.
Result<u128> clmm_add_liquidity_delta(u128 liquidity, i128 delta);

}  // namespace kestrom::pools::raydium_clmm
