#pragma once
// Lifinity's four curves. V1 pools price along a constant-product or stable curve centred on the
// oracle price and bent by the pool's imbalance; V2 pools quote the oracle price with an
// inventory spread (standard curve) or run a plain constant product. The arithmetic is in
// doubles where the program's is, in the program's order and with its constants, so that a quote
// equals what the chain pays.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "pools/lifinity/accounts.h"

namespace kestrom::pools::lifinity {

using u128 = unsigned __int128;

enum class CurveKind { ConstantProductV1, Stable, Standard, ConstantProductV2 };

enum class PoolVersion { V1, V2 };

// Code 0: constant product; code 1: the stable curve (V1) or the standard curve (V2); any other
// code fails with invalid account data.
Result<CurveKind> curve_from_code(const PoolCurve& curve, PoolVersion version);

// "ConstantProductCurve", "StableCurve" or "StandardCurve".
std::string_view curve_name(CurveKind kind);

struct CurveOutcome {
  u128 source_amount_swapped = 0;
  u128 destination_amount_swapped = 0;
  // V1: the new last price; V2: the new reference price and the new target amount.
  u128 extra_0 = 0;
  u128 extra_1 = 0;
  double price = 0;
};

// Parameters of the V1 curves: the config's words, the oracle stage's price and the pool's
// price scale 10^price_scale_decimals.
struct V1CurveParams {
  std::uint64_t concentration = 0;
  u128 price = 0;
  u128 decimals = 0;  // 10^price_scale_decimals
  std::uint64_t last_price_threshold = 0;
  std::uint64_t last_price = 0;
  std::uint64_t threshold_denominator = 0;
  std::uint64_t favourable_exponent = 0;
  std::uint64_t adverse_exponent = 0;
};

struct V2CurveParams {
  u128 price = 0;
  u128 decimals = 0;  // 10^price_scale_decimals
  std::uint64_t config_denominator = 0;
  std::uint64_t reference_price = 0;
  std::uint64_t target_amount = 0;
  std::uint64_t spread_coefficient = 0;
  std::uint64_t spread_base = 0;
  std::uint64_t spread_exponent = 0;
  std::uint64_t confidence = 0;
  std::int64_t price_offset_a = 0;
  std::int64_t price_offset_b = 0;
  std::uint64_t rebalance_threshold = 0;
};

// A double to an unsigned 128-bit integer, truncating: 0 for negative or undefined values, the
// largest value above 2^128.
u128 sat(double value);

// The integer square root, rounded down.
u128 isqrt(u128 value);

// The curves' trades of `amount` (after fees) from the source reserve into the destination
// reserve. Nothing on any overflow, zero divisor or payout the curve cannot make. The standard
// curve also takes the whole amount before fees, which it adds to the source reserve.
std::optional<CurveOutcome> v1_constant_product_swap(u128 amount, u128 source, u128 destination,
                                                     bool a_to_b, const V1CurveParams& params);
std::optional<CurveOutcome> v1_stable_swap(u128 amount, u128 source, u128 destination, bool a_to_b,
                                           const V1CurveParams& params);
std::optional<CurveOutcome> v2_standard_swap(u128 amount, u128 amount_before_fees, u128 source,
                                             u128 destination, bool a_to_b,
                                             const V2CurveParams& params);
std::optional<CurveOutcome> v2_constant_product_swap(u128 amount, u128 source, u128 destination,
                                                     bool a_to_b, const V2CurveParams& params);

}  // namespace kestrom::pools::lifinity
