/*
 * Quotes the liquid unstake of mSOL into SOL from a decoded Marinade state account. The pool is
 * built from that state. `update` refreshes the sol-leg lamports, the state and the mSOL-leg token
 * amount from one account map, and `quote` uses the state and the lamports. Swap account metas
 * list the state, legs, treasury and a temporary SOL account derived from the swap params. Only
 * the mSOL-to-SOL direction is accepted.
 */
#include "core/amms/marinade_amm.h"

#include "aggregator/swap.h"
#include "core/amms/classic_token_account.h"
#include "pools/marinade/liquid_unstake.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace marinade = pools::marinade;

// Data shorter than 8 bytes fails here, before the decoder runs.
Result<marinade::MarinadeStateAccount> read_state(std::span<const std::uint8_t> data) {
  if (data.size() < 8) return fail("Not enough data for discriminator");
  return marinade::decode_marinade_state(data);
}

}  // namespace

// The sol-leg address is derived from the pool key once, at construction.
MarinadeAmm::MarinadeAmm(solana::Pubkey key, marinade::MarinadeStateAccount state)
    : key_(key), liq_pool_sol_leg_(marinade::liq_pool_sol_leg_address(key)), state_(state) {}

Result<amm::AmmPtr> MarinadeAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                    const amm::AmmContext&) {
  auto state = KESTROM_TRY(read_state(keyed_account.account.data));
  return std::make_unique<MarinadeAmm>(keyed_account.key, state);
}

solana::Pubkey MarinadeAmm::program_id() const {
  return marinade::MARINADE_PROGRAM_ID;
}

// mSOL comes first and wrapped SOL second.
std::vector<solana::Pubkey> MarinadeAmm::get_reserve_mints() const {
  return {state_.msol_mint, solana::WSOL_MINT};
}

// `msol_leg` is read from the current state, so the list follows the state after each update.
std::vector<solana::Pubkey> MarinadeAmm::get_accounts_to_update() const {
  return {key_, liq_pool_sol_leg_, state_.msol_leg};
}

// Steps run in order. A failure partway leaves the earlier fields already overwritten; a missing
// sol leg fails before anything changes.
Result<void> MarinadeAmm::update(const amm::AccountMap& accounts) {
  const auto sol_leg = accounts.find(liq_pool_sol_leg_);
  if (sol_leg == accounts.end()) return fail("Missing liq_pool_sol_leg");
  liq_pool_sol_leg_lamports_ = sol_leg->second.lamports;
  state_ = KESTROM_TRY(read_state(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  msol_leg_amount_ = KESTROM_TRY(read_classic_token_account(accounts, state_.msol_leg)).amount;
  return {};
}

Result<amm::Quote> MarinadeAmm::quote(const amm::QuoteParams& params) const {
  // Only the input mint is checked; the output mint is not.
  if (params.input_mint != state_.msol_mint)
    return fail(condition_failed("quote_params.input_mint == self.marinade.msol_mint",
                                 params.input_mint, state_.msol_mint));
  const auto unstake = KESTROM_TRY(
      marinade::quote_liquid_unstake(state_, liq_pool_sol_leg_lamports_, params.amount));
  amm::Quote quote;
  quote.in_amount = params.amount;
  quote.out_amount = unstake.lamports_out;
  quote.fee_amount = unstake.msol_fee;
  quote.fee_mint = state_.msol_mint;
  // Basis points at scale 4: for example, fee_bps 30 gives 0.0030.
  quote.fee_pct = *math::Decimal::from_parts(unstake.fee_bps, 4, false);  // basis points
  return quote;
}

Result<amm::SwapAndAccountMetas> MarinadeAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  if (params.source_mint != state_.msol_mint)
    return fail(condition_failed("swap_params.source_mint == self.marinade.msol_mint",
                                 params.source_mint, state_.msol_mint));
  program_interfaces::MarinadeSwapAccounts accounts;
  accounts.state = key_;
  accounts.msol_mint = state_.msol_mint;
  accounts.liq_pool_sol_leg = liq_pool_sol_leg_;
  accounts.liq_pool_msol_leg = state_.msol_leg;
  accounts.treasury_msol_account = state_.treasury_msol_account;
  accounts.source_token_account = params.source_token_account;
  accounts.token_transfer_authority = params.token_transfer_authority;
  // The temporary SOL account is derived from the aggregator program id and the transfer
  // authority.
  accounts.temporary_sol_account = program_interfaces::find_temporary_sol_account(
      params.aggregator_program_id, params.token_transfer_authority);
  accounts.system_program = solana::SYSTEM_PROGRAM_ID;
  accounts.token_program = solana::TOKEN_PROGRAM_ID;
  accounts.destination_token_account = params.destination_token_account;
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<14>(),
      program_interfaces::dex_swap_account_metas(marinade::MARINADE_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
