/*
 * Checks the pricing math against hand-computed values for a pair priced at 100 quote per base,
 * with 8 price, 6 quote and 9 base decimals. The fixtures build an oracle that is fresh exactly at
 * NOW, Pyth updates decoded from test images, and a pool whose caps are wide enough that only the
 * limit a case lowers can trip. Table-driven cases compare the feasibility word or the error
 * message, and kind_of reads the typed kind so refusals are matched by WoofiErrorKind rather than
 * by text.
 */
#include "pools/woofi/swap_math.h"

#include <gtest/gtest.h>

#include "pools/pyth/test_fixtures.h"

namespace kestrom::pools::woofi {
namespace {

using pyth::testing::feed_id;
using pyth::testing::price_update_image;

constexpr std::int64_t NOW = 1'700'000'000;
constexpr u128 E18 = ONE_E18;

// SOL priced in USDC: 100 USDC with 8 price decimals; Pyth says 100 and 1 at exponent -8.
Wooracle sol_oracle() {
  Wooracle o;
  o.base_feed_id = feed_id(1);
  o.quote_feed_id = feed_id(2);
  o.pyth_max_age = 60;
  o.price_decimals = 8;
  o.quote_decimals = 6;
  o.base_decimals = 9;
  // updated_at + stale_seconds equals NOW, so the oracle is fresh at NOW and stale at NOW + 1.
  o.updated_at = NOW - 10;
  o.stale_seconds = 10;
  o.bound = E18 / 100;  // 1%
  o.price = 100'00000000;
  // With base_dec 1e9 this coeff makes a sell's gamma equal to its t.
  o.coeff = 1'000'000'000;
  o.spread = E18 / 1000;  // 0.1%
  o.range_min = 1;
  o.range_max = u128{1} << 100;
  return o;
}

pyth::PriceUpdateV2 update(std::uint8_t feed, std::int64_t price, std::int32_t exponent = -8,
                           std::int64_t time = NOW) {
  // The decode is dereferenced unchecked, so every image built here must decode.
  return *pyth::decode_price_update_v2(price_update_image(feed_id(feed), price, exponent, time));
}

WooPool open_pool() {
  WooPool p;
  // max_gamma 1e18 and caps of 2^100 keep every limit out of the way unless a case lowers one.
  p.max_gamma = E18;
  p.max_notional_value = u128{1} << 100;
  p.balance_cap = u128{1} << 100;
  return p;
}

std::optional<WoofiErrorKind> kind_of(const Error& e) {
  const auto* w = WoofiError::of(e);
  // nullopt for errors without a typed detail, such as the failed Pyth reads and the other string
  // refusals.
  return w ? std::optional(w->kind) : std::nullopt;
}

TEST(WoofiOraclePrice, FeasibilityBoundsAndRanges) {
  const auto base = update(1, 100'00000000);
  const auto quote = update(2, 1'00000000);
  // The ratio the two updates give, 100e8 x 10^8 / 1e8 = 1e10, which is also sol_oracle's price.
  const u128 clo = 100'00000000;
  struct Case {
    const char* name;
    std::uint64_t bound;
    u128 price;
    std::int64_t now;
    u128 range_min;
    u128 range_max;
    std::string expect;  // "feasible", "infeasible" or an error message
  };
  const std::string min_text = "Woo oracle price below range MIN";
  const std::string max_text = "Woo oracle price exceed range MAX";
  const std::string overflow = "Mathematical operation with overflow";
  // A bound of 1e18 widens the band to [0, 2 x clo].
  const std::uint64_t b1 = static_cast<std::uint64_t>(E18);
  // Boundaries traced: bound 0 makes both band ends clo; 1% gives 99e8 to 101e8, so clo x 99 / 100
  // is the lowest feasible price; a bound above 1e18 fails even when stale; a stale price never
  // reaches the range checks.
  const Case cases[] = {
      {"bound 0, price on the ratio", 0, clo, NOW, 1, clo, "feasible"},
      {"bound 0, one above", 0, clo + 1, NOW, 1, clo * 9, "infeasible"},
      {"bound 0, one below", 0, clo - 1, NOW, 1, clo, "infeasible"},
      {"bound 1e18, twice the ratio", b1, 2 * clo, NOW, 1, clo * 9, "feasible"},
      {"bound 1e18, price 1 (lower 0)", b1, 1, NOW, 1, clo * 9, "feasible"},
      {"bound 1e18, one past twice", b1, 2 * clo + 1, NOW, 1, clo * 9, "infeasible"},
      {"bound 1e18 + 1", b1 + 1, clo, NOW, 1, clo * 9, overflow},
      {"bound 1e18 + 1 and stale", b1 + 1, clo, NOW + 1, 1, clo * 9, overflow},
      {"fresh at the deadline", E18 / 100, clo, NOW, 1, clo * 9, "feasible"},
      {"one second stale", E18 / 100, clo, NOW + 1, 1, clo * 9, "infeasible"},
      {"stale below range min", E18 / 100, clo, NOW + 1, clo + 1, clo * 9, "infeasible"},
      {"fresh below range min", E18 / 100, clo, NOW, clo + 1, clo * 9, min_text},
      {"fresh above range max", E18 / 100, clo, NOW, 1, clo - 1, max_text},
      {"within 1% below", E18 / 100, clo * 99 / 100, NOW, 1, clo * 9, "feasible"},
      {"past 1% below", E18 / 100, clo * 99 / 100 - 1, NOW, 1, clo * 9, "infeasible"},
  };
  for (const auto& c : cases) {
    auto o = sol_oracle();
    o.bound = c.bound;
    o.price = c.price;
    o.range_min = c.range_min;
    o.range_max = c.range_max;
    // The Pyth prices stay fresh: only the oracle's own age changes with `now`.
    o.pyth_max_age = 100;
    const auto r = woo_oracle_price(o, c.now, base, quote);
    // Outcomes are compared by message, since string refusals carry no kind.
    std::string got = r ? (r->feasible ? "feasible" : "infeasible") : r.error().message();
    EXPECT_EQ(got, c.expect) << c.name;
    if (r && r->feasible) {
      EXPECT_EQ(r->price, c.price) << c.name;
    }
    if (r && !r->feasible) {
      EXPECT_EQ(*r, (WooPrice{0, false})) << c.name;
    }
  }
}

TEST(WoofiOraclePrice, PythInputs) {
  const auto o = sol_oracle();
  // Each run gives the error message or the feasibility word.
  const auto run = [&](const pyth::PriceUpdateV2& base, const pyth::PriceUpdateV2& quote) {
    const auto r = woo_oracle_price(o, NOW, base, quote);
    if (!r) return r.error().message();
    return std::string(r->feasible ? "feasible" : "infeasible");
  };
  const auto quote = update(2, 1'00000000);
  EXPECT_EQ(run(update(1, 100'00000000), quote), "feasible");
  // Only the quote exponent scales: a base exponent of 0 changes nothing.
  EXPECT_EQ(run(update(1, 100'00000000, 0), quote), "feasible");
  // Feed 3 matches neither of the oracle's feed ids, so the base read fails.
  EXPECT_EQ(run(update(3, 100'00000000), quote), "pyth price update failed");
  // Published 61 seconds before NOW, one past pyth_max_age 60.
  EXPECT_EQ(run(update(1, 100'00000000, -8, NOW - 61), quote), "pyth price update failed");
  // Swapped updates: each side's feed id mismatches.
  EXPECT_EQ(run(quote, update(1, 100'00000000)), "pyth price update failed");
  EXPECT_EQ(run(update(1, 100'00000000), update(2, 0)), "Mathematical operation with overflow");
  // A base price times the scale below the quote price: a ratio of 0 is infeasible.
  EXPECT_EQ(run(update(1, 1, 0), update(2, 2, 0)), "infeasible");
  EXPECT_EQ(run(update(1, -1), quote), "Negative Pyth price");
  // 10^39 exceeds the unsigned 128-bit range, about 3.4 x 10^38.
  EXPECT_EQ(run(update(1, 100'00000000), update(2, 1, -39)), "Pyth exponent beyond 10^38");
  // 10^38 itself fits, but INT64_MAX x 10^38 does not.
  EXPECT_EQ(run(update(1, INT64_MAX), update(2, 1, 38)), "Mathematical operation with overflow");
}

WooOracleState state(u128 price, std::uint64_t spread, std::uint64_t coeff) {
  return {price, spread, coeff, true};
}

TEST(WoofiSwapLegs, SellAndBuyAtTheOraclePrice) {
  const auto decimals = *woo_decimals(8, 6, 9);
  const auto s = state(100'00000000, E18 / 1000, 1'000'000'000);
  // 1 SOL: t = 1e11 (100 USDC at 1e9 scale), gamma 1e11, kept 1e18 - 1e15 - 1e11.
  const auto sell = sell_base_to_quote(1'000'000'000, open_pool(), decimals, s);
  ASSERT_TRUE(sell) << sell.error().message();
  // 1e11 x (1e18 - 1e15 - 1e11) / 1e18 = 99,899,990,000, then x 1e6 / 1e9.
  EXPECT_EQ(sell->amount, u128{99'899'990});
  EXPECT_EQ(sell->new_price, u128{100'00000000} * (E18 - 100'000'000'000) / E18);
  // 100 USDC: gamma 1e11, t = 1e15 base units at 1e6 quote scale.
  const auto buy = sell_quote_to_base(100'000'000, open_pool(), decimals, s);
  ASSERT_TRUE(buy) << buy.error().message();
  EXPECT_EQ(buy->amount, u128{998'999'900});
  EXPECT_EQ(buy->new_price, u128{100'00000000} * E18 / (E18 - 100'000'000'000));
}

TEST(WoofiSwapLegs, Refusals) {
  const auto decimals = *woo_decimals(8, 6, 9);
  const auto s = state(100'00000000, E18 / 1000, 1'000'000'000);
  using K = WoofiErrorKind;
  auto tight = open_pool();
  // Both legs have notional 1e8: the sell's t of 1e11 scaled by 1e6 / 1e9, and the buy's raw quote
  // amount.
  tight.max_notional_value = 99'999'999;  // just under 100 USDC
  auto low_gamma = open_pool();
  // Both legs at these amounts produce gamma 1e11, one above this cap.
  low_gamma.max_gamma = 100'000'000'000 - 1;
  auto infeasible = s;
  infeasible.feasible = false;
  const auto zero_price = state(0, 0, 0);
  // spread + gamma = 1e18 exactly: nothing is kept.
  const auto all_spread =
      state(100'00000000, static_cast<std::uint64_t>(E18 - 100'000'000'000), 1'000'000'000);
  const auto past_spread =
      state(100'00000000, static_cast<std::uint64_t>(E18 - 100'000'000'000 + 1), 1'000'000'000);
  struct Case {
    const char* name;
    // Each leg is computed as the table is built; the loop only checks the results.
    Result<SwapLeg> leg;
    std::optional<K> kind;
    u128 amount;
  };
  const Case cases[] = {
      {"sell: infeasible", sell_base_to_quote(1, open_pool(), decimals, infeasible),
       K::WooOracleNotFeasible, 0},
      {"buy: infeasible", sell_quote_to_base(1, open_pool(), decimals, infeasible),
       K::WooOracleNotFeasible, 0},
      {"sell: price 0", sell_base_to_quote(1, open_pool(), decimals, zero_price),
       K::WooOraclePriceNotValid, 0},
      {"buy: price 0", sell_quote_to_base(1, open_pool(), decimals, zero_price),
       K::WooOraclePriceNotValid, 0},
      {"sell: notional 100 USDC over the cap",
       sell_base_to_quote(1'000'000'000, tight, decimals, s), K::WooPoolExceedMaxNotionalValue, 0},
      {"buy: notional over the cap", sell_quote_to_base(100'000'000, tight, decimals, s),
       K::WooPoolExceedMaxNotionalValue, 0},
      {"sell: gamma over max", sell_base_to_quote(1'000'000'000, low_gamma, decimals, s),
       K::WooPoolExceedMaxGamma, 0},
      {"buy: gamma over max", sell_quote_to_base(100'000'000, low_gamma, decimals, s),
       K::WooPoolExceedMaxGamma, 0},
      {"sell: spread + gamma = 1e18",
       sell_base_to_quote(1'000'000'000, open_pool(), decimals, all_spread), std::nullopt, 0},
      {"buy: spread + gamma = 1e18",
       sell_quote_to_base(100'000'000, open_pool(), decimals, all_spread), std::nullopt, 0},
      {"sell: spread + gamma past 1e18",
       sell_base_to_quote(1'000'000'000, open_pool(), decimals, past_spread), K::MathOverflow, 0},
      // gamma = 1e18 with no spread keeps nothing and has no new price.
      {"buy: gamma = 1e18",
       sell_quote_to_base(100'000'000, open_pool(), decimals,
                          state(100'00000000, 0, 10'000'000'000'000'000)),
       K::DivideByZero, 0},
      {"sell: zero price decimals", sell_base_to_quote(1, open_pool(), WooDecimals{0, 1, 1}, s),
       K::DivideByZero, 0},
      {"sell: product overflow",
       sell_base_to_quote(u128{1} << 100, open_pool(), decimals, state(u128{1} << 100, 0, 0)),
       K::MulDivOverflow, 0},
  };
  // With a kind the leg must fail with exactly that kind; without one it must succeed with the
  // given amount, 0 for the all-spread cases.
  for (const auto& c : cases) {
    if (c.kind) {
      ASSERT_FALSE(c.leg) << c.name;
      EXPECT_EQ(kind_of(c.leg.error()), c.kind) << c.name << ": " << c.leg.error().message();
    } else {
      ASSERT_TRUE(c.leg) << c.name << ": " << c.leg.error().message();
      EXPECT_EQ(c.leg->amount, c.amount) << c.name;
    }
  }
  // Messages come from the table by kind, the last entry included.
  EXPECT_EQ(woofi_error(K::WooPoolExceedMaxGamma).message(), "Woo pp exceed max gamma");
  EXPECT_EQ(woofi_error(K::InvalidAuthority).message(), "invalid authority");
}

TEST(WoofiSwapMath, CeilDecimalsAndBalances) {
  // Exact quotients stay as they are and any remainder rounds up, so even 1 / 100,000 gives 1.
  EXPECT_EQ(*woo_mul_div_ceil(7, 1, 2), u128{4});
  EXPECT_EQ(*woo_mul_div_ceil(6, 1, 2), u128{3});
  EXPECT_EQ(*woo_mul_div_ceil(1, 1, 100'000), u128{1});
  EXPECT_EQ(kind_of(woo_mul_div_ceil(1, 1, 0).error()), WoofiErrorKind::DivideByZero);
  // 2^64 x 2^64 = 2^128 overflows before any division.
  EXPECT_EQ(kind_of(woo_mul_div_ceil(u128{1} << 64, u128{1} << 64, 1).error()),
            WoofiErrorKind::MulDivOverflow);

  // 10^19 still fits in 64 bits; 10^20 does not for any of the three decimals.
  EXPECT_EQ(woo_decimals(19, 0, 6), (WooDecimals{10'000'000'000'000'000'000ull, 1, 1'000'000}));
  EXPECT_FALSE(woo_decimals(8, 20, 6));
  EXPECT_FALSE(woo_decimals(8, 6, 20));

  WooPool quote_pool;
  // The same mint on both sides makes this the quote token's pool, which holds back unclaimed_fee.
  quote_pool.token_mint = quote_pool.quote_mint = Pubkey::from_seed_text("usdc");
  quote_pool.unclaimed_fee = 500;
  EXPECT_EQ(woo_pool_balance(quote_pool, 500), u128{0});
  EXPECT_EQ(woo_pool_balance(quote_pool, 501), u128{1});
  EXPECT_FALSE(woo_pool_balance(quote_pool, 499));
  WooPool token_pool = quote_pool;
  token_pool.token_mint = Pubkey::from_seed_text("sol");
  // A pool whose token differs from the quote mint ignores unclaimed_fee, even when the fee
  // exceeds the vault.
  EXPECT_EQ(woo_pool_balance(token_pool, 499), u128{499});
}

}  // namespace
}  // namespace kestrom::pools::woofi
