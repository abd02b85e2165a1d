#include "pools/pump_amm/swap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

TEST(PumpAmmSwap, QuoteToBasePutsTheFeesOnTopOfWhatThePoolReceives) {
  // 30 bps: 10^6 × 10,000 / 10,030 = 997,008 with fees of 1,995 + 499 + 499 is one unit too
  // many, so the pool receives 997,007 and the curve swaps 997,006.
  EXPECT_EQ(quote_to_base(1'000'000, 1'000'000'000, 500'000'000'000, kRates).value(),
            (SwapOutcome{498'006'484, 2'993}));
  EXPECT_EQ(quote_to_base(1'000'000, 1'000'000'000, 500'000'000'000, {20, 5, 5, false}).value(),
            (SwapOutcome{498'254'988, 2'495}));
  // Without fees one unit is still kept back: 3 swaps as 2.
  EXPECT_EQ(quote_to_base(3, 10, 1'000, {}).value(), (SwapOutcome{166, 0}));
  // 2 units leave 1 after fees, nothing to swap once a unit is kept back.
  EXPECT_EQ(error_of(quote_to_base(3, 1'000, 1'000, {20, 5, 0, false})),
            "Input amount is too low after fees");
  EXPECT_EQ(error_of(quote_to_base(1, 1'000, 1'000, {})), "Input amount is too low after fees");
  // An input too small to buy a unit, and an empty pool, fail in the curve.
  EXPECT_EQ(error_of(quote_to_base(10, 1'000'000, 1'000, {})), "Failed to exchange");
  EXPECT_EQ(error_of(quote_to_base(10, 0, 1'000, {})), "Failed to exchange");
  // Rates of any size: of u64::MAX the pool receives u64::MAX × 10,000 / (10,000 + 2 × u64::MAX).
  EXPECT_EQ(quote_to_base(UINT64_MAX, 1'000, 1'000, {UINT64_MAX, UINT64_MAX, 0, false}).value(),
            (SwapOutcome{833, UINT64_MAX - 4'999}));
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

// Exact-in quotes computed by Pump's own swap SDK (testdata/gen), both directions, compared
// exactly.
TEST(PumpAmmSwap, QuotesMatchTheSdk) {
  std::ifstream in(std::filesystem::path(KESTROM_SOURCE_DIR) / "pools" / "pump_amm" / "testdata" /
                   "sdk_vectors.txt");
  ASSERT_TRUE(in);
  std::size_t vectors = 0, sells = 0, buys = 0, too_low = 0, nothing_out = 0, over_quotes = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind;
    std::uint64_t amount, base_reserve, quote_reserve;
    FeeRates rates;
    int has_creator;
    fields >> kind >> amount >> base_reserve >> quote_reserve >> rates.lp_fee_bps >>
        rates.protocol_fee_bps >> rates.coin_creator_fee_bps >> has_creator;
    rates.has_coin_creator = has_creator == 1;
    ++vectors;
    std::string out, fee, gross;
    Result<SwapOutcome> r = fail("");
    if (kind == "sell") {
      fields >> gross >> fee >> out;
      r = base_to_quote(amount, base_reserve, quote_reserve, rates);
    } else {
      std::string effective;
      fields >> effective >> out;
      r = quote_to_base(amount, quote_reserve, base_reserve, rates);
      if (effective != "-") fee = std::to_string(amount - std::stoull(effective));
      gross = out;
    }
    ASSERT_TRUE(fields) << line;
    if (out == "-") {
      EXPECT_EQ(error_of(r), "Input amount is too low after fees") << line;
      ++too_low;
    } else if (gross == "0") {
      // The curve pays nothing; such a swap is refused.
      EXPECT_EQ(error_of(r), "Failed to exchange") << line;
      ++nothing_out;
    } else {
      if (!r) {
        ADD_FAILURE() << line << ": " << r.error().message();
        continue;
      }
      EXPECT_EQ(std::to_string(r->out_amount), out) << line;
      EXPECT_EQ(std::to_string(r->fee), fee) << line;
      if (r->out_amount > std::stoull(out)) ++over_quotes;
      ++(kind == "sell" ? sells : buys);
    }
  }
  EXPECT_EQ(vectors, 800u);
  EXPECT_EQ(over_quotes, 0u);
  EXPECT_GT(sells, 150u);
  EXPECT_GT(buys, 150u);
  std::printf(
      "%zu vectors: %zu sells and %zu buys equal to the SDK; refused: %zu too low after "
      "fees, %zu paying nothing; %zu over-quotes\n",
      vectors, sells, buys, too_low, nothing_out, over_quotes);
}

}  // namespace
}  // namespace kestrom::pools::pump_amm
