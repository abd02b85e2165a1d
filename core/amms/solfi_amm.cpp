/*
 * Wraps one market whose price is set by its maker so that it fits the amm::Amm interface.
 * from_keyed_account parses the market and keys the pool at the address solfi_market_address
 * derives from it. update refreshes both vault balances and re-parses the market. quote checks
 * that the market is enabled and its price still valid at the shared clock slot, prices with
 * solfi_spline_quote and caps the result at the output vault. Copies share the slot pointer but
 * keep their own market and amounts.
 */
#include "core/amms/solfi_amm.h"

#include <algorithm>

#include "aggregator/swap.h"
#include "core/amms/classic_token_account.h"
#include "pools/solfi/spline_quote.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
namespace solfi = pools::solfi;
using solana::Pubkey;

}  // namespace

Result<amm::AmmPtr> SolfiAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                 const amm::AmmContext& context) {
  auto market = KESTROM_TRY(solfi::parse_solfi_market(keyed_account.account.data));
  // The key comes from the parsed market, not keyed_account.key. A bump that derives no address
  // fails here, and update looks the market up under this key.
  const Pubkey key = KESTROM_TRY(solfi::solfi_market_address(market));
  std::unique_ptr<SolfiAmm> amm(new SolfiAmm());
  amm->key_ = key;
  amm->market_ = market;
  // Keeps the context's slot pointer, so quotes see later clock stores. Vault amounts stay 0 until
  // update, so every quote fails the liquidity cap until then.
  amm->slot_ = context.clock_ref.slot;
  return amm::AmmPtr(std::move(amm));
}

Pubkey SolfiAmm::program_id() const {
  return pi::SOLFI_PROGRAM_ID;
}

std::vector<Pubkey> SolfiAmm::get_reserve_mints() const {
  return {market_.base_mint, market_.quote_mint};
}

std::vector<Pubkey> SolfiAmm::get_accounts_to_update() const {
  return {key_, market_.base_vault, market_.quote_vault};
}

Result<void> SolfiAmm::update(const amm::AccountMap& accounts) {
  // Both vaults are read into locals before either member is written, so a missing or bad vault
  // leaves both stored amounts unchanged.
  const auto base = KESTROM_TRY(read_classic_token_account(accounts, market_.base_vault));
  const auto quote = KESTROM_TRY(read_classic_token_account(accounts, market_.quote_vault));
  base_vault_amount_ = base.amount;
  quote_vault_amount_ = quote.amount;
  // Parsed last, so a market that fails returns after the new amounts are stored and keeps the
  // previous market.
  market_ =
      KESTROM_TRY(solfi::parse_solfi_market(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  return {};
}

Result<amm::Quote> SolfiAmm::quote(const amm::QuoteParams& params) const {
  // Checked before the mint, so a disabled market refuses any input.
  if (market_.enabled == 0) return fail("Market is disabled");
  solfi::SolfiSide side;
  // Only the input mint picks the side. The output mint is never compared.
  if (params.input_mint == market_.quote_mint) {
    side = solfi::SolfiSide::QuoteIn;
  } else if (params.input_mint == market_.base_mint) {
    side = solfi::SolfiSide::BaseIn;
  } else {
    return fail("Invalid mint");
  }
  // Relaxed is enough because only the slot number is read and no other data is ordered against
  // it.
  const std::uint64_t slot = slot_->load(std::memory_order_relaxed);
  // The bound is inclusive: with valid_until_slot 1,000, slot 1,000 quotes and 1,001 is stale.
  if (slot > market_.valid_until_slot) return fail("Price is stale");
  const std::uint64_t out = KESTROM_TRY(solfi::solfi_spline_quote(
      market_, params.amount, side, slot, base_vault_amount_, quote_vault_amount_));
  // Quote in pays base, so the cap is the base vault. For example, 1,000,000 quote at 5 per base
  // less 1 bp gives 199,980 base, capped at a 150,000 vault.
  const std::uint64_t capped =
      std::min(out, side == solfi::SolfiSide::QuoteIn ? base_vault_amount_ : quote_vault_amount_);
  // Also reached on zero input or an empty output vault.
  if (capped == 0) return fail("Not enough liquidity");
  return amm::Quote{.in_amount = params.amount,
                    .out_amount = capped,
                    .fee_amount = 0,
                    .fee_mint = params.input_mint,
                    .fee_pct = math::Decimal()};
}

Result<amm::SwapAndAccountMetas> SolfiAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // Any source other than the quote mint is taken as base in.
  const bool quote_in = params.source_mint == market_.quote_mint;
  const pi::SolfiSwapAccounts accounts{
      .token_transfer_authority = params.token_transfer_authority,
      .market = key_,
      .base_vault = market_.base_vault,
      .quote_vault = market_.quote_vault,
      .user_base_token_account =
          quote_in ? params.destination_token_account : params.source_token_account,
      .user_quote_token_account =
          quote_in ? params.source_token_account : params.destination_token_account,
      .token_program = solana::TOKEN_PROGRAM_ID,
      .instructions_sysvar = solana::SYSVAR_INSTRUCTIONS_ID,
  };
  // The one-byte payload is the direction: 1 for quote in, 0 for base in.
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<61>(static_cast<std::uint8_t>(quote_in ? 1 : 0)),
      pi::dex_swap_account_metas(pi::SOLFI_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
