#pragma once
// The DAMM v2 curve: constant-product liquidity on a Q64.64 square-root price, bounded by the
// pool's minimum and maximum. Sqrt prices and liquidity are u128, token amounts u64, and the
// intermediate values 256 bits wide; every division rounds in the direction it names.

#include <cstdint>
#include <optional>

#include "math/wide_uint.h"
#include "pools/cp_amm/error.h"

namespace kestrom::pools::cp_amm {

using u128 = unsigned __int128;
using math::U256;

// x·y/d over the exact 512-bit product, rounded up or down; nothing for d = 0 or a quotient of
// 2^256 or more.
std::optional<U256> mul_div_rounded(const U256& x, const U256& y, const U256& d, bool round_up);

// The sqrt price after `amount_in` enters: token A in (a_to_b) lowers it, token B in raises it.
// A zero sqrt price or zero liquidity fails with InsufficientLiquidity, whatever the amount.
CpAmmResult<u128> next_sqrt_price_from_input(u128 sqrt_price, u128 liquidity,
                                             std::uint64_t amount_in, bool a_to_b);
// ⌈L·√P / (L + Δa·√P)⌉.
CpAmmResult<u128> next_sqrt_price_from_a_input(u128 sqrt_price, u128 liquidity,
                                               std::uint64_t amount);
// √P + ⌊Δb·2^128 / L⌋.
CpAmmResult<u128> next_sqrt_price_from_b_input(u128 sqrt_price, u128 liquidity,
                                               std::uint64_t amount);

// Token A between two sqrt prices (lower ≤ upper): L·(upper − lower) / (lower·upper).
CpAmmResult<std::uint64_t> amount_a_delta(u128 lower, u128 upper, u128 liquidity, bool round_up);
// Token B between two sqrt prices (lower ≤ upper): L·(upper − lower) / 2^128.
CpAmmResult<std::uint64_t> amount_b_delta(u128 lower, u128 upper, u128 liquidity, bool round_up);

}  // namespace kestrom::pools::cp_amm
