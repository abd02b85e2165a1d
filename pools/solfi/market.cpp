/*
 * Decodes the SolFi market account by fixed byte offsets and derives the market's program address
 * from its mints and stored bump. Parsing copies each field out and checks only the total length;
 * the spline point counts are checked later, when a spline is evaluated.
 */
#include "pools/solfi/market.h"

#include <string>

#include "pools/common/le_words.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_error.h"

namespace kestrom::pools::solfi {
namespace {

// Each spline takes 136 bytes: eight x values, eight y values, then the count at byte 128, so the
// two splines lie back to back at 16 and 152.
SolfiSpline read_spline(const std::uint8_t* at) {
  SolfiSpline s;
  for (std::size_t i = 0; i < SOLFI_SPLINE_POINTS; ++i) {
    s.x[i] = read_le_at<std::uint64_t>(at + 8 * i);
    s.y[i] = read_le_at<std::uint64_t>(at + 64 + 8 * i);
  }
  s.n = read_le_at<std::uint64_t>(at + 128);
  return s;
}

}  // namespace

Result<SolfiMarket> parse_solfi_market(std::span<const std::uint8_t> data) {
  // The exact length keeps every fixed offset below in bounds: the last key, at 2768, ends at byte
  // 2800.
  if (data.size() != SOLFI_MARKET_LEN)
    return fail(solana::invalid_account_data(
        fmt::format("SolFi market is {} bytes, expected {}", data.size(), SOLFI_MARKET_LEN)));
  const std::uint8_t* d = data.data();
  SolfiMarket m;
  m.bump = d[0];
  m.enabled = d[8];
  m.size_spline = read_spline(d + 16);
  m.age_spline = read_spline(d + 152);
  m.skew_multiplier = read_le_at<std::int64_t>(d + 288);
  m.skew_divisor = read_le_at<std::int64_t>(d + 296);
  m.skew_max = read_le_at<std::int64_t>(d + 304);
  m.skew_min = read_le_at<std::int64_t>(d + 312);
  m.price_exponent = read_le_at<std::int64_t>(d + 448);
  m.price = read_le_at<std::uint64_t>(d + 456);
  m.price_update_slot = read_le_at<std::uint64_t>(d + 464);
  m.spread_multiplier = read_le_at<std::uint64_t>(d + 480);
  m.valid_until_slot = read_le_at<std::uint64_t>(d + 488);
  m.base_mint = read_pubkey_at(d + 2664);
  m.quote_mint = read_pubkey_at(d + 2696);
  m.base_vault = read_pubkey_at(d + 2736);
  m.quote_vault = read_pubkey_at(d + 2768);
  return m;
}

Result<solana::Pubkey> solfi_market_address(const SolfiMarket& market) {
  // The bump goes in as a one-byte seed and no other bump is tried, so a stored bump that yields
  // no valid address fails.
  const auto address = solana::Pubkey::create_program_address(
      {solana::seed_bytes("market"), market.base_mint.as_span(), market.quote_mint.as_span(),
       std::span<const std::uint8_t>(&market.bump, 1)},
      program_interfaces::SOLFI_PROGRAM_ID);
  if (!address) return fail("Invalid market account address");
  return *address;
}

}  // namespace kestrom::pools::solfi
