#pragma once
// GoonFi quoting in parts per million: the bid or ask price skewed by the base inventory's
// distance from its target, then the levels of the trade's side, each at its spread (grown once
// the price is older than its grace) and with the capacity not yet used, the used part recovering
// linearly over the market's recovery slots. Failures are the program's numbered error codes.

#include <cstdint>
#include <expected>
#include <optional>

#include "pools/goonfi/market.h"

namespace kestrom::pools::goonfi {

enum class GoonfiSide : std::uint8_t { Buy, Sell };  // Buy: quote in, base out

// The program's error codes.
inline constexpr std::uint32_t GOONFI_STALE_ORACLE = 21;
inline constexpr std::uint32_t GOONFI_INVENTORY_TOO_LARGE = 10;
inline constexpr std::uint32_t GOONFI_NO_PRICE = 5;
inline constexpr std::uint32_t GOONFI_SLOT_BEFORE_LAST_TRADE = 6;
inline constexpr std::uint32_t GOONFI_RECOVERY = 7;
inline constexpr std::uint32_t GOONFI_STALE_SPREAD = 8;
inline constexpr std::uint32_t GOONFI_LEVEL_FILL = 9;
inline constexpr std::uint32_t GOONFI_LEVEL_PRICE = 12;
inline constexpr std::uint32_t GOONFI_BELOW_MINIMUM = 15;
inline constexpr std::uint32_t GOONFI_ACCUMULATION = 16;

// `price` moved by the inventory skew of base inventory `base`, or nothing.
std::optional<std::uint64_t> goonfi_skewed_price(const GoonfiMarket& market, std::uint64_t price,
                                                 GoonfiSide side, std::uint64_t base);

struct GoonfiFill {
  std::uint64_t take = 0;
  std::uint64_t out = 0;
};

// What a level at price `price` with `available` capacity takes of the rest of `amount`.
std::optional<GoonfiFill> goonfi_level_fill(const GoonfiMarket& market, GoonfiSide side,
                                            std::uint64_t amount, std::uint64_t consumed,
                                            std::uint64_t price, std::uint64_t available);

// The exact-in output of `amount` at `slot` with base inventory `base`, or an error code.
std::expected<std::uint64_t, std::uint32_t> goonfi_bid_ask_quote(const GoonfiMarket& market,
                                                                 std::uint64_t amount,
                                                                 GoonfiSide side,
                                                                 std::uint64_t slot,
                                                                 std::uint64_t base);

}  // namespace kestrom::pools::goonfi
