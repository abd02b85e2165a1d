/*
 * Turns the token list and a fetched account map into protocol states, and those states into
 * routes with one route per key. stakedex_account_keys names the accounts that init_stakedex
 * reads. init_stakedex records a failure for each fixed protocol it cannot read but keeps going.
 * stakedex_get_amms builds the SOL routes, then calls pair_route over every pair of states,
 * keeping the first route for each key.
 */
#include "pools/stakedex/setup.h"

#include <unordered_set>

#include "pools/stakedex/pair_routes.h"
#include "pools/stakedex/sol_routes.h"

namespace kestrom::pools::stakedex {
namespace {

using sanctum_lst_list::PoolInfo;

// The route a pair of states gives, withdraw side first; none for a pair that cannot trade.
amm::AmmPtr pair_route(const StakePoolState& x, const StakePoolState& y) {
  // get_if yields a pointer, null when the state holds another protocol, so each lambda works as a
  // test.
  const auto is_spl = [](const StakePoolState& s) { return s.get_if<SplStakePoolState>(); };
  const auto is_lido = [](const StakePoolState& s) { return s.get_if<LidoStakePool>(); };
  const auto is_taker = [](const StakePoolState& s) {
    return s.get_if<UnstakeItPool>() || s.get_if<MarinadeStakePool>();
  };
  if (is_spl(x) && is_spl(y)) return std::make_unique<TwoWayPairRoute>(x, y);
  // The withdraw side is the SPL pool or Lido; Lido withdraws into an SPL pool too.
  const StakePoolState* withdraw = nullptr;
  const StakePoolState* deposit = nullptr;
  // Tries both orientations; at most one matches, since a taker is neither SPL nor Lido, so the
  // route's direction does not depend on argument order.
  for (const auto& [a, b] : {std::pair{&x, &y}, std::pair{&y, &x}}) {
    if ((is_spl(*a) && is_taker(*b)) || (is_lido(*a) && (is_taker(*b) || is_spl(*b)))) {
      withdraw = a;
      deposit = b;
    }
  }
  // Pairs with no withdraw side, such as Unstake.it with Marinade or two takers, give null, which
  // the caller skips.
  if (!withdraw) return nullptr;
  UnderlyingLiquidities underlying;
  // The optional set stays unset unless a side has an underlying liquidity, and a key shared by
  // both sides is stored once.
  for (const auto& key : {withdraw->underlying_liquidity(), deposit->underlying_liquidity()}) {
    if (!key) continue;
    if (!underlying) underlying.emplace();
    underlying->insert(*key);
  }
  return std::make_unique<OneWayPairRoute>(*withdraw, *deposit, std::move(underlying));
}

}  // namespace

Result<amm::KeyedAccount> keyed_account_from_map(const amm::AccountMap& accounts,
                                                 const Pubkey& key) {
  const auto it = accounts.find(key);
  if (it == accounts.end()) return failf("Missing account {}", key);
  return amm::KeyedAccount{key, it->second, std::nullopt};
}

std::vector<Pubkey> stakedex_account_keys(
    const std::vector<sanctum_lst_list::SanctumLst>& entries) {
  std::vector<Pubkey> keys;
  for (const auto& entry : entries)
    if (entry.pool.is_spl_family() && entry.pool.spl()) keys.push_back(entry.pool.spl()->pool);
  keys.push_back(unstake_it::UNSTAKE_IT_SOL_RESERVES);
  keys.push_back(marinade::MARINADE_STATE);
  keys.push_back(lido::LIDO_STATE);
  return keys;
}

StakedexInit init_stakedex(const std::vector<sanctum_lst_list::SanctumLst>& entries,
                           const amm::AccountMap& accounts, const amm::AmmContext& context) {
  StakedexInit out;
  // Unstake.it's state is filled by the routes' own updates; only its reserve must be known.
  if (auto reserves = keyed_account_from_map(accounts, unstake_it::UNSTAKE_IT_SOL_RESERVES);
      !reserves)
    out.errors.push_back(std::move(reserves.error()));

  // Invoked at once so KESTROM_TRY can return its error from the lambda; on failure marinade keeps
  // its default state.
  auto marinade = [&]() -> Result<MarinadeStakePool> {
    return MarinadeStakePool::from_state_account(
        KESTROM_TRY(keyed_account_from_map(accounts, marinade::MARINADE_STATE)), context);
  }();
  if (marinade)
    out.stakedex.marinade = std::move(*marinade);
  else
    out.errors.push_back(std::move(marinade.error()));

  auto lido = [&]() -> Result<LidoStakePool> {
    return LidoStakePool::from_state_account(
        KESTROM_TRY(keyed_account_from_map(accounts, lido::LIDO_STATE)), context);
  }();
  if (lido) {
    out.stakedex.lido = std::move(*lido);
  } else {
    out.errors.push_back(std::move(lido.error()));
    // Unlike Marinade, an unreadable Lido state is replaced by its fallback, so Lido's pair routes
    // are still built.
    out.stakedex.lido = LidoStakePool::fallback();
  }

  for (const auto& entry : entries) {
    if (!entry.pool.is_spl_family() || !entry.pool.spl()) continue;
    auto account = keyed_account_from_map(accounts, entry.pool.spl()->pool);
    if (!account) continue;
    // Set before decoding; the test expects the label "Ten stake pool" from the name "Ten".
    account->params = json::Value(entry.name);  // the pool's label
    auto state = SplStakePoolState::from_keyed_account(*account, context.clock_ref);
    if (state) out.stakedex.spl_pools.push_back(std::move(*state));
  }
  return out;
}

std::vector<amm::AmmPtr> stakedex_get_amms(Stakedex stakedex) {
  // Taken by value so states can be moved; this order fixes the route order and which route keeps
  // a repeated key.
  std::vector<StakePoolState> states = {std::move(stakedex.unstake_it),
                                        std::move(stakedex.marinade), std::move(stakedex.lido)};
  for (auto& spl : stakedex.spl_pools) states.emplace_back(std::move(spl));

  std::vector<amm::AmmPtr> routes;
  std::unordered_set<Pubkey> keys;
  const auto push_route_if_new = [&](amm::AmmPtr route) {
    // Null routes are skipped; insert returns false for a key already seen, and that route is
    // dropped.
    if (route && keys.insert(route->key()).second) routes.push_back(std::move(route));
  };
  for (const auto& state : states) {
    if (const auto* m = state.get_if<MarinadeStakePool>())
      push_route_if_new(std::make_unique<StakedexDepositSolAmm>(*m));
    else if (const auto* spl = state.get_if<SplStakePoolState>())
      push_route_if_new(std::make_unique<StakedexDepositWithdrawSolAmm>(*spl));
  }
  // Each unordered pair once, i before j: n states give n(n-1)/2 calls.
  for (std::size_t i = 0; i < states.size(); ++i)
    for (std::size_t j = i + 1; j < states.size(); ++j)
      push_route_if_new(pair_route(states[i], states[j]));
  return routes;
}

}  // namespace kestrom::pools::stakedex
