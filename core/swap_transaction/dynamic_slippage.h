#pragma once
// Dynamic slippage: the slippage written into a swap at build time, estimated from what the
// swap's simulation showed, the token category's slippage range and the real-time slippage
// service's answer, with a report that explains the estimate.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "amm-interface/amm.h"
#include "core/slippage/token_categories.h"
#include "math/decimal.h"

namespace qwex {
class GetSlippageResponse;
}  // namespace qwex

namespace kestrom::core {

inline constexpr std::string_view BUILD_SWAP_TRANSACTION_LOG_TARGET =
    "kestrom_core::swap_transaction::build_swap_transaction";

// The request's bounds of dynamic slippage in basis points.
struct DynamicSlippageSettings {
  std::optional<std::uint16_t> min_bps;
  std::optional<std::uint16_t> max_bps;
  bool operator==(const DynamicSlippageSettings&) const = default;
};

struct DynamicSlippageContext {
  std::string category_name;    // the category picked for the pair
  Range range;                  // that category's range
  std::string input_category;   // "default" when the mint has none
  std::string output_category;  // likewise
  DynamicSlippageSettings settings;
  math::Decimal amplification_ratio = math::Decimal::literal(20, 1);
};

struct DynamicSlippageReport {
  std::uint16_t slippage_bps = 0;  // the estimate
  std::optional<std::uint64_t> other_amount{};
  std::optional<std::int16_t> simulated_incurred_slippage_bps{};  // negative: a loss
  std::optional<math::Decimal> amplification_ratio{};             // only after a loss
  std::string category_name{};
  std::uint16_t heuristic_max_slippage_bps = 0;
  std::optional<std::uint16_t> qwex_slippage_bps{};  // the slippage service's estimate
  std::uint16_t failed_txn_est_slippage = 0;
  std::uint16_t ema_est_slippage = 0;
  std::optional<bool> use_incurred_slippage_for_quoting{};
  bool operator==(const DynamicSlippageReport&) const = default;
};

// A value of the answer's logging information in basis points: an optional plus sign and
// decimal digits below 65,536. 65535 for anything else, a missing answer, map or key included.
std::uint16_t logging_info_bps(std::string_view key, const qwex::GetSlippageResponse* answer);

// The estimate and its report. `simulated_other_amount` and `quoted_other_amount` are the
// amounts on the side the swap mode does not fix (output for ExactIn, input for ExactOut);
// `answer` (may be null) is the service's answer, used for the estimate only when
// `answer_usable`. Bounds are `min_bps` (0) and `max_bps` (10,000); an observed loss, amplified,
// is clamped to the category range after the request's minimum, then capped by `max_bps`.
DynamicSlippageReport estimate_slippage(std::optional<std::uint64_t> simulated_other_amount,
                                        std::uint64_t quoted_other_amount, amm::SwapMode swap_mode,
                                        const DynamicSlippageContext& context,
                                        const qwex::GetSlippageResponse* answer, bool answer_usable,
                                        std::optional<bool> use_incurred_slippage_for_quoting);

// "DynamicSlippageReport { slippage_bps: 200, other_amount: Some(990000), ... }".
std::string dynamic_slippage_report_text(const DynamicSlippageReport& report);

}  // namespace kestrom::core
