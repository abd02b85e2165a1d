#pragma once
// Byte images of GoonFi market accounts for tests, written at the layout's offsets; the bytes the
// layout does not read hold filler. Header-only; used by tests only.

#include <cstdint>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/goonfi/market.h"

namespace kestrom::pools::goonfi::testing {

inline std::vector<std::uint8_t> market_data(const GoonfiMarket& m) {
  std::vector<std::uint8_t> d(GOONFI_MARKET_LEN, 0x77);
  const auto put = [&](std::size_t at, const auto& v) { pools::testing::put_le(d, at, v); };
  const auto put_levels = [&](std::size_t at, const GoonfiLevels& levels) {
    for (std::size_t i = 0; i < GOONFI_LEVELS; ++i) put(at + 8 * i, levels[i]);
  };
  put(16, m.bid_price);
  put(24, m.ask_price);
  put(32, m.spread_factor);
  put(40, m.last_update_slot);
  put_levels(48, m.sell_filled);
  put_levels(128, m.buy_filled);
  put(208, m.last_sell_slot);
  put(216, m.last_buy_slot);
  pools::testing::put_pubkey(d, 256, m.base_mint);
  pools::testing::put_pubkey(d, 288, m.quote_mint);
  pools::testing::put_pubkey(d, 320, m.base_vault);
  pools::testing::put_pubkey(d, 352, m.quote_vault);
  put_levels(384, m.sell_spreads);
  put_levels(464, m.buy_spreads);
  put_levels(544, m.sell_capacity);
  put_levels(624, m.buy_capacity);
  put(704, m.recovery_slots);
  put(712, m.stale_spread_rate);
  put(728, m.skew_a0);
  put(736, m.skew_a1);
  put(744, m.skew_cap);
  put(752, m.skew_b0);
  put(760, m.skew_b1);
  put(768, m.target_base_inventory);
  put(776, m.stale_threshold);
  put(819, m.stale_grace);
  put(820, m.price_decimals);
  put(822, m.paused);
  return d;
}

// A market bidding 1.99 and asking 2.01 quote units a base unit (6 price decimals), updated at
// slot 1,000 and stale 10 slots later, levels of 1,000, 2,000 and 3,000 at spreads of 100, 200 and
// 300 ppm each side (a fourth level of spread 0 ends them), nothing used, recovery over 100 slots,
// a target inventory of 1,000,000 with a skew of 1 ppm a unit up to 1,000 units from it and half
// that beyond.
inline GoonfiMarket quotable_market(const solana::Pubkey& base_mint,
                                    const solana::Pubkey& quote_mint) {
  GoonfiMarket m;
  m.bid_price = 1'990'000;
  m.ask_price = 2'010'000;
  m.spread_factor = 1'000'000;
  m.last_update_slot = 1'000;
  m.base_mint = base_mint;
  m.quote_mint = quote_mint;
  m.base_vault = solana::Pubkey::from_seed_text("kestrom-test:goonfi:base-vault");
  m.quote_vault = solana::Pubkey::from_seed_text("kestrom-test:goonfi:quote-vault");
  m.sell_spreads = m.buy_spreads = {100, 200, 300, 0, 500};
  m.sell_capacity = m.buy_capacity = {1'000, 2'000, 3'000, 4'000, 5'000};
  m.recovery_slots = 100;
  m.skew_a0 = m.skew_a1 = 1'000'000;
  m.skew_b0 = m.skew_b1 = 2'000'000;
  m.skew_cap = 1'000;
  m.target_base_inventory = 1'000'000;
  m.stale_threshold = 10;
  m.stale_grace = 5;
  m.price_decimals = 6;
  return m;
}

}  // namespace kestrom::pools::goonfi::testing
