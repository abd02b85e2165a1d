#pragma once
// GAMMA's observation account, a ring of 100 time-stamped cumulative prices, and the volatility
// fee rate computed from it: the base rate plus a factor times the spread of recent spot prices
// on a logarithmic scale relative to the time-weighted price, capped. Rates are parts per
// 1,000,000.

#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "pools/gamma/error.h"
#include "solana/hash.h"

namespace kestrom::pools::gamma {

using u128 = unsigned __int128;

inline constexpr solana::Discriminator OBSERVATION_DISCRIMINATOR = {0x7a, 0xae, 0xc5, 0x35,
                                                                    0x81, 0x09, 0xa5, 0x84};
inline constexpr std::size_t OBSERVATION_ACCOUNT_SIZE = 4'075;
inline constexpr std::size_t OBSERVATION_RING_LEN = 100;

inline constexpr std::uint64_t FEE_RATE_DENOMINATOR = 1'000'000;
inline constexpr std::uint64_t VOLATILITY_WINDOW_SECONDS = 3'600;
inline constexpr std::uint64_t DEFAULT_VOLATILITY_FEE_CAP = 100'000;
inline constexpr double DEFAULT_VOLATILITY_FACTOR = 300'000.0;

struct Observation {
  std::uint64_t timestamp = 0;  // unix seconds; 0 = empty slot
  u128 cumulative_price_0 = 0;
  u128 cumulative_price_1 = 0;

  friend bool operator==(const Observation&, const Observation&) = default;
};

struct ObservationState {
  std::array<Observation, OBSERVATION_RING_LEN> observations{};

  friend bool operator==(const ObservationState&, const ObservationState&) = default;
};

// Fewer than 8 bytes: the framework's 3001; another discriminator: 3002 naming
// "ObservationState"; an account of another size than 4,075 bytes: a size error.
Result<ObservationState> decode_observation_state(std::span<const std::uint8_t> data);

// The fee rate at `now`: `base_rate` while fewer than two usable observations of the last hour
// exist or their prices do not spread, else base_rate plus the volatility term, at most `cap`
// (100,000 when 0). `factor` 0 means 300,000.
GammaResult<std::uint64_t> gamma_volatility_fee_rate(std::uint64_t now,
                                                     const ObservationState& observations,
                                                     std::uint64_t base_rate, std::uint64_t cap,
                                                     std::uint64_t factor);

}  // namespace kestrom::pools::gamma
