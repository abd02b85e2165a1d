// The gates, quotes, candidate sequence and account lists of an SPL-family pool.

#include <limits>

#include "pools/spl_stake_pool/state.h"
#include "pools/stakedex/quotes.h"
#include "solana/program_ids.h"

namespace kestrom::pools::spl_stake_pool {
namespace {

using u128 = unsigned __int128;
using stakedex::STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS;
// The maximum is held as a 128-bit value so that wide intermediate results can be compared against
// it without truncating them first.
constexpr u128 kU64Max = std::numeric_limits<std::uint64_t>::max();

Error calculation_failure() {
  return to_error(SplStakePoolError::CalculationFailure);
}

// ceil(x * numerator / denominator); 0 for a zero denominator. Cannot overflow 128 bits.
u128 apply_fee(std::uint64_t x, const FeeRatio& fee) {
  // A zero denominator means no fee. It is tested first because the division below would otherwise
  // divide by zero.
  if (fee.denominator == 0) return 0;
  // Adding denominator - 1 before dividing rounds up. For example, x 1,001 at 3/1,000 gives (3,003
  // + 999) / 1,000 = 4, while x 1,000 gives exactly 3.
  return (u128{x} * fee.numerator + fee.denominator - 1) / fee.denominator;
}

// Pool tokens minted for lamports: one to one while the pool is empty.
u128 tokens_for(const StakePoolAccount& pool, std::uint64_t lamports) {
  // If either figure is zero the rate is one to one, which also keeps the division below from
  // dividing by a zero total_lamports.
  if (pool.total_lamports == 0 || pool.pool_token_supply == 0) return lamports;
  // Rounds down. For example, 500 lamports into a pool of 2,000 lamports and 1,000 tokens gives
  // 250 tokens.
  return u128{lamports} * pool.pool_token_supply / pool.total_lamports;
}

// Lamports paid for pool tokens; the caller has checked the supply is not 0.
u128 lamports_for(const StakePoolAccount& pool, std::uint64_t tokens) {
  // Rounds down. For example, 250 tokens from a pool of 2,000 lamports and 1,000 tokens gives 500
  // lamports.
  return u128{tokens} * pool.total_lamports / pool.pool_token_supply;
}

// floor(fee × percent / 100). A percent above 100 gives a share above the fee, which the
// callers refuse: the referrer cannot be paid more than the fee.
std::uint64_t referral_share(std::uint64_t fee, std::uint8_t percent) {
  // percent is a uint8_t, so it can reach 255. For example, a fee of 10 at 50 gives 5, and at 200
  // gives 20.
  return static_cast<std::uint64_t>(u128{fee} * percent / 100);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  // The sum clamps at the 64-bit maximum, so an overflowing deposit fails the cap comparison
  // instead of passing on a wrapped total.
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// Whether adding these amounts keeps the pool within its cap (a value equal to the cap passes).
bool within_cap(const DepositCap& cap, const StakePoolAccount& pool, std::uint64_t tokens,
                std::uint64_t lamports) {
  // A cap of kind None falls through to false and so refuses every deposit.
  switch (cap.kind) {
    case DepositCap::Kind::PoolTokens:
      return saturating_add(pool.pool_token_supply, tokens) <= cap.amount;
    case DepositCap::Kind::Lamports:
      return saturating_add(pool.total_lamports, lamports) <= cap.amount;
    case DepositCap::Kind::None:
      break;
  }
  return false;
}

}  // namespace

bool SplStakePoolState::can_accept_sol_deposits() const {
  // SOL deposits need the pool to have no SOL deposit authority at all, as well as fresh state.
  return !stake_pool.sol_deposit_authority && is_fresh();
}

bool SplStakePoolState::can_accept_stake_deposits() const {
  // Stake deposits need the pool's stake deposit authority to equal this state's
  // deposit_authority, as well as fresh state.
  return stake_pool.stake_deposit_authority == deposit_authority && is_fresh();
}

bool SplStakePoolState::can_accept_stake_withdrawals() const {
  // Stake withdrawals are gated on freshness alone; the authority checks happen inside the quote
  // functions.
  return is_fresh();
}

// The pool tokens are priced first, then checked against the cap, then the fee is taken from them
// and the referral share is handed back to the depositor. For example, 1,000 tokens with a fee of
// 10/1,000 at a 50 percent referral pay out 995 and report a fee of 5.
Result<DepositSolQuote> SplStakePoolState::quote_deposit_sol(std::uint64_t lamports) const {
  const u128 tokens_wide = tokens_for(stake_pool, lamports);
  // A token count beyond 64 bits, as when the supply far exceeds the lamports, is a
  // CalculationFailure rather than a truncated amount.
  if (tokens_wide > kU64Max) return std::unexpected(calculation_failure());
  const auto tokens = static_cast<std::uint64_t>(tokens_wide);
  // The cap applies only when the SOL deposit authority is the cap account. A cap that has not
  // been loaded yet (kind None) gets its own message before the cap test runs.
  if (stake_pool.sol_deposit_authority == deposit_cap_address) {
    if (deposit_cap.kind == DepositCap::Kind::None)
      return fail("deposit cap state not yet fetched");
    if (!within_cap(deposit_cap, stake_pool, tokens, lamports))
      return fail("deposit will exceed cap");
  }
  const u128 fee_wide = apply_fee(tokens, stake_pool.sol_deposit_fee);
  // The fee can exceed the tokens only if the numerator exceeds the denominator. Refusing that
  // case keeps tokens - fee from wrapping.
  if (fee_wide > tokens) return std::unexpected(calculation_failure());
  const auto fee = static_cast<std::uint64_t>(fee_wide);
  const std::uint64_t referral = referral_share(fee, stake_pool.sol_referral_fee);
  // The referral share exceeds the fee only when the referral percent is above 100.
  if (referral > fee) return std::unexpected(calculation_failure());
  // referral <= fee <= tokens: neither difference wraps.
  return DepositSolQuote{
      .in_amount = lamports, .out_amount = tokens - fee + referral, .fee_amount = fee - referral};
}

// Every refusal here returns a default-constructed quote rather than an error.
DepositStakeQuote SplStakePoolState::quote_deposit_stake(const WithdrawStakeQuote& stake) const {
  const auto& preferred = stake_pool.preferred_deposit_validator_vote_address;
  // When a preferred deposit validator is set, only stake delegated to that voter is accepted.
  if (preferred && *preferred != stake.voter) return {};
  const ValidatorStakeEntry* entry = find_validator_entry(stake.voter);
  // The voter's entry must exist, have status 0, and hold active stake strictly above the
  // rent-exempt amount.
  if (!entry || entry->status != 0 ||
      entry->active_stake_lamports <= STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS)
    return {};
  // The whole account (lamports_out) is priced for the total tokens and for the cap test. The
  // staked part is priced separately so that it takes the stake deposit fee, while the remainder
  // takes the SOL deposit fee.
  const u128 total_tokens_wide = tokens_for(stake_pool, stake.lamports_out);
  if (total_tokens_wide > kU64Max) return {};
  const auto total_tokens = static_cast<std::uint64_t>(total_tokens_wide);
  if (stake_pool.stake_deposit_authority == deposit_cap_address &&
      !within_cap(deposit_cap, stake_pool, total_tokens, stake.lamports_out))
    return {};
  const u128 staked_tokens_wide = tokens_for(stake_pool, stake.lamports_staked);
  // Keeping staked tokens at or below the total keeps the subtraction for the SOL-fee part from
  // wrapping.
  if (staked_tokens_wide > total_tokens) return {};
  const auto staked_tokens = static_cast<std::uint64_t>(staked_tokens_wide);
  const u128 stake_fee = apply_fee(staked_tokens, stake_pool.stake_deposit_fee);
  const u128 sol_fee = apply_fee(total_tokens - staked_tokens, stake_pool.sol_deposit_fee);
  if (stake_fee > kU64Max || sol_fee > kU64Max) return {};
  const u128 fee_wide = stake_fee + sol_fee;
  if (fee_wide > total_tokens) return {};
  const auto fee = static_cast<std::uint64_t>(fee_wide);
  const std::uint64_t referral = referral_share(fee, stake_pool.stake_referral_fee);
  if (referral > fee) return {};
  return DepositStakeQuote{.voter = stake.voter,
                           .tokens_out = total_tokens - fee + referral,
                           .fee_amount = fee - referral};
}

// The checks run in this order: authority, freshness, fee in tokens, lamports for the tokens left
// after the fee, the fee converted to lamports at the same rate, and finally the reserve's
// remaining balance.
Result<WithdrawSolQuote> SplStakePoolState::quote_withdraw_sol(std::uint64_t pool_tokens) const {
  if (stake_pool.sol_withdraw_authority)
    return std::unexpected(to_error(SplStakePoolError::InvalidSolWithdrawAuthority));
  if (!is_fresh()) return std::unexpected(to_error(SplStakePoolError::StakeListAndPoolOutOfDate));
  const u128 fee_wide = apply_fee(pool_tokens, stake_pool.sol_withdrawal_fee);
  if (fee_wide > pool_tokens) return std::unexpected(calculation_failure());
  const auto fee = static_cast<std::uint64_t>(fee_wide);
  // The supply is checked here, before lamports_for, because lamports_for divides by it.
  if (stake_pool.pool_token_supply == 0)
    return std::unexpected(to_error(SplStakePoolError::WithdrawalTooSmall));
  const u128 out = lamports_for(stake_pool, pool_tokens - fee);
  // A withdrawal worth zero lamports after rounding is too small. For example, 1 token from a pool
  // of 500 lamports and 1,000 tokens yields 0.
  if (out == 0) return std::unexpected(to_error(SplStakePoolError::WithdrawalTooSmall));
  if (out > kU64Max) return std::unexpected(calculation_failure());
  const u128 fee_lamports = lamports_for(stake_pool, fee);
  if (fee_lamports > kU64Max) return std::unexpected(calculation_failure());
  // An empty reserve is refused with its own error before the remaining-balance arithmetic.
  if (reserve_lamports == 0) return std::unexpected(to_error(SplStakePoolError::WrongStakeStake));
  const std::uint64_t left =
      reserve_lamports > out ? reserve_lamports - static_cast<std::uint64_t>(out) : 0;
  // After paying out, the reserve must keep at least one rent-exempt stake account's lamports.
  if (left < STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS)
    return std::unexpected(to_error(SplStakePoolError::SolWithdrawalTooLarge));
  return WithdrawSolQuote{.in_amount = pool_tokens,
                          .out_amount = static_cast<std::uint64_t>(out),
                          .fee_amount = static_cast<std::uint64_t>(fee_lamports)};
}

// Prices a stake withdrawal from the validator at `index`, with the fee taken in pool tokens
// before the tokens are converted to lamports.
Result<WithdrawStakeQuote> SplStakePoolState::quote_withdraw_stake_entry(
    std::size_t index, std::uint64_t pool_tokens) const {
  if (index >= validator_list.validators.size())
    return std::unexpected(to_error(SplStakePoolError::ValidatorNotFound));
  const ValidatorStakeEntry& entry = validator_list.validators[index];
  // Only entries with status 0 can be withdrawn from.
  if (entry.status != 0) return std::unexpected(to_error(SplStakePoolError::InvalidState));
  const u128 fee_wide = apply_fee(pool_tokens, stake_pool.stake_withdrawal_fee);
  if (fee_wide > pool_tokens) return std::unexpected(calculation_failure());
  const auto fee = static_cast<std::uint64_t>(fee_wide);
  if (stake_pool.pool_token_supply == 0)
    return std::unexpected(to_error(SplStakePoolError::WithdrawalTooSmall));
  const u128 lamports_wide = lamports_for(stake_pool, pool_tokens - fee);
  if (lamports_wide == 0) return std::unexpected(to_error(SplStakePoolError::WithdrawalTooSmall));
  if (lamports_wide > kU64Max) return std::unexpected(calculation_failure());
  const auto lamports = static_cast<std::uint64_t>(lamports_wide);
  // The validator must keep MIN_REMAINING_VALIDATOR_STAKE after the withdrawal. The first
  // comparison guards the subtraction in the second.
  if (entry.active_stake_lamports < lamports ||
      entry.active_stake_lamports - lamports < MIN_REMAINING_VALIDATOR_STAKE)
    return std::unexpected(to_error(SplStakePoolError::InvalidState));
  // The split-off account must be rent-exempt; lamports_staked is what lies above that amount.
  if (lamports < STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS) return std::unexpected(calculation_failure());
  return WithdrawStakeQuote{.voter = entry.vote_account,
                            .lamports_out = lamports,
                            .lamports_staked = lamports - STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS,
                            .fee_amount = fee};
}

// The sequence keeps a pointer to this state, so the state must outlive the sequence.
SplWithdrawStakeCandidates SplStakePoolState::withdraw_stake_candidates(
    std::uint64_t pool_tokens) const {
  return SplWithdrawStakeCandidates(*this, pool_tokens);
}

// The sequence starts with the preferred validator only when a preferred withdraw validator is
// set.
SplWithdrawStakeCandidates::SplWithdrawStakeCandidates(const SplStakePoolState& pool,
                                                       std::uint64_t pool_tokens)
    : pool_(&pool),
      pool_tokens_(pool_tokens),
      phase_(pool.stake_pool.preferred_withdraw_validator_vote_address ? Phase::Preferred
                                                                       : Phase::All) {}

// Each call yields one candidate, or std::nullopt once the sequence has ended. In the All phase
// there is one item per validator, in list order, and a validator whose quote fails still yields a
// default WithdrawStakeQuote in its place.
std::optional<WithdrawStakeQuote> SplWithdrawStakeCandidates::next() {
  switch (phase_) {
    case Phase::Done:
      return std::nullopt;
    case Phase::All: {
      const std::size_t count = pool_->validator_list.validators.size();
      if (index_ >= count) {
        phase_ = Phase::Done;
        return std::nullopt;
      }
      auto quote = pool_->quote_withdraw_stake_entry(index_, pool_tokens_);
      // On the last index the phase becomes Done instead of index_ moving past the end, so the
      // next call returns std::nullopt.
      if (index_ + 1 == count)
        phase_ = Phase::Done;
      else
        ++index_;
      return quote ? *quote : WithdrawStakeQuote{};
    }
    case Phase::Preferred:
      break;
  }
  // The phase is set to Done first, so the Preferred step runs at most once.
  phase_ = Phase::Done;
  const StakePoolAccount& sp = pool_->stake_pool;
  const auto& validators = pool_->validator_list.validators;
  // A value equal to the list size means the preferred validator was not found.
  std::size_t at = validators.size();
  for (std::size_t i = 0; i < validators.size(); ++i) {
    if (validators[i].vote_account == *sp.preferred_withdraw_validator_vote_address) {
      at = i;
      break;
    }
  }
  std::uint64_t sum;
  // A missing preferred validator, an empty supply or an overflowing sum ends the sequence without
  // listing any validators.
  if (at == validators.size() || sp.pool_token_supply == 0 ||
      __builtin_add_overflow(sp.total_lamports, sp.pool_token_supply, &sum))
    return std::nullopt;
  // One pool token's worth of lamports, rounded up, above the least remaining stake.
  const std::uint64_t per_token = (sum - 1) / sp.pool_token_supply;
  std::uint64_t threshold;
  if (__builtin_add_overflow(per_token, MIN_REMAINING_VALIDATOR_STAKE, &threshold))
    threshold = std::numeric_limits<std::uint64_t>::max();
  // If the preferred validator holds no more than the threshold, the sequence falls back to every
  // validator from index 0, and this step yields a default quote.
  if (validators[at].active_stake_lamports <= threshold) {
    phase_ = Phase::All;
    index_ = 0;
    return WithdrawStakeQuote{};
  }
  auto quote = pool_->quote_withdraw_stake_entry(at, pool_tokens_);
  // A failed quote on the preferred validator ends the sequence, since the phase is already Done.
  if (!quote) return std::nullopt;
  return *quote;
}

std::vector<AccountMeta> SplStakePoolState::deposit_sol_account_metas() const {
  std::vector<AccountMeta> metas;
  // The deposit cap program and the cap account are put first, and only when the SOL deposit
  // authority is the cap account.
  if (stake_pool.sol_deposit_authority == deposit_cap_address) {
    metas.push_back(AccountMeta::readonly(SPL_DEPOSIT_CAP_GUARD_PROGRAM_ID));
    metas.push_back(AccountMeta::readonly(deposit_cap_address));
  }
  metas.push_back(AccountMeta::readonly(program_id));
  metas.push_back(AccountMeta::writable(stake_pool_address));
  metas.push_back(
      AccountMeta::readonly(withdraw_authority_address(program_id, stake_pool_address)));
  metas.push_back(AccountMeta::writable(stake_pool.reserve_stake));
  metas.push_back(AccountMeta::writable(stake_pool.manager_fee_account));
  return metas;
}

std::vector<AccountMeta> SplStakePoolState::deposit_stake_account_metas(
    const Pubkey& vote_account) const {
  std::vector<AccountMeta> metas;
  // The same cap prefix is added, here keyed on the stake deposit authority.
  if (stake_pool.stake_deposit_authority == deposit_cap_address) {
    metas.push_back(AccountMeta::readonly(SPL_DEPOSIT_CAP_GUARD_PROGRAM_ID));
    metas.push_back(AccountMeta::readonly(deposit_cap_address));
  }
  metas.push_back(AccountMeta::readonly(program_id));
  metas.push_back(AccountMeta::writable(stake_pool_address));
  metas.push_back(AccountMeta::writable(stake_pool.validator_list));
  metas.push_back(AccountMeta::readonly(stake_pool.stake_deposit_authority));
  metas.push_back(
      AccountMeta::readonly(withdraw_authority_address(program_id, stake_pool_address)));
  metas.push_back(
      AccountMeta::writable(validator_stake_address(program_id, vote_account, stake_pool_address)));
  metas.push_back(AccountMeta::writable(stake_pool.reserve_stake));
  metas.push_back(AccountMeta::writable(stake_pool.manager_fee_account));
  metas.push_back(AccountMeta::readonly(solana::SYSVAR_CLOCK_ID));
  metas.push_back(AccountMeta::readonly(stakedex::SYSVAR_STAKE_HISTORY_ID));
  metas.push_back(AccountMeta::readonly(solana::TOKEN_PROGRAM_ID));
  metas.push_back(AccountMeta::readonly(stakedex::STAKE_PROGRAM_ID));
  return metas;
}

std::vector<AccountMeta> SplStakePoolState::withdraw_stake_account_metas(
    const Pubkey& vote_account) const {
  // Stake withdrawals take no cap accounts; the list is the same for every call apart from the
  // validator stake address.
  return {
      AccountMeta::readonly(program_id),
      AccountMeta::writable(stake_pool_address),
      AccountMeta::writable(stake_pool.validator_list),
      AccountMeta::readonly(withdraw_authority_address(program_id, stake_pool_address)),
      AccountMeta::writable(validator_stake_address(program_id, vote_account, stake_pool_address)),
      AccountMeta::writable(stake_pool.manager_fee_account),
      AccountMeta::readonly(solana::SYSVAR_CLOCK_ID),
      AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
      AccountMeta::readonly(stakedex::STAKE_PROGRAM_ID),
      AccountMeta::readonly(solana::SYSTEM_PROGRAM_ID),
  };
}

}  // namespace kestrom::pools::spl_stake_pool
