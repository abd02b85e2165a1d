#pragma once
// Byte images of GAMMA accounts for tests, written at the layouts' offsets. Header-only; used by
// tests only.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "pools/common/byte_image.h"
#include "pools/gamma/observation.h"
#include "pools/gamma/state.h"

namespace kestrom::pools::gamma::testing {

// The pool account of `s`, `size` bytes long (637 is the layout's own length).
inline std::vector<std::uint8_t> pool_state_data(const GammaPoolState& s, std::size_t size = 637) {
  std::vector<std::uint8_t> d(std::max<std::size_t>(size, 637), 0);
  const auto put = [&](std::size_t at, const auto& value) { pools::testing::put_le(d, at, value); };
  const auto put_key = [&](std::size_t at, const Pubkey& key) {
    pools::testing::put_pubkey(d, at, key);
  };
  std::memcpy(d.data(), POOL_STATE_DISCRIMINATOR.data(), 8);
  put_key(8, s.amm_config);
  put_key(72, s.token_0_vault);
  put_key(104, s.token_1_vault);
  put(136, s.reference_price);
  put(152, s.phase_start);
  put(160, s.reference_band);
  put(164, s.leg_share);
  put_key(168, s.token_0_mint);
  put_key(200, s.token_1_mint);
  put_key(296, s.observation_key);
  put(328, s.auth_bump);
  put(329, s.status);
  put(373, s.open_time);
  put(461, s.volatility_fee_cap);
  put(469, s.volatility_factor);
  put(477, s.token_0_reserve);
  put(485, s.token_1_reserve);
  put(509, s.leg_minimum_rate);
  put(513, s.deviation_fee_multiplier);
  put(517, s.phase_length);
  put(521, s.deviation_fee_cap);
  put(525, s.time_fee_per_second);
  put(529, s.time_fee_cap);
  put(597, s.lower_price_bound);
  put(605, s.upper_price_bound);
  d.resize(size);
  return d;
}

// The 228-byte configuration account.
inline std::vector<std::uint8_t> amm_config_data(const AmmConfig& c) {
  std::vector<std::uint8_t> d(228, 0);
  const auto put = [&](std::size_t at, const auto& value) { pools::testing::put_le(d, at, value); };
  std::memcpy(d.data(), AMM_CONFIG_DISCRIMINATOR.data(), 8);
  put(8, c.bump);
  put(9, static_cast<std::uint8_t>(c.disable_create_pool));
  put(10, c.index);
  put(12, c.trade_fee_rate);
  put(20, c.protocol_fee_rate);
  put(28, c.fund_fee_rate);
  return d;
}

// The 4,075-byte observation account.
inline std::vector<std::uint8_t> observation_data(const ObservationState& s) {
  std::vector<std::uint8_t> d(OBSERVATION_ACCOUNT_SIZE, 0);
  const auto put = [&](std::size_t at, const auto& value) { pools::testing::put_le(d, at, value); };
  std::memcpy(d.data(), OBSERVATION_DISCRIMINATOR.data(), 8);
  for (std::size_t i = 0; i < OBSERVATION_RING_LEN; ++i) {
    const Observation& o = s.observations[i];
    put(43 + 40 * i, o.timestamp);
    put(43 + 40 * i + 8, o.cumulative_price_0);
    put(43 + 40 * i + 24, o.cumulative_price_1);
  }
  return d;
}

// A ring with the given (ring index, timestamp, cumulative price of token 0) entries; token 1's
// cumulative price is 1 wherever token 0's is set.
inline ObservationState ring(
    std::initializer_list<std::tuple<std::size_t, std::uint64_t, u128>> entries) {
  ObservationState s;
  for (const auto& [index, timestamp, price_0] : entries)
    s.observations[index] = {timestamp, price_0, price_0 == 0 ? u128{0} : u128{1}};
  return s;
}

// Three observations of the last hour at `now` = 10,000: spot prices 100 then 400, a
// time-weighted price of 266 since the oldest (3,600 s old).
inline ObservationState volatile_ring() {
  return ring({{0, 6'400, 1'000'000}, {1, 8'000, 1'160'000}, {2, 10'000, 1'960'000}});
}

}  // namespace kestrom::pools::gamma::testing
