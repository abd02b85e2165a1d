/*
 * Quotes a stake-pool pair route and lists its accounts. walk_pair_candidates picks the first
 * withdrawal candidate that the deposit side accepts once the bridge rent is added and the prefund
 * repayment taken off. compose_pair_quote turns that pair into a quote with every fee in output
 * units. pair_account_metas reruns the same selection for the swap amount and lays out the
 * accounts around a seed-derived bridge stake account. Both paths fail until the prefund
 * parameters are set.
 */
#include "pools/stakedex/pair_quote.h"

#include <algorithm>
#include <random>
#include <tuple>

#include "pools/stakedex/addresses.h"
#include "pools/stakedex/errors.h"
#include "pools/stakedex/fees.h"
#include "solana/program_ids.h"

namespace kestrom::pools::stakedex {
namespace {

constexpr std::uint64_t RENT = STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS;

Result<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return fail("Math error");
  return sum;
}

// The returned pointer points into the caller's optional and is valid only while that optional
// lives.
Result<const PrefundRepayParams*> initialized(const std::optional<PrefundRepayParams>& prefund) {
  if (!prefund) return fail("prefund_repay_params not initialized");
  return &*prefund;
}

// Writable, or read-only for wrapped SOL, whose mint the program never writes.
AccountMeta mint_meta(const Pubkey& mint) {
  return mint == solana::WSOL_MINT ? AccountMeta::readonly(mint) : AccountMeta::writable(mint);
}

void append(std::vector<AccountMeta>& to, const std::vector<AccountMeta>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

Result<PairQuote> walk_pair_candidates(WithdrawStakeCandidates& candidates,
                                       std::uint64_t prefund_repay, const DepositGate& can_deposit,
                                       const DepositQuoter& quote_deposit) {
  // Candidates are taken in the order next() yields them. Once they run out the walk fails with
  // NoRouteFound.
  while (const auto candidate = candidates.next()) {
    const std::uint64_t lamports = candidate->lamports_out;
    // The bridge account holds the stake and its rent; what exceeds the repayment moves on.
    const std::uint64_t with_rent = KESTROM_TRY(checked_add(lamports, RENT));
    if (with_rent <= prefund_repay) continue;
    // Example: 4,000 staked lamports with a with-rent total of 5,000 and a repayment of 3,000
    // offer 2,000 lamports, 1,000 of them staked. A repayment above the stake alone clamps the
    // staked part to 0.
    const WithdrawStakeQuote offer{
        .voter = candidate->voter,
        .lamports_out = with_rent - prefund_repay,
        .lamports_staked = lamports > prefund_repay ? lamports - prefund_repay : 0,
        .fee_amount = candidate->fee_amount,
    };
    // A gate error or refusal ends the whole walk instead of moving to the next candidate.
    if (!KESTROM_TRY(can_deposit())) return fail(to_error(StakedexError::Deposit));
    // A failing deposit quote also stops the walk; only a zero-token quote moves on.
    const DepositStakeQuote deposit = KESTROM_TRY(quote_deposit(offer));
    if (deposit.tokens_out == 0) continue;
    // The returned withdraw side keeps the full with-rent and staked lamports, not the reduced
    // offer. compose_pair_quote divides by this lamports_out, which the rent test keeps above
    // prefund_repay.
    return PairQuote{
        .withdraw = {.voter = candidate->voter,
                     .lamports_out = with_rent,
                     .lamports_staked = lamports,
                     .fee_amount = candidate->fee_amount},
        .deposit = deposit,
    };
  }
  return fail(to_error(StakedexError::NoRouteFound));
}

Result<PairQuote> first_accepted_pair_quote(std::uint64_t amount, std::uint64_t prefund_repay,
                                            const StakePoolState& withdraw,
                                            const StakePoolState& deposit) {
  if (!KESTROM_TRY(withdraw.can_accept_stake_withdrawals()))
    return fail(to_error(StakedexError::Withdraw));
  WithdrawStakeCandidates candidates = KESTROM_TRY(withdraw.withdraw_stake_candidates(amount));
  return walk_pair_candidates(
      candidates, prefund_repay, [&] { return deposit.can_accept_stake_deposits(); },
      [&](const WithdrawStakeQuote& offer) { return deposit.quote_deposit_stake(offer); });
}

bool charges_stakedex_fee(const StakePoolState& deposit) {
  return deposit.lst_mint() != solana::WSOL_MINT;
}

Result<amm::Quote> compose_pair_quote(std::uint64_t amount, std::uint64_t prefund_repay,
                                      const PairQuote& pair, bool charge_stakedex_fee,
                                      const Pubkey& fee_mint) {
  const std::uint64_t tokens_out = pair.deposit.tokens_out;
  const std::uint64_t deposit_fee = pair.deposit.fee_amount;
  std::uint64_t stakedex_fee = 0;
  std::uint64_t out_amount = tokens_out;
  // tokens_out already contains the stakedex fee, so out_amount is what remains after taking it
  // off.
  if (charge_stakedex_fee) std::tie(stakedex_fee, out_amount) = stakedex_fee_10bp(tokens_out);
  // The prefund's cost and the withdrawal fee, each grossed up into output units.
  const std::uint64_t before_prefund = KESTROM_TRY(checked_add(tokens_out, deposit_fee));
  // Example: tokens_out 10,000, a deposit fee of 0 and a repayment of 1,000 against 11,000
  // lamports give a prefund cost of floor(10,000 × 1,000 / 10,000) = 1,000. With no withdrawal
  // fee, gross is 11,000 and fee_amount is 10 + 1,000 = 1,010, about 0.0918.
  const std::uint64_t prefund_cost =
      KESTROM_TRY(fee_gross_up(before_prefund, prefund_repay, pair.withdraw.lamports_out));
  const std::uint64_t before_withdrawal = KESTROM_TRY(checked_add(before_prefund, prefund_cost));
  const std::uint64_t withdrawal_fee =
      KESTROM_TRY(fee_gross_up(before_withdrawal, pair.withdraw.fee_amount, amount));
  const std::uint64_t gross = KESTROM_TRY(checked_add(before_withdrawal, withdrawal_fee));
  const std::uint64_t fee_amount =
      KESTROM_TRY(checked_add(KESTROM_TRY(checked_add(stakedex_fee, deposit_fee)),
                              KESTROM_TRY(checked_add(prefund_cost, withdrawal_fee))));
  // gross leaves the stakedex fee out because tokens_out already holds it. A percentage that
  // from_f64 cannot represent falls back to zero.
  const double pct = static_cast<double>(fee_amount) / static_cast<double>(gross);
  return amm::Quote{
      .in_amount = amount,
      .out_amount = out_amount,
      .fee_amount = fee_amount,
      .fee_mint = fee_mint,
      .fee_pct = math::Decimal::from_f64(pct).value_or(math::Decimal::ZERO),
  };
}

Result<amm::Quote> quote_pair(const amm::QuoteParams& params,
                              const std::optional<PrefundRepayParams>& prefund,
                              const StakePoolState& withdraw, const StakePoolState& deposit) {
  const PrefundRepayParams* p = KESTROM_TRY(initialized(prefund));
  const std::uint64_t repay = KESTROM_TRY(prefund_repay_lamports(*p));
  const PairQuote pair =
      KESTROM_TRY(first_accepted_pair_quote(params.amount, repay, withdraw, deposit));
  return compose_pair_quote(params.amount, repay, pair, charges_stakedex_fee(deposit),
                            deposit.lst_mint());
}

Result<std::vector<AccountMeta>> pair_account_metas(
    const amm::SwapParams& params, const std::optional<PrefundRepayParams>& prefund,
    const StakePoolState& withdraw, const StakePoolState& deposit,
    std::uint32_t bridge_stake_seed) {
  const PrefundRepayParams* p = KESTROM_TRY(initialized(prefund));
  const std::uint64_t repay = KESTROM_TRY(prefund_repay_lamports(*p));
  // Selection runs again on params.in_amount, and the chosen withdraw and deposit quotes feed the
  // protocol-specific metas below.
  const PairQuote pair =
      KESTROM_TRY(first_accepted_pair_quote(params.in_amount, repay, withdraw, deposit));

  const Pubkey& user = params.token_transfer_authority;
  // Each address derives from the one before it: the bridge from user and seed, slumdog from the
  // bridge, and the Unstake.it record from slumdog. The fee account depends only on the
  // destination mint.
  const Pubkey bridge_stake = find_bridge_stake(user, bridge_stake_seed);
  const Pubkey slumdog_stake = KESTROM_TRY(slumdog_stake_address(bridge_stake));
  const Pubkey stake_account_record = find_stake_account_record(slumdog_stake);
  const Pubkey fee_token_account = find_fee_token_account(params.destination_mint);

  using AM = AccountMeta;
  // Accounts are passed by position, so this order and the order of the pushes below are part of
  // the instruction's layout.
  std::vector<AccountMeta> metas = {
      AM::writable(user),
      AM::writable(params.source_token_account),
      AM::writable(bridge_stake),
      mint_meta(params.source_mint),
      AM::writable(STAKEDEX_PREFUND),
      AM::writable(slumdog_stake),
      AM::readonly(unstake_it::UNSTAKE_IT_PROGRAM_ID),
      AM::writable(unstake_it::UNSTAKE_IT_POOL),
      AM::writable(unstake_it::UNSTAKE_IT_SOL_RESERVES),
      AM::readonly(unstake_it::UNSTAKE_IT_FEE),
      AM::writable(stake_account_record),
      AM::readonly(unstake_it::UNSTAKE_IT_PROTOCOL_FEE),
      AM::writable(p->protocol_fee_destination),
      AM::readonly(solana::SYSVAR_CLOCK_ID),
      AM::readonly(STAKE_PROGRAM_ID),
      AM::readonly(solana::SYSTEM_PROGRAM_ID),
  };
  append(metas, KESTROM_TRY(withdraw.withdraw_stake_account_metas(pair.withdraw)));
  metas.push_back(AM::readonly(params.aggregator_program_id));
  metas.push_back(AM::writable(user));
  metas.push_back(AM::writable(bridge_stake));
  metas.push_back(AM::writable(params.destination_token_account));
  metas.push_back(AM::writable(fee_token_account));
  metas.push_back(mint_meta(params.destination_mint));
  append(metas, KESTROM_TRY(deposit.deposit_stake_account_metas(pair.deposit, bridge_stake)));
  return metas;
}

Result<amm::SwapAndAccountMetas> pair_swap_and_account_metas(
    const amm::SwapParams& params, const std::optional<PrefundRepayParams>& prefund,
    const StakePoolState& withdraw, const StakePoolState& deposit,
    std::uint32_t bridge_stake_seed) {
  std::vector<AccountMeta> metas = {AccountMeta::readonly(STAKEDEX_PROGRAM_ID)};
  append(metas,
         KESTROM_TRY(pair_account_metas(params, prefund, withdraw, deposit, bridge_stake_seed)));
  metas.push_back(AccountMeta::readonly(params.aggregator_program_id));
  // The swap value is built from the same seed that derived the bridge stake address inside
  // pair_account_metas.
  return amm::SwapAndAccountMetas{aggregator::make_swap<41>(bridge_stake_seed), std::move(metas)};
}

std::uint32_t random_bridge_stake_seed() {
  // Each thread has its own generator, seeded once from random_device on first use, so callers on
  // different threads share no state. The distribution spans the whole u32 range.
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<std::uint32_t>{}(generator);
}

}  // namespace kestrom::pools::stakedex
