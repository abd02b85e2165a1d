#pragma once
// Raydium CLMM test helpers: pools built from a list of initialised ticks (tick arrays, the pool
// bitmap and the extension marked to match), byte images of the accounts at the layouts'
// offsets, and the SDK reference lines of testdata/sdk_vectors.txt (testdata/gen/gen.js gives
// their format). Header-only; used by tests only.

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/common/discriminated_account.h"
#include "pools/common/vectors_testing.h"
#include "pools/raydium_clmm/errors.h"
#include "pools/raydium_clmm/state.h"
#include "pools/raydium_clmm/tick_array.h"

namespace kestrom::pools::raydium_clmm::testing {

using Bytes = std::vector<std::uint8_t>;

// The CLMM error code of a failed result; nothing for a success or another error.
template <class T>
std::optional<RaydiumClmmErrorCode> code_of(const Result<T>& r) {
  if (r) return std::nullopt;
  const auto* e = RaydiumClmmError::of(r.error());
  return e ? e->code : std::nullopt;
}

struct TickLiquidity {
  std::int32_t tick = 0;
  i128 net = 0;
  u128 gross = 0;
  std::uint64_t orders = 0;       // untouched limit orders
  std::uint64_t part_filled = 0;  // left of partly filled limit orders
};

// Marks the array starting at `start` in the pool bitmap or, beyond it, in the extension.
inline void mark_array(RaydiumClmmPoolState& pool, RaydiumClmmBitmapExtension& extension,
                       std::int32_t start) {
  const std::int64_t n = std::int64_t{TICK_ARRAY_SIZE} * pool.tick_spacing, w = 512 * n;
  if (start >= -w && start < w) {
    const auto bit = static_cast<unsigned>(start / n + 512);
    pool.array_bitmap.limbs[bit / 64] |= std::uint64_t{1} << (bit % 64);
    return;
  }
  const std::int64_t magnitude = start < 0 ? -std::int64_t{start} : start;
  std::int64_t k = magnitude / w - 1;
  if (start < 0 && magnitude % w == 0) --k;
  const std::int64_t m = magnitude % w;
  unsigned bit = static_cast<unsigned>(m / n);
  if (start < 0 && m != 0) bit = 512 - bit;
  U512& bitmap = start < 0 ? extension.negative_bitmaps[static_cast<std::size_t>(k)]
                           : extension.positive_bitmaps[static_cast<std::size_t>(k)];
  bitmap.limbs[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

// A pool with its tick arrays (by start) and the bitmaps marking every array that holds one of
// the ticks.
struct PoolFixture {
  RaydiumClmmPoolState pool;
  RaydiumClmmBitmapExtension extension;
  std::map<std::int32_t, TickArrayState> arrays;

  PoolFixture(std::uint16_t spacing, std::int32_t current_tick, u128 sqrt_price, u128 liquidity,
              const std::vector<TickLiquidity>& ticks) {
    pool.tick_spacing = spacing;
    pool.current_tick = current_tick;
    pool.sqrt_price_x64 = sqrt_price;
    pool.liquidity = liquidity;
    for (const TickLiquidity& t : ticks) {
      const std::int32_t start = clmm_array_start_index(t.tick, spacing);
      auto [it, fresh] = arrays.try_emplace(start);
      if (fresh) {
        it->second.start_index = start;
        for (std::int32_t i = 0; i < TICK_ARRAY_SIZE; ++i)
          it->second.ticks[static_cast<std::size_t>(i)].tick = start + i * spacing;
        mark_array(pool, extension, start);
      }
      auto& rec = it->second.ticks[static_cast<std::size_t>((t.tick - start) / spacing)];
      rec.net_liquidity = t.net;
      rec.gross_liquidity = t.gross;
      rec.orders_amount = t.orders;
      rec.part_filled_orders_remaining = t.part_filled;
    }
  }

  // Every initialised array in the order a swap reaches them, found by the bitmap searches.
  std::vector<const TickArrayState*> queue(bool sells_token_0, std::size_t limit = 1000) const {
    std::vector<const TickArrayState*> q;
    auto first = clmm_first_initialized_tick_array(pool, &extension, sells_token_0);
    if (!first) return q;
    std::optional<std::int32_t> start = first->second;
    while (start && q.size() < limit) {
      const auto it = arrays.find(*start);
      if (it == arrays.end()) break;
      q.push_back(&it->second);
      auto next = clmm_next_initialized_tick_array(pool, &extension, *start, sells_token_0);
      if (!next) break;
      start = *next;
    }
    return q;
  }
};

// Byte images of the accounts.
inline Bytes pool_account_data(const RaydiumClmmPoolState& s) {
  using pools::testing::put_le;
  using pools::testing::put_pubkey;
  Bytes d(8 + RaydiumClmmPoolState::BODY_SIZE, 0);
  std::memcpy(d.data(), RaydiumClmmPoolState::DISCRIMINATOR->data(), 8);
  put_pubkey(d, 9, s.config_key);
  put_pubkey(d, 73, s.mint_0);
  put_pubkey(d, 105, s.mint_1);
  put_pubkey(d, 137, s.vault_0);
  put_pubkey(d, 169, s.vault_1);
  put_pubkey(d, 201, s.observation_account);
  put_le(d, 233, s.decimals_0);
  put_le(d, 234, s.decimals_1);
  put_le(d, 235, s.tick_spacing);
  put_le(d, 237, s.liquidity);
  put_le(d, 253, s.sqrt_price_x64);
  put_le(d, 269, s.current_tick);
  put_le(d, 277, s.fee_growth_0);
  put_le(d, 293, s.fee_growth_1);
  put_le(d, 389, s.status);
  put_le(d, 390, s.fee_on);
  std::memcpy(d.data() + 904, s.array_bitmap.limbs.data(), 128);
  put_le(d, 1080, s.open_time);
  const RaydiumClmmDynamicFee& f = s.dynamic_fee;
  put_le(d, 1096, f.filter_period);
  put_le(d, 1098, f.decay_period);
  put_le(d, 1100, f.reduction_factor);
  put_le(d, 1102, f.dynamic_fee_control);
  put_le(d, 1106, f.max_volatility_accumulator);
  put_le(d, 1110, f.tick_spacing_index_reference);
  put_le(d, 1114, f.volatility_reference);
  put_le(d, 1118, f.volatility_accumulator);
  put_le(d, 1122, f.last_update_timestamp);
  return d;
}

inline Bytes tick_array_data(const TickArrayState& a) {
  using pools::testing::put_le;
  Bytes d(8 + TickArrayState::BODY_SIZE, 0);
  std::memcpy(d.data(), TickArrayState::DISCRIMINATOR->data(), 8);
  put_le(d, 40, a.start_index);
  for (std::size_t i = 0; i < a.ticks.size(); ++i) {
    const std::size_t at = 44 + i * TickArrayState::TICK_LEN;
    put_le(d, at, a.ticks[i].tick);
    put_le(d, at + 4, a.ticks[i].net_liquidity);
    put_le(d, at + 20, a.ticks[i].gross_liquidity);
    put_le(d, at + 124, a.ticks[i].orders_amount);
    put_le(d, at + 132, a.ticks[i].part_filled_orders_remaining);
  }
  return d;
}

inline Bytes extension_data(const RaydiumClmmBitmapExtension& e) {
  Bytes d(8 + RaydiumClmmBitmapExtension::BODY_SIZE, 0);
  std::memcpy(d.data(), RaydiumClmmBitmapExtension::DISCRIMINATOR->data(), 8);
  for (std::size_t k = 0; k < EXTENSION_BITMAPS; ++k) {
    std::memcpy(d.data() + 40 + k * 64, e.positive_bitmaps[k].limbs.data(), 64);
    std::memcpy(d.data() + 936 + k * 64, e.negative_bitmaps[k].limbs.data(), 64);
  }
  return d;
}

inline Bytes amm_config_data(const AmmConfig& c) {
  using pools::testing::put_le;
  Bytes d(8 + AmmConfig::BODY_SIZE, 0);
  std::memcpy(d.data(), AmmConfig::DISCRIMINATOR->data(), 8);
  put_le(d, 43, c.protocol_fee_rate);
  put_le(d, 47, c.trade_fee_rate);
  put_le(d, 53, c.fund_fee_rate);
  return d;
}

#ifdef KESTROM_SOURCE_DIR
inline std::filesystem::path vectors_path() {
  return pools::testing::source_root() / "pools/raydium_clmm/testdata/sdk_vectors.txt";
}
// Swaps over pools with dynamic fees, one-token fees and limit orders (testdata/gen/features.js).
inline std::filesystem::path feature_vectors_path() {
  return pools::testing::source_root() / "pools/raydium_clmm/testdata/sdk_feature_vectors.txt";
}
#endif

inline u128 u128_of(const std::string& text) {
  return U256::from_dec_str(text)->low_u128();
}
inline i128 i128_of(const std::string& text) {
  if (!text.empty() && text[0] == '-') return -static_cast<i128>(u128_of(text.substr(1)));
  return static_cast<i128>(u128_of(text));
}

}  // namespace kestrom::pools::raydium_clmm::testing
