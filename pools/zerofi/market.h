#pragma once
// The ZeroFi market (7,456 bytes) and vault-info (1,072 bytes) accounts, read as they lie, no
// discriminator: one double-precision price per direction with its time and time to live, ten
// liquidity levels per direction, per-level spreads growing with the price's age, and the
// inventory skew and limits of the two vaults.

#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::pools::zerofi {

inline constexpr std::size_t ZEROFI_MARKET_LEN = 7456;
inline constexpr std::size_t ZEROFI_VAULT_INFO_LEN = 1072;
inline constexpr std::size_t ZEROFI_LEVELS = 10;
// An age bound of this value switches the age growth off.
inline constexpr std::uint32_t ZEROFI_AGE_NONE = 0xFFFF'FFFF;

struct ZerofiLevelParams {
  std::uint32_t age_start = 0;
  std::uint32_t age_end = 0;
  std::uint32_t spread_units = 0;
};

struct ZerofiMarket {
  solana::Pubkey mint_x;
  solana::Pubkey mint_y;
  solana::Pubkey vault_x;
  solana::Pubkey vault_info_x;
  solana::Pubkey vault_y;
  solana::Pubkey vault_info_y;
  std::array<ZerofiLevelParams, ZEROFI_LEVELS> level_params{};
  std::int32_t skew_lower = 0;  // the adjustment never goes below -skew_lower
  std::uint64_t price_ttl = 0;  // seconds
  std::uint64_t age_rate_1 = 0;
  std::uint64_t age_rate_2 = 0;
  std::uint64_t spread_scale = 0;
  std::uint8_t trading_enabled = 0;
  std::uint8_t second_limit_flag = 0;
  std::uint8_t quote_flag = 0;   // 1 for a quote
  std::uint64_t price_time = 0;  // unix seconds
  double price_x_to_y = 0;       // units of mint_y per unit of mint_x
  double price_y_to_x = 0;
  std::uint64_t spread_slope = 0;
  std::int32_t skew_offset = 0;
  std::uint64_t spread_base = 0;
  std::array<std::uint64_t, ZEROFI_LEVELS> sizes_x_to_y{};  // the input amount each level takes
  std::array<std::uint64_t, ZEROFI_LEVELS> sizes_y_to_x{};
  std::int32_t skew_upper_x_to_y = 0;
  std::int32_t skew_upper_y_to_x = 0;
};

struct ZerofiVaultInfo {
  std::uint64_t limit_a = 0;
  std::uint64_t limit_b = 0;
  std::int32_t skew_units = 0;
};

// "invalid market size" unless exactly 7,456 bytes.
Result<ZerofiMarket> zerofi_pool_from_bytes(std::span<const std::uint8_t> data);
// "invalid vault size" unless exactly 1,072 bytes.
Result<ZerofiVaultInfo> zerofi_vault_info_from_bytes(std::span<const std::uint8_t> data);

}  // namespace kestrom::pools::zerofi
