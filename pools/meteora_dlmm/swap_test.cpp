#include "pools/meteora_dlmm/swap.h"

#include <vector>

#include <gtest/gtest.h>

#include "pools/meteora_dlmm/errors.h"
#include "pools/meteora_dlmm/test_fixtures.h"

namespace kestrom::pools::meteora_dlmm {
namespace {

using namespace testing;
using Code = LiquidityBinErrorCode;

template <class T>
void expect_code(const Result<T>& r, Code code) {
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(is_liquidity_bin_error(r.error(), code)) << r.error().message();
}

u128 u128_of(std::uint64_t high, std::uint64_t low) {
  return (u128{high} << 64) | low;
}

TEST(DlmmPrices, BinPricesArePowersOfTheStep) {
  EXPECT_EQ(*bin_id_price(0, 25), Q64_ONE);
  EXPECT_EQ(*bin_id_price(0, 1), Q64_ONE);
  EXPECT_EQ(*bin_id_price(1, 25), u128_of(1, 46'116'860'184'273'879));
  EXPECT_EQ(*bin_id_price(-1, 25), u128{18'400'742'218'164'141'262ull});
  EXPECT_EQ(*bin_id_price(100, 25), u128_of(1, 5'231'955'735'492'861'482));
  expect_code(bin_id_price(524'288, 1), Code::MathOverflow);
  expect_code(bin_id_price(-524'288, 1), Code::MathOverflow);
  // A stored price wins over the id's price.
  EXPECT_EQ(*bin_price(Bin{0, 0, 77}, 100, 25), 77u);
  EXPECT_EQ(*bin_price(Bin{0, 0, 0}, 1, 25), *bin_id_price(1, 25));
  // Below 1.0 with a negative exponent the power is inverted at the end.
  EXPECT_EQ(*pow_q64(Q64_ONE / 2, -1), ~u128{0} / (Q64_ONE / 2));
  EXPECT_EQ(pow_q64(Q64_ONE, 524'288), std::nullopt);
}

TEST(DlmmFees, BaseVariableAndCappedRates) {
  LbPair pair = make_pair();
  EXPECT_EQ(*base_fee_rate(pair), 2'500'000u);
  pair.variable_fee_weight = 7'500;
  pair.volatility = 10'000;
  EXPECT_EQ(*variable_fee_rate(pair), 4'688u);  // 4,687.5 rounded up
  EXPECT_EQ(*total_fee_rate(pair), 2'504'688u);

  pair.variable_fee_weight = 1'000'000'000;  // 0.25 % + 62.5 %: charged as 10 %
  EXPECT_EQ(*total_fee_rate(pair), FEE_RATE_CAP);
  EXPECT_EQ(*fee_on_gross(pair, 1'000), 100u);
  EXPECT_EQ(*fee_on_net(pair, 900), 100u);

  pair.variable_fee_weight = 0;
  EXPECT_EQ(*variable_fee_rate(pair), 0u);
  EXPECT_EQ(*fee_on_gross(pair, 1'000'000), 2'500u);
  EXPECT_EQ(*fee_on_net(pair, 1'000'000), 2'507u);  // 2,506.27 rounded up
  EXPECT_EQ(*fee_on_gross(pair, 1), 1u);
  EXPECT_EQ(*protocol_fee(pair, 2'507), 125u);

  pair.base_fee_exponent = 39;
  expect_code(base_fee_rate(pair), Code::MathOverflow);
  pair.base_fee_exponent = 38;  // 10^38 fits, the product does not
  expect_code(base_fee_rate(pair), Code::MathOverflow);
}

TEST(DlmmFees, VolatilityReferencesAndAccumulator) {
  LbPair pair = make_pair(10);
  pair.reference_bin_id = 4;
  pair.volatility = 60'000;
  pair.volatility_carry = 1;

  LbPair kept = pair;  // within the keep period: nothing changes
  ASSERT_TRUE(update_references(kept, 1'029).has_value());
  EXPECT_EQ(kept.reference_bin_id, 4);
  EXPECT_EQ(kept.volatility_carry, 1u);

  LbPair decayed = pair;
  ASSERT_TRUE(update_references(decayed, 1'030).has_value());
  EXPECT_EQ(decayed.reference_bin_id, 10);
  EXPECT_EQ(decayed.volatility_carry, 30'000u);
  decayed.active_bin_id = 13;
  ASSERT_TRUE(update_volatility(decayed).has_value());
  EXPECT_EQ(decayed.volatility, 60'000u);
  decayed.active_bin_id = -100;
  ASSERT_TRUE(update_volatility(decayed).has_value());
  EXPECT_EQ(decayed.volatility, 350'000u);  // the cap

  LbPair reset = pair;
  ASSERT_TRUE(update_references(reset, 1'600).has_value());
  EXPECT_EQ(reset.volatility_carry, 0u);
}

TEST(DlmmSwap, AmountsRoundAgainstTheTrader) {
  const u128 price = Q64_ONE + Q64_ONE / 3;  // 1.333…
  EXPECT_EQ(*amount_out_of(300, price, true), 399u);
  EXPECT_EQ(*amount_out_of(400, price, false), 300u);
  EXPECT_EQ(*amount_in_for(400, price, true), 301u);
  EXPECT_EQ(*amount_in_for(300, price, false), 400u);
  expect_code(amount_out_of(1, 0, false), Code::MathOverflow);
  expect_code(amount_in_for(1, 0, true), Code::MathOverflow);
  expect_code(amount_out_of(~std::uint64_t{0}, Q64_ONE * 2, true), Code::TypeCastFailed);
  expect_code(amount_out_of(~std::uint64_t{0}, Q64_ONE / 2, false), Code::MathOverflow);
  // What takes a whole bin may lie beyond 64 bits: the chain compares it, it does not fail.
  EXPECT_EQ(*amount_in_for(~std::uint64_t{0}, Q64_ONE / 2, true), u128{~std::uint64_t{0}} * 2);
  EXPECT_EQ(*amount_in_for(~std::uint64_t{0}, Q64_ONE * 2, false), u128{~std::uint64_t{0}} * 2);
}

TEST(DlmmSwap, SwapInOneBinFitsOrEmptiesTheBin) {
  const LbPair pair = make_pair();
  const Bin bin{0, 1'000, Q64_ONE};
  // max in 1,000 plus a fee of 3 on the net amount: an input of exactly 1,003 still fits.
  const SwapRules rules;
  const auto fits = *swap_in_bin(bin, 1'003, Q64_ONE, true, pair, rules);
  EXPECT_EQ(fits.amount_in_with_fees, 1'003u);
  EXPECT_EQ(fits.fee, 3u);
  EXPECT_EQ(fits.amount_out, 1'000u);
  const auto emptied = *swap_in_bin(bin, 1'004, Q64_ONE, true, pair, rules);
  EXPECT_EQ(emptied.amount_in_with_fees, 1'003u);
  EXPECT_EQ(emptied.amount_out, 1'000u);
  EXPECT_EQ(emptied.fee, 3u);
  const auto part = *swap_in_bin(bin, 100, Q64_ONE, true, pair, rules);
  EXPECT_EQ(part.amount_in_with_fees, 100u);
  EXPECT_EQ(part.fee, 1u);
  EXPECT_EQ(part.amount_out, 99u);
  EXPECT_EQ(part.host_fee, 0u);
}

TEST(DlmmSwap, FeeModesAndFunctionTypesChooseTheRules) {
  LbPair pair = make_pair();
  EXPECT_TRUE(swap_rules(pair, true)->fee_on_input);
  EXPECT_TRUE(swap_rules(pair, true)->limit_orders);  // undetermined and without rewards
  pair.collect_fee_mode = 1;  // the fee is taken in Y: from the output when X is sold
  EXPECT_FALSE(swap_rules(pair, true)->fee_on_input);
  EXPECT_TRUE(swap_rules(pair, false)->fee_on_input);
  pair.reward_mints[1] = Pubkey::from_seed_text("reward");
  EXPECT_FALSE(swap_rules(pair, true)->limit_orders);
  pair.function_type = 2;
  EXPECT_TRUE(swap_rules(pair, true)->limit_orders);
  pair.function_type = 1;
  EXPECT_FALSE(swap_rules(pair, true)->limit_orders);

  pair.function_type = 3;
  EXPECT_EQ(swap_rules(pair, true).error().message(), "Unsupported Meteora DLMM function type 3");
  pair.function_type = 0;
  pair.collect_fee_mode = 2;
  EXPECT_EQ(swap_rules(pair, true).error().message(),
            "Unsupported Meteora DLMM collect-fee mode 2");
}

TEST(DlmmSwap, FeeOnOutputIsTakenFromWhatTheBinGives) {
  const LbPair pair = make_pair();  // 0.25 %
  const Bin bin{0, 1'000, Q64_ONE};
  const SwapRules on_output{.fee_on_input = false, .limit_orders = false};
  const auto part = *swap_in_bin(bin, 100, Q64_ONE, true, pair, on_output);
  EXPECT_EQ(part.amount_in_with_fees, 100u);
  EXPECT_EQ(part.amount_out, 99u);  // 100 bought, ⌈0.25⌉ kept as the fee
  EXPECT_EQ(part.fee, 1u);
  // Emptying the bin takes only what buys it, with no fee added to the input.
  const auto emptied = *swap_in_bin(bin, 2'000, Q64_ONE, true, pair, on_output);
  EXPECT_EQ(emptied.amount_in_with_fees, 1'000u);
  EXPECT_EQ(emptied.amount_out, 997u);
  EXPECT_EQ(emptied.fee, 3u);
}

TEST(DlmmSwap, LimitOrdersTradeAfterTheReserveOnTheirSide) {
  const LbPair pair = make_pair();
  Bin bin{0, 1'000, Q64_ONE};
  bin.processed_order_remaining = 500;
  bin.open_order_amount = 300;  // bids: they sell Y
  const SwapRules with_orders{.fee_on_input = true, .limit_orders = true};
  // 2,000 less its fee of 5 takes the reserve, the orders partly filled before and the open
  // ones; the 1,800 used pay a fee of ⌈4.51⌉.
  const auto all = *swap_in_bin(bin, 2'000, Q64_ONE, true, pair, with_orders);
  EXPECT_EQ(all.amount_in_with_fees, 1'805u);
  EXPECT_EQ(all.amount_out, 1'800u);
  EXPECT_EQ(all.fee, 5u);
  // The reserve's share of the fee is ⌈5 × 1,000 / 1,800⌉ = 3, of which the protocol takes 5 %
  // (0); the makers keep half of the other 2 and the protocol takes 1.
  EXPECT_EQ(all.protocol_fee, 1u);
  // Partly into the orders partly filled before.
  const auto part = *swap_in_bin(bin, 1'200, Q64_ONE, true, pair, with_orders);
  EXPECT_EQ(part.amount_in_with_fees, 1'200u);
  EXPECT_EQ(part.amount_out, 1'197u);
  EXPECT_EQ(bin_max_out(bin, true, with_orders), 1'800u);

  // Asks sell X: they do not trade when Y is bought, and nothing trades where orders do not.
  bin.limit_order_ask_side = true;
  EXPECT_EQ(bin_max_out(bin, true, with_orders), 1'000u);
  EXPECT_EQ(swap_in_bin(bin, 2'000, Q64_ONE, true, pair, with_orders)->amount_out, 1'000u);
  bin.limit_order_ask_side = false;
  EXPECT_EQ(swap_in_bin(bin, 2'000, Q64_ONE, true, pair, SwapRules{})->amount_out, 1'000u);
}

struct WalkFixture {
  LbPair pair = make_pair();
  BinArray a0 = make_array(0), am1 = make_array(-1), am2 = make_array(-2);
  WalkFixture() {
    set_pair_bit(pair, 0);
    set_pair_bit(pair, -1);
    bin_at(a0, 0) = Bin{0, 1'000, Q64_ONE};
    bin_at(a0, 1) = Bin{5'000, 0, 0};
    bin_at(am1, -1) = Bin{0, 0, 0};  // empty: passed over
    bin_at(am1, -2) = Bin{0, 1'000, 0};
  }
  Result<BinSwapQuote> walk(std::vector<const BinArray*> arrays, std::uint64_t amount,
                            bool swap_for_y = true) const {
    return walk_bins_exact_in(pair, arrays, nullptr, amount, swap_for_y, 1'010, 5);
  }
};

TEST(DlmmSwap, WalkAcrossArraysPassesEmptyBins) {
  const WalkFixture f;
  const auto q = f.walk({&f.a0, &f.am1}, 1'004);
  ASSERT_TRUE(q.has_value()) << q.error().message();
  EXPECT_EQ(q->amount_in, 1'004u);
  // Bin 0 is emptied for 1,003; the last unit goes as a fee and buys nothing, and a bin that
  // fills nothing counts no fee.
  EXPECT_EQ(q->amount_out, 1'000u);
  EXPECT_EQ(q->fee, 3u);
  EXPECT_EQ(q->fee_rate, 2'500'000u);

  const auto up = f.walk({&f.a0}, 1'000, false);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->amount_out, *amount_out_of(997, *bin_id_price(1, 25), false));
}

TEST(DlmmSwap, WalkTradesBinsHoldingOnlyLimitOrders) {
  WalkFixture f;
  f.am1.bins[69].processed_order_remaining = 500;  // bin −1: no reserve, bids resting
  f.am1.bins[69].price = Q64_ONE;
  const auto q = f.walk({&f.a0, &f.am1}, 1'200);
  ASSERT_TRUE(q.has_value()) << q.error().message();
  EXPECT_EQ(q->amount_out, 1'000u + 196u);  // bin 0 emptied for 1,003, then 197 less a fee of 1

  // A liquidity-mining pair's bins hold reward data there: the walk passes bin −1 over.
  f.pair.function_type = 1;
  const auto mining = f.walk({&f.a0, &f.am1}, 1'200);
  const WalkFixture plain;
  const auto bare = plain.walk({&plain.a0, &plain.am1}, 1'200);
  ASSERT_TRUE(mining.has_value() && bare.has_value());
  EXPECT_EQ(mining->amount_out, bare->amount_out);
  EXPECT_NE(mining->amount_out, q->amount_out);
}

TEST(DlmmSwap, WalkFailures) {
  WalkFixture f;
  expect_code(f.walk({&f.a0}, 0), Code::InvalidInput);
  expect_code(f.walk({&f.a0}, 1), Code::InsufficientOutAmount);
  expect_code(f.walk({&f.a0}, 1'004), Code::InvalidBinArray);       // the list ends
  expect_code(f.walk({&f.a0, &f.am2}, 1'004), Code::InvalidBinId);  // not the next array
  expect_code(f.walk({}, 5), Code::InvalidBinArray);
  expect_code(f.walk({&f.am1}, 5), Code::InvalidBinId);  // the active array must come first
  const auto located = f.walk({&f.a0}, 0);
  ASSERT_NE(LiquidityBinError::of(located.error()), nullptr);
  EXPECT_EQ(LiquidityBinError::of(located.error())->file, "swap.cpp");
  EXPECT_EQ(liquidity_bin_error_number(Code::InvalidInput), 6002u);

  f.pair.trading_status = 1;
  expect_code(f.walk({&f.a0}, 100), Code::PoolDisabled);
  f.pair.trading_status = 0;
  f.pair.pair_kind = 1;
  f.pair.trading_opens_at = 6;  // slot 5 is before the opening
  expect_code(f.walk({&f.a0}, 100), Code::PoolDisabled);
}

TEST(DlmmSwap, VariableFeeRisesBinByBinAndCaps) {
  WalkFixture f;
  f.pair.variable_fee_weight = 1'000'000'000;
  // Bin 0 is priced at zero volatility, bin −2 two bins from the reference: capped at 10 %.
  const auto q = f.walk({&f.a0, &f.am1}, 2'000);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->fee_rate, FEE_RATE_CAP);
  EXPECT_EQ(q->fee, 3u + 100u);  // 997 left in bin −2 pays ⌈99.7⌉
  EXPECT_EQ(q->amount_in, 2'000u);
}

TEST(DlmmErrors, TableNamesAndMessages) {
  EXPECT_EQ(liquidity_bin_error_name(Code::InvalidActivationType), "InvalidActivationType");
  EXPECT_EQ(liquidity_bin_error_number(Code::InvalidActivationType), 6058u);
  EXPECT_EQ(liquidity_bin_error_message(Code::InsufficientOutAmount),
            "Insufficient amount in for minimum out");
  EXPECT_EQ(liquidity_bin_error(Code::BitmapExtensionAccountIsNotProvided).message(),
            "Bitmap extension account is not provided");
}

}  // namespace
}  // namespace kestrom::pools::meteora_dlmm
