/*
 * Checks estimate_slippage and logging_info_bps against worked numbers. One test follows the
 * documented example through both the heuristic path and the service path, including the exact
 * debug log line. A table of cases drives the clamping order, both swap modes, the overflow
 * fallbacks and service handling through one loop; that loop also checks the fields every case
 * shares. A last table covers the digit parser behind the logging values.
 */
#include "core/swap_transaction/dynamic_slippage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "protos/qwex.pb.h"

namespace kestrom::core {
namespace {

using amm::SwapMode;
using math::Decimal;

// Equals the value the code reports for unreadable or missing logging values.
constexpr std::uint16_t NA = 65535;

// Builds a context whose pair and both mints share one category, with the given request bounds and
// the default amplification ratio of 2.0.
DynamicSlippageContext context(std::string category, Range range,
                               DynamicSlippageSettings settings = {}) {
  return DynamicSlippageContext{.category_name = category,
                                .range = range,
                                .input_category = category,
                                .output_category = category,
                                .settings = settings};
}

// A service answer that carries only an estimate and a category; with no logging info, its logging
// values read as 65535.
qwex::GetSlippageResponse answer(std::uint32_t bps, std::string category = "qwex") {
  qwex::GetSlippageResponse a;
  a.set_slippage_bps(bps);
  a.set_swap_category(std::move(category));
  return a;
}

// Trace of the first call: ExactIn 990,000 against 1,000,000 gives r = -0.01, so -100 bps is
// reported and 0.01 x 2.0 x 10,000 = 200 is incurred. Range {50, 300} and no request bounds leave
// 200, and with no answer the context's category is kept.
TEST(EstimateSlippage, TheWorkedExample) {
  const DynamicSlippageContext bluechip = context("bluechip", {50, 300});
  // The capture is set up before the call so the debug line the function emits can be compared in
  // full.
  log::LogCapture capture;
  const DynamicSlippageReport heuristic =
      estimate_slippage(990'000, 1'000'000, SwapMode::ExactIn, bluechip, nullptr, true, false);
  EXPECT_THAT(capture.messages(BUILD_SWAP_TRANSACTION_LOG_TARGET, log::Level::Debug),
              ::testing::ElementsAre(
                  "dynamic_slippage_report: DynamicSlippageReport { slippage_bps: 200, "
                  "other_amount: Some(990000), simulated_incurred_slippage_bps: Some(-100), "
                  "amplification_ratio: Some(2.0), category_name: \"bluechip\", "
                  "heuristic_max_slippage_bps: 300, qwex_slippage_bps: None, "
                  "failed_txn_est_slippage: 65535, ema_est_slippage: 65535, "
                  "use_incurred_slippage_for_quoting: Some(false) }"));
  EXPECT_EQ(heuristic, (DynamicSlippageReport{.slippage_bps = 200,
                                              .other_amount = 990'000,
                                              .simulated_incurred_slippage_bps = -100,
                                              .amplification_ratio = Decimal::literal(20, 1),
                                              .category_name = "bluechip",
                                              .heuristic_max_slippage_bps = 300,
                                              .qwex_slippage_bps = std::nullopt,
                                              .failed_txn_est_slippage = NA,
                                              .ema_est_slippage = NA,
                                              .use_incurred_slippage_for_quoting = false}));

  // The service's 75 lies within the default request bounds of 0 and 10,000, so it replaces the
  // heuristic 200; "+120" and "90" are read through the digit parser.
  qwex::GetSlippageResponse service = answer(75, "bluechip_qwex");
  (*service.mutable_logging_info()->mutable_info())["failed_txn_est_slippage"] = "+120";
  (*service.mutable_logging_info()->mutable_info())["ema_est_slippage"] = "90";
  const DynamicSlippageReport with_service = estimate_slippage(
      990'000, 1'000'000, SwapMode::ExactIn, bluechip, &service, true, std::nullopt);
  EXPECT_EQ(with_service.slippage_bps, 75);
  EXPECT_EQ(with_service.qwex_slippage_bps, 75);
  EXPECT_EQ(with_service.category_name, "bluechip_qwex");
  EXPECT_EQ(with_service.failed_txn_est_slippage, 120);
  EXPECT_EQ(with_service.ema_est_slippage, 90);
  // The simulated figure is still reported when the service decides the estimate.
  EXPECT_EQ(with_service.simulated_incurred_slippage_bps, -100);
  // The quoting flag is passed through unchanged, here as empty.
  EXPECT_EQ(with_service.use_incurred_slippage_for_quoting, std::nullopt);
}

TEST(EstimateSlippage, EdgeCases) {
  // wide lets large incurred values through the category range, and wide_bounds lifts the
  // request's maximum to 65535, so the fallback cases are not capped at 10,000.
  const Range bluechip{50, 300}, stable{5, 80}, wide{0, 65535};
  const DynamicSlippageSettings no_bounds{}, wide_bounds{std::nullopt, 65535};
  // service_70000 exceeds 16 bits to test saturation; empty has no fields, so both the category
  // and the estimate fall back to the context.
  const qwex::GetSlippageResponse service_75 = answer(75), service_30 = answer(30),
                                  service_70000 = answer(70'000), empty;
  // Each row gives the inputs and the expected estimate, the signed incurred basis points, whether
  // a ratio was recorded, the service value and the reported category.
  struct Case {
    const char* what;
    std::optional<std::uint64_t> simulated;
    std::uint64_t quoted;
    SwapMode mode;
    Range range;
    DynamicSlippageSettings settings;
    const qwex::GetSlippageResponse* service;
    bool usable;
    std::uint16_t estimate;
    std::optional<std::int16_t> incurred_bps;
    bool amplified;
    std::optional<std::uint16_t> qwex_bps;
    std::string category;
  };
  // clang-format off
  const Case cases[] = {
      {"better than quoted", 1'010'000, 1'000'000, SwapMode::ExactIn, bluechip, no_bounds,
       nullptr, true, 50, 100, false, std::nullopt, "cat"},
      {"ExactOut better than quoted", 990'000, 1'000'000, SwapMode::ExactOut, bluechip, no_bounds,
       nullptr, true, 50, 100, false, std::nullopt, "cat"},
      {"ExactOut loss", 1'001'000, 1'000'000, SwapMode::ExactOut, bluechip, no_bounds,
       nullptr, true, 50, -10, true, std::nullopt, "cat"},
      {"no simulated amount", std::nullopt, 1'000'000, SwapMode::ExactIn, bluechip, no_bounds,
       nullptr, true, 50, std::nullopt, false, std::nullopt, "cat"},
      {"quoted 0", 5, 0, SwapMode::ExactIn, bluechip, no_bounds,
       nullptr, true, 50, std::nullopt, false, std::nullopt, "cat"},
      {"r = -4: unamplified", 5'000, 1'000, SwapMode::ExactOut, wide, wide_bounds,
       nullptr, true, 40'000, std::nullopt, true, std::nullopt, "cat"},
      {"r = -7: neither fits", 8'000, 1'000, SwapMode::ExactOut, {50, 65535}, wide_bounds,
       nullptr, true, 50, std::nullopt, true, std::nullopt, "cat"},
      {"total loss", 0, 1'000, SwapMode::ExactIn, wide, wide_bounds,
       nullptr, true, 20'000, -10'000, true, std::nullopt, "cat"},
      {"minBps 400 without the service", std::nullopt, 1, SwapMode::ExactIn, stable, {400, {}},
       nullptr, true, 80, std::nullopt, false, std::nullopt, "cat"},
      {"minBps 400 with the service", std::nullopt, 1, SwapMode::ExactIn, stable, {400, {}},
       &service_75, true, 400, std::nullopt, false, 75, "qwex"},
      {"maxBps caps the service", std::nullopt, 1, SwapMode::ExactIn, stable, {{}, 50},
       &service_75, true, 50, std::nullopt, false, 75, "qwex"},
      {"minBps above maxBps, range below both", std::nullopt, 1, SwapMode::ExactIn, stable, {500, 300},
       nullptr, true, 80, std::nullopt, false, std::nullopt, "cat"},
      {"minBps above maxBps, range above both", std::nullopt, 1, SwapMode::ExactIn, {5, 1000}, {500, 300},
       nullptr, true, 300, std::nullopt, false, std::nullopt, "cat"},
      {"both mints stable", 990'000, 1'000'000, SwapMode::ExactIn, stable, no_bounds,
       &service_30, false, 80, -100, true, 30, "qwex"},
      {"service value beyond 16 bits saturates", std::nullopt, 1, SwapMode::ExactIn, stable, wide_bounds,
       &service_70000, true, 65535, std::nullopt, false, 65535, "qwex"},
      {"an empty answer", std::nullopt, 1, SwapMode::ExactIn, stable, no_bounds,
       &empty, true, 5, std::nullopt, false, std::nullopt, "cat"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Some rows in brief. A gain gives the range minimum of 50. "ExactOut loss" has r = -0.001, so
    // -10 bps and 20 incurred, raised to 50. "total loss" has r = -1, which amplifies to 20,000.
    // "both mints stable" is not usable, so the heuristic 200 is capped at 80 while 30 is still
    // reported.
    const DynamicSlippageReport report =
        estimate_slippage(c.simulated, c.quoted, c.mode, context("cat", c.range, c.settings),
                          c.service, c.usable, std::nullopt);
    EXPECT_EQ(report.slippage_bps, c.estimate) << c.what;
    EXPECT_EQ(report.simulated_incurred_slippage_bps, c.incurred_bps) << c.what;
    EXPECT_EQ(report.amplification_ratio.has_value(), c.amplified) << c.what;
    EXPECT_EQ(report.qwex_slippage_bps, c.qwex_bps) << c.what;
    EXPECT_EQ(report.category_name, c.category) << c.what;
    // Every row also echoes the simulated amount and reports the range maximum; since no answer
    // here carries logging info, both logging values read 65535.
    EXPECT_EQ(report.other_amount, c.simulated) << c.what;
    EXPECT_EQ(report.heuristic_max_slippage_bps, c.range.max) << c.what;
    EXPECT_EQ(report.failed_txn_est_slippage, NA) << c.what;
    EXPECT_EQ(report.ema_est_slippage, NA) << c.what;
  }
}

// Each value is stored under the key and read back. The rejected forms include any sign other than
// a single leading '+', fractions, exponents, spaces, an empty text and anything above 65535, a
// twenty-digit value included.
TEST(LoggingInfoBps, ReadsUnsignedDecimalsBelow65536) {
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"150", 150},  {"+150", 150},    {"0", 0},
      {"00042", 42}, {"65535", 65535}, {"150.5", NA},
      {"-1", NA},    {"65536", NA},    {"99999999999999999999", NA},
      {" 1", NA},    {"1 ", NA},       {"+", NA},
      {"++1", NA},   {"", NA},         {"1e2", NA},
  };
  for (const auto& [value, bps] : cases) {
    qwex::GetSlippageResponse a;
    (*a.mutable_logging_info()->mutable_info())["ema_est_slippage"] = value;
    EXPECT_EQ(logging_info_bps("ema_est_slippage", &a), bps) << '"' << value << '"';
  }
  qwex::GetSlippageResponse a;
  // Then come the absent cases: no answer, an answer without logging info, empty logging info, and
  // logging info that holds only another key all give 65535.
  EXPECT_EQ(logging_info_bps("ema_est_slippage", nullptr), NA);
  EXPECT_EQ(logging_info_bps("ema_est_slippage", &a), NA);
  a.mutable_logging_info();
  EXPECT_EQ(logging_info_bps("ema_est_slippage", &a), NA);
  (*a.mutable_logging_info()->mutable_info())["other"] = "5";
  EXPECT_EQ(logging_info_bps("ema_est_slippage", &a), NA);
}

}  // namespace
}  // namespace kestrom::core
