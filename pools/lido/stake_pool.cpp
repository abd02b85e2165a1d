/*
 * Decodes Lido's state account and validator list from raw bytes and turns an stSOL amount into at
 * most one withdraw-stake quote, plus the account list its instruction needs. update_pool replaces
 * the state first, then reads the validator list whose key that new state names. A quote converts
 * stSOL to lamports at sol_balance / st_sol_supply, picks the validator with the largest effective
 * stake and applies the size limits from the header. The withdrawal gate reads an epoch cell that
 * from_state_account takes from the context's clock, so every copy of a pool sees later clock
 * updates.
 */
#include "pools/lido/stake_pool.h"

#include <algorithm>
#include <limits>

#include "pools/common/le_words.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::pools::lido {
namespace {

using solana::BorshReader;
using stakedex::STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS;

// Reads one validator record in on-chain order: the vote account, seven u64 words, then the active
// flag, 32 + 56 + 1 = 89 bytes, matching LIDO_VALIDATOR_RECORD_LEN; an active byte other than 0 or
// 1 fails the read.
Result<LidoValidator> read_validator(BorshReader& r) {
  LidoValidator v;
  v.vote_account = KESTROM_TRY(r.pubkey());
  v.stake_seeds_begin = KESTROM_TRY(r.u64());
  v.stake_seeds_end = KESTROM_TRY(r.u64());
  v.unstake_seeds_begin = KESTROM_TRY(r.u64());
  v.unstake_seeds_end = KESTROM_TRY(r.u64());
  v.stake_accounts_balance = KESTROM_TRY(r.u64());
  v.unstake_accounts_balance = KESTROM_TRY(r.u64());
  v.effective_stake_balance = KESTROM_TRY(r.u64());
  v.active = KESTROM_TRY(r.boolean());
  return v;
}

}  // namespace

Result<LidoStateAccount> decode_lido_state(std::span<const std::uint8_t> data) {
  BorshReader r(data);
  LidoStateAccount s;
  s.account_type = KESTROM_TRY(r.enum_index(4));
  s.lido_version = KESTROM_TRY(r.u8());
  s.manager = KESTROM_TRY(r.pubkey());
  s.st_sol_mint = KESTROM_TRY(r.pubkey());
  s.computed_in_epoch = KESTROM_TRY(r.u64());
  s.st_sol_supply = KESTROM_TRY(r.u64());
  s.sol_balance = KESTROM_TRY(r.u64());
  s.sol_reserve_bump_seed = KESTROM_TRY(r.u8());
  s.stake_authority_bump_seed = KESTROM_TRY(r.u8());
  s.mint_authority_bump_seed = KESTROM_TRY(r.u8());
  s.treasury_fee = KESTROM_TRY(r.u32());
  s.developer_fee = KESTROM_TRY(r.u32());
  s.st_sol_appreciation = KESTROM_TRY(r.u32());
  s.treasury_account = KESTROM_TRY(r.pubkey());
  s.developer_account = KESTROM_TRY(r.pubkey());
  // The 23 metrics words take 184 bytes, which puts validator_list at byte 353 and the end of the
  // state at 418.
  for (auto& m : s.metrics) m = KESTROM_TRY(r.u64());
  s.validator_list = KESTROM_TRY(r.pubkey());
  s.maintainer_list = KESTROM_TRY(r.pubkey());
  s.max_commission_percentage = KESTROM_TRY(r.u8());
  return s;
}

Pubkey lido_validator_stake_address(const Pubkey& vote_account, std::uint64_t seed) {
  const auto seed_bytes = le_bytes(seed);
  return Pubkey::find_program_address({LIDO_STATE.as_span(), vote_account.as_span(),
                                       solana::seed_bytes("validator_stake_account"), seed_bytes},
                                      LIDO_PROGRAM_ID)
      .first;
}

Result<LidoStakePool> LidoStakePool::from_state_account(const amm::KeyedAccount& account,
                                                        const amm::AmmContext& context) {
  LidoStakePool pool;
  pool.state = KESTROM_TRY(decode_lido_state(account.account.data));
  // Keeps the clock's epoch pointer rather than its value, so can_accept_stake_withdrawals follows
  // later clock updates without another refresh.
  pool.current_epoch = context.clock_ref.epoch;
  return pool;
}

LidoStakePool LidoStakePool::fallback() {
  LidoStakePool pool;
  // A private cell at 0 matches the zeroed state's computed_in_epoch of 0, so the gate reads open
  // until a real state is loaded.
  pool.current_epoch = std::make_shared<const std::atomic<std::uint64_t>>(0);
  return pool;
}

std::vector<Pubkey> LidoStakePool::pool_accounts_to_update() const {
  return {LIDO_STATE, state.validator_list};
}

Result<void> LidoStakePool::update_pool(const amm::AccountMap& accounts) {
  // The state must be decoded before the list is fetched, because the list's key comes from the
  // new state's validator_list.
  const auto* state_account = KESTROM_TRY(stakedex::stake_pool_account(accounts, LIDO_STATE));
  state = KESTROM_TRY(decode_lido_state(state_account->data));
  const auto* list_account =
      KESTROM_TRY(stakedex::stake_pool_account(accounts, state.validator_list));
  return read_lido_validators(list_account->data);
}

Result<void> LidoStakePool::read_lido_validators(std::span<const std::uint8_t> data) {
  BorshReader header(data);
  // Header: 6 skipped bytes, then the u32 record count at bytes 6 to 9, with records from byte 10;
  // data under 10 bytes fails here, so the subtraction below can't wrap.
  KESTROM_TRY(header.skip(6));
  const std::uint32_t count = KESTROM_TRY(header.u32());
  // Counts only whole records after the header: 10 + 89 * 2 + 88 = 276 bytes gives 266 / 89 = 2
  // slots, which caps a count larger than the data.
  const std::size_t slots = (data.size() - 10) / LIDO_VALIDATOR_RECORD_LEN;
  std::vector<LidoValidator> records;
  for (std::size_t i = 0; i < std::min<std::size_t>(count, slots); ++i) {
    // Each record gets its own 89-byte window, so one record's reads can't run into the next.
    BorshReader r(data.subspan(10 + i * LIDO_VALIDATOR_RECORD_LEN, LIDO_VALIDATOR_RECORD_LEN));
    records.push_back(KESTROM_TRY(read_validator(r)));
  }
  // Records are replaced only after every read has succeeded; any failure leaves the previous
  // ones.
  validator_records = std::move(records);
  return {};
}

bool LidoStakePool::can_accept_stake_withdrawals() const {
  const std::uint64_t epoch = current_epoch ? current_epoch->load(std::memory_order_relaxed) : 0;
  return state.computed_in_epoch >= epoch;
}

std::optional<std::uint64_t> LidoStakePool::st_sol_to_sol(std::uint64_t st_sol) const {
  if (state.st_sol_supply == 0) return std::nullopt;
  // The product is taken in 128 bits so st_sol * sol_balance can't overflow before the division,
  // e.g. 1,000,000,000 * 1,100 / 1,000 = 1,100,000,000.
  const unsigned __int128 sol =
      static_cast<unsigned __int128>(st_sol) * state.sol_balance / state.st_sol_supply;
  if (sol > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(sol);
}

LidoWithdrawStakeCandidates LidoStakePool::withdraw_stake_candidates(std::uint64_t st_sol) const {
  return LidoWithdrawStakeCandidates(*this, st_sol);
}

std::optional<WithdrawStakeQuote> LidoStakePool::withdraw_stake_candidate(
    std::uint64_t st_sol) const {
  const LidoValidator* heaviest = nullptr;
  // Using >= lets a later equal balance replace the earlier one, which gives the tie rule.
  for (const auto& v : validator_records)
    if (!heaviest || v.effective_stake_balance >= heaviest->effective_stake_balance) heaviest = &v;
  if (!heaviest) return std::nullopt;
  const std::uint64_t balance = heaviest->effective_stake_balance;
  if (balance == 0) return std::nullopt;
  const std::uint64_t sol = KESTROM_TRY_OPT(st_sol_to_sol(st_sol));
  std::uint64_t max_withdrawal;
  // Largest withdrawal is a tenth of the balance plus 10 SOL, e.g. 100,000,000,000 / 10 +
  // 10,000,000,000 = 20,000,000,000; an overflowing sum gives no quote.
  if (__builtin_add_overflow(balance / 10, LIDO_MAX_WITHDRAW_EXTRA_LAMPORTS, &max_withdrawal))
    return std::nullopt;
  if (sol > max_withdrawal || sol > balance) return std::nullopt;
  // sol <= balance is already checked, so this difference can't wrap.
  if (balance - sol < LIDO_MIN_REMAINING_STAKE_LAMPORTS) return std::nullopt;
  if (sol < STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS) return std::nullopt;
  // The rent-exempt reserve is part of lamports_out but not counted as staked, and no fee is
  // charged.
  return WithdrawStakeQuote{.voter = heaviest->vote_account,
                            .lamports_out = sol,
                            .lamports_staked = sol - STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS,
                            .fee_amount = 0};
}

Result<std::vector<AccountMeta>> LidoStakePool::withdraw_stake_account_metas(
    const WithdrawStakeQuote& quote) const {
  const LidoValidator* validator = nullptr;
  for (const auto& v : validator_records) {
    if (v.vote_account == quote.voter) {
      validator = &v;
      break;
    }
  }
  if (!validator) return fail("could not find validator");
  // The tests read index 3 as the split stake account, derived from the validator's
  // stake_seeds_begin, and index 5 as the validator list, so the order of entries is fixed.
  return std::vector<AccountMeta>{
      AccountMeta::readonly(LIDO_PROGRAM_ID),
      AccountMeta::writable(LIDO_STATE),
      AccountMeta::readonly(quote.voter),
      AccountMeta::writable(
          lido_validator_stake_address(quote.voter, validator->stake_seeds_begin)),
      AccountMeta::readonly(LIDO_STAKE_AUTHORITY),
      AccountMeta::writable(state.validator_list),
      AccountMeta::readonly(solana::SYSVAR_CLOCK_ID),
      AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
      AccountMeta::readonly(stakedex::STAKE_PROGRAM_ID),
      AccountMeta::readonly(solana::SYSTEM_PROGRAM_ID),
  };
}

}  // namespace kestrom::pools::lido
