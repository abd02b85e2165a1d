/*
 * Implements two SOL routes: a deposit-only route over the Marinade state and a
 * deposit-and-withdraw route over one SPL stake pool, each trading wrapped SOL for the pool's LST.
 * Each route forwards its key, mints, accounts to update and update calls to its pool state. It
 * quotes through the pool plus the route's own fee terms, and lists instruction accounts as a
 * stakedex leg, then the pool's accounts, then the aggregator program id. Quote and swap building
 * reject any other mint pair.
 */
#include "pools/stakedex/sol_routes.h"

#include <algorithm>

#include "pools/stakedex/addresses.h"
#include "pools/stakedex/errors.h"
#include "pools/stakedex/pair_routes.h"
#include "solana/program_ids.h"

namespace kestrom::pools::stakedex {
namespace {

using AM = AccountMeta;

// The stakedex accounts of a wrapped-SOL deposit, before the pool's own.
std::vector<AccountMeta> deposit_sol_leg(const amm::SwapParams& params) {
  // Eleven accounts shared by the Marinade and SPL deposits; the fee account is derived from the
  // destination (LST) mint.
  return {
      AM::readonly(STAKEDEX_PROGRAM_ID),
      AM::readonly(params.token_transfer_authority),
      AM::writable(params.source_token_account),
      AM::writable(params.destination_token_account),
      AM::writable(STAKEDEX_SOL_BRIDGE_IN),
      AM::writable(STAKEDEX_SOL_BRIDGE_OUT),
      AM::writable(find_fee_token_account(params.destination_mint)),
      AM::writable(params.destination_mint),
      AM::readonly(params.source_mint),
      AM::readonly(solana::TOKEN_PROGRAM_ID),
      AM::readonly(solana::SYSTEM_PROGRAM_ID),
  };
}

amm::SwapAndAccountMetas finish(aggregator::Swap swap, std::vector<AccountMeta> metas,
                                const std::vector<AccountMeta>& pool,
                                const amm::SwapParams& params) {
  // The pool's accounts follow the stakedex leg, and the aggregator program id is always last.
  metas.insert(metas.end(), pool.begin(), pool.end());
  metas.push_back(AM::readonly(params.aggregator_program_id));
  return {std::move(swap), std::move(metas)};
}

}  // namespace

std::uint64_t sol_withdrawal_route_fee(std::uint64_t lamports) {
  // One basis point of the payout, floored, with a minimum of 1 lamport: 1,000,000 gives 100, and
  // anything below 20,000 gives 1.
  return std::max<std::uint64_t>(lamports / 10'000, 1);
}

math::Decimal sol_route_fee_pct(std::uint64_t fee, std::uint64_t out) {
  const std::uint64_t gross = out + fee;  // the pool's own quote keeps both within 64 bits
  // Fee as a share of the value before the fee: fee 100 and out 999,900 give 0.0001.
  const double pct = static_cast<double>(fee) / static_cast<double>(gross);
  // If from_f64 yields no value, the percentage reads as zero.
  return math::Decimal::from_f64(pct).value_or(math::Decimal::ZERO);
}

std::string_view StakedexDepositSolAmm::label() const {
  return STAKEDEX_LABEL;
}

Pubkey StakedexDepositSolAmm::key() const {
  // The key comes from the Marinade state's main account alone, so a second route over the same
  // state would be dropped by stakedex_get_amms.
  return route_key_single(marinade_.main_account());
}

std::vector<Pubkey> StakedexDepositSolAmm::get_reserve_mints() const {
  return {solana::WSOL_MINT, marinade_.lst_mint()};
}

std::vector<Pubkey> StakedexDepositSolAmm::get_accounts_to_update() const {
  return marinade_.pool_accounts_to_update();
}

Result<void> StakedexDepositSolAmm::update(const amm::AccountMap& accounts) {
  return marinade_.update_pool(accounts);
}

Result<amm::Quote> StakedexDepositSolAmm::quote(const amm::QuoteParams& params) const {
  if (params.input_mint != solana::WSOL_MINT || params.output_mint != marinade_.lst_mint())
    return fail(cannot_handle(params.input_mint, params.output_mint));
  const DepositSolQuote q = KESTROM_TRY(marinade_.quote_deposit_sol(params.amount));
  // On deposits the route adds no fee of its own; the percentage uses the pool's fee and output.
  return amm::Quote{q.in_amount, q.out_amount, q.fee_amount, marinade_.lst_mint(),
                    sol_route_fee_pct(q.fee_amount, q.out_amount)};
}

Result<amm::SwapAndAccountMetas> StakedexDepositSolAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  return finish(aggregator::make_swap<32>(), deposit_sol_leg(params),
                marinade_.deposit_sol_account_metas(), params);
}

amm::AmmPtr StakedexDepositSolAmm::clone_boxed() const {
  return std::make_unique<StakedexDepositSolAmm>(*this);
}

std::vector<std::pair<Pubkey, std::string>> StakedexDepositSolAmm::dependent_programs() const {
  return {{marinade_.pool_program_id(), std::string(marinade_.pool_label())},
          {SPL_DEPOSIT_CAP_GUARD_PROGRAM_ID, "spl_deposit_cap_guard"}};
}

std::string_view StakedexDepositWithdrawSolAmm::label() const {
  return STAKEDEX_LABEL;
}

Pubkey StakedexDepositWithdrawSolAmm::key() const {
  return route_key_single(pool_.main_account());
}

std::vector<Pubkey> StakedexDepositWithdrawSolAmm::get_reserve_mints() const {
  return {solana::WSOL_MINT, pool_.lst_mint()};
}

std::vector<Pubkey> StakedexDepositWithdrawSolAmm::get_accounts_to_update() const {
  return pool_.pool_accounts_to_update();
}

Result<void> StakedexDepositWithdrawSolAmm::update(const amm::AccountMap& accounts) {
  return pool_.update_pool(accounts);
}

Result<amm::Quote> StakedexDepositWithdrawSolAmm::quote(const amm::QuoteParams& params) const {
  const Pubkey& mint = pool_.lst_mint();
  if (params.input_mint == solana::WSOL_MINT && params.output_mint == mint) {
    // Checked first, so a pool closed to SOL deposits fails with this error rather than with the
    // quote's.
    if (!pool_.can_accept_sol_deposits()) return fail(cannot_accept_sol_deposits());
    const DepositSolQuote q = KESTROM_TRY(pool_.quote_deposit_sol(params.amount));
    return amm::Quote{q.in_amount, q.out_amount, q.fee_amount, mint,
                      sol_route_fee_pct(q.fee_amount, q.out_amount)};
  }
  if (params.input_mint == mint && params.output_mint == solana::WSOL_MINT) {
    const WithdrawSolQuote w = KESTROM_TRY(pool_.quote_withdraw_sol(params.amount));
    // The route fee comes from the pool's payout: w.out_amount 1,000,000 gives route fee 100, out
    // 999,900 and fee w.fee_amount + 100.
    const std::uint64_t route_fee = sol_withdrawal_route_fee(w.out_amount);
    // min stops out from wrapping: a payout of 0 still charges a route fee of 1, leaving out at 0
    // while fee grows by 1.
    const std::uint64_t out = w.out_amount - std::min(route_fee, w.out_amount);
    const std::uint64_t fee = w.fee_amount + route_fee;
    return amm::Quote{w.in_amount, out, fee, solana::WSOL_MINT, sol_route_fee_pct(fee, out)};
  }
  return fail(cannot_handle(params.input_mint, params.output_mint));
}

std::vector<AccountMeta> StakedexDepositWithdrawSolAmm::withdraw_sol_account_metas() const {
  // The withdraw authority is derived from the program id and the pool address.
  return {
      AM::readonly(pool_.program_id),
      AM::writable(pool_.stake_pool_address),
      AM::readonly(
          spl_stake_pool::withdraw_authority_address(pool_.program_id, pool_.stake_pool_address)),
      AM::writable(pool_.stake_pool.reserve_stake),
      AM::writable(pool_.stake_pool.manager_fee_account),
      AM::readonly(solana::SYSVAR_CLOCK_ID),
      AM::readonly(SYSVAR_STAKE_HISTORY_ID),
      AM::readonly(STAKE_PROGRAM_ID),
      AM::readonly(pool_.stake_pool.token_program_id),
  };
}

Result<amm::SwapAndAccountMetas> StakedexDepositWithdrawSolAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const Pubkey& mint = pool_.lst_mint();
  if (params.source_mint == solana::WSOL_MINT && params.destination_mint == mint) {
    return finish(aggregator::make_swap<32>(), deposit_sol_leg(params),
                  pool_.deposit_sol_account_metas(), params);
  }
  if (params.source_mint == mint && params.destination_mint == solana::WSOL_MINT) {
    // The withdrawal leg has no bridge accounts, and here the LST (source) mint is writable while
    // the WSOL mint is readonly, the reverse of the deposit leg.
    std::vector<AccountMeta> metas = {
        AM::readonly(STAKEDEX_PROGRAM_ID),
        AM::readonly(params.token_transfer_authority),
        AM::writable(params.source_token_account),
        AM::writable(params.destination_token_account),
        AM::writable(find_fee_token_account(params.destination_mint)),
        AM::writable(params.source_mint),
        AM::readonly(params.destination_mint),
        AM::readonly(solana::TOKEN_PROGRAM_ID),
    };
    return finish(aggregator::make_swap<68>(), std::move(metas), withdraw_sol_account_metas(),
                  params);
  }
  // The same pair check as quote, on source and destination mints.
  return fail(cannot_handle(params.source_mint, params.destination_mint));
}

amm::AmmPtr StakedexDepositWithdrawSolAmm::clone_boxed() const {
  return std::make_unique<StakedexDepositWithdrawSolAmm>(*this);
}

std::vector<std::pair<Pubkey, std::string>> StakedexDepositWithdrawSolAmm::dependent_programs()
    const {
  // Only the SPL pool's program, under the pool's label; unlike the Marinade route, no deposit cap
  // guard is listed.
  return {{pool_.program_id, pool_.label}};
}

}  // namespace kestrom::pools::stakedex
