#pragma once
// The Woofi program's account records that quotes read: the global switch (`WooConfig`), one
// token's oracle (`Wooracle`), one token's pool limits and fee (`WooPool`) and the pair record
// that names every account of one trading pair (`WooAmmPool`). Fields the system never reads
// are skipped.

#include <cstdint>
#include <span>

#include "base/error.h"
#include "pools/pyth/price_update.h"
#include "solana/borsh.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::pools::woofi {

using solana::Pubkey;
using solana::u128;

struct WooConfig {
  static constexpr solana::Discriminator DISCRIMINATOR = {0xe8, 0x01, 0x95, 0x33,
                                                          0xa0, 0x6f, 0x87, 0xb0};
  bool paused = false;
};

struct Wooracle {
  static constexpr solana::Discriminator DISCRIMINATOR = {0x82, 0xd5, 0xe0, 0x03,
                                                          0x7e, 0x3a, 0x7e, 0x49};
  static constexpr std::size_t LEN = 363;

  pyth::FeedId base_feed_id{};
  std::uint64_t pyth_max_age = 0;  // seconds
  std::uint8_t price_decimals = 0;
  std::uint8_t quote_decimals = 0;
  std::uint8_t base_decimals = 0;
  std::int64_t updated_at = 0;  // unix seconds of the last oracle price
  std::int64_t stale_seconds = 0;
  std::uint64_t bound = 0;   // allowed deviation from the Pyth price, 1e18 = 100%
  u128 price = 0;            // with price_decimals decimals
  std::uint64_t coeff = 0;   // 1e18 scale
  std::uint64_t spread = 0;  // 1e18 = 100%
  u128 range_min = 0;
  u128 range_max = 0;
  pyth::FeedId quote_feed_id{};

  friend bool operator==(const Wooracle&, const Wooracle&) = default;
};

struct WooPool {
  static constexpr solana::Discriminator DISCRIMINATOR = {0xb3, 0x4d, 0x3d, 0xd9,
                                                          0x27, 0x55, 0x0d, 0xe3};
  static constexpr std::size_t LEN = 284;

  std::uint16_t fee_rate = 0;   // units of 1/100,000
  u128 max_gamma = 0;           // 1e18 scale
  u128 max_notional_value = 0;  // quote-token base units
  u128 balance_cap = 0;
  u128 min_amount = 0;
  u128 unclaimed_fee = 0;  // quote-token base units held in the vault for the protocol
  Pubkey token_mint;
  Pubkey quote_mint;

  friend bool operator==(const WooPool&, const WooPool&) = default;
};

// Token A and token B trade against each other through the quote token, which may be one of
// them.
struct WooAmmPool {
  static constexpr solana::Discriminator DISCRIMINATOR = {0x34, 0x6e, 0xef, 0x2d,
                                                          0x85, 0x5e, 0xc3, 0xb4};
  static constexpr std::size_t LEN = 617;

  Pubkey wooconfig;
  Pubkey wooracle_a;
  Pubkey woopool_a;
  Pubkey price_update_a;
  Pubkey token_mint_a;
  Pubkey token_vault_a;
  Pubkey wooracle_b;
  Pubkey woopool_b;
  Pubkey price_update_b;
  Pubkey token_mint_b;
  Pubkey token_vault_b;
  Pubkey quote_mint;
  Pubkey quote_price_update;
  Pubkey quote_woopool;
  Pubkey quote_token_vault;

  friend bool operator==(const WooAmmPool&, const WooAmmPool&) = default;
};

// Framework errors 3001 (fewer than 8 bytes), 3002 (another discriminator, naming the type) and
// 3003 (a short body, a `paused` byte other than 0 or 1, a key list running past the data).
// Bytes after the record are ignored.
Result<WooConfig> decode_wooconfig(std::span<const std::uint8_t> data);
Result<Wooracle> decode_wooracle(std::span<const std::uint8_t> data);
Result<WooPool> decode_woopool(std::span<const std::uint8_t> data);
Result<WooAmmPool> decode_wooammpool(std::span<const std::uint8_t> data);

}  // namespace kestrom::pools::woofi
