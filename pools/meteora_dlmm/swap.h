#pragma once
// Exact-input swap arithmetic of Meteora DLMM: bin prices as Q64.64 powers of (1 + bin step),
// a base fee plus a volatility-driven variable fee (capped at 10 %), and the walk over the bins
// of the given bin arrays from the active bin in the swap's direction. Every rounding direction
// and check follows the pool program, so a quote equals what the chain pays.

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "math/wide_uint.h"
#include "pools/meteora_dlmm/state.h"

namespace kestrom::pools::meteora_dlmm {

inline constexpr u128 FEE_RATE_SCALE = 1'000'000'000;
inline constexpr u128 FEE_RATE_CAP = 100'000'000;
inline constexpr std::uint64_t BASIS_POINT_SCALE = 10'000;
inline constexpr std::uint64_t VOLATILITY_PER_BIN = 10'000;
inline constexpr u128 VARIABLE_FEE_DIVISOR = 100'000'000'000;
inline constexpr u128 Q64_ONE = u128{1} << 64;
inline constexpr std::int32_t PRICE_EXPONENT_LIMIT = 0x7FFFF;

inline constexpr std::uint64_t LIMIT_ORDER_FEE_SHARE = 5'000;  // makers' share, in basis points

struct BinSwapResult {
  std::uint64_t amount_in_with_fees = 0;
  std::uint64_t amount_out = 0;  // after the fee when the fee is taken from the output
  std::uint64_t fee = 0;         // the whole fee, the protocol's share included
  std::uint64_t protocol_fee = 0;
  std::uint64_t host_fee = 0;
};

struct BinSwapQuote {
  u128 fee_rate = 0;  // the total rate of the last bin priced
  std::uint64_t amount_in = 0;
  std::uint64_t amount_out = 0;
  std::uint64_t fee = 0;
  bool fee_on_input = true;  // else the fee is in the output token
};

// How a pair trades in one direction: whether its fee is taken from the input or from the
// output (pairs that collect fees in token Y only take it from Y, whichever side Y is on), and
// whether the limit orders resting in its bins trade (pairs made for limit orders, and pairs of
// undetermined function without rewards). Unknown modes are refused: they would be quoted wrongly.
struct SwapRules {
  bool fee_on_input = true;
  bool limit_orders = false;
};
Result<SwapRules> swap_rules(const LbPair& pair, bool swap_for_y);

// Fee rates in units of 10⁻⁹, from the pair's parameters and current volatility.
Result<u128> base_fee_rate(const LbPair& pair);
Result<u128> variable_fee_rate(const LbPair& pair);
Result<u128> total_fee_rate(const LbPair& pair);
// The fee contained in an amount that includes it, rounded up.
Result<std::uint64_t> fee_on_gross(const LbPair& pair, std::uint64_t amount);
// The fee to add to an amount that excludes it, rounded up.
Result<std::uint64_t> fee_on_net(const LbPair& pair, std::uint64_t amount);
Result<std::uint64_t> protocol_fee(const LbPair& pair, std::uint64_t fee);

// Resets the reference bin and carried volatility once the keep period has passed.
Result<void> update_references(LbPair& pair, std::int64_t now);
// Volatility from the distance between the reference bin and the active bin.
Result<void> update_volatility(LbPair& pair);

// base^exponent in Q64.64 for |exponent| ≤ 524,287; nothing when out of range or 0.
std::optional<u128> pow_q64(u128 base, std::int32_t exponent);
// (1 + bin_step / 10,000)^bin_id in Q64.64; MathOverflow when the power fails.
Result<u128> bin_id_price(std::int32_t bin_id, std::uint16_t bin_step);
// The bin's stored price, or the price of its id when it stores none.
Result<u128> bin_price(const Bin& bin, std::int32_t bin_id, std::uint16_t bin_step);

// What `amount` of input buys at `price` (X → Y when swap_for_y), rounded down.
Result<std::uint64_t> amount_out_of(std::uint64_t amount, u128 price, bool swap_for_y);
// The input (before fees) that buys `amount_out` at `price`, rounded up; wider than 64 bits
// when the bin holds more than any input can buy.
Result<u128> amount_in_for(std::uint64_t amount_out, u128 price, bool swap_for_y);
// What the bin can give in the swap's direction: its reserve, and its limit orders when they trade.
u128 bin_max_out(const Bin& bin, bool swap_for_y, const SwapRules& rules);

// Swaps what is left of the input in one bin: its reserve first, then its limit orders partly
// filled before, then its open ones.
Result<BinSwapResult> swap_in_bin(const Bin& bin, std::uint64_t amount_left, u128 price,
                                  bool swap_for_y, const LbPair& pair, const SwapRules& rules);

// Moves the active bin one step in the swap's direction; PairInsufficientLiquidity past ±443,636.
Result<void> advance_active_bin(LbPair& pair, bool swap_for_y);

// Quotes an exact-input swap over `bin_arrays`, met in their order, on a copy of the pair. The
// whole input is used or the quote fails.
Result<BinSwapQuote> walk_bins_exact_in(const LbPair& pair,
                                        std::span<const BinArray* const> bin_arrays,
                                        const BinArrayBitmapExtension* extension,
                                        std::uint64_t amount_in, bool swap_for_y,
                                        std::int64_t current_unix_time, std::uint64_t current_slot);

}  // namespace kestrom::pools::meteora_dlmm
