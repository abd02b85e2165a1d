/*
 * Checks the Lifinity oracle and fee stages against hand-worked numbers. Each oracle test builds
 * one passing baseline of pool, feeds, clock and direction. A case's change function mutates that
 * baseline, and the case then expects either an exact price and confidence or an exact error
 * message. The fee tests call lifinity_fee and the swap wrappers directly, covering the floor of
 * 1, the fee-versus-amount edges of V1 and V2, and the fee fraction.
 */
#include "pools/lifinity/swap.h"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

namespace kestrom::pools::lifinity {
namespace {

// Keys come from fixed seed text, so runs repeat; the cases rely on MAIN, SUB and PC comparing
// unequal.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:lifinity:") + std::string(name));
}

const Pubkey MAIN = key("main");
const Pubkey SUB = key("sub");
const Pubkey PC = key("pc");

PriceFeedRecord feed(std::int64_t price, std::uint64_t confidence, std::uint64_t time,
                     std::int32_t exponent = -8) {
  // The trailing 1 is the status; the cases treat 1 as trading and 0, 2 and 3 as not.
  return {price, confidence, time, exponent, 1};
}

struct V2OracleCase {
  std::string name;
  std::function<void(LifinityV2Pool&, PriceFeedRecord& main, PriceFeedRecord& sub,
                     PriceFeedRecord& pc, std::int64_t& now, bool& a_to_b)>
      change;
  std::string error;  // empty: expect the price and confidence
  u128 price = 0;
  std::uint64_t confidence = 0;
};

// Main 2,000,000 (confidence 10) at 1,000; sub 1,900,000 and pc 0.5 (50,000,000 e-8) at 1,010: a
// price read through the pc oracle doubles. Ages 60 s, confidence bounds 1.
TEST(LifinityOracle, V2ChoosesMainThenSubAndDividesByPc) {
  // Baseline: main is fresh because 1,000 + 60 = 1,060 is not below now. The pc then gives
  // 2,000,000 x 10^8 / 50,000,000 = 4,000,000, with confidence 10 from main. A pc price of 0 fails
  // its confidence check because the ratio is infinite or NaN. Exponent -39 exceeds pow10_u128. A
  // now of -1 widens to 2^128 - 1, which is past every limit.
  const std::vector<V2OracleCase> cases = {
      {"main exactly at its age", {}, "", 4'000'000, 10},
      {"main a second older: sub",
       [](auto&, auto&, auto&, auto&, auto& now, auto&) { now = 1'061; }, "", 3'800'000, 0},
      {"main not trading: sub",
       [](auto&, auto& m, auto&, auto&, auto& now, auto&) {
         // Main is fresh at now 1,000, so only its status rules it out.
         m.status = 2;
         now = 1'000;
       },
       "", 3'800'000, 0},
      {"sub exactly at its age", [](auto&, auto&, auto&, auto&, auto& now, auto&) { now = 1'070; },
       "Could not retrieve updated price feed from the Oracle sub"},
      {"stale main that is also the sub",
       [](auto& p, auto&, auto&, auto&, auto& now, auto&) {
         // Main and sub become one account, so a stale main fails at once with the main message.
         p.oracle_sub = MAIN;
         now = 1'061;
       },
       "Could not retrieve updated price feed from the Oracle main"},
      {"sub not trading",
       [](auto&, auto&, auto& s, auto&, auto& now, auto&) {
         // now 1,061 makes main stale (limit 1,060) while sub stays fresh (limit 1,070), so the
         // sub's own checks decide.
         s.status = 0;
         now = 1'061;
       },
       "Oracle sub status is not 'trading'"},
      {"sub too uncertain",
       [](auto&, auto&, auto& s, auto&, auto& now, auto&) {
         // Confidence equal to the price makes the ratio exactly 1, and 1 > 1 fails.
         s.confidence = 1'900'000;
         now = 1'061;
       },
       "Oracle sub confidence is too high"},
      {"sub only, too uncertain",
       [](auto& p, auto&, auto& s, auto&, auto&, auto&) {
         // A nonzero config[8] skips main, so the sub error carries the message without "sub".
         p.config[8] = 1;
         s.confidence = 1'900'000;
       },
       "Oracle confidence is too high"},
      {"sub only, though main is fresh",
       [](auto& p, auto&, auto&, auto&, auto&, auto&) { p.config[8] = 7; }, "", 3'800'000, 0},
      {"sub is the pc oracle: unscaled",
       [](auto& p, auto&, auto&, auto& pc, auto&, auto&) {
         // Sub and pc as one account means pc is never read, so its bad status is ignored and
         // 2,000,000 comes back undivided.
         p.oracle_pc = SUB;
         pc.status = 0;
       },
       "", 2'000'000, 10},
      {"pc exactly at its age",
       [](auto&, auto&, auto&, auto& pc, auto&, auto&) { pc.time = 1'000; },
       "Could not retrieve updated price feed from the Oracle pc"},
      {"pc not trading", [](auto&, auto&, auto&, auto& pc, auto&, auto&) { pc.status = 2; },
       "Oracle pc status is not 'trading'"},
      {"pc too uncertain",
       [](auto&, auto&, auto&, auto& pc, auto&, auto&) { pc.confidence = 50'000'000; },
       "Oracle pc confidence is too high"},
      {"pc price 0", [](auto&, auto&, auto&, auto& pc, auto&, auto&) { pc.price = 0; },
       "Oracle pc confidence is too high"},
      {"pc exponent +8 scales alike",
       [](auto&, auto&, auto&, auto& pc, auto&, auto&) { pc.exponent = 8; }, "", 4'000'000, 10},
      {"pc exponent -30", [](auto&, auto&, auto&, auto& pc, auto&, auto&) { pc.exponent = -30; },
       "", u128{2'000'000} * u128{1'000'000'000'000'000} * u128{1'000'000'000'000'000} / 50'000'000,
       10},
      {"pc exponent beyond 128 bits",
       [](auto&, auto&, auto&, auto& pc, auto&, auto&) { pc.exponent = -39; },
       "Oracle pc exponent out of range"},
      {"lock 1 refuses A to B", [](auto& p, auto&, auto&, auto&, auto&, auto&) { p.config[9] = 1; },
       "Oracle confidence is too high"},
      {"lock 1 lets B to A through",
       [](auto& p, auto&, auto&, auto&, auto&, auto& a_to_b) {
         // Lock 1 only refuses A to B, so flipping the direction passes.
         p.config[9] = 1;
         a_to_b = false;
       },
       "", 4'000'000, 10},
      {"lock 2 refuses B to A",
       [](auto& p, auto&, auto&, auto&, auto&, auto& a_to_b) {
         p.config[9] = 2;
         a_to_b = false;
       },
       "Oracle confidence is too high"},
      {"negative time is later than every limit",
       [](auto&, auto&, auto&, auto&, auto& now, auto&) { now = -1; },
       "Could not retrieve updated price feed from the Oracle sub"},
  };
  for (const auto& c : cases) {
    LifinityV2Pool pool;
    pool.oracle_main = MAIN;
    pool.oracle_sub = SUB;
    pool.oracle_pc = PC;
    pool.config[10] = 60;  // main max age
    pool.config[11] = 1;   // sub max confidence
    pool.config[12] = 60;  // sub max age
    pool.config[13] = 1;   // pc max confidence
    pool.config[14] = 60;  // pc max age
    auto main = feed(2'000'000, 10, 1'000);
    // Confidence 5 / 1,900,000 stays under the bound; limit 1,070 accepts now 1,061 but not 1,070.
    auto sub = feed(1'900'000, 5, 1'010);
    // Exponent -8 makes this 0.5, and zero confidence always passes.
    auto pc = feed(50'000'000, 0, 1'010);
    // Exactly at main's limit, which main still accepts.
    std::int64_t now = 1'060;
    bool a_to_b = true;
    if (c.change) c.change(pool, main, sub, pc, now, a_to_b);
    const auto price = lifinity_v2_oracle_price(pool, main, sub, pc, a_to_b, now);
    if (c.error.empty()) {
      ASSERT_TRUE(price) << c.name << ": " << price.error().full_message();
      EXPECT_TRUE(price->price == c.price) << c.name;
      EXPECT_EQ(price->confidence, c.confidence) << c.name;
    } else {
      ASSERT_FALSE(price) << c.name;
      EXPECT_EQ(price.error().message(), c.error) << c.name;
    }
  }
}

// Reference 2,000,000, move threshold 1 %, ages 10 slots; main 2,010,000 at slot 500.
TEST(LifinityOracle, V1KeepsTheReferencePriceNearTheOracle) {
  struct Case {
    std::string name;
    std::function<void(LifinityV1Pool&, LifinityV1Config&, PriceFeedRecord& main,
                       PriceFeedRecord& pc, std::uint64_t& slot, bool& a_to_b)>
        change;
    std::string error;
    u128 price = 0;
  };
  // Baseline: main is fresh because 500 + 10 = 510 exceeds slot 509. It moves 0.5 % from the
  // reference, within the 1 % threshold, so the reference is returned. The pc equals main, so
  // nothing is divided.
  const std::vector<Case> cases = {
      {"within the move threshold: reference", {}, "", 2'000'000},
      {"moved 5 %: oracle", [](auto&, auto&, auto& m, auto&, auto&, auto&) { m.price = 2'100'000; },
       "", 2'100'000},
      {"main at its age", [](auto&, auto&, auto&, auto&, auto& slot, auto&) { slot = 510; },
       "Could not retrieve updated price feed from the Pyth oracle"},
      {"main not trading", [](auto&, auto&, auto& m, auto&, auto&, auto&) { m.status = 0; },
       "Pyth oracle status is not 'trading'"},
      {"main too uncertain",
       [](auto&, auto&, auto& m, auto&, auto&, auto&) { m.confidence = 3'000'000; },
       "Oracle confidence is too high"},
      {"distinct pc divides",
       [](auto& p, auto&, auto& m, auto&, auto&, auto&) {
         // A distinct pc of 2 halves the price to 1,050,000, a 47.5 % move, so the oracle price
         // wins.
         p.oracle_pc = PC;
         m.price = 2'100'000;
       },
       "", 1'050'000},
      {"pc at its age",
       [](auto& p, auto&, auto&, auto& pc, auto&, auto&) {
         p.oracle_pc = PC;
         // The pc limit 499 + 10 = 509 is not above slot 509.
         pc.time = 499;
       },
       "Could not retrieve updated pc price feed from the Pyth oracle"},
      {"pc not trading",
       [](auto& p, auto&, auto&, auto& pc, auto&, auto&) {
         p.oracle_pc = PC;
         pc.status = 3;
       },
       "Pyth oracle pc status is not 'trading'"},
      {"pc too uncertain",
       [](auto& p, auto&, auto&, auto& pc, auto&, auto&) {
         p.oracle_pc = PC;
         // 300,000,000 / 200,000,000 = 1.5 exceeds the bound of 1.
         pc.confidence = 300'000'000;
       },
       "Oracle pc confidence is too high"},
      {"lock 1 refuses A to B", [](auto&, auto& c, auto&, auto&, auto&, auto&) { c.words[13] = 1; },
       "Oracle confidence is too high"},
      {"lock 2 lets A to B through",
       [](auto&, auto& c, auto&, auto&, auto&, auto&) { c.words[13] = 2; }, "", 2'000'000},
  };
  for (const auto& c : cases) {
    LifinityV1Pool pool;
    pool.oracle_main = MAIN;
    // Main and pc start as one account, so pc is skipped until a case sets PC.
    pool.oracle_pc = MAIN;
    LifinityV1Config config;
    config.words[1] = 2'000'000;  // reference price
    config.words[2] = 100;        // move threshold
    config.words[5] = 10'000;     // threshold denominator
    config.words[6] = 1;          // max confidence
    config.words[7] = 10;         // max slot age
    auto main = feed(2'010'000, 10, 500);
    auto pc = feed(200'000'000, 0, 500);
    // The last slot that main's limit of 510 accepts.
    std::uint64_t slot = 509;
    bool a_to_b = true;
    if (c.change) c.change(pool, config, main, pc, slot, a_to_b);
    const auto price = lifinity_v1_oracle_price(pool, main, pc, config, a_to_b, slot);
    if (c.error.empty()) {
      ASSERT_TRUE(price) << c.name << ": " << price.error().full_message();
      EXPECT_TRUE(*price == c.price) << c.name;
    } else {
      ASSERT_FALSE(price) << c.name;
      EXPECT_EQ(price.error().message(), c.error) << c.name;
    }
  }
}

TEST(LifinitySwap, FeesRoundUpToOneAndRefuseWhatTheProgramRefuses) {
  struct Case {
    u128 amount;
    std::uint64_t numerator, denominator;
    std::optional<u128> fee;
  };
  // The last case overflows: 2^127 x 4 = 2^129 does not fit in 128 bits.
  const std::vector<Case> cases = {
      {1'000'000, 30, 10'000, u128{3'000}},
      {100, 3, 1'000, u128{1}},  // 0.3 charged as 1
      {5, 0, 0, u128{0}},        // no numerator: free, whatever the denominator
      {0, 1, 0, u128{0}},
      {5, 1, 0, std::nullopt},
      {u128{1} << 127, 4, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto fee = lifinity_fee(c.amount, c.numerator, c.denominator);
    // Presence is compared first, so an empty result fails before any dereference.
    ASSERT_EQ(fee.has_value(), c.fee.has_value()) << c.numerator << "/" << c.denominator;
    if (fee) {
      EXPECT_TRUE(*fee == *c.fee);
    }
  }
}

TEST(LifinitySwap, SmallAmountsAgainstTheFees) {
  // Each fee is 1 / 1,000, so any amount below 1,000 pays the floor of 1 twice.
  const PoolFees fees{1, 1'000, 1, 1'000, {}};
  const V2CurveParams v2{.decimals = 1};
  // V2: fees 1 + 1 exceed an amount of 1; an amount equal to them swaps 0.
  EXPECT_FALSE(
      lifinity_v2_swap_with_fees(CurveKind::ConstantProductV2, 1, 1'000, 1'000, true, fees, v2));
  // Amount 2 minus fees 2 leaves 0 for the curve; the fees alone make up the 2 reported as
  // swapped.
  const auto equal =
      lifinity_v2_swap_with_fees(CurveKind::ConstantProductV2, 2, 1'000, 1'000, true, fees, v2);
  ASSERT_TRUE(equal);
  EXPECT_TRUE(equal->destination_amount_swapped == 0);
  EXPECT_TRUE(equal->source_amount_swapped == 2);
  // 1,000 + 2: the reserve takes in the whole input, fees included.
  EXPECT_TRUE(equal->new_source_amount == 1'002);
  EXPECT_DOUBLE_EQ(equal->fee_fraction, 0.002);
  // V1: the all-zero outcome.
  const auto v1 = lifinity_v1_swap_with_fees(CurveKind::ConstantProductV1, 2, 1'000, 1'000, true,
                                             fees, V1CurveParams{.concentration = 1});
  // V1 fees of 2 equal the amount of 2, giving the default outcome.
  ASSERT_TRUE(v1);
  EXPECT_TRUE(v1->destination_amount_swapped == 0 && v1->total_fee == 0 &&
              v1->new_source_amount == 0);
  EXPECT_EQ(v1->fee_fraction, 0);
  // All-zero fee words: nothing charged, the fraction undefined.
  const auto free =
      lifinity_v2_swap_with_fees(CurveKind::ConstantProductV2, 1'000, 1'000, 1'000, true, {}, v2);
  ASSERT_TRUE(free);
  EXPECT_TRUE(free->total_fee == 0);
  // Matches 1,000 x 1,000 / (1,000 + 1,000) = 500 left in the destination, so 500 out.
  EXPECT_TRUE(free->destination_amount_swapped == 500);
  // 0/0 + 0/0 in fee_fraction.
  EXPECT_TRUE(std::isnan(free->fee_fraction));
}

TEST(LifinitySwap, TakesFeesOffTheInputBeforeTheCurve) {
  // 0.3 % trade and 0.1 % owner fee on 10,000: 30 + 10 off, the curve gets 9,960.
  const PoolFees fees{30, 10'000, 10, 10'000, {}};
  const auto outcome = lifinity_v2_swap_with_fees(CurveKind::ConstantProductV2, 10'000, 1'000'000,
                                                  1'000'000, true, fees, {.decimals = 1});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->trade_fee == 30 && outcome->owner_fee == 10 && outcome->total_fee == 40);
  // k = 10^12 over 1,009,960: 990,138.2 rounded up to 990,139, so 9,861 out.
  EXPECT_TRUE(outcome->destination_amount_swapped == 9'861);
  // 9,960 through the curve plus 40 in fees.
  EXPECT_TRUE(outcome->source_amount_swapped == 10'000);
  EXPECT_TRUE(outcome->new_source_amount == 1'010'000);
  // 1,000,000 - 9,861.
  EXPECT_TRUE(outcome->new_destination_amount == 990'139);
  // 30 / 10,000 + 10 / 10,000.
  EXPECT_DOUBLE_EQ(outcome->fee_fraction, 0.004);
}

}  // namespace
}  // namespace kestrom::pools::lifinity
