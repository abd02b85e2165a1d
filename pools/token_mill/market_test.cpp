#include "pools/token_mill/market.h"

#include <gtest/gtest.h>

#include <vector>

#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::token_mill {
namespace {

using Pair = std::pair<std::uint64_t, std::uint64_t>;
constexpr std::uint64_t UNIT = 10'000'000'000;  // one quote unit per base unit (6 decimals)

// 1,000,000 base units in ten intervals of 100,000; asks rise 1, 2, …, 11 quote units per base
// unit, bids sit half a unit lower.
Market market(std::uint64_t circulating) {
  Market m;
  m.total_supply = 1'000'000;
  m.base_reserve = m.total_supply - circulating;
  m.interval_width = 100'000 * 10'000;
  m.quote_decimals = 6;
  for (std::size_t i = 0; i < PRICE_POINTS; ++i) {
    m.ask_prices[i] = UNIT * (i + 1);
    m.bid_prices[i] = UNIT * (i + 1) - UNIT / 2;
  }
  return m;
}

bool math_error(const Result<Pair>& r) {
  return !r && is_token_mill_error(r.error(), TokenMillError::MathError);
}

TEST(TokenMillCurve, BuysAcrossIntervalsAndBackByQuote) {
  const Market m = market(0);
  // 1.5 × 100,000 + 2.5 × 100,000 + 3.25 × 50,000.
  EXPECT_EQ(*quote_exact_base(m, 250'000, true), Pair(250'000, 562'500));
  EXPECT_EQ(*buy_for_quote_in(m, 562'500), Pair(250'000, 562'500));
  // A quote of exactly one interval's value buys the whole interval.
  EXPECT_EQ(*buy_for_quote_in(m, 150'000), Pair(100'000, 150'000));
  // The bid curve pays back less.
  EXPECT_EQ(*curve_walk(m, 0, 250'000, Side::Bid, false), Pair(250'000, 437'500));
}

TEST(TokenMillCurve, EndOfCurveAndBeyondTheSupply) {
  const Market full = market(1'000'000);
  EXPECT_EQ(*quote_exact_base(full, 5'000, true), Pair(0, 0));
  EXPECT_EQ(*buy_for_quote_in(full, 5'000), Pair(0, 0));
  // Asking for more than is left walks only what is left.
  const Market nearly = market(950'000);
  EXPECT_EQ(quote_exact_base(nearly, 80'000, true)->first, 50'000u);
  // A sale larger than the circulating supply.
  EXPECT_TRUE(math_error(quote_exact_base(market(10'000), 10'001, false)));
  EXPECT_EQ(*quote_exact_base(market(10'000), 10'000, false), Pair(10'000, 5'500));
}

TEST(TokenMillCurve, BoundaryPositions) {
  // On a boundary a buy starts in the interval above (asks 2 → 3), a sale in the one below
  // (bids 0.5 → 1.5, from its top).
  const Market m = market(100'000);
  EXPECT_EQ(*buy_for_quote_in(m, 250'000), Pair(100'000, 250'000));
  EXPECT_EQ(*sell_for_quote_out(m, 100'000), Pair(100'000, 100'000));
  EXPECT_EQ(*quote_exact_base(m, 100'000, false), Pair(100'000, 100'000));
  // From the middle of interval 0 the bids below are worth 37,500: asking 50,000 sells all
  // 50,000 tokens for that. Asking 20,000 solves the trapezoid: T = ⌊√(6 × 10^37)⌋ =
  // 7,745,966,692,414,833,770, so dx = ⌈(10^19 − T) / 10^10⌉ = 225,403,331 and 22,541 tokens
  // (rounded up) go in.
  const Market mid = market(50'000);
  EXPECT_EQ(*sell_for_quote_out(mid, 50'000), Pair(50'000, 37'500));
  EXPECT_EQ(*sell_for_quote_out(mid, 20'000), Pair(22'541, 20'000));
}

TEST(TokenMillCurve, FlatIntervalsTakeTheLinearSolution) {
  Market m = market(0);
  m.ask_prices.fill(2 * UNIT);
  m.bid_prices.fill(UNIT);
  EXPECT_EQ(*buy_for_quote_in(m, 30'001), Pair(15'000, 30'001));
  EXPECT_EQ(*quote_exact_base(m, 15'000, true), Pair(15'000, 30'000));
  m = market(0);
  m.bid_prices.fill(UNIT);
  m.base_reserve = 500'000;
  EXPECT_EQ(*sell_for_quote_out(m, 12'345), Pair(12'345, 12'345));
}

TEST(TokenMillCurve, RefusalsAreMathErrors) {
  Market m = market(10'000);
  m.interval_width = 0;
  EXPECT_TRUE(math_error(quote_exact_base(m, 1, true)));
  EXPECT_TRUE(math_error(quote_exact_base(m, 1, false)));
  EXPECT_TRUE(math_error(buy_for_quote_in(m, 1)));
  EXPECT_TRUE(math_error(sell_for_quote_out(m, 1)));
  m = market(10'000);
  m.ask_prices[1] = m.ask_prices[0] - 1;  // decreasing
  EXPECT_TRUE(math_error(quote_exact_base(m, 1, true)));
  m = market(10'000);
  m.quote_decimals = 39;
  EXPECT_TRUE(math_error(buy_for_quote_in(m, 1)));
  m = market(10'000);
  m.total_supply = 2'000'000;  // beyond the last point
  m.base_reserve = 0;
  EXPECT_TRUE(math_error(quote_exact_base(m, 1, true)));
  EXPECT_EQ(token_mill_error(TokenMillError::MathError).message(),
            "AnchorError occurred. Error Code: MathError. Error Number: 6006. Error Message: "
            "MathError.");
}

TEST(TokenMillRecords, MarketAndConfig) {
  Market m = market(123);
  m.config = Pubkey::from_seed_text("config");
  m.base_mint = Pubkey::from_seed_text("base");
  m.quote_mint = Pubkey::from_seed_text("quote");
  const auto bytes = token_mill_market_bytes(m);
  EXPECT_EQ(*decode_token_mill_market(bytes), m);
  std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
  data.push_back(0);
  EXPECT_FALSE(decode_token_mill_market(data));  // not 368 bytes
  data[0] ^= 1;
  EXPECT_EQ(program_interfaces::anchor_error(decode_token_mill_market(data).error())->number,
            program_interfaces::ACCOUNT_DISCRIMINATOR_MISMATCH);
  data.resize(7);
  EXPECT_EQ(program_interfaces::anchor_error(decode_token_mill_market(data).error())->number,
            program_interfaces::ACCOUNT_DISCRIMINATOR_NOT_FOUND);

  const Pubkey recipient = Pubkey::from_seed_text("recipient");
  for (const bool with_option : {false, true}) {
    std::vector<std::uint8_t> config = {0x1c, 0xc8, 0x8d, 0xce, 0x8d, 0xb7, 0xcb, 0x10};
    config.resize(40, 7);
    config.push_back(with_option ? 1 : 0);
    if (with_option) config.resize(config.size() + 32, 8);
    config.insert(config.end(), recipient.as_span().begin(), recipient.as_span().end());
    config.resize(config.size() + 4, 0);
    const auto decoded = decode_token_mill_config(config);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->protocol_fee_recipient, recipient);
    config[40] = 2;
    EXPECT_EQ(program_interfaces::anchor_error(decode_token_mill_config(config).error())->number,
              program_interfaces::ACCOUNT_DID_NOT_DESERIALIZE);
  }
}

}  // namespace
}  // namespace kestrom::pools::token_mill
