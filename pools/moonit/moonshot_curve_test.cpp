#include "pools/moonit/moonshot_curve.h"

#include <gtest/gtest.h>

#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::moonit {
namespace {

constexpr std::uint64_t V = CONSTANT_PRODUCT_V;

// The number of the framework error behind a failure, 0 for a success or another error.
template <class T>
std::uint32_t error_number_of(const Result<T>& r) {
  if (r) return 0;
  const auto* e = program_interfaces::anchor_error(r.error());
  return e ? e->number : 0;
}

// 1e9 tokens of 9 decimals whose flat curve sells 49 % for 490 SOL: 1,000 lamports per whole
// token, so every decimal step is exact.
CurveParams flat_params() {
  return {1'000'000'000'000'000'000, 0, 490'000'000'000, 9};
}

TEST(MoonshotCurve, FlatCurve) {
  auto p = flat_params();
  EXPECT_EQ(*flat_price(p), math::Decimal::from_u64(1000));
  EXPECT_EQ(*flat_buy(p, 1'000'000), 1'000'000'000'000u);
  EXPECT_EQ(*flat_sell(p, 1'000'000'000'000), 1'000'000u);

  // 0 decimals: one token costs 1,000 lamports, so 999 lamports buy nothing.
  p.total_supply = 1'000'000'000;
  p.decimals = 0;
  EXPECT_EQ(*flat_buy(p, 1'000), 1u);
  for (std::uint64_t lamports : {1, 999}) {
    const auto r = flat_buy(p, lamports);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "AnchorError thrown in flat_curve.rs:235. Error Code: TradeAmountTooLow. Error "
              "Number: 6001. Error Message: trade amount is too low.");
  }
  EXPECT_EQ(error_number_of(flat_sell(p, 0)), 6001u);
  // A sale worth 2^64 lamports or more does not convert.
  EXPECT_EQ(error_number_of(flat_sell(p, UINT64_MAX)), 6000u);

  // 20 decimals, a zero supply or a price past 96 bits: arithmetics, no origin.
  CurveParams twenty = flat_params();
  twenty.decimals = 20;
  CurveParams empty = flat_params();
  empty.total_supply = 0;
  CurveParams huge = flat_params();
  huge.total_supply = 100;
  huge.decimals = 19;
  huge.marketcap_threshold = UINT64_MAX;
  for (const auto& bad : {twenty, empty}) {
    EXPECT_EQ(error_number_of(flat_price(bad)), 6000u);
    EXPECT_EQ(error_number_of(flat_buy(bad, 1'000'000)), 6000u);
    EXPECT_EQ(error_number_of(flat_sell(bad, 1'000'000)), 6000u);
  }
  EXPECT_EQ(flat_price(twenty).error().message(),
            "AnchorError occurred. Error Code: Arithmetics. Error Number: 6000. Error Message: "
            "arithmetics.");
  EXPECT_EQ(error_number_of(flat_price(huge)), 6000u);
}

TEST(MoonshotCurve, ConstantProductCurve) {
  struct Case {
    std::uint64_t sold;
    std::uint64_t amount;
    bool buy;
    std::uint64_t want;  // 0: fails with `error`
    std::uint32_t error = 0;
  };
  // Values from T = V − sold, S = floor(K / T) and the floor of K over the moved reserve.
  const Case cases[] = {
      {0, 1'000'000'000, true, 34'612'903'225'806'452},
      {0, 1, true, 35'766'667},
      {0, UINT64_MAX, true, 1'072'999'998'254'976'607},
      {73'000'000'000'000'000, 1'000'000'000, true, 30'129'557'095'510'696},
      {0, 0, true, 0, 6001},
      // One token left: any lamport takes it, nothing buys nothing.
      {V - 1, 1, true, 1},
      {V - 1, 0, true, 0, 6001},
      {V, 1, true, 0, 6000},
      {UINT64_MAX, 1, true, 0, 6000},
      {73'000'000'000'000'000, 1'000'000'000'000'000, false, 32'157'843},
      {0, UINT64_MAX, false, 28'350'900'510},
      // floor(K / (V − 1)) = floor(K / V): one token moves the SOL reserve by less than a lamport.
      {1, 1, false, 0, 6001},
      // S − S2 needs more than 64 bits.
      {V - 1, 1, false, 0, 6000},
      {V, 1, false, 0, 6000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sold << (c.buy ? " buy " : " sell ") << c.amount);
    const CurveParams p{2'000'000'000'000'000'000, c.sold, 0, 9};
    const auto r = c.buy ? constant_product_buy(p, c.amount) : constant_product_sell(p, c.amount);
    if (c.error == 0) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_EQ(error_number_of(r), c.error);
    }
  }
  const CurveParams p{0, 0, 0, 9};
  EXPECT_EQ(constant_product_buy(p, 0).error().message(),
            "AnchorError thrown in constant_product_v1.rs:190. Error Code: TradeAmountTooLow. "
            "Error Number: 6001. Error Message: trade amount is too low.");
  EXPECT_EQ(constant_product_sell({0, 1, 0, 9}, 1).error().message(),
            "AnchorError thrown in constant_product_v1.rs:219. Error Code: TradeAmountTooLow. "
            "Error Number: 6001. Error Message: trade amount is too low.");
}

// A buy takes at most the tokens left on the curve; a larger one fails as a whole.
TEST(MoonshotCurve, BuysStopAtTheTokensLeftOnTheCurve) {
  // 1,000 SOL on a fresh constant-product curve of 10^18 tokens would take about 1.04 * 10^18.
  const CurveParams fresh{1'000'000'000'000'000'000, 0, 0, 9};
  EXPECT_EQ(error_number_of(constant_product_buy(fresh, 1'000'000'000'000)), 6003u);
  EXPECT_EQ(constant_product_buy(fresh, 1'000'000'000'000).error().message(),
            "AnchorError occurred. Error Code: CurveLimit. Error Number: 6003. Error Message: "
            "curve limit.");
  // 10^9 lamports take 34,612,903,225,806,452 tokens: exactly what is left passes, one less fails.
  struct Case {
    std::uint64_t total_supply, sold;
    std::uint32_t error;
  };
  const Case cases[] = {
      {34'612'903'225'806'452, 0, 0},
      {34'612'903'225'806'451, 0, 6003},
      {0, 1, 6003},  // more sold than the supply: nothing left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.total_supply << " sold " << c.sold);
    const auto r = constant_product_buy({c.total_supply, c.sold, 0, 9}, 1'000'000'000);
    EXPECT_EQ(error_number_of(r), c.error);
  }
  EXPECT_EQ(*constant_product_buy({34'612'903'225'806'452, 0, 0, 9}, 1'000'000'000),
            34'612'903'225'806'452u);

  // The flat curve of 10^18 tokens sells its whole supply for 1,000 SOL and not a lamport more.
  const CurveParams flat = flat_params();
  EXPECT_EQ(*flat_buy(flat, 1'000'000'000'000), 1'000'000'000'000'000'000u);
  EXPECT_EQ(error_number_of(flat_buy(flat, 1'000'000'000'001)), 6003u);
  CurveParams half_sold = flat;
  half_sold.sold = 500'000'000'000'000'000;
  EXPECT_EQ(*flat_buy(half_sold, 500'000'000'000), 500'000'000'000'000'000u);
  EXPECT_EQ(error_number_of(flat_buy(half_sold, 500'000'000'001)), 6003u);
}

TEST(MoonshotCurve, PricesMarketCapAndFee) {
  // T = 10^18 leaves S = 32.19 * 10^9 exactly: 32.19 lamports per whole token at 9 decimals.
  const CurveParams p{0, V - 1'000'000'000'000'000'000, 0, 9};
  const auto price = constant_product_price(p);
  ASSERT_TRUE(price);
  EXPECT_EQ(*price, *math::Decimal::from_str("32.19"));
  EXPECT_EQ(*market_cap(*price, p.sold, 9), 2'349'870'000u);
  EXPECT_EQ(error_number_of(market_cap(*price, p.sold, 20)), 6000u);
  EXPECT_EQ(error_number_of(constant_product_price({0, V, 0, 9})), 6000u);
  // A market cap of 2^64 lamports or more does not convert.
  EXPECT_EQ(error_number_of(market_cap(math::Decimal::from_u64(UINT64_MAX), 2, 0)), 6000u);

  // The flat curve reaches its threshold when 49 % of the supply is sold.
  const auto flat = *flat_price(flat_params());
  EXPECT_EQ(*market_cap(flat, 490'000'000'000'000'000, 9), 490'000'000'000u);
  EXPECT_EQ(*market_cap(flat, 490'000'000'000'000'000 - 1'000'000'000, 9), 489'999'999'000u);

  EXPECT_EQ(trade_fee(10'000, 100), 100u);
  EXPECT_EQ(trade_fee(10'000, 1), 1u);
  EXPECT_EQ(trade_fee(10'000, 0), 0u);
  EXPECT_EQ(trade_fee(9'999, 1), 0u);
  EXPECT_EQ(trade_fee(UINT64_MAX, 10'000), UINT64_MAX);
  EXPECT_EQ(trade_fee(UINT64_MAX, 10'001), std::nullopt);
}

}  // namespace
}  // namespace kestrom::pools::moonit
