#pragma once
// Per-pool facts the route search needs for every candidate leg, cached beside the pool object,
// and the two budgets that bound a route's hops and transaction accounts with them.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "amm-interface/amm.h"
#include "base/concurrent_map.h"
#include "base/error.h"
#include "core/quoters/records.h"
#include "core/routing_group.h"
#include "solana/pubkey.h"

namespace kestrom::core {

struct AmmMetadata {
  std::optional<PubkeySet> underlying_liquidities{};
  std::uint64_t swap_accounts_len = 0;  // accounts one swap leg through the pool adds
  RoutingGroup routing_group = RoutingGroup::Simple;
  bool is_pump_fun_amm = false;
  bool operator==(const AmmMetadata&) const = default;
};

using AmmMetadataMap = ConcurrentMap<Pubkey, AmmMetadata>;
using RoutingGroupMap = std::unordered_map<Pubkey, RoutingGroup>;
using ConcurrentRoutingGroupMap = ConcurrentMap<Pubkey, RoutingGroup>;

// The record of one pool; a pool without a routing group gets Simple.
AmmMetadata build_amm_metadata(const amm::Amm& pool, std::optional<RoutingGroup> routing_group);

// Builds the records of `pools` into `out`, replacing older records of the same keys.
void build_amm_metadata_map(std::span<const amm::SharedAmm> pools,
                            const ConcurrentRoutingGroupMap& routing_groups, AmmMetadataMap& out);
// The records of `pools` in a new map.
std::unique_ptr<AmmMetadataMap> build_amm_metadata_map(std::span<const amm::SharedAmm> pools,
                                                       const RoutingGroupMap& routing_groups);

// What a route may spend: the hops the search runs and a second quantity (transaction accounts
// or pool cost) that every leg adds to and that must stay within the remaining budget. Costs
// saturate: a pool reporting 0 swap accounts, or a limit of 0, costs 0 rather than wrapping.
class RouteBudget {
 public:
  virtual ~RouteBudget() = default;

  // The number of hops the search runs.
  virtual std::uint64_t max_hops() const = 0;
  // The budget use of a route after adding `pool_key`; a pool other pieces already use is free.
  virtual std::uint64_t accounts_after(std::uint64_t accounts, const UsedPoolMap* used_pools,
                                       const Pubkey& pool_key,
                                       const AmmMetadata& metadata) const = 0;
  virtual bool exceeds_budget(std::uint64_t accounts) const = 0;
  // Lowers the remaining budget by what the pools other pieces already use cost; fails with
  // "Missing amm metadata" (leaving the budget unchanged) for a pool without a record.
  virtual Result<void> reserve_used_pools(const UsedPoolMap& used_pools,
                                          const AmmMetadataMap& metadata) = 0;
};

// The common form of both budgets: three values (the hops, a limit and the remaining budget,
// which starts at the limit) and a cost per pool.
class PoolCostBudget : public RouteBudget {
 public:
  std::uint64_t max_hops() const final { return max_hops_; }
  std::uint64_t accounts_after(std::uint64_t accounts, const UsedPoolMap* used_pools,
                               const Pubkey& pool_key, const AmmMetadata& metadata) const final;
  bool exceeds_budget(std::uint64_t accounts) const final { return remaining_ < accounts; }
  Result<void> reserve_used_pools(const UsedPoolMap& used_pools,
                                  const AmmMetadataMap& metadata) final;

  // What one leg through the pool costs, without the rule for used pools.
  virtual std::uint64_t pool_cost(const AmmMetadata& metadata) const = 0;
  std::uint64_t limit() const { return limit_; }
  std::uint64_t remaining() const { return remaining_; }

 protected:
  PoolCostBudget(std::uint64_t max_hops, std::uint64_t limit)
      : max_hops_(max_hops), limit_(limit), remaining_(limit) {}

 private:
  std::uint64_t max_hops_;
  std::uint64_t limit_;
  std::uint64_t remaining_;
};

// Counts pools: 1 each, limit - 1 for a Simple-group pool.
class HopBudget final : public PoolCostBudget {
 public:
  HopBudget(std::uint64_t max_hops, std::uint64_t limit) : PoolCostBudget(max_hops, limit) {}
  // The budget of the graph-wide searches: three hops, three pools.
  static HopBudget graph_wide() { return HopBudget(3, 3); }

  std::uint64_t pool_cost(const AmmMetadata& metadata) const override;
};

// Counts transaction accounts: swap_accounts_len - 1 per leg, or 5/2 of it (less one for a
// Pump.fun Amm pool) for a Simple-group pool.
class AccountBudget final : public PoolCostBudget {
 public:
  AccountBudget(std::uint64_t max_hops, std::uint64_t max_accounts)
      : PoolCostBudget(max_hops, max_accounts) {}

  std::uint64_t pool_cost(const AmmMetadata& metadata) const override {
    return leg_accounts(metadata);
  }
  static std::uint64_t leg_accounts(const AmmMetadata& metadata);
  std::uint64_t max_accounts() const { return limit(); }
};

}  // namespace kestrom::core
