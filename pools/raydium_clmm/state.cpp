/*
 * Decodes the CLMM program's account bodies (pool state, tick array, bitmap extension, AMM config)
 * from little-endian bytes, picking out only the fields these structs hold, and derives the
 * tick-array and bitmap-extension addresses under the Raydium CLMM program id. Each from_body
 * takes the body that follows the discriminator, as a span of fixed extent BODY_SIZE. Each offset
 * is written as its account offset and moved into the body by at().
 */
#include "pools/raydium_clmm/state.h"

#include <cstring>
#include <string_view>

#include "pools/common/discriminated_account.h"
#include "pools/common/le_words.h"
#include "program-interfaces/dex_program_ids.h"

namespace kestrom::pools::raydium_clmm {
namespace {

// Body offsets are the account offsets less the 8-byte discriminator.
constexpr std::size_t at(std::size_t account_offset) {
  // With the 8-byte discriminator, at(9) is body offset 1. Being constexpr, the result can serve
  // as a template argument to read_le.
  return account_offset - DISCRIMINATOR_LEN;
}

}  // namespace

// Only the listed fields are read; the bytes between them are skipped. For example, current_tick
// ends at 273, but fee_growth_0 starts at 277.
RaydiumClmmPoolState RaydiumClmmPoolState::from_body(std::span<const std::uint8_t, BODY_SIZE> b) {
  RaydiumClmmPoolState s;
  s.config_key = read_pubkey<at(9)>(b);
  s.mint_0 = read_pubkey<at(73)>(b);
  s.mint_1 = read_pubkey<at(105)>(b);
  s.vault_0 = read_pubkey<at(137)>(b);
  s.vault_1 = read_pubkey<at(169)>(b);
  s.observation_account = read_pubkey<at(201)>(b);
  s.decimals_0 = read_le<std::uint8_t, at(233)>(b);
  s.decimals_1 = read_le<std::uint8_t, at(234)>(b);
  s.tick_spacing = read_le<std::uint16_t, at(235)>(b);
  s.liquidity = read_le<u128, at(237)>(b);
  s.sqrt_price_x64 = read_le<u128, at(253)>(b);
  s.current_tick = read_le<std::int32_t, at(269)>(b);
  s.fee_growth_0 = read_le<u128, at(277)>(b);
  s.fee_growth_1 = read_le<u128, at(293)>(b);
  s.status = read_le<std::uint8_t, at(389)>(b);
  s.fee_on = read_le<std::uint8_t, at(390)>(b);
  // The bitmap is 16 consecutive little-endian words starting at account offset 904.
  s.array_bitmap = read_le_words<16>(b.data() + at(904));
  s.open_time = read_le<std::uint64_t, at(1080)>(b);
  RaydiumClmmDynamicFee& f = s.dynamic_fee;
  f.filter_period = read_le<std::uint16_t, at(1096)>(b);
  f.decay_period = read_le<std::uint16_t, at(1098)>(b);
  f.reduction_factor = read_le<std::uint16_t, at(1100)>(b);
  f.dynamic_fee_control = read_le<std::uint32_t, at(1102)>(b);
  f.max_volatility_accumulator = read_le<std::uint32_t, at(1106)>(b);
  f.tick_spacing_index_reference = read_le<std::int32_t, at(1110)>(b);
  f.volatility_reference = read_le<std::uint32_t, at(1114)>(b);
  f.volatility_accumulator = read_le<std::uint32_t, at(1118)>(b);
  f.last_update_timestamp = read_le<std::uint64_t, at(1122)>(b);
  return s;
}

TickArrayState TickArrayState::from_body(std::span<const std::uint8_t, BODY_SIZE> b) {
  TickArrayState s;
  s.start_index = read_le<std::int32_t, at(40)>(b);
  for (std::size_t i = 0; i < s.ticks.size(); ++i) {
    // Records start at account offset 44 and are TICK_LEN apart. Within a record, the i128 net
    // liquidity occupies bytes 4 to 19, so gross liquidity follows at 20.
    const std::uint8_t* record = b.data() + at(44) + i * TICK_LEN;
    s.ticks[i].tick = read_le_at<std::int32_t>(record);
    s.ticks[i].net_liquidity = read_le_at<i128>(record + 4);
    s.ticks[i].gross_liquidity = read_le_at<u128>(record + 20);
    s.ticks[i].orders_amount = read_le_at<std::uint64_t>(record + 124);
    s.ticks[i].part_filled_orders_remaining = read_le_at<std::uint64_t>(record + 132);
  }
  return s;
}

RaydiumClmmBitmapExtension RaydiumClmmBitmapExtension::from_body(
    std::span<const std::uint8_t, BODY_SIZE> b) {
  RaydiumClmmBitmapExtension e;
  for (std::size_t k = 0; k < EXTENSION_BITMAPS; ++k) {
    // The k-th positive bitmap begins at account offset 40 + 64k, and the k-th negative bitmap at
    // 936 + 64k.
    e.positive_bitmaps[k] = read_le_words<8>(b.data() + at(40) + k * 64);
    e.negative_bitmaps[k] = read_le_words<8>(b.data() + at(936) + k * 64);
  }
  return e;
}

AmmConfig AmmConfig::from_body(std::span<const std::uint8_t, BODY_SIZE> b) {
  AmmConfig c;
  // Bytes 51 and 52 lie between the trade fee rate and the fund fee rate and are not read.
  c.protocol_fee_rate = read_le<std::uint32_t, at(43)>(b);
  c.trade_fee_rate = read_le<std::uint32_t, at(47)>(b);
  c.fund_fee_rate = read_le<std::uint32_t, at(53)>(b);
  return c;
}

Pubkey clmm_tick_array_address(const Pubkey& pool, std::int32_t start_index) {
  constexpr std::string_view seed = "tick_array";
  // The start index goes into the seed as the four big-endian bytes of its two's-complement form,
  // so −60 becomes FF FF FF C4.
  const auto u = static_cast<std::uint32_t>(start_index);
  const std::array<std::uint8_t, 4> be = {
      static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
      static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
  // Only the address is kept; the bump that find_program_address returns alongside it is dropped.
  return Pubkey::find_program_address(
             {std::span(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()),
              std::span(pool.data(), Pubkey::kBytes), std::span(be)},
             program_interfaces::RAYDIUM_CLMM_PROGRAM_ID)
      .first;
}

Pubkey clmm_bitmap_extension_address(const Pubkey& pool) {
  constexpr std::string_view seed = "pool_tick_array_bitmap_extension";
  // Seeded by the fixed string and the pool key alone, so each pool has one extension address.
  return Pubkey::find_program_address(
             {std::span(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size()),
              std::span(pool.data(), Pubkey::kBytes)},
             program_interfaces::RAYDIUM_CLMM_PROGRAM_ID)
      .first;
}

}  // namespace kestrom::pools::raydium_clmm
