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

// Where the trade fee is charged: on the input token, or always on token 0 or always on token 1
// (then on the output side of swaps in the other direction).
enum class CollectFeeOn : std::uint8_t { FromInput = 0, Token0Only = 1, Token1Only = 2 };

// The pool's volatility state for a dynamic fee. All zero: the pool charges its fixed rate only.
struct RaydiumClmmDynamicFee {
  std::uint16_t filter_period = 0;     // seconds within which the reference stays as it is
  std::uint16_t decay_period = 0;      // seconds after which the reference volatility resets to 0
  std::uint16_t reduction_factor = 0;  // of 10,000: the volatility kept as reference
  std::uint32_t dynamic_fee_control = 0;  // of 100,000
  std::uint32_t max_volatility_accumulator = 0;
  std::int32_t tick_spacing_index_reference = 0;
  std::uint32_t volatility_reference = 0;
  std::uint32_t volatility_accumulator = 0;
  std::uint64_t last_update_timestamp = 0;

  bool enabled() const {
    return filter_period != 0 || decay_period != 0 || reduction_factor != 0 ||
           dynamic_fee_control != 0 || max_volatility_accumulator != 0 ||
           tick_spacing_index_reference != 0 || volatility_reference != 0 ||
           volatility_accumulator != 0 || last_update_timestamp != 0;
  }
};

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
  std::uint8_t fee_on = 0;  // a `CollectFeeOn` value; others count as FromInput
  U1024 array_bitmap;       // bit b: the tick array starting at (b − 512)·60·spacing
  std::uint64_t open_time = 0;
  RaydiumClmmDynamicFee dynamic_fee;

  // Whether a swap in the direction pays its fee on the input side (else on the output).
  bool fee_on_input(bool sells_token_0) const {
    switch (static_cast<CollectFeeOn>(fee_on)) {
      case CollectFeeOn::Token0Only:
        return sells_token_0;
      case CollectFeeOn::Token1Only:
        return !sells_token_0;
      default:
        return true;
    }
  }

  bool swap_disabled() const { return (status & (1u << 4)) != 0; }

  static RaydiumClmmPoolState from_body(std::span<const std::uint8_t, BODY_SIZE> body);
};

// One tick record (168 bytes). `net_liquidity` is the change when the price crosses the tick
// upwards. Limit orders rest on a tick as amounts of the token a swap reaching the tick buys:
// `orders_amount` not yet touched, `part_filled_orders_remaining` left of a partly filled batch.
// The tick is initialised when it holds liquidity or unfilled orders.
struct RaydiumClmmTick {
  std::int32_t tick = 0;
  i128 net_liquidity = 0;
  u128 gross_liquidity = 0;
  std::uint64_t orders_amount = 0;
  std::uint64_t part_filled_orders_remaining = 0;

  bool has_liquidity() const { return gross_liquidity != 0; }
  bool has_limit_orders() const { return orders_amount != 0 || part_filled_orders_remaining != 0; }
  bool is_initialized() const { return has_liquidity() || has_limit_orders(); }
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
