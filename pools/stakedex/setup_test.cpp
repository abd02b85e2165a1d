/*
 * Tests route building and initialisation from small fabricated inputs. describe reduces each
 * route to its kind and the first four base58 characters of its two reserve mints, so expectations
 * read as ordered strings. The first test covers order, key deduplication and a few per-route
 * details. The second checks which accounts init_stakedex asks for, which failures it reports and
 * which SPL pools it keeps.
 */
#include "pools/stakedex/setup.h"

#include <gtest/gtest.h>

#include <string>

#include "pools/spl_stake_pool/stake_pool_testing.h"
#include "pools/stakedex/addresses.h"
#include "pools/stakedex/pair_routes.h"
#include "pools/stakedex/sol_routes.h"

namespace kestrom::pools::stakedex {
namespace {

using sanctum_lst_list::PoolInfo;
using sanctum_lst_list::SanctumLst;
using spl_stake_pool::fixtures::key;

const Pubkey kSplProgram =
    Pubkey::from_str_unchecked("SPoo1Ku8WFXoNDMHPsrGSTSG1Y47rzgn41SLUNakuHy");

// Mint is key(fill + 1) and, for SPL-style kinds, the pool is key(fill), matching
// spl_pool_account(fill); Lido, Marinade and ReservePool get no pool accounts.
SanctumLst entry(PoolInfo::Kind kind, std::uint8_t fill, std::string name) {
  SanctumLst lst;
  lst.mint = key(fill + 1);
  lst.name = std::move(name);
  lst.pool.kind = kind;
  if (kind == PoolInfo::Kind::SPool)
    lst.pool.accounts = sanctum_lst_list::SPoolAccounts{};
  else if (kind != PoolInfo::Kind::Lido && kind != PoolInfo::Kind::Marinade &&
           kind != PoolInfo::Kind::ReservePool) {
    sanctum_lst_list::SplPoolAccounts spl;
    spl.pool = key(fill);
    lst.pool.accounts = spl;
  }
  return lst;
}

solana::Account spl_pool_account(std::uint8_t fill) {
  spl_stake_pool::StakePoolAccount s;
  s.account_type = 1;
  s.pool_mint = key(fill + 1);
  solana::Account a;
  a.owner = kSplProgram;
  a.data = spl_stake_pool::fixtures::encode(s);
  return a;
}

Stakedex fixed_only() {
  // No SPL pools and Lido's fallback state, so no account data is needed.
  return {UnstakeItPool{}, {}, MarinadeStakePool{}, LidoStakePool::fallback()};
}

// What each route is, in order: its kind and the mints it joins.
std::vector<std::string> describe(const std::vector<amm::AmmPtr>& routes) {
  std::vector<std::string> out;
  for (const auto& r : routes) {
    const auto mints = r->get_reserve_mints();
    // Anything that is none of the first three kinds, OneWayPairRoute included, is reported as
    // one-way.
    std::string kind = dynamic_cast<const StakedexDepositSolAmm*>(r.get())           ? "sol deposit"
                       : dynamic_cast<const StakedexDepositWithdrawSolAmm*>(r.get()) ? "sol"
                       : dynamic_cast<const TwoWayPairRoute*>(r.get())               ? "two-way"
                                                                                     : "one-way";
    EXPECT_EQ(r->label(), "Sanctum");
    out.push_back(kind + " " + mints[0].to_base58().substr(0, 4) + ">" +
                  mints[1].to_base58().substr(0, 4));
  }
  return out;
}

TEST(StakedexSetup, RoutesInOrderWithFirstKeyWinning) {
  const std::string p = key(11).to_base58().substr(0, 4);
  const std::string q = key(21).to_base58().substr(0, 4);
  // States Unstake.it, Marinade, Lido: Marinade's SOL route, then the pairs (Unstake.it, Lido) and
  // (Marinade, Lido); Unstake.it with Marinade gives none.
  EXPECT_EQ(describe(stakedex_get_amms(fixed_only())),
            (std::vector<std::string>{"sol deposit So11>mSoL", "one-way 7dHb>So11",
                                      "one-way 7dHb>mSoL"}));

  amm::ClockRef clock;
  Stakedex one = fixed_only();
  one.spl_pools.push_back(SplStakePoolState::make_empty(key(10), kSplProgram, clock));
  one.spl_pools.back().stake_pool.pool_mint = key(11);
  const auto routes = stakedex_get_amms(one);
  // Pairs run Unstake.it-Lido, Unstake.it-pool, Marinade-Lido, Marinade-pool, Lido-pool; the pool
  // withdraws into both takers and Lido withdraws into the pool.
  EXPECT_EQ(describe(routes),
            (std::vector<std::string>{"sol deposit So11>mSoL", "sol So11>" + p, "one-way 7dHb>So11",
                                      "one-way " + p + ">So11", "one-way 7dHb>mSoL",
                                      "one-way " + p + ">mSoL", "one-way 7dHb>" + p}));
  // The Lido routes carry the Lido state as their liquidity, the others none.
  EXPECT_EQ(routes[2]->underlying_liquidities(), (std::unordered_set<Pubkey>{lido::LIDO_STATE}));
  // routes[3] is the pool's route into Unstake.it; neither side has a liquidity here, so the
  // optional set is unset.
  EXPECT_FALSE(routes[3]->underlying_liquidities());
  EXPECT_EQ(routes[6]->swap_accounts_len(), 42u);

  // The same pool twice: one SOL route, and still a two-way route between the two copies.
  Stakedex twice = one;
  // Copies the last pool: its SOL route repeats a key and is dropped, while the pair of the copies
  // gives one two-way route.
  twice.spl_pools.push_back(twice.spl_pools.back());
  const auto doubled = describe(stakedex_get_amms(twice));
  EXPECT_EQ(std::count(doubled.begin(), doubled.end(), "sol So11>" + p), 1);
  EXPECT_EQ(std::count(doubled.begin(), doubled.end(), "two-way " + p + ">" + p), 1);

  // Two pools: 1 + 2 SOL routes, 3 * 2 + 2 one-way routes, one two-way route.
  Stakedex two = one;
  two.spl_pools.push_back(SplStakePoolState::make_empty(key(20), kSplProgram, clock));
  two.spl_pools.back().stake_pool.pool_mint = key(21);
  const auto both = describe(stakedex_get_amms(two));
  // SOL: Marinade plus two pools; one-way: Unstake.it and Marinade each with Lido and both pools
  // (3 * 2), plus Lido into each pool (2); two-way: the two pools.
  EXPECT_EQ(both.size(), 1u + 2u + 8u + 1u);
  // The pair of the two SPL pools comes last, after Lido's route into the second pool.
  EXPECT_EQ(both[both.size() - 2], "one-way 7dHb>" + q);
  EXPECT_EQ(both.back(), "two-way " + p + ">" + q);
}

TEST(StakedexSetup, InitReportsOnlyTheFixedProtocols) {
  amm::AccountMap accounts;
  accounts[key(10)] = spl_pool_account(10);
  accounts[key(20)] = spl_pool_account(20);
  accounts[key(30)] = solana::Account{};  // does not decode: left out
  accounts[key(40)] = spl_pool_account(40);
  // Lido has no pool, Missing has no account, Broken holds undecodable data, and the S pool entry
  // names no SPL pool even though key(40) decodes.
  const std::vector<SanctumLst> entries = {
      entry(PoolInfo::Kind::Lido, 0, "Lido"),
      entry(PoolInfo::Kind::SanctumSpl, 10, "Ten"),
      entry(PoolInfo::Kind::Spl, 50, "Missing"),
      entry(PoolInfo::Kind::SanctumSplMulti, 20, "Twenty"),
      entry(PoolInfo::Kind::Spl, 30, "Broken"),
      entry(PoolInfo::Kind::SPool, 40, "S pool"),
      entry(PoolInfo::Kind::ReservePool, 40, "Reserve"),
  };
  // Only SPL-style entries give keys, in list order, missing and broken ones included.
  EXPECT_EQ(
      stakedex_account_keys(entries),
      (std::vector<Pubkey>{key(10), key(50), key(20), key(30), unstake_it::UNSTAKE_IT_SOL_RESERVES,
                           marinade::MARINADE_STATE, lido::LIDO_STATE}));
  const amm::AmmContext context;
  const StakedexInit init = init_stakedex(entries, accounts, context);
  // One error each for the Unstake.it reserves, the Marinade state and the Lido state, in that
  // order; the SPL entries add none.
  ASSERT_EQ(init.errors.size(), 3u);
  EXPECT_EQ(init.errors[0].message(),
            "Missing account 3rBnnH9TTgd3xwu48rnzGsaQkSr1hR64nY71DrDt6VrQ");
  EXPECT_EQ(init.errors[1].message(),
            "Missing account 8szGkuLTAux9XMgZ2vtY39jVSowEcpBfFfD8hXSEqdGC");
  EXPECT_EQ(init.errors[2].message(),
            "Missing account 49Yi1TKkNyYjPAFdR9LBvoHcUjuPX4Df5T5yv39w2XTn");
  ASSERT_EQ(init.stakedex.spl_pools.size(), 2u);
  EXPECT_EQ(init.stakedex.spl_pools[0].label, "Ten stake pool");
  EXPECT_EQ(init.stakedex.spl_pools[0].program_id, kSplProgram);
  EXPECT_EQ(init.stakedex.spl_pools[1].label, "Twenty stake pool");
  EXPECT_EQ(init.stakedex.spl_pools[1].lst_mint(), key(21));

  // The reserves present: only Marinade and Lido are missing.
  accounts[unstake_it::UNSTAKE_IT_SOL_RESERVES].lamports = 1;
  EXPECT_EQ(init_stakedex({}, accounts, context).errors.size(), 2u);
  EXPECT_EQ(keyed_account_from_map(accounts, key(10))->account, accounts[key(10)]);
  // A plain lookup leaves params empty; only init_stakedex sets it.
  EXPECT_FALSE(keyed_account_from_map(accounts, key(10))->params);
}

}  // namespace
}  // namespace kestrom::pools::stakedex
