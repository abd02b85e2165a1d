#pragma once
// Byte images of SolFi market accounts for tests, written at the layout's offsets; the bytes the
// layout does not read hold filler. Header-only; used by tests only.

#include <cstdint>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/solfi/market.h"

namespace kestrom::pools::solfi::testing {

inline void put_spline(std::vector<std::uint8_t>& d, std::size_t at, const SolfiSpline& s) {
  for (std::size_t i = 0; i < SOLFI_SPLINE_POINTS; ++i) {
    pools::testing::put_le(d, at + 8 * i, s.x[i]);
    pools::testing::put_le(d, at + 64 + 8 * i, s.y[i]);
  }
  pools::testing::put_le(d, at + 128, s.n);
}

inline std::vector<std::uint8_t> market_data(const SolfiMarket& m) {
  std::vector<std::uint8_t> d(SOLFI_MARKET_LEN, 0x5a);
  const auto put = [&](std::size_t at, const auto& v) { pools::testing::put_le(d, at, v); };
  put(0, m.bump);
  put(8, m.enabled);
  put_spline(d, 16, m.size_spline);
  put_spline(d, 152, m.age_spline);
  put(288, m.skew_multiplier);
  put(296, m.skew_divisor);
  put(304, m.skew_max);
  put(312, m.skew_min);
  put(448, m.price_exponent);
  put(456, m.price);
  put(464, m.price_update_slot);
  put(480, m.spread_multiplier);
  put(488, m.valid_until_slot);
  pools::testing::put_pubkey(d, 2664, m.base_mint);
  pools::testing::put_pubkey(d, 2696, m.quote_mint);
  pools::testing::put_pubkey(d, 2736, m.base_vault);
  pools::testing::put_pubkey(d, 2768, m.quote_vault);
  return d;
}

// A spline of the given (x, y) points.
inline SolfiSpline spline(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> points) {
  SolfiSpline s;
  for (const auto& [x, y] : points) {
    s.x[s.n] = x;
    s.y[s.n] = y;
    ++s.n;
  }
  return s;
}

// An enabled market whose stored bump gives an address: a price of `price` x 10^`exponent` quote
// units a base unit, no skew (both bounds 0), a flat spread of 1 bp (size factor 1,000,000, the
// age and spread factors at their floor of 1,000), valid until slot 1,000.
inline SolfiMarket enabled_market(const solana::Pubkey& base_mint, const solana::Pubkey& quote_mint,
                                  std::uint64_t price, std::int64_t exponent) {
  SolfiMarket m;
  m.enabled = 1;
  m.base_mint = base_mint;
  m.quote_mint = quote_mint;
  m.base_vault = solana::Pubkey::from_seed_text("kestrom-test:solfi:base-vault");
  m.quote_vault = solana::Pubkey::from_seed_text("kestrom-test:solfi:quote-vault");
  m.price = price;
  m.price_exponent = exponent;
  m.skew_multiplier = 1;
  m.skew_divisor = 1;
  m.spread_multiplier = 1'000;
  m.size_spline = spline({{0, 1'000'000}});
  m.age_spline = spline({{0, 1'000}});
  m.valid_until_slot = 1'000;
  for (int bump = 255; bump >= 0; --bump) {
    m.bump = static_cast<std::uint8_t>(bump);
    if (solfi_market_address(m)) break;
  }
  return m;
}

}  // namespace kestrom::pools::solfi::testing
