#pragma once
// Byte images of ZeroFi market and vault-info accounts for tests, written at the layouts'
// offsets; the bytes the layouts do not read hold filler. Header-only; used by tests only.

#include <cstdint>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/zerofi/market.h"

namespace kestrom::pools::zerofi::testing {

inline std::vector<std::uint8_t> market_data(const ZerofiMarket& m) {
  std::vector<std::uint8_t> d(ZEROFI_MARKET_LEN, 0x3c);
  const auto put = [&](std::size_t at, const auto& v) { pools::testing::put_le(d, at, v); };
  const auto put_key = [&](std::size_t at, const solana::Pubkey& k) {
    pools::testing::put_pubkey(d, at, k);
  };
  put_key(72, m.mint_x);
  put_key(104, m.mint_y);
  put_key(136, m.vault_x);
  put_key(168, m.vault_info_x);
  put_key(200, m.vault_y);
  put_key(232, m.vault_info_y);
  for (std::size_t i = 0; i < ZEROFI_LEVELS; ++i) {
    put(272 + 56 * i + 8, m.level_params[i].age_start);
    put(272 + 56 * i + 12, m.level_params[i].age_end);
    put(272 + 56 * i + 16, m.level_params[i].spread_units);
    put(4000 + 64 * i + 8, m.sizes_x_to_y[i]);
    put(4640 + 64 * i + 8, m.sizes_y_to_x[i]);
  }
  put(836, m.skew_lower);
  put(856, m.price_ttl);
  put(864, m.age_rate_1);
  put(872, m.age_rate_2);
  put(880, m.spread_scale);
  put(1860, m.trading_enabled);
  put(1861, m.second_limit_flag);
  put(1863, m.quote_flag);
  put(2904, m.price_time);
  put(2912, m.price_x_to_y);
  put(2920, m.price_y_to_x);
  put(2960, m.spread_slope);
  put(2972, m.skew_offset);
  put(2984, m.spread_base);
  put(5304, m.skew_upper_x_to_y);
  put(5308, m.skew_upper_y_to_x);
  return d;
}

inline std::vector<std::uint8_t> vault_info_data(const ZerofiVaultInfo& v) {
  std::vector<std::uint8_t> d(ZEROFI_VAULT_INFO_LEN, 0x3c);
  pools::testing::put_le(d, 472, v.limit_a);
  pools::testing::put_le(d, 480, v.limit_b);
  pools::testing::put_le(d, 816, v.skew_units);
  return d;
}

// A quotable market: 2 y a unit of x and 0.5 x a unit of y from unix time 1,000 for 60 seconds,
// no spread (base and slope 0), no skew (bounds 0), no age growth, levels of 100, 200 and 300
// each way with an empty level between the second and the third.
inline ZerofiMarket quotable_market(const solana::Pubkey& mint_x, const solana::Pubkey& mint_y) {
  ZerofiMarket m;
  m.mint_x = mint_x;
  m.mint_y = mint_y;
  m.vault_x = solana::Pubkey::from_seed_text("kestrom-test:zerofi:vault-x");
  m.vault_info_x = solana::Pubkey::from_seed_text("kestrom-test:zerofi:vault-info-x");
  m.vault_y = solana::Pubkey::from_seed_text("kestrom-test:zerofi:vault-y");
  m.vault_info_y = solana::Pubkey::from_seed_text("kestrom-test:zerofi:vault-info-y");
  for (auto& level : m.level_params) level.age_start = ZEROFI_AGE_NONE;
  m.sizes_x_to_y = {100, 200, 0, 300};
  m.sizes_y_to_x = {100, 200, 0, 300};
  m.price_ttl = 60;
  m.spread_scale = 1'000'000;
  m.trading_enabled = 1;
  m.quote_flag = 1;
  m.price_time = 1'000;
  m.price_x_to_y = 2.0;
  m.price_y_to_x = 0.5;
  return m;
}

}  // namespace kestrom::pools::zerofi::testing
