#pragma once
// Lifinity's on-chain records: the V2 and V1 pool accounts, the V1 config account, and the
// fields a Lifinity pool takes from each of its Pyth price accounts. Every record starts with an
// 8-byte discriminator that is skipped unchecked; bytes after the last field are ignored.

#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::pools::lifinity {

using solana::Pubkey;

inline constexpr std::size_t LIFINITY_V2_POOL_LEN = 911;
inline constexpr std::size_t LIFINITY_V1_POOL_LEN = 615;
inline constexpr std::size_t LIFINITY_V1_CONFIG_LEN = 136;

struct PoolFees {
  std::uint64_t trade_fee_numerator = 0;
  std::uint64_t trade_fee_denominator = 0;
  std::uint64_t owner_trade_fee_numerator = 0;
  std::uint64_t owner_trade_fee_denominator = 0;
  std::array<std::uint64_t, 4> other = {};  // not read
};

struct PoolCurve {
  std::uint8_t curve_code = 0;  // 0: constant product; 1: stable (V1) or standard (V2)
  std::uint64_t curve_parameter = 0;
};

// The fields both pool versions share, bytes 8 to 125.
struct PoolHead {
  std::array<Pubkey, 3> keys;               // not read
  std::array<std::uint64_t, 2> words = {};  // not read
  bool initialized = false;
  std::uint8_t bump = 0;                   // not read
  std::uint8_t trade_frozen = 0;           // nonzero refuses every quote
  std::array<std::uint8_t, 2> flags = {};  // not read
  std::uint8_t price_scale_decimals = 0;   // prices carry 10^this
};

struct LifinityV2Pool {
  PoolHead head;
  Pubkey token_program;
  Pubkey token_a_vault;
  Pubkey token_b_vault;
  Pubkey pool_mint;
  Pubkey token_a_mint;
  Pubkey token_b_mint;
  Pubkey fee_account;
  Pubkey oracle_main;
  Pubkey oracle_sub;
  Pubkey oracle_pc;
  PoolFees fees;
  PoolCurve curve;
  // The 29 config words; the named accessors below read those the quote uses.
  std::array<std::uint64_t, 29> config = {};
  std::array<Pubkey, 5> trailing_keys;  // not read

  std::uint64_t reference_price() const { return config[1]; }
  std::uint64_t config_denominator() const { return config[2]; }
  std::uint64_t target_amount() const { return config[7]; }
  std::uint64_t oracle_mode() const { return config[8]; }
  std::uint64_t direction_lock() const { return config[9]; }
  std::uint64_t main_max_age() const { return config[10]; }
  std::uint64_t sub_max_confidence() const { return config[11]; }
  std::uint64_t sub_max_age() const { return config[12]; }
  std::uint64_t pc_max_confidence() const { return config[13]; }
  std::uint64_t pc_max_age() const { return config[14]; }
  std::uint64_t spread_coefficient() const { return config[15]; }
  std::uint64_t spread_base() const { return config[16]; }
  std::uint64_t spread_exponent() const { return config[17]; }
  std::int64_t price_offset_a() const { return static_cast<std::int64_t>(config[18]); }
  std::int64_t price_offset_b() const { return static_cast<std::int64_t>(config[19]); }
  std::uint64_t rebalance_threshold() const { return config[20]; }
};

struct LifinityV1Pool {
  PoolHead head;
  Pubkey token_program;
  Pubkey token_a_vault;
  Pubkey token_b_vault;
  Pubkey pool_mint;
  Pubkey token_a_mint;
  Pubkey token_b_mint;
  Pubkey fee_account;
  Pubkey oracle_main;
  Pubkey oracle_pc;
  Pubkey config_account;
  std::array<Pubkey, 3> other_keys;  // not read
  PoolFees fees;
  PoolCurve curve;
};

struct LifinityV1Config {
  std::array<std::uint64_t, 16> words = {};

  std::uint64_t concentration() const { return words[0]; }
  std::uint64_t reference_price() const { return words[1]; }
  std::uint64_t price_move_threshold() const { return words[2]; }
  std::uint64_t last_price_threshold() const { return words[3]; }
  std::uint64_t last_price() const { return words[4]; }
  std::uint64_t threshold_denominator() const { return words[5]; }
  std::uint64_t max_confidence() const { return words[6]; }
  std::uint64_t max_slot_age() const { return words[7]; }
  std::uint64_t favourable_exponent() const { return words[11]; }
  std::uint64_t adverse_exponent() const { return words[12]; }
  std::uint64_t direction_lock() const { return words[13]; }
};

// What a Lifinity pool keeps of one Pyth price account; all zero before the first read.
struct PriceFeedRecord {
  std::int64_t price = 0;
  std::uint64_t confidence = 0;
  std::uint64_t time = 0;  // V2: publish time in seconds; V1: aggregate publish slot
  std::int32_t exponent = 0;
  std::uint8_t status = 0;  // 1: trading

  bool trading() const { return status == 1; }
};

// "AmmAccountDidNotDeserialize" with the decoding fault as its cause.
Result<LifinityV2Pool> read_lifinity_v2_pool(std::span<const std::uint8_t> data);
Result<LifinityV1Pool> read_lifinity_v1_pool(std::span<const std::uint8_t> data);
// "ConfigAccountDidNotDeserialize" below 136 bytes.
Result<LifinityV1Config> read_lifinity_v1_config(std::span<const std::uint8_t> data);

// A Pyth version-2 price account: the aggregate price and confidence while trading, the previous
// ones otherwise. V2 pools time a price by its publish timestamp (the previous one when not
// trading), V1 pools by the aggregate's publish slot.
Result<PriceFeedRecord> read_price_feed_v2(std::span<const std::uint8_t> data);
Result<PriceFeedRecord> read_price_feed_v1(std::span<const std::uint8_t> data);

}  // namespace kestrom::pools::lifinity
