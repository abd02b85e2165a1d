#pragma once
// The dynamic slippage estimate behind the slippage a swap was built with, as the swap answers
// carry it: ten keys, every one always written, null for an absent value.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "json/value.h"
#include "json/write.h"
#include "math/decimal.h"

namespace kestrom::api {

struct DynamicSlippageReport {
  std::uint16_t slippage_bps = 0;  // set on the swap
  std::optional<std::uint64_t> other_amount{};
  std::optional<std::int16_t> simulated_incurred_slippage_bps{};  // may be negative
  std::optional<math::Decimal> amplification_ratio{};
  std::string category_name{};
  std::uint16_t heuristic_max_slippage_bps = 0;
  std::optional<std::uint16_t> qwex_slippage_bps{};  // the slippage service's estimate
  std::uint16_t failed_txn_est_slippage = 0;
  std::uint16_t ema_est_slippage = 0;
  std::optional<bool> use_incurred_slippage_for_quoting{};
  bool operator==(const DynamicSlippageReport&) const = default;
};

void dynamic_slippage_report_serialize(json::Writer& out, const DynamicSlippageReport& report);
// An object (unknown keys skipped) or an array of the ten values.
Result<DynamicSlippageReport> dynamic_slippage_report_from_value(const json::Value& v);

}  // namespace kestrom::api
