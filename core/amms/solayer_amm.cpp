/*
 * Builds a Solayer pool from its `EndoAVS` account and answers quotes and swap legs from the two
 * mints read there; nothing is read again after construction. Quotes return the amount unchanged
 * in either direction. The leg works out from the source and destination mints whether the user
 * deposits or withdraws. It then fills the program's account list so that the user's deposit-token
 * and pool-token accounts keep their slots whichever way tokens move.
 */
#include "core/amms/solayer_amm.h"

#include "aggregator/swap.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"

namespace kestrom::core {

using program_interfaces::SOLAYER_PROGRAM_ID;

Result<amm::AmmPtr> SolayerAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                   const amm::AmmContext&) {
  // A reader error ends the build here; the tests show this for a flipped discriminator and a
  // cut-short account. The context is not used.
  auto pool = KESTROM_TRY(program_interfaces::read_solayer_endo_avs(keyed_account.account.data));
  return std::make_unique<SolayerAmm>(keyed_account.key, std::move(pool));
}

solana::Pubkey SolayerAmm::program_id() const {
  return SOLAYER_PROGRAM_ID;
}

std::vector<solana::Pubkey> SolayerAmm::get_reserve_mints() const {
  return {pool_.avs_token_mint, pool_.delegated_token_mint};
}

Result<amm::Quote> SolayerAmm::quote(const amm::QuoteParams& params) const {
  amm::Quote quote;
  quote.in_amount = params.amount;
  // Exact in or out alike, the output equals the amount, so 1,000,000 in gives 1,000,000 out; the
  // fee amount and percentage stay at their zero defaults.
  quote.out_amount = params.amount;
  quote.fee_mint = params.input_mint;
  return quote;
}

Result<amm::SwapAndAccountMetas> SolayerAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const solana::Pubkey& pool_token = pool_.avs_token_mint;
  const solana::Pubkey& deposit_token = pool_.delegated_token_mint;
  // A pair of equal mints, or a mint the pool does not hold, sets neither flag and fails just
  // below.
  const bool deposit = params.source_mint == deposit_token && params.destination_mint == pool_token;
  const bool withdraw =
      params.source_mint == pool_token && params.destination_mint == deposit_token;
  if (!deposit && !withdraw) return fail("Invalid token mints");
  program_interfaces::SolayerSwapAccounts accounts;
  accounts.token_transfer_authority = params.token_transfer_authority;
  accounts.pool = key_;
  accounts.pool_token_mint = pool_token;
  // The vault is derived as the pool key's associated account for the deposit token rather than
  // taken from the pool account.
  accounts.vault = solana::get_associated_token_address(key_, deposit_token);
  accounts.deposit_mint = deposit_token;
  // The slots follow the token, not the direction, so a withdrawal puts its destination account
  // here and its source in the pool-token slot.
  accounts.user_deposit_token_account =
      deposit ? params.source_token_account : params.destination_token_account;
  accounts.user_pool_token_account =
      deposit ? params.destination_token_account : params.source_token_account;
  accounts.token_program = solana::TOKEN_PROGRAM_ID;
  return amm::SwapAndAccountMetas{
      deposit ? aggregator::make_swap<62>() : aggregator::make_swap<63>(),
      program_interfaces::dex_swap_account_metas(SOLAYER_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
