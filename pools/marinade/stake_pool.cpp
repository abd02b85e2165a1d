/*
 * Decodes Marinade's state account and validator list into a MarinadeStakePool, then turns those
 * balances into mSOL quotes and instruction account lists. from_state_account fills only the state
 * and leaves validator_records empty, so update_pool must run before the known-validator check in
 * quote_deposit_stake can find anything. Every quote goes through total_lamports_under_control,
 * which adds four state balances with overflow checks, and then through msol_for_lamports, which
 * prices lamports against the mSOL supply. SOL quotes report failures as errors. Stake quotes
 * report a refusal as a value-initialized DepositStakeQuote.
 */
#include "pools/marinade/stake_pool.h"

#include <algorithm>
#include <limits>

#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::pools::marinade {
namespace {

using solana::BorshReader;
using solana::seed_bytes;

// Reads a 76-byte list descriptor. The state holds two of them: the stake list at byte 150 and the
// validator list at byte 264.
Result<MarinadeList> read_list(BorshReader& r) {
  MarinadeList l;
  l.account = KESTROM_TRY(r.pubkey());
  l.item_size = KESTROM_TRY(r.u32());
  l.count = KESTROM_TRY(r.u32());
  l.new_account = KESTROM_TRY(r.pubkey());
  l.copied_count = KESTROM_TRY(r.u32());
  return l;
}

// Reads the first 53 bytes of a 61-byte validator slot. The caller passes a subspan of exactly one
// slot, so a read can never run into the next record.
Result<MarinadeValidatorRecord> read_record(BorshReader& r) {
  MarinadeValidatorRecord v;
  v.validator_account = KESTROM_TRY(r.pubkey());
  v.active_balance = KESTROM_TRY(r.u64());
  v.score = KESTROM_TRY(r.u32());
  v.last_stake_delta_epoch = KESTROM_TRY(r.u64());
  v.duplication_flag_bump_seed = KESTROM_TRY(r.u8());
  return v;
}

}  // namespace

Result<MarinadeStateAccount> decode_marinade_state(std::span<const std::uint8_t> data) {
  BorshReader r(data);
  // Each field is read in on-chain order, so one misplaced field shifts every later offset. For
  // example, msol_supply has to land at byte 504 and paused at byte 608.
  KESTROM_TRY(r.skip(8));
  MarinadeStateAccount s;
  s.msol_mint = KESTROM_TRY(r.pubkey());
  s.admin_authority = KESTROM_TRY(r.pubkey());
  s.operational_sol_account = KESTROM_TRY(r.pubkey());
  s.treasury_msol_account = KESTROM_TRY(r.pubkey());
  s.reserve_bump_seed = KESTROM_TRY(r.u8());
  s.msol_mint_authority_bump_seed = KESTROM_TRY(r.u8());
  s.rent_exempt_for_token_acc = KESTROM_TRY(r.u64());
  s.reward_fee = KESTROM_TRY(r.u32());
  s.stake_list = KESTROM_TRY(read_list(r));
  s.delayed_unstake_cooling_down = KESTROM_TRY(r.u64());
  s.stake_deposit_bump_seed = KESTROM_TRY(r.u8());
  s.stake_withdraw_bump_seed = KESTROM_TRY(r.u8());
  s.slots_for_stake_delta = KESTROM_TRY(r.u64());
  s.last_stake_delta_epoch = KESTROM_TRY(r.u64());
  s.min_stake = KESTROM_TRY(r.u64());
  s.extra_stake_delta_runs = KESTROM_TRY(r.u32());
  s.validator_list = KESTROM_TRY(read_list(r));
  s.manager_authority = KESTROM_TRY(r.pubkey());
  s.total_validator_score = KESTROM_TRY(r.u32());
  s.total_active_balance = KESTROM_TRY(r.u64());
  s.auto_add_validator_enabled = KESTROM_TRY(r.u8());
  s.lp_mint = KESTROM_TRY(r.pubkey());
  s.lp_mint_authority_bump_seed = KESTROM_TRY(r.u8());
  s.sol_leg_bump_seed = KESTROM_TRY(r.u8());
  s.msol_leg_authority_bump_seed = KESTROM_TRY(r.u8());
  s.msol_leg = KESTROM_TRY(r.pubkey());
  s.lp_liquidity_target = KESTROM_TRY(r.u64());
  s.lp_max_fee = KESTROM_TRY(r.u32());
  s.lp_min_fee = KESTROM_TRY(r.u32());
  s.treasury_cut = KESTROM_TRY(r.u32());
  s.lp_supply = KESTROM_TRY(r.u64());
  s.lent_from_sol_leg = KESTROM_TRY(r.u64());
  s.liquidity_sol_cap = KESTROM_TRY(r.u64());
  s.available_reserve_balance = KESTROM_TRY(r.u64());
  s.msol_supply = KESTROM_TRY(r.u64());
  s.msol_price = KESTROM_TRY(r.u64());
  s.circulating_ticket_count = KESTROM_TRY(r.u64());
  s.circulating_ticket_balance = KESTROM_TRY(r.u64());
  s.lent_from_reserve = KESTROM_TRY(r.u64());
  s.min_deposit = KESTROM_TRY(r.u64());
  s.min_withdraw = KESTROM_TRY(r.u64());
  s.staking_sol_cap = KESTROM_TRY(r.u64());
  s.emergency_cooling_down = KESTROM_TRY(r.u64());
  s.pause_authority = KESTROM_TRY(r.pubkey());
  // paused and withdraw_stake_account_enabled are read as bools, unlike the u8 auto-add flag. A
  // byte other than 0 or 1 at offset 608 or 617 fails the whole decode.
  s.paused = KESTROM_TRY(r.boolean());
  s.delayed_unstake_fee = KESTROM_TRY(r.u32());
  s.withdraw_stake_account_fee = KESTROM_TRY(r.u32());
  s.withdraw_stake_account_enabled = KESTROM_TRY(r.boolean());
  s.last_stake_move_epoch = KESTROM_TRY(r.u64());
  s.stake_moved = KESTROM_TRY(r.u64());
  s.max_stake_moved_per_epoch = KESTROM_TRY(r.u32());
  return s;
}

Pubkey duplication_flag_address(const Pubkey& vote_account) {
  // Only the derived address is kept and the bump is dropped. The seeds vary only by vote account,
  // so each validator maps to exactly one flag address.
  return Pubkey::find_program_address(
             {MARINADE_STATE.as_span(), seed_bytes("unique_validator"), vote_account.as_span()},
             MARINADE_PROGRAM_ID)
      .first;
}

Result<MarinadeStakePool> MarinadeStakePool::from_state_account(const amm::KeyedAccount& account,
                                                                const amm::AmmContext&) {
  MarinadeStakePool pool;
  pool.state = KESTROM_TRY(decode_marinade_state(account.account.data));
  return pool;
}

std::vector<Pubkey> MarinadeStakePool::pool_accounts_to_update() const {
  // The second key comes from the decoded state, so a pool that has not decoded a state yet yields
  // the default key.
  return {MARINADE_STATE, state.validator_list.account};
}

Result<void> MarinadeStakePool::update_pool(const amm::AccountMap& accounts) {
  const auto* state_account = KESTROM_TRY(stakedex::stake_pool_account(accounts, MARINADE_STATE));
  // The state is assigned only if decoding succeeds. The list key is then taken from this fresh
  // state, so a list that moved is followed within the same update.
  state = KESTROM_TRY(decode_marinade_state(state_account->data));
  const auto* list_account =
      KESTROM_TRY(stakedex::stake_pool_account(accounts, state.validator_list.account));
  return read_validator_records(list_account->data);
}

Result<void> MarinadeStakePool::read_validator_records(std::span<const std::uint8_t> data) {
  // This check runs before the clear, so a buffer too short for the length prefix leaves the
  // previous records intact.
  if (data.size() < 8) return fail("Could not read validator records len");
  BorshReader r(data);
  const std::uint64_t limit = *r.u64();
  // Only whole slots are counted. For 8 + 3*61 + 60 = 251 bytes this gives 243 / 61 = 3, and the
  // 60 trailing bytes are ignored.
  const std::uint64_t slots = (data.size() - 8) / MARINADE_VALIDATOR_RECORD_STRIDE;
  validator_records.clear();
  // Taking the smaller of the stated limit and the real slot count means a limit of 10 reads only
  // three real slots, and a limit of 2 leaves an existing third slot unread.
  for (std::uint64_t i = 0; i < std::min(limit, slots); ++i) {
    BorshReader slot(
        data.subspan(8 + i * MARINADE_VALIDATOR_RECORD_STRIDE, MARINADE_VALIDATOR_RECORD_STRIDE));
    validator_records.push_back(*read_record(slot));  // a whole slot always holds a record
  }
  return {};
}

Result<std::uint64_t> MarinadeStakePool::total_lamports_under_control() const {
  std::uint64_t cooling, staked, total;
  // Each addition is checked separately so the error names the stage that overflowed. With 500 +
  // 300 cooling, 700 active and 500 reserve, the total is 2,000.
  if (__builtin_add_overflow(state.emergency_cooling_down, state.delayed_unstake_cooling_down,
                             &cooling))
    return fail("Total cooling down overflow");
  if (__builtin_add_overflow(cooling, state.total_active_balance, &staked))
    return fail("Stake balance overflow");
  if (__builtin_add_overflow(staked, state.available_reserve_balance, &total))
    return fail("Total SOLs under control overflow");
  return total;
}

Result<std::uint64_t> MarinadeStakePool::msol_for_lamports(std::uint64_t lamports) const {
  const std::uint64_t total = KESTROM_TRY(total_lamports_under_control());
  // Lamports held for circulating tickets are excluded. The subtraction stops at zero instead of
  // wrapping.
  const std::uint64_t virtual_balance =
      total > state.circulating_ticket_balance ? total - state.circulating_ticket_balance : 0;
  if (state.msol_supply == 0 || virtual_balance == 0) return lamports;
  // The product is computed in 128 bits so it cannot wrap, and the division floors. At 1,000 mSOL
  // per 2,000 lamports, 3 lamports give 1 mSOL, not 1.5.
  const unsigned __int128 msol =
      static_cast<unsigned __int128>(lamports) * state.msol_supply / virtual_balance;
  if (msol > std::numeric_limits<std::uint64_t>::max())
    return fail("out of range integral type conversion attempted");
  return static_cast<std::uint64_t>(msol);
}

Result<void> MarinadeStakePool::check_staking_cap(std::uint64_t lamports) const {
  const std::uint64_t total = KESTROM_TRY(total_lamports_under_control());
  std::uint64_t new_total;
  // A new total exactly equal to the cap passes; only a strictly larger total is refused.
  if (__builtin_add_overflow(total, lamports, &new_total)) return fail("SOL overflow");
  if (new_total > state.staking_sol_cap)
    return failf("Staking cap reached {}/{}", new_total, state.staking_sol_cap);
  return {};
}

Result<DepositSolQuote> MarinadeStakePool::quote_deposit_sol(std::uint64_t lamports) const {
  // SOL deposits carry no fee and never call check_staking_cap, so a SOL deposit above the cap
  // still gets a quote.
  return DepositSolQuote{.in_amount = lamports,
                         .out_amount = KESTROM_TRY(msol_for_lamports(lamports)),
                         .fee_amount = 0};
}

DepositStakeQuote MarinadeStakePool::quote_deposit_stake(const WithdrawStakeQuote& stake) const {
  // The checks run in this order: minimum stake, then the cap against the delegated lamports only,
  // then the validator, then pricing.
  if (stake.lamports_staked < state.min_stake) return {};
  if (!check_staking_cap(stake.lamports_staked)) return {};
  if (state.auto_add_validator_enabled == 0) {
    bool known = false;
    // This is a linear scan over every record read by the last update_pool.
    for (const auto& v : validator_records) known = known || v.validator_account == stake.voter;
    if (!known) return {};
  }
  // The two amounts are priced and floored separately, so the fee is the difference of two floors.
  // At one to one, 1,002,282,880 and 1,000,000,000 lamports give a fee of 2,282,880.
  const auto total_msol = msol_for_lamports(stake.lamports_out);
  const auto staked_msol = msol_for_lamports(stake.lamports_staked);
  // A pricing error, or lamports_out below lamports_staked, becomes a refusal rather than an
  // unsigned wraparound in the fee.
  if (!total_msol || !staked_msol || *total_msol < *staked_msol) return {};
  return DepositStakeQuote{
      .voter = stake.voter, .tokens_out = *staked_msol, .fee_amount = *total_msol - *staked_msol};
}

std::vector<AccountMeta> MarinadeStakePool::deposit_sol_account_metas() const {
  // The mSOL leg comes from the decoded state. The tests fix it at index 3 and the mint authority
  // at index 6.
  return {
      AccountMeta::readonly(MARINADE_PROGRAM_ID),
      AccountMeta::writable(MARINADE_STATE),
      AccountMeta::writable(MARINADE_LIQ_POOL_SOL_LEG),
      AccountMeta::writable(state.msol_leg),
      AccountMeta::readonly(MARINADE_LIQ_POOL_MSOL_LEG_AUTHORITY),
      AccountMeta::writable(MARINADE_RESERVE),
      AccountMeta::readonly(MARINADE_MSOL_MINT_AUTHORITY),
  };
}

std::vector<AccountMeta> MarinadeStakePool::deposit_stake_account_metas(
    const DepositStakeQuote& quote) const {
  // The two list keys come from the last decoded state. The flag account at index 4 is derived
  // from the quote's voter.
  return {
      AccountMeta::readonly(MARINADE_PROGRAM_ID),
      AccountMeta::writable(MARINADE_STATE),
      AccountMeta::writable(state.validator_list.account),
      AccountMeta::writable(state.stake_list.account),
      AccountMeta::writable(duplication_flag_address(quote.voter)),
      AccountMeta::readonly(MARINADE_MSOL_MINT_AUTHORITY),
      AccountMeta::readonly(solana::SYSVAR_CLOCK_ID),
      AccountMeta::readonly(solana::SYSVAR_RENT_ID),
      AccountMeta::readonly(solana::SYSTEM_PROGRAM_ID),
      AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
      AccountMeta::readonly(stakedex::STAKE_PROGRAM_ID),
  };
}

}  // namespace kestrom::pools::marinade
