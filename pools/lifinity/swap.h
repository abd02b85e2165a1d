#pragma once
// Lifinity's two quote stages: the oracle stage turns the pool's Pyth records into one price and
// refuses stale, uncertain or direction-locked trades; the swap stage takes the fees off the
// input and runs the pool's curve on the rest.

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "pools/lifinity/accounts.h"
#include "pools/lifinity/curves.h"

namespace kestrom::pools::lifinity {

struct OraclePrice {
  u128 price = 0;
  std::uint64_t confidence = 0;  // handed to the V2 standard curve
};

// The oracle stages against the clock's unix timestamp (V2) or slot (V1). Errors carry the
// program's messages ("Oracle confidence is too high", ...).
Result<OraclePrice> lifinity_v2_oracle_price(const LifinityV2Pool& pool,
                                             const PriceFeedRecord& main,
                                             const PriceFeedRecord& sub, const PriceFeedRecord& pc,
                                             bool a_to_b, std::int64_t unix_timestamp);
Result<u128> lifinity_v1_oracle_price(const LifinityV1Pool& pool, const PriceFeedRecord& main,
                                      const PriceFeedRecord& pc, const LifinityV1Config& config,
                                      bool a_to_b, std::uint64_t slot);

// amount x numerator / denominator, at least 1 when charged: 0 for a zero numerator or amount,
// nothing for a zero denominator or an overflowing product.
std::optional<u128> lifinity_fee(u128 amount, std::uint64_t numerator, std::uint64_t denominator);

struct SwapOutcome {
  u128 new_source_amount = 0;
  u128 new_destination_amount = 0;
  u128 extra_0 = 0;
  u128 extra_1 = 0;
  u128 source_amount_swapped = 0;
  u128 destination_amount_swapped = 0;
  u128 trade_fee = 0;
  u128 owner_fee = 0;
  u128 total_fee = 0;
  double price = 0;
  double fee_fraction = 0;
};

// Nothing when the fees or the curve cannot be computed, or (V2) when the fees exceed the amount.
// V1 answers an amount not above its fees with an all-zero outcome.
std::optional<SwapOutcome> lifinity_v2_swap_with_fees(CurveKind curve, u128 amount, u128 source,
                                                      u128 destination, bool a_to_b,
                                                      const PoolFees& fees,
                                                      const V2CurveParams& params);
std::optional<SwapOutcome> lifinity_v1_swap_with_fees(CurveKind curve, u128 amount, u128 source,
                                                      u128 destination, bool a_to_b,
                                                      const PoolFees& fees,
                                                      const V1CurveParams& params);

// 10^exponent in 128 bits; nothing above 10^38.
std::optional<u128> pow10_u128(std::uint32_t exponent);

}  // namespace kestrom::pools::lifinity
