/*
 * Writes and reads the dynamic slippage record as a JSON object with fixed keys. Serialization
 * emits every key in one fixed order and turns each absent optional into null. Reading hands an
 * ObjectReader one callback per key, each storing into a local record, and the reader's result
 * decides whether that record is returned.
 */
#include "swap-api/types/dynamic_slippage_report.h"

#include "json/read.h"
#include "swap-api/types/json_values.h"

namespace kestrom::api {
namespace {

// Writes the held value through the writer's own value overload, or null when the optional is
// empty.
template <class T>
void write_number_or_null(json::Writer& out, const std::optional<T>& v) {
  write_optional(out, v, [](json::Writer& w, T x) { w.value(x); });
}

// Builds a reader callback that parses an integer of T and stores it through a captured reference,
// so the target must outlive the reader's read call.
template <class T>
json::ObjectReader::ReadField integer_into(T& target) {
  return [&target](const json::Value& v) -> Result<void> {
    target = KESTROM_TRY(json::as_integer<T>(v));
    return {};
  };
}
// The overload for optional fields: assigning the parsed T engages the optional.
template <class T>
json::ObjectReader::ReadField integer_into(std::optional<T>& target) {
  return [&target](const json::Value& v) -> Result<void> {
    target = KESTROM_TRY(json::as_integer<T>(v));
    return {};
  };
}

}  // namespace

void dynamic_slippage_report_serialize(json::Writer& out, const DynamicSlippageReport& r) {
  out.begin_object().member("slippageBps", r.slippage_bps);
  out.key("otherAmount");
  write_number_or_null(out, r.other_amount);
  out.key("simulatedIncurredSlippageBps");
  write_number_or_null(out, r.simulated_incurred_slippage_bps);
  out.key("amplificationRatio");
  // The ratio goes out as decimal text inside a JSON string through write_decimal, not as a JSON
  // number.
  write_optional(out, r.amplification_ratio, write_decimal);
  out.member("categoryName", r.category_name);
  out.member("heuristicMaxSlippageBps", r.heuristic_max_slippage_bps);
  out.key("qwexSlippageBps");
  write_number_or_null(out, r.qwex_slippage_bps);
  out.member("failedTxnEstSlippage", r.failed_txn_est_slippage);
  out.member("emaEstSlippage", r.ema_est_slippage);
  out.key("useIncurredSlippageForQuoting");
  write_number_or_null(out, r.use_incurred_slippage_for_quoting);
  out.end_object();
}

Result<DynamicSlippageReport> dynamic_slippage_report_from_value(const json::Value& v) {
  DynamicSlippageReport r;
  // Each callback writes straight into r, which lives until the return. A failure from the reader,
  // such as a missing required key, leaves through KESTROM_TRY before r is returned.
  KESTROM_TRY(
      json::ObjectReader("struct DynamicSlippageReport")
          .required("slippageBps", integer_into(r.slippage_bps))
          .optional("otherAmount", integer_into(r.other_amount))
          .optional("simulatedIncurredSlippageBps", integer_into(r.simulated_incurred_slippage_bps))
          .optional("amplificationRatio",
                    [&](const json::Value& x) -> Result<void> {
                      r.amplification_ratio = KESTROM_TRY(decimal_from_json(x));
                      return {};
                    })
          .required("categoryName",
                    [&](const json::Value& x) -> Result<void> {
                      // The string is built from what as_str returns, so the record owns its own
                      // copy of the text.
                      r.category_name = std::string(KESTROM_TRY(json::as_str(x)));
                      return {};
                    })
          .required("heuristicMaxSlippageBps", integer_into(r.heuristic_max_slippage_bps))
          .optional("qwexSlippageBps", integer_into(r.qwex_slippage_bps))
          .required("failedTxnEstSlippage", integer_into(r.failed_txn_est_slippage))
          .required("emaEstSlippage", integer_into(r.ema_est_slippage))
          .optional("useIncurredSlippageForQuoting",
                    [&](const json::Value& x) -> Result<void> {
                      r.use_incurred_slippage_for_quoting = KESTROM_TRY(json::as_bool(x));
                      return {};
                    })
          .read(v));
  return r;
}

}  // namespace kestrom::api
