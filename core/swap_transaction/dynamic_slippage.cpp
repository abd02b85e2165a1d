/*
 * Turns a swap's simulated and quoted amounts into a slippage estimate in basis points, plus a
 * report that explains it. estimate_slippage derives the observed ratio and amplifies a loss
 * through incurred_bps. It then clamps the result by the category range and the request's bounds,
 * and lets a usable service answer replace that heuristic. logging_info_bps reads extra service
 * values through parse_bps. The report is rendered with append_field and optional_text and logged
 * at debug level before it is returned.
 */
#include "core/swap_transaction/dynamic_slippage.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/log.h"
#include "json/error.h"
#include "protos/qwex.pb.h"

namespace kestrom::core {
namespace {

using math::Decimal;

// This is both the largest accepted basis-point value and the marker for unreadable values; 65535
// itself is accepted as a value.
constexpr std::uint16_t NOT_AVAILABLE = std::numeric_limits<std::uint16_t>::max();
const Decimal BPS_PER_UNIT = Decimal::from_u64(10'000);

// The integer part of |value| when it fits in 16 bits.
std::optional<std::uint16_t> to_bps(std::optional<Decimal> value) {
  if (!value) return std::nullopt;
  const std::optional<std::uint64_t> bps = value->trunc().abs().to_u64();
  if (!bps || *bps > NOT_AVAILABLE) return std::nullopt;
  return static_cast<std::uint16_t>(*bps);
}

// |r| x ratio x 10,000, else |r| x 10,000, else 0.
std::uint16_t incurred_bps(const Decimal& r, const Decimal& amplification_ratio) {
  const Decimal magnitude = r.abs();
  // Each checked step yields nothing on overflow, so the code falls through to the fallbacks
  // instead of wrapping. Example: r = -0.01 with ratio 2.0 gives 0.01 x 2.0 x 10,000 = 200.
  std::optional<Decimal> amplified = magnitude.checked_mul(amplification_ratio);
  if (amplified) amplified = amplified->checked_mul(BPS_PER_UNIT);
  if (auto bps = to_bps(amplified)) return *bps;
  // r = -4 amplifies to 80,000, which is too large, so 40,000 is used; r = -7 gives 140,000 and
  // 70,000, neither fits, so the result is 0.
  if (auto bps = to_bps(magnitude.checked_mul(BPS_PER_UNIT))) return *bps;
  return 0;
}

// An optional plus sign, then one or more digits and nothing else.
std::optional<std::uint16_t> parse_bps(std::string_view text) {
  // Only one '+' is removed: "++1" fails on the second one, and a lone "+" leaves an empty text
  // that is rejected below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the value at most 65,535 before the next multiply, so the
    // 32-bit accumulator cannot overflow however long the text is.
    if (value > NOT_AVAILABLE) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

template <class T>
void append_field(std::string& out, std::string_view name, const T& value) {
  // out must not be empty, since back() is read; the first field follows the brace with a space,
  // and later ones follow a comma.
  out += out.back() == '{' ? " " : ", ";
  out += name;
  out += ": ";
  out += value;
}

template <class T>
std::string optional_text(const std::optional<T>& v, auto&& text) {
  return v ? "Some(" + text(*v) + ")" : std::string("None");
}

}  // namespace

std::uint16_t logging_info_bps(std::string_view key, const qwex::GetSlippageResponse* answer) {
  if (answer == nullptr || !answer->has_logging_info()) return NOT_AVAILABLE;
  const auto& info = answer->logging_info().info();
  const auto found = info.find(std::string(key));
  if (found == info.end()) return NOT_AVAILABLE;
  return parse_bps(found->second).value_or(NOT_AVAILABLE);
}

DynamicSlippageReport estimate_slippage(std::optional<std::uint64_t> simulated_other_amount,
                                        std::uint64_t quoted_other_amount, amm::SwapMode swap_mode,
                                        const DynamicSlippageContext& context,
                                        const qwex::GetSlippageResponse* answer, bool answer_usable,
                                        std::optional<bool> use_incurred_slippage_for_quoting) {
  // Absent request bounds default to 0 and 10,000 basis points.
  const std::uint16_t min_bps = context.settings.min_bps.value_or(0);
  const std::uint16_t max_bps = context.settings.max_bps.value_or(10'000);

  DynamicSlippageReport report;
  report.other_amount = simulated_other_amount;

  // The observed ratio: positive when the user fares better than quoted.
  std::optional<Decimal> r;
  if (simulated_other_amount) {
    const Decimal simulated = Decimal::from_u64(*simulated_other_amount);
    const Decimal quoted = Decimal::from_u64(quoted_other_amount);
    // A gain means more output for ExactIn and less input for ExactOut. Example: ExactIn 990,000
    // simulated against 1,000,000 quoted gives -10,000 and r = -0.01.
    const std::optional<Decimal> gain = swap_mode == amm::SwapMode::ExactIn
                                            ? simulated.checked_sub(quoted)
                                            : quoted.checked_sub(simulated);
    // A quoted amount of 0 leaves r empty, as the tests expect, so nothing is incurred.
    if (gain) r = gain->checked_div(quoted);
  }

  std::uint16_t incurred = 0;
  if (r) {
    if (auto product = r->checked_mul(BPS_PER_UNIT)) {
      // The value is reported only within the int16 range: r = -0.01 gives -100 and a total loss
      // gives -10,000, but r = -4 gives -40,000 and the field stays empty.
      const std::optional<std::int64_t> bps = product->trunc().to_i64();
      if (bps && *bps >= std::numeric_limits<std::int16_t>::min() &&
          *bps <= std::numeric_limits<std::int16_t>::max()) {
        report.simulated_incurred_slippage_bps = static_cast<std::int16_t>(*bps);
      }
    }
    // Only a loss is amplified and records the ratio used; a gain leaves incurred at 0, so the
    // bounds alone decide.
    if (*r < Decimal::ZERO) {
      report.amplification_ratio = context.amplification_ratio;
      incurred = incurred_bps(*r, context.amplification_ratio);
    }
  }

  // The request's minimum before the category's maximum; the request's maximum caps all.
  std::uint16_t estimate = std::max(incurred, context.range.min);
  // The order decides conflicts: range {5, 80} with min_bps 400 rises to 400 and is then cut back
  // to 80; with range {5, 1000}, min_bps 500 over max_bps 300 ends at 300. The worked 200 within
  // {50, 300} stays 200.
  estimate = std::max(estimate, min_bps);
  estimate = std::min(estimate, context.range.max);
  estimate = std::min(estimate, max_bps);

  if (answer != nullptr && answer->has_slippage_bps()) {
    // A value beyond 16 bits saturates rather than wrapping to a small slippage.
    const auto qwex_bps =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(answer->slippage_bps(), NOT_AVAILABLE));
    report.qwex_slippage_bps = qwex_bps;
    // A usable answer replaces the heuristic and skips the category range: 75 with min_bps 400
    // becomes 400, and with max_bps 50 it becomes 50. An unusable answer is still reported.
    if (answer_usable) estimate = std::min(max_bps, std::max(qwex_bps, min_bps));
  }

  report.slippage_bps = estimate;
  // The service's category wins whenever the answer has one, even if the answer was not usable for
  // the estimate.
  report.category_name = answer != nullptr && answer->has_swap_category() ? answer->swap_category()
                                                                          : context.category_name;
  report.heuristic_max_slippage_bps = context.range.max;
  // Each missing value reads as 65535.
  report.failed_txn_est_slippage = logging_info_bps("failed_txn_est_slippage", answer);
  report.ema_est_slippage = logging_info_bps("ema_est_slippage", answer);
  report.use_incurred_slippage_for_quoting = use_incurred_slippage_for_quoting;

  KLOG_DEBUG(BUILD_SWAP_TRANSACTION_LOG_TARGET, "dynamic_slippage_report: {}",
             dynamic_slippage_report_text(report));
  return report;
}

std::string dynamic_slippage_report_text(const DynamicSlippageReport& r) {
  // fmt prints both the signed and the unsigned fields as plain integers.
  const auto number = [](auto v) { return fmt::format("{}", v); };
  std::string out = "DynamicSlippageReport {";
  append_field(out, "slippage_bps", number(r.slippage_bps));
  append_field(out, "other_amount", optional_text(r.other_amount, number));
  append_field(out, "simulated_incurred_slippage_bps",
               optional_text(r.simulated_incurred_slippage_bps, number));
  append_field(
      out, "amplification_ratio",
      optional_text(r.amplification_ratio, [](const Decimal& d) { return d.to_string(); }));
  // The category is quoted, as in "bluechip", unlike the numeric fields.
  append_field(out, "category_name", json::debug_quoted(r.category_name));
  append_field(out, "heuristic_max_slippage_bps", number(r.heuristic_max_slippage_bps));
  append_field(out, "qwex_slippage_bps", optional_text(r.qwex_slippage_bps, number));
  append_field(out, "failed_txn_est_slippage", number(r.failed_txn_est_slippage));
  append_field(out, "ema_est_slippage", number(r.ema_est_slippage));
  append_field(out, "use_incurred_slippage_for_quoting",
               optional_text(r.use_incurred_slippage_for_quoting,
                             [](bool b) { return std::string(b ? "true" : "false"); }));
  return out + " }";
}

}  // namespace kestrom::core
