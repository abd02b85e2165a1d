#pragma once
// The Dynamic Bonding Curve pool and config accounts, read at fixed offsets (the first 8 bytes,
// the type tag, are not inspected), and the fee parameters the quote uses. Square-root prices
// and liquidity are u128 with 64 fractional bits; fee numerators are parts of 1,000,000,000.

#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::pools::dynamic_bonding_curve {

using u128 = unsigned __int128;
using solana::Pubkey;

inline constexpr std::size_t VIRTUAL_POOL_LEN = 424;
inline constexpr std::size_t POOL_CONFIG_LEN = 1048;
inline constexpr std::size_t CURVE_POINT_COUNT = 20;

inline constexpr std::uint64_t FEE_DENOMINATOR = 1'000'000'000;
inline constexpr std::uint64_t MAX_FEE_NUMERATOR = 990'000'000;
inline constexpr std::uint64_t MIN_FEE_NUMERATOR = 100'000;
inline constexpr std::uint64_t BASIS_POINT_MAX = 10'000;

enum class TradeDirection : std::uint8_t { BaseToQuote = 0, QuoteToBase = 1 };

struct VolatilityTracker {
  std::uint64_t last_update_timestamp = 0;
  u128 sqrt_price_reference = 0;
  u128 volatility_accumulator = 0;
  u128 volatility_reference = 0;

  friend bool operator==(const VolatilityTracker&, const VolatilityTracker&) = default;
};

struct VirtualPool {
  VolatilityTracker volatility_tracker;
  Pubkey config;
  Pubkey base_mint;
  Pubkey base_vault;
  Pubkey quote_vault;
  std::uint64_t quote_reserve = 0;
  u128 sqrt_price = 0;
  std::uint64_t activation_point = 0;

  friend bool operator==(const VirtualPool&, const VirtualPool&) = default;
};

// Bytes 104..136 of the config: the base fee under one of two readings by `base_fee_mode`.
struct BaseFeeParameters {
  std::uint64_t cliff_fee_numerator = 0;
  // period_frequency (schedulers) or max_limiter_duration (rate limiter)
  std::uint64_t second_factor = 0;
  // reduction_factor (schedulers) or reference_amount (rate limiter)
  std::uint64_t third_factor = 0;
  // number_of_period (schedulers) or fee_increment_bps (rate limiter)
  std::uint16_t first_factor = 0;
  std::uint8_t base_fee_mode = 0;

  friend bool operator==(const BaseFeeParameters&, const BaseFeeParameters&) = default;
};

struct DynamicFeeParameters {
  bool enabled = false;
  std::uint32_t variable_fee_control = 0;
  std::uint16_t bin_step = 0;
  std::uint16_t filter_period = 0;     // seconds
  std::uint16_t decay_period = 0;      // seconds
  std::uint16_t reduction_factor = 0;  // basis points

  friend bool operator==(const DynamicFeeParameters&, const DynamicFeeParameters&) = default;
};

struct PoolFees {
  BaseFeeParameters base_fee;
  DynamicFeeParameters dynamic_fee;
  std::uint8_t protocol_fee_percent = 0;
  std::uint8_t referral_fee_percent = 0;

  friend bool operator==(const PoolFees&, const PoolFees&) = default;
};

struct CurvePoint {
  u128 sqrt_price = 0;
  u128 liquidity = 0;

  bool empty() const { return sqrt_price == 0 || liquidity == 0; }
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

struct PoolConfig {
  Pubkey quote_mint;
  PoolFees pool_fees;
  std::uint8_t collect_fee_mode = 0;  // 0 fee in the quote token, 1 in the output token
  std::uint8_t activation_type = 0;   // 0 slots, 1 unix seconds
  std::uint8_t base_token_flag = 0;   // 0 SPL Token, 1 Token-2022
  std::uint8_t quote_token_flag = 0;
  std::uint64_t migration_quote_threshold = 0;
  std::array<CurvePoint, CURVE_POINT_COUNT> curve{};

  friend bool operator==(const PoolConfig&, const PoolConfig&) = default;
};

// Read from whole account data of exactly the account's length; the callers check it.
VirtualPool read_virtual_pool(std::span<const std::uint8_t> data);
PoolConfig read_pool_config(std::span<const std::uint8_t> data);

// Byte images with the fields above in place and zeros elsewhere (tests and fixtures).
std::array<std::uint8_t, VIRTUAL_POOL_LEN> virtual_pool_bytes(const VirtualPool& pool);
std::array<std::uint8_t, POOL_CONFIG_LEN> pool_config_bytes(const PoolConfig& config);

}  // namespace kestrom::pools::dynamic_bonding_curve
