#pragma once
// The quote answer and the records nested in it: the route plan (one step per pool leg, with
// the share of its token that the leg takes), the platform fee, the further route plans and the
// most-reliable-pool report.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "amm-interface/amm.h"
#include "math/decimal.h"
#include "solana/pubkey.h"

namespace kestrom::core {

using amm::SwapMode;
using solana::Pubkey;

// One pool leg of a route, in swap direction.
struct SwapInfo {
  Pubkey amm_key{};
  std::string label{};
  Pubkey input_mint{};   // paid into the pool
  Pubkey output_mint{};  // received from the pool
  std::uint64_t in_amount = 0;
  std::uint64_t out_amount = 0;
  std::uint64_t fee_amount = 0;
  Pubkey fee_mint{};
  bool operator==(const SwapInfo&) const = default;
};

// A leg and the share of its token's amount that it takes: of its input token in ExactIn, of
// its output token in ExactOut. The steps of one token sum to 100.
struct RoutePlanStep {
  SwapInfo swap_info{};
  std::uint8_t percent = 0;
  bool operator==(const RoutePlanStep&) const = default;
};

using RoutePlan = std::vector<RoutePlanStep>;

struct PlatformFee {
  std::uint64_t amount = 0;
  std::uint8_t fee_bps = 0;
  bool operator==(const PlatformFee&) const = default;
};

// A further route plan of a quote, with its own amounts.
struct OtherQuoteAmount {
  RoutePlan route_plan{};
  std::optional<math::Decimal> swap_usd_value{};
  math::Decimal price_impact_pct{};
  std::uint64_t in_amount = 0;
  std::uint64_t out_amount = 0;
  std::uint64_t other_amount_threshold = 0;
  std::optional<PlatformFee> platform_fee{};
  bool operator==(const OtherQuoteAmount&) const = default;
};

// Per mint of a route plan, what happened to that mint's most reliable pool (keyed by the
// pool), or "No MRP" (keyed by the mint).
struct MostReliablePoolQuoteReport {
  std::map<std::string, std::string> info{};
  bool operator==(const MostReliablePoolQuoteReport&) const = default;
};

// The answer to one quote. The quoters fill everything but `context_slot`, `time_taken`,
// `swap_usd_value` and `computed_auto_slippage`, which the quote handler sets.
struct QuoteResponse {
  Pubkey input_mint{};
  std::uint64_t in_amount = 0;
  Pubkey output_mint{};
  std::uint64_t out_amount = 0;
  // The least output (ExactIn) or the most input (ExactOut) once slippage is allowed for.
  std::uint64_t other_amount_threshold = 0;
  SwapMode swap_mode = SwapMode::ExactIn;
  std::uint16_t slippage_bps = 0;
  std::optional<std::uint16_t> computed_auto_slippage{};
  std::optional<bool> uses_quote_minimizing_slippage{};
  std::optional<PlatformFee> platform_fee{};
  math::Decimal price_impact_pct{};
  RoutePlan route_plan{};
  std::uint64_t context_slot = 0;
  double time_taken = 0;  // seconds
  std::optional<math::Decimal> swap_usd_value{};
  std::optional<bool> simpler_route_used{};
  std::optional<MostReliablePoolQuoteReport> most_reliable_amms_quote_report{};
  std::optional<bool> use_incurred_slippage_for_quoting{};
  std::optional<std::vector<OtherQuoteAmount>> other_route_plans{};
  bool operator==(const QuoteResponse&) const = default;
};

}  // namespace kestrom::core
