/*
 * Parses the market and vault-info account bytes into plain structs by reading little-endian
 * values at fixed offsets, with no discriminator check. The only validation is the exact length,
 * and it also ensures that every fixed offset read lies inside the data.
 */
#include "pools/zerofi/market.h"

#include "pools/common/le_words.h"

namespace kestrom::pools::zerofi {

Result<ZerofiMarket> zerofi_pool_from_bytes(std::span<const std::uint8_t> data) {
  if (data.size() != ZEROFI_MARKET_LEN) return fail("invalid market size");
  const std::uint8_t* d = data.data();
  ZerofiMarket m;
  m.mint_x = read_pubkey_at(d + 72);
  m.mint_y = read_pubkey_at(d + 104);
  m.vault_x = read_pubkey_at(d + 136);
  m.vault_info_x = read_pubkey_at(d + 168);
  m.vault_y = read_pubkey_at(d + 200);
  m.vault_info_y = read_pubkey_at(d + 232);
  for (std::size_t i = 0; i < ZEROFI_LEVELS; ++i) {
    // Ten 56-byte level records start at 272; the two size tables hold 64-byte entries from 4000
    // and 4640, each size 8 bytes into its entry.
    const std::uint8_t* p = d + 272 + 56 * i;
    m.level_params[i] = {read_le_at<std::uint32_t>(p + 8), read_le_at<std::uint32_t>(p + 12),
                         read_le_at<std::uint32_t>(p + 16)};
    m.sizes_x_to_y[i] = read_le_at<std::uint64_t>(d + 4000 + 64 * i + 8);
    m.sizes_y_to_x[i] = read_le_at<std::uint64_t>(d + 4640 + 64 * i + 8);
  }
  m.skew_lower = read_le_at<std::int32_t>(d + 836);
  m.price_ttl = read_le_at<std::uint64_t>(d + 856);
  m.age_rate_1 = read_le_at<std::uint64_t>(d + 864);
  m.age_rate_2 = read_le_at<std::uint64_t>(d + 872);
  m.spread_scale = read_le_at<std::uint64_t>(d + 880);
  // Flags are kept as raw bytes; zerofi_quote_levels treats trading_enabled 0 as closed and needs
  // quote_flag to be exactly 1.
  m.trading_enabled = d[1860];
  m.second_limit_flag = d[1861];
  m.quote_flag = d[1863];
  m.price_time = read_le_at<std::uint64_t>(d + 2904);
  // Raw doubles, so NaN can come through; zerofi_quote_levels returns an empty fill for it.
  m.price_x_to_y = read_le_at<double>(d + 2912);
  m.price_y_to_x = read_le_at<double>(d + 2920);
  m.spread_slope = read_le_at<std::uint64_t>(d + 2960);
  m.skew_offset = read_le_at<std::int32_t>(d + 2972);
  m.spread_base = read_le_at<std::uint64_t>(d + 2984);
  m.skew_upper_x_to_y = read_le_at<std::int32_t>(d + 5304);
  m.skew_upper_y_to_x = read_le_at<std::int32_t>(d + 5308);
  return m;
}

Result<ZerofiVaultInfo> zerofi_vault_info_from_bytes(std::span<const std::uint8_t> data) {
  if (data.size() != ZEROFI_VAULT_INFO_LEN) return fail("invalid vault size");
  return ZerofiVaultInfo{read_le_at<std::uint64_t>(data.data() + 472),
                         read_le_at<std::uint64_t>(data.data() + 480),
                         read_le_at<std::int32_t>(data.data() + 816)};
}

}  // namespace kestrom::pools::zerofi
