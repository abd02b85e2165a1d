#pragma once
// SolFi pricing: the market's price moved by the vaults' inventory skew, then a spread read from
// the size and age splines. Integer arithmetic with the program's rounding; failures carry the
// chain's program error texts.

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "pools/solfi/market.h"

namespace kestrom::pools::solfi {

// The spline at `x`: the first y at or below the first point, the last y beyond the last point,
// and between two points the linear interpolation rounded to the nearest (halves up). A spline
// of more than eight points or with a decreasing y is invalid account data; an interpolation
// beyond 64 bits is an arithmetic overflow.
Result<std::uint64_t> solfi_spline_value(const SolfiSpline& spline, std::uint64_t x);

// The price after the inventory skew of base amount `base` and quote amount `quote` (the vault
// balances), or std::nullopt when the market's skew bounds leave no range. Invalid account data
// when the base value cannot be formed (an exponent beyond 10^19 or a value beyond 64 bits);
// arithmetic overflow for the skew and the adjusted price.
Result<std::optional<std::uint64_t>> solfi_adjusted_price(const SolfiMarket& market,
                                                          std::uint64_t base, std::uint64_t quote);

enum class SolfiSide : std::uint8_t { QuoteIn, BaseIn };

// The exact-in output of `amount` at `slot` with the given vault balances, before the vault cap.
// An empty skew range quotes 0.
Result<std::uint64_t> solfi_spline_quote(const SolfiMarket& market, std::uint64_t amount,
                                         SolfiSide side, std::uint64_t slot, std::uint64_t base,
                                         std::uint64_t quote);

}  // namespace kestrom::pools::solfi
