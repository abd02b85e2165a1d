/*
 * Tests the metadata records and the two route budgets with linear test pools. They check how
 * records copy pool facts, how the routing group defaults, and how a rebuild replaces records.
 * They check the account and hop costs per routing group, including saturation at both ends. They
 * also check that used pools are free, how reserving used pools lowers the remaining budget, and
 * that a missing record leaves the budget unchanged.
 */
#include "core/amm_metadata.h"

#include <gtest/gtest.h>

#include "core/testing/linear_amm.h"
#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using testing::key;
using testing::LinearAmm;
using testing::LinearAmmConfig;

// Each test pool trades mints A and B and reports 10 swap accounts unless told otherwise.
amm::SharedAmm pool(std::string name, std::string label, std::size_t swap_accounts = 10,
                    std::optional<PubkeySet> liquidities = std::nullopt) {
  return LinearAmm::shared(LinearAmmConfig{.key = key(name),
                                           .mints = {key("A"), key("B")},
                                           .swap_accounts_len = swap_accounts,
                                           .underlying_liquidities = std::move(liquidities),
                                           .label = std::move(label)});
}

TEST(AmmMetadata, RecordsCopyThePoolFactsAndDefaultToTheSimpleGroup) {
  // Only the first label matches "Pump.fun Amm" exactly; the other two are near misses.
  const std::vector<amm::SharedAmm> pools = {
      pool("pump", "Pump.fun Amm", 7, PubkeySet{key("L")}),
      pool("prefix", "Pump.fun"),
      pool("case", "pump.fun amm"),
      pool("grouped", "Whirlpool"),
  };
  // Only "grouped" has a routing group; every other pool defaults to Simple.
  const auto map = build_amm_metadata_map(pools, RoutingGroupMap{{key("grouped"), RoutingGroup::Full}});

  const AmmMetadata pump = map->get(key("pump")).value();
  EXPECT_TRUE(pump.is_pump_fun_amm);
  EXPECT_EQ(pump.swap_accounts_len, 7u);
  EXPECT_EQ(pump.underlying_liquidities, PubkeySet{key("L")});
  EXPECT_EQ(pump.routing_group, RoutingGroup::Simple);  // not in the group map
  EXPECT_FALSE(map->get(key("prefix"))->is_pump_fun_amm);
  EXPECT_FALSE(map->get(key("case"))->is_pump_fun_amm);
  EXPECT_EQ(map->get(key("grouped"))->routing_group, RoutingGroup::Full);
  EXPECT_EQ(map->get(key("grouped"))->underlying_liquidities, std::nullopt);

  // Building again for a key replaces the record; the concurrent form fills a given map.
  ConcurrentRoutingGroupMap groups;
  groups.insert(key("pump"), RoutingGroup::FullLiquidIntermediate);
  const std::vector<amm::SharedAmm> again = {pool("pump", "Whirlpool", 12)};
  // Rebuilds "pump" into the existing map, taking its group from the concurrent map.
  build_amm_metadata_map(again, groups, *map);
  EXPECT_EQ(map->get(key("pump")), (AmmMetadata{std::nullopt, 12, RoutingGroup::FullLiquidIntermediate, false}));
}

// `account_cost` is the expected cost of one leg; the test adds it to a starting use of 5.
struct CostCase {
  std::uint64_t swap_accounts_len;
  RoutingGroup routing_group;
  bool pump_fun;
  std::uint64_t account_cost;
};

TEST(AccountBudget, LegAccountsByGroupAndSaturatesAtZero) {
  const std::vector<CostCase> cases = {
      {10, RoutingGroup::Full, false, 9},
      {10, RoutingGroup::FullLiquidIntermediate, false, 9},
      {10, RoutingGroup::Simple, false, 25},
      {10, RoutingGroup::Simple, true, 24},
      {7, RoutingGroup::Simple, false, 17},
      {7, RoutingGroup::Simple, true, 16},
      {1, RoutingGroup::Full, false, 0},
      // A pool reporting no accounts costs nothing instead of wrapping around.
      {0, RoutingGroup::Full, false, 0},
      {0, RoutingGroup::Simple, true, 0},
      {UINT64_MAX, RoutingGroup::Simple, false, UINT64_MAX},
  };
  // The limit of 64 plays no part here, because accounts_after only adds costs.
  const AccountBudget budget(3, 64);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.swap_accounts_len << " group " << to_string(c.routing_group));
    const AmmMetadata metadata{std::nullopt, c.swap_accounts_len, c.routing_group, c.pump_fun};
    // In the last case, MAX * 5 / 2 clamps to UINT64_MAX, and adding 5 saturates there as well.
    EXPECT_EQ(budget.accounts_after(5, nullptr, key("P"), metadata),
              c.account_cost == UINT64_MAX ? UINT64_MAX : 5 + c.account_cost);
  }
}

TEST(HopBudget, PoolCostByGroupAndSaturatesAtZero) {
  const AmmMetadata simple{std::nullopt, 10, RoutingGroup::Simple, false};
  const AmmMetadata full{std::nullopt, 10, RoutingGroup::Full, false};
  const HopBudget budget = HopBudget::graph_wide();
  EXPECT_EQ(budget.max_hops(), 3u);
  // A Simple pool costs limit - 1 = 2, and a Full pool costs 1, so 1 + 1 = 2.
  EXPECT_EQ(budget.accounts_after(0, nullptr, key("P"), simple), 2u);
  EXPECT_EQ(budget.accounts_after(1, nullptr, key("P"), full), 2u);
  // The remaining budget starts at the limit of 3, so only a use above 3 exceeds it.
  EXPECT_FALSE(budget.exceeds_budget(3));
  EXPECT_TRUE(budget.exceeds_budget(4));
  // A limit of 0 makes a simple pool cost 0, not 2^64 - 1.
  EXPECT_EQ(HopBudget(3, 0).accounts_after(0, nullptr, key("P"), simple), 0u);
  // The sum saturates too.
  EXPECT_EQ(budget.accounts_after(UINT64_MAX, nullptr, key("P"), full), UINT64_MAX);
}

TEST(RouteBudget, UsedPoolsAreFreeAndReserveStopsAtZero) {
  AmmMetadataMap metadata;
  metadata.insert(key("P1"), AmmMetadata{std::nullopt, 10, RoutingGroup::Full, false});  // 9 accounts, 1 hop
  metadata.insert(key("P2"), AmmMetadata{std::nullopt, 20, RoutingGroup::Simple, false});  // 50 accounts, 2 hops
  UsedPoolMap used = {{key("P1"), Trade{}}, {key("P2"), Trade{}}};

  AccountBudget accounts(3, 64);
  HopBudget hops = HopBudget::graph_wide();
  const AmmMetadata any{std::nullopt, 10, RoutingGroup::Full, false};
  // Both pools are in `used`, so neither adds anything, whatever its metadata says.
  EXPECT_EQ(accounts.accounts_after(7, &used, key("P1"), any), 7u);
  EXPECT_EQ(hops.accounts_after(2, &used, key("P2"), any), 2u);

  ASSERT_TRUE(accounts.reserve_used_pools(used, metadata));
  // P1 costs 10 - 1 = 9 and P2 costs 20 * 5 / 2 = 50, for a total of 59.
  EXPECT_EQ(accounts.remaining(), 5u);  // 64 - 59
  ASSERT_TRUE(hops.reserve_used_pools(used, metadata));
  // P1 costs 1 hop and Simple-group P2 costs 3 - 1 = 2.
  EXPECT_EQ(hops.remaining(), 0u);  // 3 - 3

  AccountBudget small(3, 20);
  ASSERT_TRUE(small.reserve_used_pools(used, metadata));
  EXPECT_EQ(small.remaining(), 0u);  // 59 > 20: stops at 0
  EXPECT_TRUE(small.exceeds_budget(1));
  EXPECT_FALSE(small.exceeds_budget(0));

  // "gone" has no metadata record, so the reservation must fail.
  used.emplace(key("gone"), Trade{});
  AccountBudget missing(3, 64);
  const Result<void> result = missing.reserve_used_pools(used, metadata);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Missing amm metadata");
  EXPECT_EQ(missing.remaining(), 64u);
}

}  // namespace
}  // namespace kestrom::core
