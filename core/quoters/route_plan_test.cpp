/*
 * Tests plan building and plan-to-route conversion against a map of test pools. StepAmm tags each
 * swap and returns the leg's source, destination and authority as its three account metas, so the
 * conversion tests can read back what every leg received. Table cases cover percent rounding and
 * remainders, ExactOut sharing, the zero-percent and overflow failures, and turning backward legs
 * around. Further cases cover token indices, the account flag combinations, and which conversion
 * failures are router errors.
 */
#include "core/quoters/route_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/deployment.h"
#include "core/router_error.h"
#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using ::testing::ElementsAre;
using testing::key;
using testing::TestAmm;
using testing::TestAmmConfig;

// Four distinct mints shared by every test.
const Pubkey A = key("A"), B = key("B"), C = key("C"), D = key("D");

// A pool whose swap step carries `tag` and whose accounts are the leg's source, destination and
// transfer authority, so that tests can see what each leg was given. It can be told to fail.
class StepAmm final : public TestAmm {
 public:
  StepAmm(TestAmmConfig config, std::uint8_t tag, std::optional<std::string> fail_with)
      : TestAmm(std::move(config)), tag_(tag), fail_with_(std::move(fail_with)) {}

  // Refuses before any check when fail_with_ is set. Otherwise it also asserts that every leg is
  // given the aggregator program id.
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override {
    if (fail_with_) return fail(*fail_with_);
    EXPECT_EQ(params.aggregator_program_id, aggregator::aggregator_program_id());
    // Three metas per leg in a fixed order, which legs() below relies on.
    return amm::SwapAndAccountMetas{
        .swap = aggregator::make_swap<8>(tag_),
        .account_metas = {solana::AccountMeta::writable(params.source_token_account),
                          solana::AccountMeta::writable(params.destination_token_account),
                          solana::AccountMeta::readonly(params.token_transfer_authority)}};
  }

 private:
  std::uint8_t tag_;
  std::optional<std::string> fail_with_;
};

class RoutePlanTest : public ::testing::Test {
 protected:
  // Registers a pool keyed and labelled by its name. tag marks its swap, and fail_with makes it
  // refuse.
  void add_pool(std::string_view name, std::uint8_t tag = 0,
                std::optional<std::string> fail_with = std::nullopt) {
    auto pool = std::make_shared<const StepAmm>(
        TestAmmConfig{.key = key(name), .label = std::string(name)}, tag, std::move(fail_with));
    amms.insert(pool->key(), pool);
  }

  // Both after-slippage amounts equal the plain ones, and the fee is amt_u / 100 in mint u. So
  // 1000 gives a fee of 10, and 990 gives 9 after integer division.
  static Trade trade(std::string_view pool, Pubkey u, std::uint64_t amt_u, Pubkey v,
                     std::uint64_t amt_v) {
    return Trade{.e = key(pool),
                 .u = u,
                 .amt_u = amt_u,
                 .amt_u_after_slippage = amt_u,
                 .v = v,
                 .amt_v = amt_v,
                 .amt_v_after_slippage = amt_v,
                 .meta = TradeMeta{amt_u / 100, u}};
  }

  // Amounts are fixed at 100 in and 90 out, since the conversion reads only pools, mints and
  // percents.
  static RoutePlanStep step(std::string_view pool, Pubkey in, Pubkey out, std::uint8_t percent) {
    return RoutePlanStep{.swap_info = SwapInfo{.amm_key = key(pool),
                                               .label = std::string(pool),
                                               .input_mint = in,
                                               .output_mint = out,
                                               .in_amount = 100,
                                               .out_amount = 90},
                         .percent = percent};
  }

  // Lists the plan's percents in step order, for comparing against the expected shares.
  static std::vector<std::uint8_t> percents(const RoutePlan& plan) {
    std::vector<std::uint8_t> out;
    for (const auto& s : plan) out.push_back(s.percent);
    return out;
  }

  AmmMap amms;
};

TEST_F(RoutePlanTest, EachTradeTakesItsRoundedShareAndTheLastTheRest) {
  for (auto name : {"p1", "p2", "p3", "p4"}) add_pool(name);
  struct Case {
    std::string name;
    SwapMode mode;
    std::vector<Trade> trades;
    std::vector<std::uint8_t> percents;
  };
  // 600 of 1000 rounds to 60, the 400 takes the remaining 40, and B's only leg takes 100. Three
  // legs of 1 each give (100+1)/3 = 33 twice, then the remainder 34.
  const std::vector<Case> cases = {
      {"600 and 400, then all of B",
       SwapMode::ExactIn,
       {trade("p1", A, 600, B, 590), trade("p2", A, 400, B, 395), trade("p3", B, 985, C, 980)},
       {60, 40, 100}},
      {"three of 1: the last takes the rounding",
       SwapMode::ExactIn,
       {trade("p1", A, 1, B, 1), trade("p2", A, 1, B, 1), trade("p3", A, 1, B, 1)},
       {33, 33, 34}},
      // ExactOut shares the output token: 300 and 700 of C.
      {"ExactOut splits the output",
       SwapMode::ExactOut,
       {trade("p1", A, 250, C, 300), trade("p2", A, 600, C, 700)},
       {30, 70}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // value() works only on success, so a case that unexpectedly fails stops the test here.
    const RoutePlan plan = route_plan_from_trades(amms, c.trades, c.mode).value();
    EXPECT_EQ(percents(plan), c.percents);
  }
}

TEST_F(RoutePlanTest, StepsCarryTheTradesInOrder) {
  add_pool("p1");
  add_pool("p2");
  // Each token has a single leg, so both steps take 100 %, and the fee fields come straight from
  // each trade's meta.
  const RoutePlan plan =
      route_plan_from_trades(amms, {trade("p1", A, 1000, B, 990), trade("p2", B, 990, C, 970)},
                             SwapMode::ExactIn)
          .value();
  EXPECT_THAT(plan, ElementsAre(RoutePlanStep{.swap_info = SwapInfo{.amm_key = key("p1"),
                                                                    .label = "p1",
                                                                    .input_mint = A,
                                                                    .output_mint = B,
                                                                    .in_amount = 1000,
                                                                    .out_amount = 990,
                                                                    .fee_amount = 10,
                                                                    .fee_mint = A},
                                              .percent = 100},
                                RoutePlanStep{.swap_info = SwapInfo{.amm_key = key("p2"),
                                                                    .label = "p2",
                                                                    .input_mint = B,
                                                                    .output_mint = C,
                                                                    .in_amount = 990,
                                                                    .out_amount = 970,
                                                                    .fee_amount = 9,
                                                                    .fee_mint = B},
                                              .percent = 100}));
}

// A step of 0 % fails wherever it stands: first, where its percent rounds to 0, and last, where
// the trade before it took 100 % (99.6 rounded) and its output would still count in the quote.
TEST_F(RoutePlanTest, PlansThatWouldCarryZeroPercentFail) {
  for (auto name : {"p1", "p2", "p3", "p4", "p5", "p6"}) add_pool(name);
  struct Case {
    std::string name;
    std::vector<Trade> trades;
    std::string error;
  };
  // "4 before 996" gives (400+500)/1000 = 0. "996 before 4" gives (99600+500)/1000 = 100, leaving
  // 0 for the remainder. Two legs of 0 give a token total of 0. The pool named "gone" is never
  // added to the map.
  const std::vector<Case> cases = {
      {"4 before 996",
       {trade("p1", A, 4, B, 4), trade("p2", A, 996, B, 990)},
       "Condition failed: `percent != 0` (0 vs 0)"},
      {"996 before 4",
       {trade("p1", A, 996, B, 990), trade("p2", A, 4, B, 4)},
       "Condition failed: `percent != 0` (0 vs 0)"},
      // 24.5, 24.5, 24.5 and 25.5 round up to 101 %, which no remainder can follow.
      {"rounded percents above 100",
       {trade("p1", A, 245, B, 1), trade("p2", A, 245, B, 1), trade("p3", A, 245, B, 1),
        trade("p4", A, 255, B, 1), trade("p5", A, 10, B, 1)},
       "Condition failed: `token_step.consumed_percents <= 100` (101 vs 100)"},
      {"a side amount of 0 beside another of 0",
       {trade("p1", A, 0, B, 0), trade("p2", A, 0, B, 0)},
       "Invalid percent calculation"},
      {"a token amount that overflows",
       {trade("p1", A, UINT64_MAX, B, 1), trade("p2", A, 2, B, 1)},
       "Invalid route plan: 2 input amount overflows"},
      {"a pool that left the map",
       {trade("p1", A, 10, B, 9), trade("gone", B, 9, C, 8)},
       fmt::format("Missing amm: {}", key("gone"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every failure case runs in ExactIn, so the side token is always the one a leg spends.
    const auto plan = route_plan_from_trades(amms, c.trades, SwapMode::ExactIn);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(), c.error);
  }
}

TEST_F(RoutePlanTest, BackwardSearchLegsAreTurnedIntoSwapDirection) {
  // An ExactOut search from C back to A: first the leg that delivers C, recorded as C <- B.
  const std::vector<Trade> searched = {trade("p2", C, 500, B, 260), trade("p1", B, 260, A, 140)};
  // The searched legs record C delivered 500 for 260 of B, then B delivered 260 for 140 of A.
  // Turned around, the A→B leg comes first and C's leg becomes B→C.
  const std::vector<Trade> swapped = trades_in_swap_direction(searched, SwapMode::ExactOut);
  ASSERT_EQ(swapped.size(), 2u);
  EXPECT_EQ(swapped[0].e, key("p1"));
  EXPECT_EQ(swapped[0].u, A);
  EXPECT_EQ(swapped[0].amt_u, 140u);
  EXPECT_EQ(swapped[0].v, B);
  EXPECT_EQ(swapped[0].amt_v, 260u);
  EXPECT_EQ(swapped[1].u, B);
  EXPECT_EQ(swapped[1].v, C);
  EXPECT_EQ(swapped[1].amt_v, 500u);
  // The meta stays with its leg and is not swapped.
  EXPECT_EQ(swapped[0].meta, searched[1].meta);
  // ExactIn legs pass through unchanged.
  EXPECT_EQ(trades_in_swap_direction(searched, SwapMode::ExactIn), searched);
}

class RoutePlanWithMetadataTest : public RoutePlanTest {
 protected:
  // Three pools tagged 1, 2 and 3 so their swaps can be told apart, and a distinct user and
  // program account for every mint.
  RoutePlanWithMetadataTest() {
    add_pool("p1", 1);
    add_pool("p2", 2);
    add_pool("p3", 3);
    for (const Pubkey& mint : {A, B, C}) {
      user_accounts[mint] = key("user-" + mint.to_base58());
      program_accounts[mint] = key("program-" + mint.to_base58());
    }
  }

  // Baseline input with shared accounts on, every other flag off and no chosen destination; each
  // test overrides fields from here.
  RoutePlanWithMetadataInput input(const RoutePlan& plan) const {
    return RoutePlanWithMetadataInput{.route_plan = &plan,
                                      .user = user,
                                      .program_authority = authority,
                                      .input_mint = A,
                                      .output_mint = C,
                                      .amm_key_to_amm_map = &amms,
                                      .program_token_accounts = &program_accounts,
                                      .user_token_accounts = &user_accounts,
                                      .use_shared_accounts = true};
  }

  // Each leg's source, destination and authority, as the pool was given them.
  static std::vector<std::vector<Pubkey>> legs(const RoutePlanWithMetadata& out) {
    std::vector<std::vector<Pubkey>> result;
    // Groups the flat metas three at a time, one group per leg, in the order StepAmm emits them;
    // the i + 2 bound drops any incomplete tail.
    for (std::size_t i = 0; i + 2 < out.account_metas.size(); i += 3) {
      result.push_back({out.account_metas[i].pubkey, out.account_metas[i + 1].pubkey,
                        out.account_metas[i + 2].pubkey});
    }
    return result;
  }

  Pubkey user_account(const Pubkey& mint) const { return user_accounts.at(mint); }
  Pubkey program_account(const Pubkey& mint) const { return program_accounts.at(mint); }

  const Pubkey user = key("user");
  const Pubkey authority = key("program-authority");
  const Pubkey destination = key("chosen-destination");
  MintAccountMap user_accounts;
  MintAccountMap program_accounts;
};

TEST_F(RoutePlanWithMetadataTest, TokenIndicesComeFromTheFirstStepThatSpendsEachMint) {
  // A is first spent at step 0 and B at step 2, and the final output C gets the step count 3. So
  // both A→B steps carry indices 0 and 2, and B→C carries 2 and 3.
  const RoutePlan plan = {step("p1", A, B, 60), step("p2", A, B, 40), step("p3", B, C, 100)};
  const RoutePlanWithMetadata out = route_plan_with_metadata(input(plan)).value();
  EXPECT_THAT(
      out.route_steps,
      ElementsAre(aggregator::RouteStep{aggregator::make_swap<8>(std::uint8_t{1}), 60, 0, 2},
                  aggregator::RouteStep{aggregator::make_swap<8>(std::uint8_t{2}), 40, 0, 2},
                  aggregator::RouteStep{aggregator::make_swap<8>(std::uint8_t{3}), 100, 2, 3}));
  // Three legs with three metas each.
  EXPECT_EQ(out.account_metas.size(), 9u);
}

TEST_F(RoutePlanWithMetadataTest, AccountsFollowTheFlags) {
  const RoutePlan plan = {step("p1", A, B, 100), step("p2", B, C, 100)};
  struct Case {
    std::string name;
    bool shared, input_from_user, output_to_user, destination_from_user, with_destination;
    std::vector<std::vector<Pubkey>> legs;
  };
  // Each case lists every leg's source, destination and authority. Input from the user changes
  // only the A leg, and output to the user changes only the leg producing C. There the chosen
  // destination wins unless destination_from_user_accounts is set. Without shared accounts, the
  // user's accounts and authority hold throughout, even with a destination given, because
  // output_to_user is off.
  const std::vector<Case> cases = {
      {"without shared accounts everything is the user's",
       false,
       false,
       false,
       false,
       true,
       {{user_account(A), user_account(B), user}, {user_account(B), user_account(C), user}}},
      {"shared accounts: program accounts throughout",
       true,
       false,
       false,
       false,
       true,
       {{program_account(A), program_account(B), authority},
        {program_account(B), program_account(C), authority}}},
      {"input from the user: only the input mint's leg",
       true,
       true,
       false,
       false,
       false,
       {{user_account(A), program_account(B), user},
        {program_account(B), program_account(C), authority}}},
      {"output to the user pays into the chosen destination",
       true,
       false,
       true,
       false,
       true,
       {{program_account(A), program_account(B), authority},
        {program_account(B), destination, authority}}},
      {"the destination is ignored when the user's accounts are asked for",
       true,
       false,
       true,
       true,
       true,
       {{program_account(A), program_account(B), authority},
        {program_account(B), user_account(C), authority}}},
      {"output to the user without a destination",
       true,
       true,
       true,
       false,
       false,
       {{user_account(A), program_account(B), user},
        {program_account(B), user_account(C), authority}}},
  };
  // Each case starts from the baseline and overrides only the flags and the destination.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoutePlanWithMetadataInput in = input(plan);
    in.use_shared_accounts = c.shared;
    in.input_from_user_account = c.input_from_user;
    in.output_to_user_account = c.output_to_user;
    in.destination_from_user_accounts = c.destination_from_user;
    if (c.with_destination) in.destination_token_account = destination;
    EXPECT_EQ(legs(route_plan_with_metadata(in).value()), c.legs);
  }
}

TEST_F(RoutePlanWithMetadataTest, Failures) {
  // A pool that refuses every call, for the pool-refusal case.
  add_pool("broken", 4, "no accounts");
  // Program accounts lacking B, so the first leg's destination lookup fails.
  MintAccountMap without_b = program_accounts;
  without_b.erase(B);
  struct Case {
    std::string name;
    RoutePlan plan;
    const MintAccountMap* program_accounts;
    std::string error;
    bool router_error;
  };
  // Only the missing-pool and pool-refusal failures are router errors; the rest are plain. In "two
  // final outputs", B and C are both produced and never spent.
  const std::vector<Case> cases = {
      {"empty plan", {}, &program_accounts, "Invalid route plan with metadata", false},
      {"two final outputs",
       {step("p1", A, B, 50), step("p2", A, C, 50)},
       &program_accounts,
       "Condition failed: `output_mints.len() <= 1` (2 vs 1)",
       false},
      {"missing token account",
       {step("p1", A, B, 100), step("p2", B, C, 100)},
       &without_b,
       fmt::format("Missing ATA in map for {}", B),
       false},
      {"pool gone",
       {step("gone", A, C, 100)},
       &program_accounts,
       fmt::format("Market {} not found", key("gone")),
       true},
      {"pool refuses",
       {step("broken", A, C, 100)},
       &program_accounts,
       "Failed to get_swap_and_account_metas: no accounts",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoutePlanWithMetadataInput in = input(c.plan);
    // Only the program map varies; the user map stays complete.
    in.program_token_accounts = c.program_accounts;
    const auto out = route_plan_with_metadata(in);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.error);
    // Checks the kind of error as well as its text.
    EXPECT_EQ(as_router_error(out.error()) != nullptr, c.router_error);
  }
}

}  // namespace
}  // namespace kestrom::core
