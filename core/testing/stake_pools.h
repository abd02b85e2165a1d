#pragma once
// On-chain byte images of the stake-pool protocols as the start-up loader fetches them: the
// Unstake.it accounts, the Marinade state with its validator list and liquidity-pool legs, the
// Lido state, and SPL stake pools with their validator lists and reserves; with the liquid-staking
// list entry of an SPL pool. Header-only; used by tests only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "amm-interface/keyed_account.h"
#include "core/testing/token_accounts.h"
#include "pools/lido/stake_pool.h"
#include "pools/marinade/liquid_unstake.h"
#include "pools/marinade/test_fixtures.h"
#include "pools/sanctum_lst_list/sanctum_lst_list.h"
#include "pools/spl_stake_pool/stake_pool_testing.h"
#include "pools/spl_stake_pool/state.h"
#include "pools/stakedex/prefund.h"
#include "pools/unstake_it/pool.h"
#include "solana/borsh.h"

namespace kestrom::testing {

inline const solana::Pubkey SPL_STAKE_POOL_PROGRAM_ID =
    solana::Pubkey::from_str_unchecked("SPoo1Ku8WFXoNDMHPsrGSTSG1Y47rzgn41SLUNakuHy");

inline solana::Pubkey stake_pool_key(std::string_view pool, std::string_view role) {
  return solana::Pubkey::from_seed_text("kestrom-test:stake-pool:" + std::string(pool) + ":" +
                                        std::string(role));
}

inline solana::Account account_of(std::vector<std::uint8_t> data, const solana::Pubkey& owner,
                                  std::uint64_t lamports = 1'000'000) {
  solana::Account a = program_account(std::move(data), owner);
  a.lamports = lamports;
  return a;
}

// Unstake.it with a flat fee of `fee_numerator`/1,000 and `reserve_lamports` of SOL reserves.
inline amm::AccountMap unstake_it_accounts(std::uint64_t reserve_lamports,
                                           std::uint64_t fee_numerator = 1) {
  namespace unstake_it = pools::unstake_it;
  solana::BorshWriter fee, pool, protocol;
  fee.bytes(pools::stakedex::UNSTAKE_IT_FEE_DISCRIMINATOR).u8(0).u64(fee_numerator).u64(1'000);
  pool.bytes(pools::stakedex::UNSTAKE_IT_POOL_DISCRIMINATOR);
  pool.pubkey(stake_pool_key("unstake-it", "fee-authority"))
      .pubkey(stake_pool_key("unstake-it", "lp-mint"))
      .u64(0);
  protocol.bytes(pools::stakedex::UNSTAKE_IT_PROTOCOL_FEE_DISCRIMINATOR);
  protocol.pubkey(stake_pool_key("unstake-it", "protocol-fee-destination"))
      .pubkey(stake_pool_key("unstake-it", "protocol-fee-authority"));
  protocol.u64(1).u64(10).u64(0).u64(1);  // a tenth of each fee, no referrer share
  amm::AccountMap m;
  const solana::Pubkey owner = unstake_it::UNSTAKE_IT_PROGRAM_ID;
  m[unstake_it::UNSTAKE_IT_FEE] = account_of(std::move(fee).take(), owner);
  m[unstake_it::UNSTAKE_IT_POOL] = account_of(std::move(pool).take(), owner);
  m[unstake_it::UNSTAKE_IT_PROTOCOL_FEE] = account_of(std::move(protocol).take(), owner);
  m[unstake_it::UNSTAKE_IT_SOL_RESERVES] =
      account_of({}, solana::SYSTEM_PROGRAM_ID, reserve_lamports);
  return m;
}

// 1 mSOL = 1.1 SOL, the unstake fee falling from 300 to 30 basis points towards a 10,000 SOL
// liquidity target, SOL deposits open, every validator's stake taken.
inline pools::marinade::MarinadeStateAccount marinade_state(const solana::Pubkey& msol_mint) {
  pools::marinade::MarinadeStateAccount s;
  s.msol_mint = msol_mint;
  s.treasury_msol_account = stake_pool_key("marinade", "treasury");
  s.rent_exempt_for_token_acc = 2'039'280;
  s.validator_list.account = stake_pool_key("marinade", "validator-list");
  s.stake_list.account = stake_pool_key("marinade", "stake-list");
  s.total_active_balance = 1'100'000'000'000;
  s.auto_add_validator_enabled = 1;
  s.msol_leg = stake_pool_key("marinade", "msol-leg");
  s.lp_liquidity_target = 10'000'000'000'000;
  s.lp_max_fee = 300;
  s.lp_min_fee = 30;
  s.msol_supply = 1'000'000'000'000;
  s.staking_sol_cap = ~std::uint64_t{0};
  return s;
}

// The state at `state_key` with its (empty) validator list, its liquidity pool's SOL leg holding
// `sol_leg_lamports` and its mSOL leg.
inline amm::AccountMap marinade_accounts(const pools::marinade::MarinadeStateAccount& state,
                                         const solana::Pubkey& state_key,
                                         std::uint64_t sol_leg_lamports) {
  namespace marinade = pools::marinade;
  amm::AccountMap m;
  m[state_key] =
      account_of(marinade::testing::encode_marinade_state(state), marinade::MARINADE_PROGRAM_ID);
  m[state.validator_list.account] =
      account_of(std::vector<std::uint8_t>(8, 0), marinade::MARINADE_PROGRAM_ID);
  m[marinade::liq_pool_sol_leg_address(state_key)] =
      account_of({}, solana::SYSTEM_PROGRAM_ID, sol_leg_lamports);
  m[state.msol_leg] =
      account_of(token_account_data(state.msol_mint, 1'000'000'000), solana::TOKEN_PROGRAM_ID);
  return m;
}

// A Lido state of zeros (it decodes; its routes quote nothing) and its empty validator list.
inline amm::AccountMap lido_accounts() {
  amm::AccountMap m;
  m[pools::lido::LIDO_STATE] =
      account_of(std::vector<std::uint8_t>(pools::lido::LIDO_STATE_DECODED_LEN, 0),
                 pools::lido::LIDO_PROGRAM_ID);
  m[solana::Pubkey()] = account_of(std::vector<std::uint8_t>(10, 0), pools::lido::LIDO_PROGRAM_ID);
  return m;
}

// An up-to-date SPL stake pool `name` of 1,000 SOL for 900 tokens of `mint`, no fees, one
// validator with 100 SOL of active stake and a reserve of 5 SOL.
inline amm::AccountMap spl_stake_pool_accounts(std::string_view name, const solana::Pubkey& mint) {
  namespace spl = pools::spl_stake_pool;
  const solana::Pubkey pool = stake_pool_key(name, "pool");
  spl::StakePoolAccount s;
  s.account_type = 1;
  s.stake_deposit_authority = spl::deposit_authority_address(SPL_STAKE_POOL_PROGRAM_ID, pool);
  s.validator_list = stake_pool_key(name, "validator-list");
  s.reserve_stake = stake_pool_key(name, "reserve");
  s.pool_mint = mint;
  s.manager_fee_account = stake_pool_key(name, "manager-fee");
  s.token_program_id = solana::TOKEN_PROGRAM_ID;
  s.total_lamports = 1'000'000'000'000;
  s.pool_token_supply = 900'000'000'000;
  for (spl::FeeRatio* fee : {&s.epoch_fee, &s.stake_deposit_fee, &s.stake_withdrawal_fee,
                             &s.sol_deposit_fee, &s.sol_withdrawal_fee})
    *fee = {.denominator = 1, .numerator = 0};

  solana::BorshWriter list;
  list.u8(2).u32(10).u32(1);  // validator list, room for 10, one entry
  list.u64(100'000'000'000).u64(0).u64(0).u64(0).u32(0).u32(0).u8(0);
  list.pubkey(stake_pool_key(name, "vote"));

  amm::AccountMap m;
  m[pool] = account_of(spl::fixtures::encode(s), SPL_STAKE_POOL_PROGRAM_ID);
  m[s.validator_list] = account_of(std::move(list).take(), SPL_STAKE_POOL_PROGRAM_ID);
  m[s.reserve_stake] = account_of(std::vector<std::uint8_t>(200, 0),
                                  pools::stakedex::STAKE_PROGRAM_ID, 5'000'000'000);
  return m;
}

inline pools::sanctum_lst_list::SanctumLst spl_lst_entry(std::string_view name,
                                                         const solana::Pubkey& mint) {
  pools::sanctum_lst_list::SanctumLst lst;
  lst.mint = mint;
  lst.token_program = solana::TOKEN_PROGRAM_ID;
  lst.name = std::string(name);
  lst.symbol = std::string(name);
  lst.decimals = 9;
  lst.pool.kind = pools::sanctum_lst_list::PoolInfo::Kind::Spl;
  lst.pool.accounts = pools::sanctum_lst_list::SplPoolAccounts{
      .pool = stake_pool_key(name, "pool"),
      .validator_list = stake_pool_key(name, "validator-list"),
      .vote_account = std::nullopt};
  return lst;
}

// Every account the stake-pool routes read: Unstake.it with 1,000 SOL, Marinade (1,000 SOL in its
// SOL leg), Lido, and an SPL pool per (name, mint).
inline amm::AccountMap stakedex_accounts(
    const std::vector<std::pair<std::string, solana::Pubkey>>& spl_pools = {}) {
  amm::AccountMap m = unstake_it_accounts(1'000'000'000'000);
  m.merge(marinade_accounts(marinade_state(pools::marinade::MSOL_MINT),
                            pools::marinade::MARINADE_STATE, 1'000'002'039'280));
  m.merge(lido_accounts());
  for (const auto& [name, mint] : spl_pools) m.merge(spl_stake_pool_accounts(name, mint));
  return m;
}

}  // namespace kestrom::testing
