/*
 * Checks the token-swap arithmetic three ways: hand-traced cases for the fee rules, each curve
 * kind and the fee-plus-curve step; quotes compared with recorded exchange-SDK vectors from
 * load_vectors; and decoding of 324-byte pool accounts written in the library layout. Every curve
 * under test comes from curve_of, which encodes a 33-byte curve record and passes it through
 * decode_pool_curve, so every curve test also exercises the decoder. Most cases share kFees and
 * 900/900 reserves, so their traced numbers can be checked against each other.
 */
#include "pools/token_swap/curve.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "pools/token_swap/vectors_testing.h"
#include "solana/program_error.h"

namespace kestrom::pools::token_swap {
namespace {

using token_swap::testing::load_vectors;

// All-ones 128-bit value, used to drive the overflow paths.
constexpr u128 kMax = ~u128{0};
constexpr std::uint64_t kU64Max = ~std::uint64_t{0};

// A 0.25% trade fee plus a 0.05% owner fee, which trade_fees_fee_pct reports as 0.0030.
const TradeFees kFees{.trade_fee_numerator = 25,
                      .trade_fee_denominator = 10'000,
                      .owner_trade_fee_numerator = 5,
                      .owner_trade_fee_denominator = 10'000};

std::uint64_t u64_of(const std::string& text) {
  return std::stoull(text);
}

// Reads two characters per byte and handles only digits and lowercase a-f; the loop bound drops a
// trailing odd character.
std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  return out;
}

// Byte 0 takes the curve type and bytes 1-8 the parameter, copied in host byte order, which
// matches the little-endian layout on little-endian hosts; the other 24 bytes stay zero.
PoolCurve curve_of(CurveType type, std::uint64_t parameter = 0) {
  std::vector<std::uint8_t> encoded(POOL_CURVE_LEN, 0);
  encoded[0] = static_cast<std::uint8_t>(type);
  std::memcpy(encoded.data() + 1, &parameter, sizeof parameter);
  return decode_pool_curve(encoded).value();
}

// Traced with kFees: 100 × 25 / 10,000 is 0.25, which floors to 0 and is then raised to the
// minimum of 1; 1,000,000 gives exactly 2,500. A numerator over a zero denominator is refused,
// while an all-zero schedule is simply no fee.
TEST(TokenSwapCurve, TradeFeeNeverRoundsANonZeroFeeAway) {
  EXPECT_EQ(compute_trade_fee(kFees, 100), u128{1});  // 0.25 rounds up to the minimum fee
  EXPECT_EQ(compute_trade_fee(kFees, 1'000'000), u128{2'500});
  EXPECT_EQ(compute_trade_fee(kFees, 0), u128{0});
  EXPECT_EQ(compute_owner_trade_fee(kFees, 1'000'000), u128{500});
  EXPECT_EQ(compute_trade_fee(TradeFees{}, 5), u128{0});  // 0 / 0 is no fee
  EXPECT_EQ(compute_trade_fee(TradeFees{.trade_fee_numerator = 25}, 5), std::nullopt);
  EXPECT_EQ(compute_trade_fee(kFees, kMax), std::nullopt);  // amount × numerator overflows
  EXPECT_EQ(trade_fees_fee_pct(kFees)->to_string(), "0.0030");
}

// First case traced: the invariant is 1,000 × 1,000 = 1,000,000 and the new source is 1,100, so
// the new destination is ceil(1,000,000 / 1,100) = 910 and 90 is paid out. The source is then
// recomputed as ceil(1,000,000 / 910) − 1,000 = 99. Both roundings favour the pool. With 1 in,
// ceil(1,000,000 / 1,001) = 1,000 pays nothing and is refused.
TEST(TokenSwapCurve, ConstantProductStepRoundsAgainstTheTrader) {
  struct Case {
    u128 amount, source, destination;
    std::optional<std::pair<u128, u128>> swapped;
  };
  const std::vector<Case> cases = {
      {100, 1'000, 1'000, std::pair<u128, u128>{99, 90}},
      {10, 1'000'000, 1'000'000, std::pair<u128, u128>{10, 9}},
      {1, 1'000, 1'000, std::nullopt},  // pays out nothing
      {0, 1'000, 1'000, std::nullopt},
      {1, kMax, 2, std::nullopt},  // invariant overflows
      {kMax, 1, 1, std::nullopt},  // new source reserve overflows
      {100, 10, 1, std::nullopt},  // invariant below the new source reserve
  };
  for (const auto& c : cases) {
    auto r = constant_product_swap(c.amount, c.source, c.destination);
    if (!c.swapped) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->source_amount_swapped, c.swapped->first);
    EXPECT_EQ(r->destination_amount_swapped, c.swapped->second);
  }
}

// The price curve from A to B buys whole units of B: 10 A at price 3 buys 3 B for 9 A and leaves 1
// A untaken, while 2 A buys no unit and is refused. From B to A it multiplies: 10 B pays 30 A. The
// stable curve accepts a zero-output swap as a result but refuses amp 0 and amp 2^63, whose double
// does not fit in 64 bits.
TEST(TokenSwapCurve, CurveKindsSwapByTheirOwnRules) {
  using enum SwapDirection;
  struct Case {
    const char* name;
    PoolCurve curve;
    u128 amount, source, destination;
    SwapDirection direction;
    std::optional<CurveSwapResult> expected;
  };
  const std::vector<Case> cases = {
      {"product ignores direction", curve_of(CurveType::ConstantProduct), 100, 1'000, 1'000, BToA,
       CurveSwapResult{99, 90}},
      {"price A to B keeps the remainder", curve_of(CurveType::ConstantPrice, 3), 10, 0, 0, AToB,
       CurveSwapResult{9, 3}},
      {"price A to B below one unit", curve_of(CurveType::ConstantPrice, 3), 2, 0, 0, AToB,
       std::nullopt},
      {"price zero", curve_of(CurveType::ConstantPrice, 0), 10, 0, 0, AToB, std::nullopt},
      {"price zero B to A pays nothing", curve_of(CurveType::ConstantPrice, 0), 10, 0, 0, BToA,
       std::nullopt},
      {"price B to A", curve_of(CurveType::ConstantPrice, 3), 10, 0, 0, BToA,
       CurveSwapResult{10, 30}},
      {"price B to A overflows", curve_of(CurveType::ConstantPrice, kU64Max), kMax, 0, 0, BToA,
       std::nullopt},
      {"price zero amount", curve_of(CurveType::ConstantPrice, 3), 0, 0, 0, BToA, std::nullopt},
      // The offset stands in for token B's reserve: the destination for A to B ...
      {"offset A to B", curve_of(CurveType::Offset, 1'000), 100, 1'000, 0, AToB,
       CurveSwapResult{99, 90}},
      // ... and the source for B to A.
      {"offset B to A", curve_of(CurveType::Offset, 1'000), 100, 0, 1'000, BToA,
       CurveSwapResult{99, 90}},
      {"offset on the wrong side pays nothing", curve_of(CurveType::Offset, 1'000), 100, 1'000, 0,
       BToA, std::nullopt},
      {"offset zero is constant product", curve_of(CurveType::Offset, 0), 100, 1'000, 1'000, AToB,
       CurveSwapResult{99, 90}},
      {"offset overflows", curve_of(CurveType::Offset, kU64Max), 100, 1'000, kMax, AToB,
       std::nullopt},
      {"stable zero amount", curve_of(CurveType::Stable, 0), 0, 1'000, 1'000, AToB,
       CurveSwapResult{0, 0}},
      {"stable amp zero", curve_of(CurveType::Stable, 0), 10, 1'000, 1'000, AToB, std::nullopt},
      {"stable amp 2^63", curve_of(CurveType::Stable, std::uint64_t{1} << 63), 10, 1'000, 1'000,
       AToB, std::nullopt},
      {"stable empty pool pays nothing", curve_of(CurveType::Stable, 100), 10, 0, 0, AToB,
       CurveSwapResult{10, 0}},
  };
  for (const auto& c : cases) {
    // Names the failing row; comparing whole optionals checks a refusal and both amounts in one
    // assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.curve.calculator->curve_swap(c.amount, c.source, c.destination, c.direction),
              c.expected);
  }
}

TEST(TokenSwapCurve, StableCurveTradesNearParityInABalancedPool) {
  // With a high amplification a balanced pool pays almost one for one; a low one approaches the
  // constant product.
  const auto flat = stable_curve_swap(1'000, 1'000'000, 1'000'000'000, 1'000'000'000);
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->source_amount_swapped, 1'000'000u);
  EXPECT_GE(flat->destination_amount_swapped, 999'000u);
  EXPECT_LT(flat->destination_amount_swapped, 1'000'000u);
  // Even at amp 1, a trade of a tenth of the reserve must pay more than the constant-product step
  // on the same pool.
  const auto steep = stable_curve_swap(1, 100'000'000, 1'000'000'000, 1'000'000'000);
  const auto product = constant_product_swap(100'000'000, 1'000'000'000, 1'000'000'000);
  ASSERT_TRUE(steep && product);
  EXPECT_GT(steep->destination_amount_swapped, product->destination_amount_swapped);
  // The invariant of a balanced pool is the sum of its reserves.
  EXPECT_EQ(stable_curve_invariant(200, 500, 500), u128{1'000});
  // Leverage 0 is refused outright, whereas an empty pool has invariant 0 rather than no result.
  EXPECT_EQ(stable_curve_invariant(0, 500, 500), std::nullopt);
  EXPECT_EQ(stable_curve_invariant(200, 0, 0), u128{0});
  // Full u64 reserves fit the 256-bit steps; reserves of 2^100 overflow D³.
  EXPECT_TRUE(stable_curve_swap(100, kU64Max, kU64Max, kU64Max));
  EXPECT_FALSE(stable_curve_swap(100, 1, u128{1} << 100, u128{1} << 100));
}

// Traced: both fees rise to the minimum of 1 and leave 98 for the curve. With 900 × 900 = 810,000,
// the new destination is ceil(810,000 / 998) = 812, which pays 88, and the curve takes
// ceil(810,000 / 812) − 900 = 98. Adding the 2 fee units back gives 100 taken and a new source
// reserve of 1,000. With 3 in, the fees leave 1 and ceil(810,000 / 901) = 900 pays nothing.
TEST(TokenSwapCurve, PoolCurveSwapCountsFeesAsTakenInput) {
  const auto outcome = pool_curve_swap(curve_of(CurveType::ConstantProduct), 100, 900, 900,
                                       SwapDirection::AToB, kFees);
  EXPECT_EQ(outcome, (CurveSwapOutcome{1'000, 812, 100, 88, 1, 1}));
  // Two minimum fees exceed an amount of 1.
  EXPECT_EQ(
      pool_curve_swap(curve_of(CurveType::Stable, 100), 1, 900, 900, SwapDirection::AToB, kFees),
      std::nullopt);
  // A curve that refuses the rest refuses the whole step.
  EXPECT_EQ(pool_curve_swap(curve_of(CurveType::ConstantProduct), 3, 900, 900, SwapDirection::AToB,
                            kFees),
            std::nullopt);
}

// A refused curve step becomes the "quote failed" error, while the stable curve's zero swap is a
// real quote of 0, 0 and 0. The last row is the traced 100-unit step: fee 2 is the trade and owner
// fee together, and in_amount counts them as taken.
TEST(TokenSwapCurve, QuoteFailsWhenTheCurveRefuses) {
  struct Case {
    PoolCurve curve;
    std::uint64_t amount;
    TradeFees fees;
    std::optional<std::array<u128, 3>> fee_in_out;  // nullopt: "quote failed"
  };
  const std::vector<Case> cases = {
      {curve_of(CurveType::ConstantProduct), 0, kFees, std::nullopt},
      {curve_of(CurveType::Offset, 10), 0, kFees, std::nullopt},
      {curve_of(CurveType::ConstantPrice, 1), 0, kFees, std::nullopt},
      {curve_of(CurveType::Stable, 100), 0, kFees, std::array<u128, 3>{0, 0, 0}},
      {curve_of(CurveType::ConstantProduct), 1, kFees, std::nullopt},  // fees above the amount
      {curve_of(CurveType::ConstantProduct), 100, kFees, std::array<u128, 3>{2, 100, 88}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.curve.calculator->to_string());
    auto q = token_swap_quote(c.curve, c.amount, 900, SwapDirection::AToB, 900, c.fees);
    if (!c.fee_in_out) {
      ASSERT_FALSE(q);
      EXPECT_EQ(q.error().message(), "quote failed");
      continue;
    }
    ASSERT_TRUE(q) << q.error().message();
    // fee_pct depends only on the fee schedule, so even the all-zero stable quote reports 0.0030.
    EXPECT_EQ(q->fee_pct.to_string(), "0.0030");
    EXPECT_EQ((std::array{q->fee_amount, q->in_amount, q->out_amount}), *c.fee_in_out);
  }
}

// Vector columns: 0-3 hold the fee fractions, 4 the source reserve, 5 the destination reserve, 6
// the amount, 7 the fee, 8 the output and 9 the input taken. The refusal count must be above zero
// and below half, so the set exercises both paths.
TEST(TokenSwapCurve, ConstantProductQuotesMatchTheExchangeSdk) {
  const auto vectors = load_vectors("cp");
  ASSERT_GE(vectors.size(), 300u);
  std::size_t refused = 0;
  for (const auto& v : vectors) {
    SCOPED_TRACE(fmt::format("cp {}", fmt::join(v, " ")));
    const TradeFees fees{.trade_fee_numerator = u64_of(v[0]),
                         .trade_fee_denominator = u64_of(v[1]),
                         .owner_trade_fee_numerator = u64_of(v[2]),
                         .owner_trade_fee_denominator = u64_of(v[3])};
    const auto q = token_swap_quote(curve_of(CurveType::ConstantProduct), u64_of(v[6]),
                                    u64_of(v[4]), SwapDirection::AToB, u64_of(v[5]), fees);
    if (u64_of(v[8]) == 0) {  // the SDK's zero output: the program refuses
      ++refused;
      ASSERT_FALSE(q);
      EXPECT_EQ(q.error().message(), "quote failed");
      continue;
    }
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_EQ(q->fee_amount, u64_of(v[7]));
    EXPECT_EQ(q->out_amount, u64_of(v[8]));
    EXPECT_EQ(q->in_amount, u64_of(v[9]));
  }
  EXPECT_GT(refused, 0u);
  EXPECT_LT(refused, vectors.size() / 2);
}

TEST(TokenSwapCurve, StableQuotesMatchTheExchangeSdkUpToItsRounding) {
  // The SDK rounds the new destination reserve down where the program rounds it up, so its
  // output may be one unit more than the program's, never less. Where the rounded-up reserve
  // passes the old one the program refuses and the SDK pays nothing.
  const auto vectors = load_vectors("stable");
  ASSERT_GE(vectors.size(), 200u);
  std::size_t differ = 0;
  for (const auto& v : vectors) {
    SCOPED_TRACE(fmt::format("stable {}", fmt::join(v, " ")));
    // Columns: 0 amp, 1-4 the fee fractions, 5 the source reserve, 6 the destination reserve, 7
    // the amount, 8 the fee and 9 the SDK's output; every row trades B to A.
    const TradeFees fees{.trade_fee_numerator = u64_of(v[1]),
                         .trade_fee_denominator = u64_of(v[2]),
                         .owner_trade_fee_numerator = u64_of(v[3]),
                         .owner_trade_fee_denominator = u64_of(v[4])};
    const auto q = token_swap_quote(curve_of(CurveType::Stable, u64_of(v[0])), u64_of(v[7]),
                                    u64_of(v[5]), SwapDirection::BToA, u64_of(v[6]), fees);
    // A refusal is accepted only where the SDK also paid nothing.
    if (!q) {
      EXPECT_EQ(q.error().message(), "quote failed");
      EXPECT_EQ(u64_of(v[9]), 0u);
      continue;
    }
    EXPECT_EQ(q->fee_amount, u64_of(v[8]));
    // The stable curve takes the whole amount after fees, and the fees count as taken, so the
    // input equals the request.
    EXPECT_EQ(q->in_amount, u64_of(v[7]));
    const u128 sdk_out = u64_of(v[9]);
    EXPECT_LE(q->out_amount, sdk_out);
    // This check holds meaning only once the line above passes; otherwise the unsigned difference
    // wraps and this check fails too.
    EXPECT_LE(sdk_out - q->out_amount, 1u);
    if (q->out_amount != sdk_out) ++differ;
  }
  // Records the number of rows that differ by one unit as a test property; the count is not
  // asserted.
  RecordProperty("differ_by_one", static_cast<int>(differ));
}

// Columns: 0 the account as hex, 1 the initialized flag, 2-8 the seven keys in base58 in field
// order, 9-16 the eight fee fields, 17 the curve type and 18 its parameter. subspan(1) drops the
// leading byte that is not part of the state.
TEST(TokenSwapState, DecodesAccountsEncodedWithTheLibraryLayout) {
  const auto vectors = load_vectors("state");
  ASSERT_EQ(vectors.size(), 8u);
  for (const auto& v : vectors) {
    const auto data = hex_bytes(v[0]);
    ASSERT_EQ(data.size(), TOKEN_SWAP_STATE_LEN);
    auto state = decode_token_swap_state(std::span(data).subspan(1));
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->initialized, v[1] == "1");
    const Pubkey keys[] = {state->token_program, state->reserve_a, state->reserve_b,
                           state->lp_mint,       state->mint_a,    state->mint_b,
                           state->fee_account};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(keys[i].to_base58(), v[2 + i]);
    const TradeFees& f = state->fees;
    EXPECT_EQ(f, (TradeFees{u64_of(v[9]), u64_of(v[10]), u64_of(v[11]), u64_of(v[12]),
                            u64_of(v[13]), u64_of(v[14]), u64_of(v[15]), u64_of(v[16])}));
    EXPECT_EQ(static_cast<int>(state->swap_curve.curve_type), std::stoi(v[17]));
    // Writing the parameter back gives the encoded bytes.
    std::array<std::uint8_t, 8> parameter{};
    // The buffer starts zeroed, so a constant-product curve, which writes nothing, reads back as
    // parameter 0.
    state->swap_curve.calculator->pack_parameters(parameter);
    std::uint64_t packed;
    std::memcpy(&packed, parameter.data(), 8);
    EXPECT_EQ(packed, u64_of(v[18]));
  }
}

// Changes one byte of a known-good account at a time; indices count from the full account, one
// ahead of the body offsets the decoder sees, so account byte 1 is body byte 0.
TEST(TokenSwapState, RefusesInvalidBytes) {
  auto data = hex_bytes(load_vectors("state").at(0).at(0));
  const auto decode = [&] { return decode_token_swap_state(std::span(data).subspan(1)); };
  ASSERT_TRUE(decode());

  data[1] = 2;  // initialized
  EXPECT_EQ(decode().error().message(), solana::INVALID_ACCOUNT_DATA_MESSAGE);
  data[1] = 0;
  EXPECT_FALSE(decode()->initialized);  // decodes; the adapters refuse it

  // The curve record begins at account byte 291, so decoding from there alone must fail the same
  // way.
  data[291] = 4;  // curve type
  EXPECT_EQ(decode().error().message(), solana::INVALID_ACCOUNT_DATA_MESSAGE);
  EXPECT_EQ(decode_pool_curve(std::span(data).subspan(291)).error().message(),
            solana::INVALID_ACCOUNT_DATA_MESSAGE);

  // A 322-byte body must be refused as well.
  EXPECT_EQ(decode_token_swap_state(std::span(data).subspan(2)).error().message(),
            solana::INVALID_ACCOUNT_DATA_MESSAGE);
}

// The constant-product name carries no parameter, so the 9 given to curve_of does not appear in
// it.
TEST(TokenSwapState, CurvesNameTheirParameter) {
  EXPECT_EQ(curve_of(CurveType::ConstantProduct, 9).calculator->to_string(),
            "ConstantProductCurve");
  EXPECT_EQ(curve_of(CurveType::ConstantPrice, 7).calculator->to_string(),
            "ConstantPriceCurve { token_b_price: 7 }");
  EXPECT_EQ(curve_of(CurveType::Stable, 100).calculator->to_string(), "StableCurve { amp: 100 }");
  EXPECT_EQ(curve_of(CurveType::Offset, 5).calculator->to_string(),
            "OffsetCurve { token_b_offset: 5 }");
}

}  // namespace
}  // namespace kestrom::pools::token_swap
