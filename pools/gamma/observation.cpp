/*
 * Decodes the observation account into its ring of 100 slots and derives the volatility fee rate
 * from it. decode_observation_state checks the discriminator and the exact size, then copies each
 * slot at a fixed stride. gamma_volatility_fee_rate keeps the usable slots of the last hour and
 * takes the time-weighted token 0 price between the newest and the oldest of them. It then pairs
 * each kept slot with its ring predecessor to get spot prices, and turns the log spread of those
 * prices into a rate that is added to the base rate and capped.
 */
#include "pools/gamma/observation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::gamma {
namespace {

// Ring offset inside the account: discriminator, then 35 bytes before the ring.
constexpr std::size_t RING_OFFSET = 8 + 35;
// Each slot holds a u64 timestamp and two u128 cumulative prices, 8 + 16 + 16 bytes; 43 + 100 · 40
// = 4,043, so the last 32 bytes of the 4,075-byte account are not read.
constexpr std::size_t OBSERVATION_SIZE = 40;

// Copies raw bytes in host byte order, so no alignment is needed; the caller keeps offset +
// sizeof(V) inside data, which the decoder's exact-size check ensures.
template <class V>
V read_at(std::span<const std::uint8_t> data, std::size_t offset) {
  V value;
  std::memcpy(&value, data.data() + offset, sizeof(V));
  return value;
}

// A usable observation with its ring index, which is needed to find its predecessor; the pointer
// points into the state passed in and is valid only during the call.
struct Kept {
  std::size_t index;
  const Observation* observation;
};

}  // namespace

Result<ObservationState> decode_observation_state(std::span<const std::uint8_t> data) {
  KESTROM_TRY(program_interfaces::check_account_discriminator(data, OBSERVATION_DISCRIMINATOR,
                                                              "ObservationState"));
  // Only the exact size passes, so both shorter and longer accounts fail; this runs after the
  // discriminator check, so a foreign account is reported as foreign.
  if (data.size() != OBSERVATION_ACCOUNT_SIZE)
    return failf("ObservationState account is {} bytes, expected {}", data.size(),
                 OBSERVATION_ACCOUNT_SIZE);
  ObservationState state;
  for (std::size_t i = 0; i < OBSERVATION_RING_LEN; ++i) {
    const std::size_t at = RING_OFFSET + i * OBSERVATION_SIZE;
    Observation& o = state.observations[i];
    o.timestamp = read_at<std::uint64_t>(data, at);
    o.cumulative_price_0 = read_at<u128>(data, at + 8);
    o.cumulative_price_1 = read_at<u128>(data, at + 24);
  }
  return state;
}

GammaResult<std::uint64_t> gamma_volatility_fee_rate(std::uint64_t now,
                                                     const ObservationState& observations,
                                                     std::uint64_t base_rate, std::uint64_t cap,
                                                     std::uint64_t factor) {
  const auto& ring = observations.observations;
  std::vector<Kept> kept;
  kept.reserve(OBSERVATION_RING_LEN);
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Observation& o = ring[i];
    // An observation stamped after `now` counts as age 0.
    const std::uint64_t age = now > o.timestamp ? now - o.timestamp : 0;
    // Slots with a zero timestamp or a zero cumulative price are dropped; an age of exactly 3,600
    // s still counts.
    if (o.timestamp != 0 && o.cumulative_price_0 != 0 && o.cumulative_price_1 != 0 &&
        age <= VOLATILITY_WINDOW_SECONDS)
      kept.push_back({i, &o});
  }
  if (kept.size() < 2) return base_rate;

  // Newest first; equal timestamps keep their ring order.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    return a.observation->timestamp > b.observation->timestamp;
  });
  const Observation& newest = *kept.front().observation;
  const Observation& oldest = *kept.back().observation;
  // Equal timestamps at both ends mean every kept slot shares one time, so there is no interval to
  // average over.
  if (newest.timestamp <= oldest.timestamp) return base_rate;
  if (newest.cumulative_price_0 < oldest.cumulative_price_0) return fail(GammaError::MathOverflow);
  // Integer division truncates: 960,000 over 3,600 s gives 266.
  const u128 twap = (newest.cumulative_price_0 - oldest.cumulative_price_0) /
                    (newest.timestamp - oldest.timestamp);

  // Spot prices between each kept observation and its predecessor in the ring.
  u128 max_price = 0;
  u128 min_price = ~u128{0};
  for (const Kept& e : kept) {
    const Observation& o = *e.observation;
    // The predecessor is taken from the whole ring, not only from the kept slots, so a slot
    // outside the window can still supply a starting price; index 0 wraps to index 99.
    const Observation& prev = ring[e.index == 0 ? ring.size() - 1 : e.index - 1];
    if (prev.timestamp == 0) continue;
    // A predecessor newer than its slot marks the ring's wrap point, so the walk stops there and
    // older kept slots add no price.
    if (o.timestamp < prev.timestamp) break;
    if (o.timestamp == prev.timestamp) continue;
    if (o.cumulative_price_0 < prev.cumulative_price_0) return fail(GammaError::MathOverflow);
    // For example, 160,000 over 1,600 s gives 100, and 800,000 over 2,000 s gives 400.
    const u128 price =
        (o.cumulative_price_0 - prev.cumulative_price_0) / (o.timestamp - prev.timestamp);
    max_price = std::max(max_price, price);
    min_price = std::min(min_price, price);
  }
  // A spot price of 0, a time-weighted price below 2, or no pair at all (max stays 0) gives the
  // base rate.
  if (twap < 2 || max_price == 0 || min_price == 0) return base_rate;

  const double log_twap = std::log(static_cast<double>(twap));
  if (log_twap == 0.0) return base_rate;
  const double f = factor == 0 ? DEFAULT_VOLATILITY_FACTOR : static_cast<double>(factor);
  // 300,000 · |ln 400 − ln 100| / ln 266 = 74,485.5, which the cast below truncates to 74,485.
  const double volatility = f * std::fabs((std::log(static_cast<double>(max_price)) -
                                           std::log(static_cast<double>(min_price))) /
                                          log_twap);
  // 2^64 as a double; a NaN fails both comparisons.
  if (!(volatility > -1.0 && volatility < 18446744073709551616.0))
    return fail(GammaError::MathOverflow);
  const auto v = static_cast<std::uint64_t>(volatility);

  std::uint64_t rate;
  if (__builtin_add_overflow(base_rate, v, &rate)) return fail(GammaError::MathOverflow);
  // A cap of 0 falls back to 100,000; the cap also bounds rates that come out below the base rate.
  return std::min(rate, cap == 0 ? DEFAULT_VOLATILITY_FEE_CAP : cap);
}

}  // namespace kestrom::pools::gamma
