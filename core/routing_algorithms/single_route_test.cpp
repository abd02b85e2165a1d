#include "core/routing_algorithms/single_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testing/linear_amm.h"
#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using ::testing::ElementsAre;
using testing::key;
using testing::LinearAmm;
using testing::LinearAmmConfig;

const Pubkey S = key("S"), T = key("T"), A = key("A"), B = key("B"), C = key("C"), D = key("D");

class SingleRouteTest : public ::testing::Test {
 protected:
  // Adds a linear pool to the pool map, the metadata (routing group 2: a leg costs
  // swap_accounts_len - 1 accounts) and the token graph, after the pools added before it.
  std::shared_ptr<const LinearAmm> add(LinearAmmConfig config, RoutingGroup group = RoutingGroup::Full) {
    auto pool = LinearAmm::shared(std::move(config));
    add_shared(pool, group);
    return pool;
  }
  void add_shared(const amm::SharedAmm& pool, RoutingGroup group = RoutingGroup::Full) {
    amms.insert(pool->key(), pool);
    metadata.insert(pool->key(), build_amm_metadata(*pool, group));
    std::vector<amm::SharedAmm> one = {pool};
    insert_amms_into_token_route_segments(segments, one, true);
  }
  // A two-mint pool paying num/den in both directions.
  std::shared_ptr<const LinearAmm> link(std::string_view name, Pubkey x, Pubkey y,
                                        std::uint64_t num = 1, std::uint64_t den = 1) {
    return add({.key = key(name), .mints = {x, y}, .num = num, .den = den});
  }

  SingleRouteConfig config(Pubkey source, std::optional<Pubkey> target, std::uint64_t amount) {
    return SingleRouteConfig{.token_route_segments = &segments,
                             .source = source,
                             .budget = &budget,
                             .amm_key_to_amm_metadata_map = &metadata,
                             .target = target,
                             .amount = amount};
  }
  AmmQuoteContext context(bool exact_out = false) {
    return AmmQuoteContext{.market_information = &market_information,
                           .amm_key_to_amm_map = &amms,
                           .exact_out = exact_out};
  }

  static std::vector<Pubkey> pools_of(const std::vector<Trade>& legs) {
    std::vector<Pubkey> out;
    for (const auto& leg : legs) out.push_back(leg.e);
    return out;
  }

  TokenRouteSegments segments;
  AmmMap amms;
  AmmMetadataMap metadata;
  MarketInformationMap market_information;
  AccountBudget budget{3, 64};
};

TEST_F(SingleRouteTest, FindsTheBestRouteAndRebuildsItsLegs) {
  link("direct", S, T);
  link("S-A", S, A, 2);
  link("A-T", A, T, 3);
  link("A-B", A, B, 1);
  link("B-T", B, T, 5);  // S-A-B-T pays 10x, better than S-A-T's 6x

  const auto result = best_single_route(context(), config(S, T, 1000)).value();
  EXPECT_EQ(result.amount, 10'000u);
  ASSERT_THAT(pools_of(result.legs), ElementsAre(key("S-A"), key("A-B"), key("B-T")));
  EXPECT_EQ(result.legs[0], (Trade{.e = key("S-A"),
                                   .u = S,
                                   .amt_u = 1000,
                                   .amt_u_after_slippage = 1000,
                                   .v = A,
                                   .amt_v = 2000,
                                   .amt_v_after_slippage = 2000,
                                   .meta = {.fee_amount = 10, .fee_mint = S}}));
  EXPECT_EQ(result.legs[2].u, B);
  EXPECT_EQ(result.legs[2].amt_u, 2000u);
  EXPECT_EQ(result.legs[2].amt_v, 10'000u);

  // Every reached token has its best amount, the source its input amount.
  const SingleRouteOutcome outcome = single_route(context(), config(S, T, 1000));
  EXPECT_EQ(outcome.best_amounts.at(S), 1000u);
  EXPECT_EQ(outcome.best_amounts.at(A), 2000u);
  EXPECT_EQ(outcome.best_amounts.at(T), 10'000u);
  EXPECT_EQ(outcome.best_accounts.at(T), 27u);  // three legs of 9 accounts
}

TEST_F(SingleRouteTest, NoHopsQuoteNothing) {
  auto pool = link("direct", S, T);
  AccountBudget none(0, 64);
  SingleRouteConfig cfg = config(S, T, 1000);
  cfg.budget = &none;
  const SingleRouteOutcome outcome = single_route(context(), cfg);
  EXPECT_EQ(outcome.best_amounts, (std::unordered_map<Pubkey, std::uint64_t>{{S, 1000}}));
  EXPECT_EQ(pool->quotes().count(), 0u);
  EXPECT_EQ(best_single_route(context(), cfg), std::nullopt);

  // A target that is the source: found, with no legs.
  const auto same = best_single_route(context(), config(S, S, 1000)).value();
  EXPECT_TRUE(same.legs.empty());
  EXPECT_EQ(same.amount, 1000u);
}

TEST_F(SingleRouteTest, PoolsOverTheAccountBudgetAreNotQuoted) {
  link("direct", S, T);
  add({.key = key("S-A"), .mints = {S, A}, .num = 4, .swap_accounts_len = 31});         // 30
  auto expensive = add({.key = key("A-T"), .mints = {A, T}, .swap_accounts_len = 36});  // 35
  const auto result = best_single_route(context(), config(S, T, 1000)).value();
  EXPECT_THAT(pools_of(result.legs), ElementsAre(key("direct")));
  EXPECT_EQ(expensive->quotes().count(), 0u);
}

TEST_F(SingleRouteTest, APoolReportingNoAccountsCostsNothing) {
  add({.key = key("free"), .mints = {S, T}, .swap_accounts_len = 0});
  AccountBudget tight(3, 0);
  SingleRouteConfig cfg = config(S, T, 1000);
  cfg.budget = &tight;
  const auto result = best_single_route(context(), cfg);
  ASSERT_TRUE(result);
  EXPECT_THAT(pools_of(result->legs), ElementsAre(key("free")));
}

// Two states of T, (10 accounts, 100) and (14, 120), meet a third state of 12 accounts.
TEST_F(SingleRouteTest, KeepsOnlyNonDominatedStates) {
  struct Case {
    std::uint64_t amount_at_12;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> states;  // (accounts, amount)
  };
  const std::vector<Case> cases = {
      {100, {{10, 100}, {14, 120}, {16, 125}}},             // not strictly better than 100
      {110, {{10, 100}, {12, 110}, {14, 120}, {16, 125}}},  // joins them
      {130, {{10, 100}, {12, 130}}},                        // removes (14, 120) and (16, 125)
      {125, {{10, 100}, {12, 125}}},                        // an equal amount is dominated too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount_at_12);
    // Each case on its own target mint, in pool order 10, 14, 12.
    const Pubkey target = key("T-" + std::to_string(c.amount_at_12));
    auto direct = [&](std::uint64_t accounts, std::uint64_t amount) {
      add({.key = key(fmt::format("{}-{}", accounts, amount)),
           .mints = {S, target},
           .num = amount,
           .den = 1000,
           .swap_accounts_len = accounts + 1});
    };
    direct(10, 100);
    direct(14, 120);
    direct(16, 125);
    direct(12, c.amount_at_12);
    const SingleRouteOutcome outcome = single_route(context(), config(S, target, 1000));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> states;
    for (const auto& s : outcome.best_states.at(target)) {
      states.emplace_back(s.accounts, s.amounts.amount_after_slippage);
    }
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(outcome.best_amounts.at(target), c.states.back().second);
  }
}

// A state beaten later in the same hop is not extended.
TEST_F(SingleRouteTest, DominatedStatesLeaveTheFrontier) {
  // X is first reached with 20 accounts and 90, then with 10 accounts and 100.
  const Pubkey X = key("X");
  add({.key = key("first"), .mints = {S, X}, .num = 90, .den = 100, .swap_accounts_len = 21});
  add({.key = key("second"), .mints = {S, X}, .num = 100, .den = 100, .swap_accounts_len = 11});
  auto onward = link("X-T", X, T);
  const SingleRouteOutcome outcome = single_route(context(), config(S, T, 1000));
  EXPECT_EQ(outcome.best_states.at(X).size(), 1u);
  EXPECT_EQ(onward->quotes().count(), 1u);
  EXPECT_EQ(outcome.best_amounts.at(T), 1000u);
}

TEST_F(SingleRouteTest, NeverReusesATokenAPoolOrAnUnderlyingLiquidity) {
  // Coming back to S through another pool would pay 100x.
  link("S-T", S, T);
  link("S-A", S, A, 10);
  link("A-S", A, S, 10);
  // A pool of three mints could be used twice: S -P-> B -P-> C; only S -P-> C is allowed.
  add({.key = key("P"), .mints = {S, B, C}, .num = 2});
  link("C-T2", C, key("T2"));
  // Two pools on one underlying liquidity: S -L1-> D -L2-> T3 would pay 6x; D -free-> T3 pays 2x.
  add({.key = key("L1"), .mints = {S, D}, .num = 2, .underlying_liquidities = PubkeySet{key("L")}});
  add({.key = key("L2"),
       .mints = {D, key("T3")},
       .num = 3,
       .underlying_liquidities = PubkeySet{key("L")}});
  link("free", D, key("T3"), 2);

  const auto back = best_single_route(context(), config(S, T, 1000)).value();
  EXPECT_THAT(pools_of(back.legs), ElementsAre(key("S-T")));
  EXPECT_EQ(back.amount, 1000u);

  const auto reuse = best_single_route(context(), config(S, key("T2"), 1000)).value();
  EXPECT_THAT(pools_of(reuse.legs), ElementsAre(key("P"), key("C-T2")));
  EXPECT_EQ(reuse.amount, 2000u);

  const auto shared = best_single_route(context(), config(S, key("T3"), 1000)).value();
  EXPECT_THAT(pools_of(shared.legs), ElementsAre(key("L1"), key("free")));
  EXPECT_EQ(shared.amount, 4000u);
  EXPECT_EQ(shared.legs[0].underlying_liquidities, PubkeySet{key("L")});
}

TEST_F(SingleRouteTest, IntermediateTokenRestriction) {
  const Pubkey I1 = key("I1"), I2 = key("I2"), O = key("O");
  link("S-I1", S, I1, 2);
  link("I1-I2", I1, I2, 2);
  link("I2-T", I2, T, 2);
  link("S-O", S, O, 10);
  auto out_of_set = link("O-T", O, T, 10);
  link("S-T", S, T, 1);
  const PubkeySet set = {I1, I2};

  // Restricted: S -> I1 -> I2 -> T; O is reached and listed but never expanded.
  SingleRouteConfig cfg = config(S, T, 1000);
  cfg.restrict_intermediate_tokens = true;
  cfg.intermediate_tokens = &set;
  const SingleRouteOutcome outcome = single_route(context(), cfg);
  EXPECT_EQ(outcome.best_amounts.at(O), 10'000u);
  EXPECT_EQ(outcome.best_amounts.at(T), 8000u);
  EXPECT_EQ(out_of_set->quotes().count(), 0u);
  EXPECT_THAT(pools_of(best_single_route(context(), cfg)->legs),
              ElementsAre(key("S-I1"), key("I1-I2"), key("I2-T")));

  // Restricted with an empty set: one-pool routes only.
  const PubkeySet empty;
  cfg.intermediate_tokens = &empty;
  EXPECT_THAT(pools_of(best_single_route(context(), cfg)->legs), ElementsAre(key("S-T")));

  // Unrestricted: S -> O -> T.
  cfg.restrict_intermediate_tokens = false;
  cfg.intermediate_tokens = &set;
  EXPECT_THAT(pools_of(best_single_route(context(), cfg)->legs),
              ElementsAre(key("S-O"), key("O-T")));
}

TEST_F(SingleRouteTest, ARouteThatLeftTheSetMayNotComeBack) {
  const Pubkey O = key("O"), I = key("I");
  link("S-O", S, O, 2);
  link("O-I", O, I, 2);
  link("I-T", I, T, 2);
  link("S-T", S, T, 1);
  const PubkeySet set = {S, I};

  SingleRouteConfig cfg = config(S, T, 1000);
  cfg.intermediate_tokens = &set;  // restriction off, sequencing on
  const SingleRouteOutcome outcome = single_route(context(), cfg);
  EXPECT_FALSE(outcome.best_amounts.contains(I));
  EXPECT_EQ(outcome.best_amounts.at(T), 1000u);

  cfg.restrict_intermediate_token_sequencing = false;
  const auto result = best_single_route(context(), cfg).value();
  EXPECT_THAT(pools_of(result.legs), ElementsAre(key("S-O"), key("O-I"), key("I-T")));
  EXPECT_EQ(result.amount, 8000u);
}

TEST_F(SingleRouteTest, ExactOutMirrorsExactIn) {
  // Constant-product pools with fees: S-A-T beats the direct pool.
  auto cp = [&](std::string_view name, Pubkey x, Pubkey y, std::uint64_t rx, std::uint64_t ry) {
    add_shared(testing::TestAmm::shared({.key = key(name),
                                         .mint_a = x,
                                         .mint_b = y,
                                         .reserve_a = rx,
                                         .reserve_b = ry,
                                         .fee_bps = 30}));
  };
  cp("direct", S, T, 1'000'000'000, 1'000'000'000);
  cp("S-A", S, A, 1'000'000'000, 2'000'000'000);
  cp("A-T", A, T, 1'000'000'000, 1'000'000'000);

  const auto in = best_single_route(context(), config(S, T, 1'000'000)).value();
  ASSERT_THAT(pools_of(in.legs), ElementsAre(key("S-A"), key("A-T")));

  // Backwards from T for the same output: the same pools, reversed, and about the same input.
  const auto out = best_single_route(context(true), config(T, S, in.amount)).value();
  ASSERT_THAT(pools_of(out.legs), ElementsAre(key("A-T"), key("S-A")));
  EXPECT_EQ(out.legs[0].u, T);
  EXPECT_EQ(out.legs[0].amt_u, in.amount);
  EXPECT_EQ(out.legs[0].amt_v, out.legs[1].amt_u);  // what A must deliver
  EXPECT_EQ(out.legs[1].v, S);
  EXPECT_EQ(out.amount, out.legs[1].amt_v);
  // Both directions round in the pool's favour, so the amounts agree up to a few units.
  EXPECT_NEAR(double(out.amount), 1'000'000.0, 5.0);
  EXPECT_NEAR(double(out.legs[0].amt_v), double(in.legs[1].amt_u), 5.0);
}

TEST_F(SingleRouteTest, ExactOutSkipsPoolsThatCannotQuoteIt) {
  add({.key = key("in-only"), .mints = {S, T}, .num = 2, .exact_out = false});
  link("both", S, T, 1);
  const auto result = best_single_route(context(true), config(T, S, 1000)).value();
  EXPECT_THAT(pools_of(result.legs), ElementsAre(key("both")));
  EXPECT_EQ(result.amount, 1000u);
}

TEST_F(SingleRouteTest, IncurredSlippageInsideTheRange) {
  link("P", S, T);
  struct Case {
    std::optional<std::uint32_t> estimate;
    std::uint64_t after;
  };
  const std::vector<Case> cases = {
      {19, 10'000}, {20, 9980}, {500, 9500}, {501, 10'000}, {std::nullopt, 10'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.estimate.value_or(0));
    market_information.insert(key("P"), MarketInformation{.p50_slippage_bps = c.estimate});
    AmmQuoteContext ctx = context();
    ctx.use_incurred_slippage = true;
    SingleRouteConfig cfg = config(S, T, 10'000);
    cfg.incurred_slippage_range = QUOTER_INCURRED_SLIPPAGE_RANGE;
    const auto result = best_single_route(ctx, cfg).value();
    EXPECT_EQ(result.amount, c.after);
    EXPECT_EQ(result.legs[0].amt_v, 10'000u);
    EXPECT_EQ(result.legs[0].amt_v_after_slippage, c.after);
    // Without a range, or without the flag, nothing is applied.
    cfg.incurred_slippage_range.reset();
    EXPECT_EQ(best_single_route(ctx, cfg)->amount, 10'000u);
    cfg.incurred_slippage_range = QUOTER_INCURRED_SLIPPAGE_RANGE;
    EXPECT_EQ(best_single_route(context(), cfg)->amount, 10'000u);
  }
}

TEST_F(SingleRouteTest, RecordsTheOutcomesOfMostReliablePools) {
  link("ok", S, T, 3);
  add({.key = key("broken"), .mints = {S, T}, .fail_with = "Not enough liquidity"});
  link("unflagged", S, T, 2);
  for (const char* name : {"ok", "broken"}) {
    market_information.insert(key(name),
                              MarketInformation{.is_most_reliable_pool_for_base_mint = true});
  }
  AmmQuoteContext ctx = context();
  ctx.record_logs = true;
  const auto result = best_single_route(ctx, config(S, T, 1000)).value();
  EXPECT_EQ(result.most_reliable_market_logs,
            (std::unordered_map<Pubkey, std::string>{{key("ok"), "3000"},
                                                     {key("broken"), "Not enough liquidity"}}));
  // Nothing is recorded unless asked.
  EXPECT_TRUE(best_single_route(context(), config(S, T, 1000))->most_reliable_market_logs.empty());
}

TEST_F(SingleRouteTest, UsedPoolsOfOtherPieces) {
  link("P", S, T, 2);
  add({.key = key("Q"), .mints = {S, T}, .num = 3, .underlying_liquidities = PubkeySet{key("L")}});
  SingleRouteConfig cfg = config(S, T, 100);

  // Used the other way by another piece: refused.
  UsedPoolMap opposite = {{key("P"), Trade{.e = key("P"), .u = T, .v = S}}};
  cfg.used_pools = &opposite;
  EXPECT_THAT(pools_of(best_single_route(context(), cfg)->legs), ElementsAre(key("Q")));

  // Used the same way: priced on top of the earlier piece, and free for the budget.
  UsedPoolMap same = {{key("P"), Trade{.e = key("P"),
                                       .u = S,
                                       .amt_u = 500,
                                       .amt_u_after_slippage = 500,
                                       .v = T,
                                       .amt_v = 1000,
                                       .amt_v_after_slippage = 1000,
                                       .underlying_liquidities = PubkeySet{key("L")}}}};
  cfg.used_pools = &same;
  const SingleRouteOutcome outcome = single_route(context(), cfg);
  EXPECT_EQ(outcome.best_amounts.at(T), 200u);
  EXPECT_EQ(outcome.best_accounts.at(T), 0u);
  // Q (paying 3x) shares its underlying liquidity with a used pool: never used.
  EXPECT_EQ(outcome.best_states.at(T).size(), 1u);
}

TEST_F(SingleRouteTest, HopLimitFromOutsideIsClampedAndTheLoopStopsEarly) {
  // A chain of five legs S-A-B-C-D-T and one of four legs S-A-B-C-T4.
  link("S-A", S, A);
  link("A-B", A, B);
  link("B-C", B, C);
  link("C-D", C, D);
  link("D-T", D, T);
  link("C-T4", C, key("T4"));
  AccountBudget huge(UINT64_MAX, UINT64_MAX);
  SingleRouteConfig cfg = config(S, T, 1000);
  cfg.budget = &huge;
  const SingleRouteOutcome outcome = single_route(context(), cfg);
  EXPECT_FALSE(outcome.best_amounts.contains(T));
  EXPECT_EQ(outcome.hop_tables.size(), MAX_ROUTE_HOPS);
  cfg.target = key("T4");
  EXPECT_EQ(best_single_route(context(), cfg)->legs.size(), 4u);

  // A hop that reaches nothing new ends the search.
  SingleRouteConfig direct = config(C, key("T4"), 1000);
  direct.budget = &huge;
  direct.restrict_intermediate_tokens = true;  // nothing is expanded beyond C
  EXPECT_EQ(single_route(context(), direct).hop_tables.size(), 1u);
}

TEST_F(SingleRouteTest, RouteAndAdjacencyMapsPruneWithoutChangingTheAnswer) {
  // S-A-B-T and S-T, plus a branch S-X-Y-Z that cannot reach T.
  const Pubkey X = key("X"), Y = key("Y"), Z = key("Z");
  link("S-A", S, A, 2);
  link("A-B", A, B, 2);
  link("B-T", B, T, 2);
  link("S-T", S, T, 1);
  link("S-X", S, X, 3);
  auto dead_end = link("X-Y", X, Y, 3);
  link("Y-Z", Y, Z, 3);

  const auto plain = best_single_route(context(), config(S, T, 1000)).value();
  const std::size_t dead_end_quotes = dead_end->quotes().count();
  EXPECT_GT(dead_end_quotes, 0u);

  const auto adjacency = build_adjacency_map(segments, S, T, 3, nullptr);
  ASSERT_TRUE(adjacency);
  const RouteMap distances = build_route_map(segments, &*adjacency, S, T, 3, nullptr);
  SingleRouteConfig cfg = config(S, T, 1000);
  cfg.route_map = &distances;
  cfg.adjacency_map = &*adjacency;
  const auto pruned = best_single_route(context(), cfg).value();
  EXPECT_EQ(pruned.legs, plain.legs);
  EXPECT_EQ(pruned.amount, 8000u);
  EXPECT_EQ(dead_end->quotes().count(), dead_end_quotes);

  // A token one hop too far for the hops left is refused. With two hops, A (2 from T) cannot be
  // the first step; with many neighbours of S the route map is walked instead of them.
  for (int extra : {0, 6}) {
    SCOPED_TRACE(extra);
    for (int i = 0; i < extra; ++i)
      link("S-Z" + std::to_string(i), S, key("Z" + std::to_string(i)));
    auto too_far = link("S-A-2", S, A, 2);
    const std::size_t before = too_far->quotes().count();
    AccountBudget two(2, 64);
    const RouteMap within_two = build_full_graph_route_map(segments, S, T, 2, nullptr);
    ASSERT_EQ(within_two.at(A), 2u);
    SingleRouteConfig short_cfg = config(S, T, 1000);
    short_cfg.budget = &two;
    short_cfg.route_map = &within_two;
    EXPECT_THAT(pools_of(best_single_route(context(), short_cfg)->legs), ElementsAre(key("S-T")));
    EXPECT_EQ(too_far->quotes().count(), before);
  }

  // A route map alone refuses tokens too far from the target for the hops left.
  const RouteMap whole = build_full_graph_route_map(segments, S, T, 3, nullptr);
  cfg.adjacency_map = nullptr;
  cfg.route_map = &whole;
  EXPECT_EQ(best_single_route(context(), cfg)->legs, plain.legs);
  EXPECT_EQ(dead_end->quotes().count(), dead_end_quotes);
}

TEST_F(SingleRouteTest, WithoutATargetEveryTokenGetsItsBestAmount) {
  link("S-A", S, A, 2);
  link("A-B", A, B, 2);
  link("S-B", S, B, 3);
  link("B-C", B, C, 2);
  // A: S-B-A 600; B: S-A-B 400 (S-B alone gives 300); C: S-A-B-C 800, the third pool.
  HopBudget pools = HopBudget::graph_wide();  // group 2 pools cost one hop each
  SingleRouteConfig cfg = config(S, std::nullopt, 100);
  cfg.budget = &pools;
  const SingleRouteOutcome outcome = single_route(context(), cfg);
  EXPECT_EQ(outcome.best_amounts,
            (std::unordered_map<Pubkey, std::uint64_t>{{S, 100}, {A, 600}, {B, 400}, {C, 800}}));
  EXPECT_EQ(best_single_route(context(), cfg), std::nullopt);
}

}  // namespace
}  // namespace kestrom::core
