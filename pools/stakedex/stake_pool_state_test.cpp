#include "pools/stakedex/stake_pool_state.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrom::pools::stakedex {
namespace {

// Checks the StakePoolState union against each protocol. It verifies that the capability table
// agrees with which calls succeed, that base values come from the held protocol, that
// protocol-specific inputs reach the right account lists, and that copies hold their own records.
// every_protocol builds one state per protocol in variant order, and that order matches the rows
// array index by index.
const Pubkey kVoter = Pubkey::from_seed_text("voter");

std::vector<StakePoolState> every_protocol(const amm::ClockRef& clock) {
  SplStakePoolState spl = SplStakePoolState::make_empty(
      Pubkey::from_seed_text("spl pool"),
      Pubkey::from_str_unchecked("SPoo1Ku8WFXoNDMHPsrGSTSG1Y47rzgn41SLUNakuHy"), clock);
  spl.label = "Jito stake pool";
  spl.stake_pool.pool_mint = Pubkey::from_seed_text("jitosol");
  // The order here, SPL, Unstake.it, Marinade, Lido, must match the rows below and the indexes
  // used later in the test.
  return {spl, UnstakeItPool{}, MarinadeStakePool{}, LidoStakePool::fallback()};
}

TEST(StakePoolState, CapabilityTableAndBaseValues) {
  const amm::ClockRef clock;
  const auto states = every_protocol(clock);
  struct Row {
    Capabilities capabilities;
    std::string label;
    Pubkey main_account;
    Pubkey lst_mint;
    std::optional<Pubkey> underlying;
  };
  // Only Lido names an underlying liquidity account, and that account is its own state account.
  const Row rows[] = {
      {{true, true, true, true},
       "Jito stake pool",
       Pubkey::from_seed_text("spl pool"),
       Pubkey::from_seed_text("jitosol"),
       std::nullopt},
      {{false, false, true, false}, "Unstake.it", UNSTAKE_IT_POOL, solana::WSOL_MINT, std::nullopt},
      {{true, false, true, false},
       "Marinade",
       marinade::MARINADE_STATE,
       marinade::MSOL_MINT,
       std::nullopt},
      {{false, false, false, true}, "Lido", lido::LIDO_STATE, lido::STSOL_MINT, lido::LIDO_STATE},
  };
  for (std::size_t i = 0; i < states.size(); ++i) {
    const auto& s = states[i];
    EXPECT_EQ(s.capabilities(), rows[i].capabilities) << i;
    EXPECT_EQ(s.pool_label(), rows[i].label);
    EXPECT_EQ(s.main_account(), rows[i].main_account);
    EXPECT_EQ(s.lst_mint(), rows[i].lst_mint);
    EXPECT_EQ(s.underlying_liquidity(), rows[i].underlying);
    const Capabilities c = s.capabilities();
    // Each capability method must succeed exactly when its capability flag is true, and fail with
    // not_offered otherwise.
    EXPECT_EQ(s.deposit_sol_account_metas().has_value(), c.deposit_sol);
    EXPECT_EQ(s.can_accept_sol_deposits().has_value(), c.deposit_sol);
    EXPECT_EQ(s.quote_withdraw_sol(1'000).error().message() !=
                  std::string(s.pool_label()) + " does not offer SOL withdrawals",
              c.withdraw_sol);
    EXPECT_EQ(s.quote_deposit_stake({}).has_value(), c.deposit_stake);
    EXPECT_EQ(s.withdraw_stake_candidates(1).has_value(), c.withdraw_stake);
    EXPECT_EQ(s.can_accept_stake_withdrawals().has_value(), c.withdraw_stake);
    EXPECT_EQ(s.deposit_stake_account_metas({}, {}).has_value(), c.deposit_stake);
  }
  EXPECT_EQ(states[1].quote_withdraw_sol(1).error().message(),
            "Unstake.it does not offer SOL withdrawals");
  EXPECT_EQ(states[0].pool_program_id(),
            Pubkey::from_str_unchecked("SPoo1Ku8WFXoNDMHPsrGSTSG1Y47rzgn41SLUNakuHy"));
  EXPECT_EQ(states[1].pool_program_id(), UNSTAKE_IT_PROGRAM_ID);
  EXPECT_EQ(states[2].pool_program_id(), marinade::MARINADE_PROGRAM_ID);
  EXPECT_EQ(states[3].pool_program_id(), lido::LIDO_PROGRAM_ID);
}

TEST(StakePoolState, DispatchesToTheProtocolAndCopiesDeeply) {
  MarinadeStakePool marinade;
  marinade.state.auto_add_validator_enabled = 1;
  marinade.state.staking_sol_cap = 100'000'000'000;
  StakePoolState state(marinade);
  EXPECT_EQ(state.can_accept_sol_deposits(), true);
  // The fee is lamports_out minus lamports_staked: 1,002,282,880 − 1,000,000,000 = 2,282,880.
  EXPECT_EQ(
      state.quote_deposit_stake(
          {.voter = kVoter, .lamports_out = 1'002'282'880, .lamports_staked = 1'000'000'000}),
      (DepositStakeQuote{.voter = kVoter, .tokens_out = 1'000'000'000, .fee_amount = 2'282'880}));
  // Index 4 of Marinade's stake-deposit list is the duplication flag derived from the quote's
  // voter, which shows that the voter reached Marinade.
  EXPECT_EQ((*state.deposit_stake_account_metas({.voter = kVoter}, {}))[4].pubkey,
            marinade::duplication_flag_address(kVoter));

  // Unstake.it's accounts name Unstake.it's record of the stake account itself.
  const Pubkey stake_account = Pubkey::from_seed_text("slumdog");
  EXPECT_EQ(
      (*StakePoolState(UnstakeItPool{}).deposit_stake_account_metas({}, stake_account))[4].pubkey,
      find_stake_account_record(stake_account));

  // Lido: the candidate sequence through the union ends after its one candidate.
  LidoStakePool lido = LidoStakePool::fallback();
  // Setting the balance equal to the supply makes the SOL balance and the stSOL supply the same.
  lido.state.sol_balance = lido.state.st_sol_supply = 1;
  lido.validator_records.push_back(
      {.vote_account = kVoter, .effective_stake_balance = 100'000'000'000});
  const StakePoolState lido_state(lido);
  // There is only one validator record, so the sequence gives that voter once and then ends.
  auto candidates = *lido_state.withdraw_stake_candidates(1'000'000'000);
  EXPECT_EQ(candidates.next()->voter, kVoter);
  EXPECT_FALSE(candidates.next());
  EXPECT_EQ(lido_state.can_accept_sol_deposits().error().message(),
            "Lido does not offer SOL deposits");

  // A copy keeps its own records.
  StakePoolState copy = lido_state;
  amm::AccountMap empty;
  // The update fails on an empty map, yet the copy keeps its one validator record.
  EXPECT_FALSE(copy.update_pool(empty));
  EXPECT_EQ(copy.get_if<LidoStakePool>()->validator_records.size(), 1u);
  // The original still lists its own accounts after the copy's failed update.
  EXPECT_EQ(lido_state.pool_accounts_to_update(),
            (std::vector<Pubkey>{lido::LIDO_STATE, Pubkey()}));
}

}  // namespace
}  // namespace kestrom::pools::stakedex
