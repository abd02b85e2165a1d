#pragma once
// The SolFi market account: 2,800 bytes read as they lie, no discriminator. Its market maker
// keeps a price with a decimal exponent, the slot until which the price holds, an inventory
// skew rule and two spread splines (over the trade size and over the price's age).

#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::pools::solfi {

inline constexpr std::size_t SOLFI_MARKET_LEN = 2800;
inline constexpr std::size_t SOLFI_SPLINE_POINTS = 8;

// A piecewise-linear function given by up to eight points in increasing x.
struct SolfiSpline {
  std::array<std::uint64_t, SOLFI_SPLINE_POINTS> x{};
  std::array<std::uint64_t, SOLFI_SPLINE_POINTS> y{};
  std::uint64_t n = 0;  // points in use; more than eight is refused when the spline is read
};

struct SolfiMarket {
  std::uint8_t bump = 0;
  std::uint8_t enabled = 0;  // 0: disabled
  SolfiSpline size_spline;   // spread factor over the trade size in quote units
  SolfiSpline age_spline;    // spread factor over the slots since the price update
  std::int64_t skew_multiplier = 0;
  std::int64_t skew_divisor = 0;
  std::int64_t skew_max = 0;  // the adjustment lies in [-skew_min, skew_max]
  std::int64_t skew_min = 0;
  std::int64_t price_exponent = 0;  // one base unit is worth price x 10^price_exponent quote units
  std::uint64_t price = 0;
  std::uint64_t price_update_slot = 0;
  std::uint64_t spread_multiplier = 0;
  std::uint64_t valid_until_slot = 0;  // the last slot at which the price may be used
  solana::Pubkey base_mint;
  solana::Pubkey quote_mint;
  solana::Pubkey base_vault;
  solana::Pubkey quote_vault;
};

// Invalid account data unless `data` is exactly 2,800 bytes.
Result<SolfiMarket> parse_solfi_market(std::span<const std::uint8_t> data);

// The market's address: the seeds "market", base mint, quote mint and the stored bump under the
// SolFi program, with no bump search; "Invalid market account address" when they give none.
Result<solana::Pubkey> solfi_market_address(const SolfiMarket& market);

}  // namespace kestrom::pools::solfi
