#pragma once
// Raydium CLMM accounts: the pool, its fee configuration (`AmmConfig`), the tick arrays of 60
// ticks each and the tick-array bitmap extension, read at their fixed offsets; and the
// addresses of the tick-array and extension accounts.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "math/wide_uint.h"
#include "pools/raydium_clmm/math.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::pools::raydium_clmm {

using solana::Pubkey;
using U1024 = math::WideUint<16>;

inline constexpr std::int32_t TICK_ARRAY_SIZE = 60;
inline constexpr std::size_t EXTENSION_BITMAPS = 14;

// The pool account: the discriminator and a packed body of 1,536 bytes.
struct RaydiumClmmPoolState {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0xf7, 0xed, 0xe3, 0xf5, 0xd7, 0xc3, 0xde, 0x46};
  static constexpr std::size_t BODY_SIZE = 1536;

  Pubkey config_key;
  Pubkey mint_0;
  Pubkey mint_1;
  Pubkey vault_0;
  Pubkey vault_1;
  Pubkey observation_account;
  std::uint8_t decimals_0 = 0;
  std::uint8_t decimals_1 = 0;
  std::uint16_t tick_spacing = 0;
  u128 liquidity = 0;
  u128 sqrt_price_x64 = 0;
  std::int32_t current_tick = 0;
  u128 fee_growth_0 = 0;
  u128 fee_growth_1 = 0;
  std::uint8_t status = 0;  // bit 4: swapping disabled
  U1024 array_bitmap;       // bit b: the tick array starting at (b − 512)·60·spacing
  std::uint64_t open_time = 0;

  bool swap_disabled() const { return (status & (1u << 4)) != 0; }

  static RaydiumClmmPoolState from_body(std::span<const std::uint8_t, BODY_SIZE> body);
};

// One tick record (168 bytes, of which the first 36 are read). `net_liquidity` is the change
// when the price crosses the tick upwards; the tick is initialised when `gross_liquidity` ≠ 0.
struct RaydiumClmmTick {
  std::int32_t tick = 0;
  i128 net_liquidity = 0;
  u128 gross_liquidity = 0;

  bool is_initialized() const { return gross_liquidity != 0; }
};

// A tick-array account: 60 ticks from `start_index`, one tick spacing apart.
struct TickArrayState {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0xc0, 0x9b, 0x55, 0xcd, 0x31, 0xf9, 0x81, 0x2a};
  static constexpr std::size_t BODY_SIZE = 10232;
  static constexpr std::size_t TICK_LEN = 168;

  std::int32_t start_index = 0;
  std::array<RaydiumClmmTick, TICK_ARRAY_SIZE> ticks{};

  static TickArrayState from_body(std::span<const std::uint8_t, BODY_SIZE> body);
};

// The bitmap-extension account: 14 bitmaps of 512 arrays on each side of the pool's own range.
struct RaydiumClmmBitmapExtension {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0x3c, 0x96, 0x24, 0xdb, 0x61, 0x80, 0x8b, 0x99};
  static constexpr std::size_t BODY_SIZE = 1824;

  std::array<U512, EXTENSION_BITMAPS> positive_bitmaps{};
  std::array<U512, EXTENSION_BITMAPS> negative_bitmaps{};

  static RaydiumClmmBitmapExtension from_body(std::span<const std::uint8_t, BODY_SIZE> body);
};

// The fee configuration a pool names; rates in millionths (the protocol and fund rates of the
// trade fee, the trade rate of the amount paid in, fee included).
struct AmmConfig {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0xda, 0xf4, 0x21, 0x68, 0xcb, 0xcb, 0x2b, 0x6f};
  static constexpr std::size_t BODY_SIZE = 109;

  std::uint32_t protocol_fee_rate = 0;
  std::uint32_t trade_fee_rate = 0;
  std::uint32_t fund_fee_rate = 0;

  static AmmConfig from_body(std::span<const std::uint8_t, BODY_SIZE> body);
};

// Seeds "tick_array", the pool and the start index as 4 big-endian bytes.
Pubkey clmm_tick_array_address(const Pubkey& pool, std::int32_t start_index);
// Seeds "pool_tick_array_bitmap_extension" and the pool.
Pubkey clmm_bitmap_extension_address(const Pubkey& pool);

}  // namespace kestrom::pools::raydium_clmm
