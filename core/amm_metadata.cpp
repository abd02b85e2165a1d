/*
 * Builds the per-pool metadata records and computes the two budgets' costs. Records come from the
 * pool's own answers plus an optional routing group, defaulting to Simple. Every addition and
 * subtraction saturates, so costs and remaining budgets stay within 0 and UINT64_MAX.
 */
#include "core/amm_metadata.h"

namespace kestrom::core {

namespace {

constexpr RoutingGroup SIMPLE = RoutingGroup::Simple;

// __builtin_add_overflow reports overflow, in which case the sum clamps to UINT64_MAX instead of
// wrapping.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// Clamps at 0; for example, 20 - 59 gives 0.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

template <class GroupMap>
void build_into(std::span<const amm::SharedAmm> pools, const GroupMap& groups,
                AmmMetadataMap& out) {
  for (const auto& pool : pools) {
    const Pubkey key = pool->key();
    std::optional<RoutingGroup> group;
    // A map that offers get() (the concurrent map) is read through it; otherwise find() is used,
    // so one template serves both map types.
    if constexpr (requires { groups.get(key); }) {
      group = groups.get(key);
    } else if (auto it = groups.find(key); it != groups.end()) {
      group = it->second;
    }
    // The insert replaces any older record for the same key.
    out.insert(key, build_amm_metadata(*pool, group));
  }
}

}  // namespace

AmmMetadata build_amm_metadata(const amm::Amm& pool, std::optional<RoutingGroup> routing_group) {
  // The Pump.fun test is an exact, case-sensitive label match; "Pump.fun" and "pump.fun amm" do
  // not qualify.
  return AmmMetadata{.underlying_liquidities = pool.underlying_liquidities(),
                     .swap_accounts_len = pool.swap_accounts_len(),
                     .routing_group = routing_group.value_or(SIMPLE),
                     .is_pump_fun_amm = pool.label() == "Pump.fun Amm"};
}

void build_amm_metadata_map(std::span<const amm::SharedAmm> pools,
                            const ConcurrentRoutingGroupMap& routing_groups, AmmMetadataMap& out) {
  build_into(pools, routing_groups, out);
}

std::unique_ptr<AmmMetadataMap> build_amm_metadata_map(std::span<const amm::SharedAmm> pools,
                                                       const RoutingGroupMap& routing_groups) {
  auto out = std::make_unique<AmmMetadataMap>();
  build_into(pools, routing_groups, *out);
  return out;
}

std::uint64_t PoolCostBudget::accounts_after(std::uint64_t accounts, const UsedPoolMap* used_pools,
                                             const Pubkey& pool_key,
                                             const AmmMetadata& metadata) const {
  // A pool that other pieces already use adds nothing; a null `used_pools` means no pool is used.
  if (used_pools && used_pools->contains(pool_key)) return accounts;
  return saturating_add(accounts, pool_cost(metadata));
}

Result<void> PoolCostBudget::reserve_used_pools(const UsedPoolMap& used_pools,
                                                const AmmMetadataMap& metadata) {
  std::uint64_t sum = 0;
  // Returning on a missing record before `remaining_` is assigned is what leaves the budget
  // unchanged on failure.
  for (const auto& [pool_key, trade] : used_pools) {
    std::uint64_t cost = 0;
    if (!metadata.read(pool_key, [&](const AmmMetadata& record) { cost = pool_cost(record); })) {
      return fail("Missing amm metadata");  // the budget stays as it was
    }
    sum = saturating_add(sum, cost);
  }
  // For example, a limit of 64 and a sum of 59 leave 5; a limit of 20 leaves 0.
  remaining_ = saturating_sub(limit_, sum);
  return {};
}

std::uint64_t HopBudget::pool_cost(const AmmMetadata& metadata) const {
  // With the graph-wide limit of 3, a Simple pool costs 2 and any other pool costs 1; a limit of 0
  // makes a Simple pool cost 0.
  return metadata.routing_group == SIMPLE ? saturating_sub(limit(), 1) : 1;
}

std::uint64_t AccountBudget::leg_accounts(const AmmMetadata& metadata) {
  const std::uint64_t len = metadata.swap_accounts_len;
  if (metadata.routing_group == SIMPLE) {
    // The multiplication is done in 128 bits so that len * 5 cannot overflow; integer division
    // makes 7 accounts scale to 17, or 16 for a Pump.fun Amm pool.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(len) * 5 / 2;
    const std::uint64_t base =
        scaled > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(scaled);
    return saturating_sub(base, metadata.is_pump_fun_amm ? 1 : 0);
  }
  // For a non-Simple pool, a length of 10 costs 9, and lengths 1 and 0 both cost 0.
  return saturating_sub(len, 1);
}

}  // namespace kestrom::core
