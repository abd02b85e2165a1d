/*
 * Decodes the fixed 856-byte GoonFi market account into a GoonfiMarket by reading each field as
 * little-endian at a fixed offset. The bytes between the listed offsets are never read, and any
 * other length fails before anything is read.
 */
#include "pools/goonfi/market.h"

#include "pools/common/le_words.h"

namespace kestrom::pools::goonfi {
namespace {

// Reads ten u64 values 8 bytes apart, so each level array covers 80 bytes; for example,
// sell_filled spans 48..127 and buy_filled starts right after, at 128.
GoonfiLevels read_levels(const std::uint8_t* at) {
  GoonfiLevels levels;
  for (std::size_t i = 0; i < GOONFI_LEVELS; ++i) levels[i] = read_le_at<std::uint64_t>(at + 8 * i);
  return levels;
}

}  // namespace

Result<GoonfiMarket> parse_goonfi_market(std::span<const std::uint8_t> data) {
  // This exact-length check keeps every fixed offset below inside the buffer; the last multi-byte
  // read is the capacity array ending at byte 703, and the last byte read is 822.
  if (data.size() != GOONFI_MARKET_LEN) return fail("Failed to deserialize market: SizeMismatch");
  const std::uint8_t* d = data.data();
  const auto u64_at = [d](std::size_t at) { return read_le_at<std::uint64_t>(d + at); };
  const auto i64_at = [d](std::size_t at) { return read_le_at<std::int64_t>(d + at); };
  GoonfiMarket m;
  m.bid_price = u64_at(16);
  m.ask_price = u64_at(24);
  m.spread_factor = u64_at(32);
  m.last_update_slot = u64_at(40);
  m.sell_filled = read_levels(d + 48);
  m.buy_filled = read_levels(d + 128);
  m.last_sell_slot = u64_at(208);
  m.last_buy_slot = u64_at(216);
  m.base_mint = read_pubkey_at(d + 256);
  m.quote_mint = read_pubkey_at(d + 288);
  m.base_vault = read_pubkey_at(d + 320);
  m.quote_vault = read_pubkey_at(d + 352);
  m.sell_spreads = read_levels(d + 384);
  m.buy_spreads = read_levels(d + 464);
  m.sell_capacity = read_levels(d + 544);
  m.buy_capacity = read_levels(d + 624);
  m.recovery_slots = u64_at(704);
  m.stale_spread_rate = u64_at(712);
  m.skew_a0 = i64_at(728);
  m.skew_a1 = i64_at(736);
  m.skew_cap = i64_at(744);
  m.skew_b0 = i64_at(752);
  m.skew_b1 = i64_at(760);
  m.target_base_inventory = i64_at(768);
  // These four one-byte fields are read directly, with unread bytes between 776 and 819.
  m.stale_threshold = d[776];
  m.stale_grace = d[819];
  m.price_decimals = d[820];
  m.paused = d[822];
  return m;
}

}  // namespace kestrom::pools::goonfi
