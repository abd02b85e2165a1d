/*
 * Maps the pool and config accounts to and from their fixed byte layouts. The readers pull each
 * field from its offset with little-endian loads, and the writers place the same fields at the
 * same offsets in a zero-filled image, so reading a written image gives back the struct. The
 * reader and the writer each keep their own copy of every offset, so moving a field means editing
 * both together. Bytes between the listed offsets carry nothing the structs keep.
 */
#include "pools/dynamic_bonding_curve/state.h"

#include <cstring>

#include "pools/common/le_words.h"

namespace kestrom::pools::dynamic_bonding_curve {
namespace {

// Copies the 32 bytes starting at data into a fixed array and builds the key from it, so those 32
// bytes must be readable.
Pubkey key_at(const std::uint8_t* data) {
  std::array<std::uint8_t, 32> bytes;
  std::memcpy(bytes.data(), data, bytes.size());
  return Pubkey(bytes);
}

// Writes the raw bytes of value, so the width comes from the field's type: a u128 takes 16 bytes,
// a u64 8 and a u16 2. It must match the width the reader asks read_le_at for at the same offset.
template <class V>
void write_at(std::uint8_t* data, const V& value) {
  std::memcpy(data, &value, sizeof(V));  // the host is little-endian
}

void write_key(std::uint8_t* data, const Pubkey& key) {
  std::memcpy(data, key.as_span().data(), 32);
}

}  // namespace

// Nothing here checks the span's length; the furthest field read, activation_point, ends at byte
// 304 of the 424.
VirtualPool read_virtual_pool(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  VirtualPool pool;
  pool.volatility_tracker.last_update_timestamp = read_le_at<std::uint64_t>(p + 8);
  pool.volatility_tracker.sqrt_price_reference = read_le_at<u128>(p + 24);
  pool.volatility_tracker.volatility_accumulator = read_le_at<u128>(p + 40);
  pool.volatility_tracker.volatility_reference = read_le_at<u128>(p + 56);
  pool.config = key_at(p + 72);
  pool.base_mint = key_at(p + 136);
  pool.base_vault = key_at(p + 168);
  pool.quote_vault = key_at(p + 200);
  pool.quote_reserve = read_le_at<std::uint64_t>(p + 240);
  pool.sqrt_price = read_le_at<u128>(p + 280);
  pool.activation_point = read_le_at<std::uint64_t>(p + 296);
  return pool;
}

PoolConfig read_pool_config(std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  PoolConfig config;
  config.quote_mint = key_at(p + 8);
  BaseFeeParameters& base = config.pool_fees.base_fee;
  base.cliff_fee_numerator = read_le_at<std::uint64_t>(p + 104);
  base.second_factor = read_le_at<std::uint64_t>(p + 112);
  base.third_factor = read_le_at<std::uint64_t>(p + 120);
  // Two bytes at 128 and 129, which is why the mode byte sits at 130.
  base.first_factor = read_le_at<std::uint16_t>(p + 128);
  base.base_fee_mode = p[130];
  DynamicFeeParameters& dynamic = config.pool_fees.dynamic_fee;
  // Any nonzero byte reads as enabled, and the writer stores 1, so a round trip turns any other
  // nonzero value into 1.
  dynamic.enabled = p[136] != 0;
  dynamic.variable_fee_control = read_le_at<std::uint32_t>(p + 148);
  dynamic.bin_step = read_le_at<std::uint16_t>(p + 152);
  dynamic.filter_period = read_le_at<std::uint16_t>(p + 154);
  dynamic.decay_period = read_le_at<std::uint16_t>(p + 156);
  dynamic.reduction_factor = read_le_at<std::uint16_t>(p + 158);
  config.pool_fees.protocol_fee_percent = p[230];
  config.pool_fees.referral_fee_percent = p[231];
  config.collect_fee_mode = p[232];
  config.activation_type = p[234];
  config.base_token_flag = p[237];
  config.quote_token_flag = p[238];
  config.migration_quote_threshold = read_le_at<std::uint64_t>(p + 264);
  // Point i takes the 32 bytes from 408 + 32·i, the price root first and the liquidity in the next
  // 16. The last point, i = 19, ends at 408 + 608 + 32 = 1048, the whole config length.
  for (std::size_t i = 0; i < CURVE_POINT_COUNT; ++i) {
    config.curve[i].sqrt_price = read_le_at<u128>(p + 408 + 32 * i);
    config.curve[i].liquidity = read_le_at<u128>(p + 408 + 32 * i + 16);
  }
  return config;
}

std::array<std::uint8_t, VIRTUAL_POOL_LEN> virtual_pool_bytes(const VirtualPool& pool) {
  // Value-initialized, so every byte that no field is written to stays zero.
  std::array<std::uint8_t, VIRTUAL_POOL_LEN> out{};
  std::uint8_t* p = out.data();
  write_at(p + 8, pool.volatility_tracker.last_update_timestamp);
  write_at(p + 24, pool.volatility_tracker.sqrt_price_reference);
  write_at(p + 40, pool.volatility_tracker.volatility_accumulator);
  write_at(p + 56, pool.volatility_tracker.volatility_reference);
  write_key(p + 72, pool.config);
  write_key(p + 136, pool.base_mint);
  write_key(p + 168, pool.base_vault);
  write_key(p + 200, pool.quote_vault);
  write_at(p + 240, pool.quote_reserve);
  write_at(p + 280, pool.sqrt_price);
  write_at(p + 296, pool.activation_point);
  return out;
}

std::array<std::uint8_t, POOL_CONFIG_LEN> pool_config_bytes(const PoolConfig& config) {
  // Zero-filled like the pool image, so the gaps between config fields read back as zero.
  std::array<std::uint8_t, POOL_CONFIG_LEN> out{};
  std::uint8_t* p = out.data();
  write_key(p + 8, config.quote_mint);
  const BaseFeeParameters& base = config.pool_fees.base_fee;
  write_at(p + 104, base.cliff_fee_numerator);
  write_at(p + 112, base.second_factor);
  write_at(p + 120, base.third_factor);
  write_at(p + 128, base.first_factor);
  p[130] = base.base_fee_mode;
  const DynamicFeeParameters& dynamic = config.pool_fees.dynamic_fee;
  p[136] = dynamic.enabled ? 1 : 0;
  write_at(p + 148, dynamic.variable_fee_control);
  write_at(p + 152, dynamic.bin_step);
  write_at(p + 154, dynamic.filter_period);
  write_at(p + 156, dynamic.decay_period);
  write_at(p + 158, dynamic.reduction_factor);
  p[230] = config.pool_fees.protocol_fee_percent;
  p[231] = config.pool_fees.referral_fee_percent;
  p[232] = config.collect_fee_mode;
  p[234] = config.activation_type;
  p[237] = config.base_token_flag;
  p[238] = config.quote_token_flag;
  write_at(p + 264, config.migration_quote_threshold);
  for (std::size_t i = 0; i < CURVE_POINT_COUNT; ++i) {
    write_at(p + 408 + 32 * i, config.curve[i].sqrt_price);
    write_at(p + 408 + 32 * i + 16, config.curve[i].liquidity);
  }
  return out;
}

}  // namespace kestrom::pools::dynamic_bonding_curve
