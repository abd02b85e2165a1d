#include "pools/pump_amm/swap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kestrom::pools::pump_amm {
namespace {

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

using u128 = unsigned __int128;

constexpr FeeRates kRates{20, 5, 5, true};

TEST(PumpAmmSwap, EachFeeComponentRoundsUpOnItsOwn) {
  // 1 unit at 20 + 5 bps owes one unit per component.
  EXPECT_EQ(total_fee(1, {20, 5, 0, false}).value(), 2u);
  EXPECT_EQ(total_fee(1, {20, 5, 5, true}).value(), 3u);
  // The coin-creator rate counts only with a coin creator.
  EXPECT_EQ(total_fee(1'000'000, {20, 5, 5, false}).value(), 2'500u);
  EXPECT_EQ(total_fee(1'000'000, kRates).value(), 3'000u);
  EXPECT_EQ(total_fee(0, kRates).value(), 0u);
  EXPECT_EQ(total_fee(UINT64_MAX, {10'000, 0, 0, false}).value(), UINT64_MAX);
  EXPECT_EQ(error_of(total_fee(UINT64_MAX, {10'000, 1, 0, false})), "Failed to compute total fees");
  EXPECT_EQ(error_of(total_fee(20'000, {UINT64_MAX, 0, 0, false})), "Failed to compute total fees");
}

TEST(PumpAmmSwap, FeePctSumsTheRatesWithSaturation) {
  EXPECT_EQ(fee_pct(kRates).to_string(), "0.003");
  EXPECT_EQ(fee_pct({20, 5, 5, false}).to_string(), "0.0025");
  EXPECT_EQ(
      fee_pct({UINT64_MAX, 5, 5, true}),
      math::Decimal::from_u64(UINT64_MAX).checked_div(math::Decimal::from_u64(10'000)).value());
}

TEST(PumpAmmSwap, QuoteToBaseTakesFeesFromTheInput) {
  EXPECT_EQ(quote_to_base(1'000'000, 1'000'000'000, 500'000'000'000, kRates).value(),
            (SwapOutcome{498'003'490, 3'000}));
  EXPECT_EQ(quote_to_base(1'000'000, 1'000'000'000, 500'000'000'000, {20, 5, 5, false}).value(),
            (SwapOutcome{498'252'992, 2'500}));
  EXPECT_EQ(error_of(quote_to_base(1, 1'000, 1'000, {20, 5, 0, false})),
            "Input amount is too low after fees");
  // Fees equal to the input leave nothing to swap; an input too small to buy a unit neither.
  EXPECT_EQ(error_of(quote_to_base(2, 1'000, 1'000, {20, 5, 0, false})), "Failed to exchange");
  EXPECT_EQ(error_of(quote_to_base(10, 1'000'000, 1'000, {})), "Failed to exchange");
}

TEST(PumpAmmSwap, BaseToQuoteTakesFeesFromTheOutput) {
  EXPECT_EQ(base_to_quote(2'000'000'000, 500'000'000'000, 1'000'000'000, kRates).value(),
            (SwapOutcome{3'972'108, 11'955}));
  // Enough input to trade, but the gross output of 1 does not cover 2 units of fee.
  EXPECT_EQ(error_of(base_to_quote(1'002, 1'000'000, 1'000, {20, 5, 0, false})),
            "Input amount is too low after fees");
}

TEST(PumpAmmSwap, CoinCreatorNeedsTheLongAccount) {
  std::vector<std::uint8_t> data(243, 0);
  data[211] = 7;
  data[242] = 9;
  const auto creator = coin_creator_from_pool_data(data);
  EXPECT_EQ(creator.bytes()[0], 7);
  EXPECT_EQ(creator.bytes()[31], 9);
  data.pop_back();
  EXPECT_TRUE(coin_creator_from_pool_data(data).is_default());
}

// Base-to-quote quotes computed by Pump's own swap SDK (testdata/gen).
TEST(PumpAmmSwap, BaseToQuoteMatchesTheSdk) {
  const auto path = std::filesystem::path(KESTROM_TESTDATA_DIR).parent_path() / "pump_amm" /
                    "testdata" / "sdk_vectors.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::size_t vectors = 0, quoted = 0, too_low = 0, curve_refused = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::uint64_t base_in, base_reserve, quote_reserve;
    FeeRates rates;
    int has_creator;
    std::string gross, fee, out;
    fields >> base_in >> base_reserve >> quote_reserve >> rates.lp_fee_bps >>
        rates.protocol_fee_bps >> rates.coin_creator_fee_bps >> has_creator >> gross >> fee >> out;
    ASSERT_TRUE(fields) << line;
    rates.has_coin_creator = has_creator == 1;
    ++vectors;

    const auto r = base_to_quote(base_in, base_reserve, quote_reserve, rates);
    if (u128{base_reserve} * quote_reserve < u128{base_reserve} + base_in) {
      // The curve's ceiling division refuses a new reserve that rounds down to 0, where the
      // SDK's floor formula pays out all but one unit.
      EXPECT_EQ(error_of(r), "Failed to exchange") << line;
      ++curve_refused;
    } else if (fee == "-") {
      EXPECT_EQ(error_of(r), "Input amount is too low after fees") << line;
      ++too_low;
    } else if (gross == "0") {
      // The SDK quotes nothing out; the curve refuses a step that pays nothing.
      EXPECT_EQ(error_of(r), "Failed to exchange") << line;
    } else {
      ASSERT_TRUE(r) << line << ": " << r.error().message();
      EXPECT_EQ(std::to_string(r->out_amount), out) << line;
      EXPECT_EQ(std::to_string(r->fee), fee) << line;
      ++quoted;
    }
  }
  EXPECT_EQ(vectors, 400u);
  EXPECT_GT(quoted, 150u);
  EXPECT_GT(too_low, 50u);
  std::printf("%zu vectors: %zu quoted, %zu too low after fees, %zu refused by the curve\n",
              vectors, quoted, too_low, curve_refused);
}

}  // namespace
}  // namespace kestrom::pools::pump_amm
