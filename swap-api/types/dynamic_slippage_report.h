#pragma once
// The dynamic slippage estimate behind the slippage a swap was built with, as the swap answers
// carry it: ten keys, every one always written, null for an absent value.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "core/swap_transaction/dynamic_slippage.h"
#include "json/value.h"
#include "json/write.h"
#include "math/decimal.h"

namespace kestrom::api {

// The swap builder's own record.
using core::DynamicSlippageReport;

void dynamic_slippage_report_serialize(json::Writer& out, const DynamicSlippageReport& report);
// An object (unknown keys skipped) or an array of the ten values.
Result<DynamicSlippageReport> dynamic_slippage_report_from_value(const json::Value& v);

}  // namespace kestrom::api
