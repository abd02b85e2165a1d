#pragma once
// The perpetuals program's accounts that a "Perps" pool reads: the pool with its custody list
// and fee settings, one custody per token, the global perpetuals account, and the wrenlo price
// account that prices a custody.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "program-interfaces/custody_oracle.h"
#include "solana/borsh.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::pools::perps {

using solana::Pubkey;
using u128 = unsigned __int128;

struct Pool {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0xf1, 0x9a, 0x6d, 0x04, 0x11, 0xb1, 0x6d, 0xbc};

  std::string name;
  std::vector<Pubkey> custodies;
  u128 aum_usd = 0;
  u128 max_aum_usd = 0;  // 0: no cap
  u128 token_weightage_buffer_bps = 0;
  std::uint64_t fee_multiplier = 0;
  std::uint64_t stable_fee_multiplier = 0;
  std::uint64_t liquidity_base_fee_bps = 0;
  std::uint64_t swap_base_fee_bps = 0;
  std::uint64_t tax_fee_bps = 0;
  std::uint64_t stable_swap_base_fee_bps = 0;
  std::uint64_t stable_swap_tax_fee_bps = 0;

  static Result<Pool> deserialize(solana::BorshReader& reader);
};

struct CustodyPermissions {
  bool swap_enabled = false;
  bool add_liquidity_enabled = false;
  bool remove_liquidity_enabled = false;
  std::array<bool, 4> other = {};
};

struct CustodyAssets {
  std::uint64_t owned = 0;
  std::uint64_t locked = 0;
  std::uint64_t guaranteed_value_usd = 0;
  std::uint64_t short_size_usd = 0;
  std::uint64_t short_average_price = 0;
};

struct Custody {
  static constexpr std::size_t LEN = 932;
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0x01, 0xb8, 0x30, 0x51, 0x5d, 0x83, 0x3f, 0x91};

  Pubkey pool;
  Pubkey mint;
  Pubkey token_account;
  std::uint8_t decimals = 0;
  bool is_stable = false;
  program_interfaces::OracleParams oracle;
  std::uint64_t swap_spread_bps = 0;
  CustodyPermissions permissions;
  std::uint64_t target_ratio_bps = 0;
  CustodyAssets assets;
  Pubkey wrenlo_price_account;

  static Result<Custody> deserialize(solana::BorshReader& reader);
};

struct Perpetuals {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0x1c, 0xa7, 0x62, 0xbf, 0x68, 0x52, 0x6c, 0xc4};

  std::array<bool, 7> permissions = {};
  std::vector<Pubkey> pools;

  static Result<Perpetuals> deserialize(solana::BorshReader& reader);
};

// The price fields of a wrenlo price account (its first 8 bytes are skipped unchecked).
struct WrenloPrice {
  std::uint64_t price = 0;
  std::int32_t expo = 0;  // the stored i8, widened
  std::int64_t publish_time = 0;
};

Result<Pool> read_pool(std::span<const std::uint8_t> data);
Result<Custody> read_custody(std::span<const std::uint8_t> data);
Result<Perpetuals> read_perpetuals(std::span<const std::uint8_t> data);
// "Not enough data for discriminator" below 8 bytes; the body's own errors otherwise.
Result<WrenloPrice> read_wrenlo_price(std::span<const std::uint8_t> data);

}  // namespace kestrom::pools::perps
