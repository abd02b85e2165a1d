#include "pools/stabble/stable_math.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "pools/stabble/test_fixtures.h"

namespace kestrom::pools::stabble {
namespace {

using testing::token;

constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

StablePool ramp(std::uint16_t initial, std::uint16_t target, std::int64_t start,
                std::int64_t stop) {
  StablePool p;
  p.initial_amp = initial;
  p.target_amp = target;
  p.ramp_start_ts = start;
  p.ramp_stop_ts = stop;
  return p;
}

TEST(StabbleStableMath, AmplificationRampsOverWholeMinutes) {
  struct Case {
    StablePool pool;
    std::int64_t now;
    std::uint64_t amp;
  };
  const Case cases[] = {
      {ramp(100, 200, 0, 600), -5, 100'000},
      {ramp(100, 200, 0, 600), 0, 100'000},
      {ramp(100, 200, 0, 600), 59, 100'000},
      {ramp(100, 200, 0, 600), 119, 110'000},
      {ramp(100, 200, 0, 600), 599, 190'000},
      {ramp(100, 200, 0, 600), 600, 200'000},
      {ramp(100, 200, 0, 600), I64_MAX, 200'000},
      {ramp(200, 100, 0, 600), 119, 190'000},
      {ramp(200, 100, 0, 600), 600, 100'000},
      // A stop before the start: the target from just after the start on.
      {ramp(100, 200, 600, 0), 601, 200'000},
      // Differences that do not fit in i64 saturate instead of wrapping.
      {ramp(8'000, 1, I64_MIN, I64_MAX), 0, 1'001},
      {ramp(1, 8'000, I64_MIN, I64_MAX), 0, 7'999'999},
  };
  for (const Case& c : cases)
    EXPECT_EQ(current_amp(c.pool, c.now), c.amp)
        << c.pool.initial_amp << "->" << c.pool.target_amp << " at " << c.now;
}

// Values of the exchange's own SDK tests.
TEST(StabbleStableMath, InvariantAndOutputMatchTheExchangeSdk) {
  const std::vector<std::uint64_t> two = {40'000'000'000'000'000, 60'000'000'000'000'000};
  const auto d = stable_invariant(5'000'000, two);
  ASSERT_EQ(d, 99'999'583'421'855'646u);
  EXPECT_EQ(stable_out_given_in(5'000'000, two, 1, 0, 100'000'000'000'000, *d),
            99'991'271'119'067u);
  EXPECT_EQ(stable_out_given_in(5'000'000, two, 0, 1, 100'000'000'000'000, *d),
            100'008'628'389'994u);

  EXPECT_EQ(stable_invariant(
                750'000, std::vector<std::uint64_t>{40'000'000'000'000'000, 50'000'000'000'000'000,
                                                    60'000'000'000'000'000}),
            149'997'226'126'050'479u);
  EXPECT_EQ(
      stable_invariant(150'000,
                       std::vector<std::uint64_t>{40'000'000'000'000'000, 50'000'000'000'000'000,
                                                  60'000'000'000'000'000, 70'000'000'000'000'000}),
      219'967'475'585'041'316u);

  const std::vector<std::uint64_t> uneven = {894'520'800'000'000, 467'581'800'000'000};
  const auto d2 = stable_invariant(5'000'000, uneven);
  ASSERT_TRUE(d2);
  EXPECT_EQ(stable_out_given_in(5'000'000, uneven, 0, 1, 1'000'000'000'000, *d2), 999'845'351'779u);
  EXPECT_EQ(stable_out_given_in(5'000'000, uneven, 0, 1, 1'000'000'000, *d2), 999'845'869u);
  EXPECT_EQ(stable_out_given_in(5'000'000, uneven, 0, 1, 1'000'000, *d2), 999'845u);

  // Pools near the largest balances the program allows still converge.
  EXPECT_TRUE(stable_invariant(
      500'000, std::vector<std::uint64_t>{776'199'829'833'940'141, 2'206'504'616'663'253'113,
                                          1'763'368'950'384'576'155, 38'416'709'841'306'561,
                                          18'833'762'826'780}));
  EXPECT_TRUE(stable_invariant(
      1'000, std::vector<std::uint64_t>{2'397'586'296'768'312'160, 2'300'831'385'038'136'337,
                                        1'410'688'950'371}));
}

TEST(StabbleStableMath, InvariantEdges) {
  using V = std::vector<std::uint64_t>;
  EXPECT_EQ(stable_invariant(100'000, V{}), 0u);
  EXPECT_EQ(stable_invariant(100'000, V{0, 0}), 0u);
  EXPECT_EQ(stable_invariant(100'000, V{1'000'000, 1'000'000}), 2'000'000u);
  // One zero balance, balances that sum beyond u64, an amplification below 1 and one whose
  // product with n overflows: no invariant.
  EXPECT_FALSE(stable_invariant(100'000, V{0, 1'000'000}));
  EXPECT_FALSE(stable_invariant(100'000, V{~std::uint64_t{0}, 1}));
  EXPECT_FALSE(stable_invariant(499, V{1'000'000, 1'000'000}));
  EXPECT_FALSE(stable_invariant(~std::uint64_t{0}, V{1'000'000, 1'000'000}));
  // The solver needs a non-zero invariant and at least one token.
  EXPECT_FALSE(stable_balance_given_invariant(100'000, V{1'000, 1'000}, 0, 1'000));
  EXPECT_FALSE(stable_balance_given_invariant(100'000, V{}, 2'000, 1'000));
}

TEST(StabbleStableMath, OutputNeedsTheSolvedBalanceToFall) {
  const std::vector<std::uint64_t> balances = {1'000'000, 1'000'000};
  const std::uint64_t d = 2'000'000;
  // One unit in solves to the same output balance: no result. Two solve to one below it: 0 out.
  EXPECT_EQ(stable_balance_given_invariant(
                100'000, std::vector<std::uint64_t>{1'000'001, 1'000'000}, d, 1'000'000),
            1'000'000u);
  EXPECT_FALSE(stable_out_given_in(100'000, balances, 0, 1, 1, d));
  EXPECT_EQ(stable_out_given_in(100'000, balances, 0, 1, 2, d), 0u);
  EXPECT_EQ(stable_out_given_in(100'000, balances, 0, 1, 100'000, d), 99'899u);
  EXPECT_FALSE(stable_out_given_in(100'000, balances, 0, 2, 100'000, d));
  EXPECT_FALSE(stable_out_given_in(100'000, balances, 0, 1, ~std::uint64_t{0}, d));
}

StablePool pool_of(std::vector<PoolToken> tokens, std::uint64_t fee) {
  StablePool p = ramp(100, 100, 0, 0);
  p.swap_fee = fee;
  p.tokens = std::move(tokens);
  return p;
}

TEST(StabbleStableMath, SwapQuoteScalesTakesTheFeeAndChecksIndices) {
  const Pubkey a = Pubkey::from_seed_text("kestrom-test:stabble:a");
  const Pubkey b = Pubkey::from_seed_text("kestrom-test:stabble:b");
  StablePool pool = pool_of({token(a, 1'000'000'000), token(b, 1'000'000'000)}, 3'000'000);
  const auto direct =
      stable_out_given_in(100'000, std::vector<std::uint64_t>{1'000'000'000, 1'000'000'000}, 0, 1,
                          1'000'000, 2'000'000'000);
  ASSERT_TRUE(direct);
  const auto result = stabble_stable_swap_quote(pool, 0, 0, 1, 1'000'000, 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->amount_out, *direct * 997 / 1'000);
  EXPECT_EQ(result->amount_out + result->fee_amount, *direct);
  // A fee above 100 % takes everything.
  pool.swap_fee = ONE + 1;
  EXPECT_EQ(stabble_stable_swap_quote(pool, 0, 0, 1, 1'000'000, 0), (SwapResult{0, *direct}));
  // The tier discount applies before the fee is taken.
  pool.swap_fee = 3'000'000;
  EXPECT_EQ(stabble_stable_swap_quote(pool, 0, 0, 1, 1'000'000, 51'200'000'000'000'000),
            (SwapResult{*direct, 0}));

  // Token 1 scaled down by 1,000: 12,345 base units are 12 pool units, and the output's pool
  // units come back as thousands.
  pool.tokens[1].scaling_up = false;
  pool.tokens[1].scaling_factor = 1'000;
  const auto in_scaled = stabble_stable_swap_quote(pool, 0, 1, 0, 12'345, 0);
  EXPECT_EQ(in_scaled, stabble_stable_swap_quote(pool, 0, 1, 0, 12'000, 0));
  const auto out_scaled = stabble_stable_swap_quote(pool, 0, 0, 1, 1'000'000, 0);
  ASSERT_TRUE(out_scaled);
  EXPECT_EQ(out_scaled->amount_out % 1'000, 0u);

  EXPECT_FALSE(stabble_stable_swap_quote(pool, 0, 2, 1, 1'000, 0));
  EXPECT_FALSE(stabble_stable_swap_quote(pool, 0, 0, 2, 1'000, 0));
  // An all-zero pool has invariant 0, on which the solver cannot divide.
  EXPECT_FALSE(stabble_stable_swap_quote(pool_of({token(a, 0), token(b, 0)}, 0), 0, 0, 1, 10, 0));
  EXPECT_FALSE(
      stabble_stable_swap_quote(pool_of({token(a, 0), token(b, 1'000)}, 0), 0, 0, 1, 10, 0));
}

// The same pool quotes with the amplification of the moment.
TEST(StabbleStableMath, SwapQuoteFollowsTheRamp) {
  const Pubkey a = Pubkey::from_seed_text("kestrom-test:stabble:a");
  const Pubkey b = Pubkey::from_seed_text("kestrom-test:stabble:b");
  StablePool pool = pool_of({token(a, 1'000'000'000), token(b, 3'000'000'000)}, 0);
  pool.initial_amp = 1;
  pool.target_amp = 1'000;
  pool.ramp_stop_ts = 6'000;
  const auto early = stabble_stable_swap_quote(pool, 60, 1, 0, 100'000'000, 0);
  const auto same_minute = stabble_stable_swap_quote(pool, 119, 1, 0, 100'000'000, 0);
  const auto late = stabble_stable_swap_quote(pool, 3'000, 1, 0, 100'000'000, 0);
  ASSERT_TRUE(early && late);
  EXPECT_EQ(early, same_minute);
  // More amplification, closer to one to one for the rich side's seller.
  EXPECT_GT(late->amount_out, early->amount_out);
}

}  // namespace
}  // namespace kestrom::pools::stabble
