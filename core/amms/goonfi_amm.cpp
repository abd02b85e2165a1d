/*
 * Adapts GoonFi markets to the amm interface. Construction parses only the market and leaves both
 * vault balances empty. update reads the market and both vault token accounts, and stores all
 * three only when every read succeeds. quote refuses paused or stale markets, missing balances and
 * oversized requests, then calls the bid/ask quote at the slot from the shared clock.
 */
#include "core/amms/goonfi_amm.h"

#include "aggregator/swap.h"
#include "core/amms/account_data.h"
#include "pools/goonfi/bid_ask_quote.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/program_ids.h"
#include "solana/token.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
namespace goonfi = pools::goonfi;
using solana::Pubkey;

}  // namespace

Result<amm::AmmPtr> GoonfiAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                  const amm::AmmContext& context) {
  auto market = KESTROM_TRY(goonfi::parse_goonfi_market(keyed_account.account.data));
  // The constructor is private, so the object is built with new and its fields are set afterward.
  std::unique_ptr<GoonfiAmm> amm(new GoonfiAmm());
  amm->key_ = keyed_account.key;
  amm->market_ = market;
  // Shared with the context, so quotes follow the clock without an update.
  amm->slot_ = context.clock_ref.slot;
  return amm::AmmPtr(std::move(amm));
}

Pubkey GoonfiAmm::program_id() const {
  return pi::GOONFI_PROGRAM_ID;
}

std::vector<Pubkey> GoonfiAmm::get_reserve_mints() const {
  return {market_.base_mint, market_.quote_mint};
}

std::vector<Pubkey> GoonfiAmm::get_accounts_to_update() const {
  return {key_, market_.base_vault, market_.quote_vault};
}

Result<void> GoonfiAmm::update(const amm::AccountMap& accounts) {
  auto market = KESTROM_TRY(goonfi::parse_goonfi_market(
      KESTROM_TRY(account_data_or(accounts, key_, "Could not read market"))));
  // Vault addresses come from the market held before this update, not the one just parsed.
  const auto base = KESTROM_TRY(solana::unpack_token_account(
      KESTROM_TRY(account_data_or(accounts, market_.base_vault, "Could not read base vault"))));
  const auto quote = KESTROM_TRY(solana::unpack_token_account(
      KESTROM_TRY(account_data_or(accounts, market_.quote_vault, "Could not read quote vault"))));
  // Nothing is assigned until all three reads succeed.
  market_ = market;
  base_vault_amount_ = base.amount;
  quote_vault_amount_ = quote.amount;
  return {};
}

Result<amm::Quote> GoonfiAmm::quote(const amm::QuoteParams& params) const {
  if (market_.paused != 0) return fail("Market is paused");
  const std::uint64_t slot = slot_->load(std::memory_order_relaxed);
  // The sum is taken in 128 bits so it cannot wrap; a price last updated at slot 100 with
  // threshold 5 is stale from slot 105.
  if (static_cast<unsigned __int128>(market_.last_update_slot) + market_.stale_threshold <= slot)
    return fail("Oracle update past stale threshold");
  const bool buy = params.input_mint == market_.quote_mint;
  // Empty until the first successful update.
  if (!base_vault_amount_) return fail("Base vault amount not found");
  if (!quote_vault_amount_) return fail("Quote vault amount not found");
  // A buy is checked against the quote vault and a sell against the base vault, the vault of the
  // input mint.
  if (params.amount > (buy ? *quote_vault_amount_ : *base_vault_amount_))
    return fail("Insufficient liquidity");
  const auto out = goonfi::goonfi_bid_ask_quote(
      market_, params.amount, buy ? goonfi::GoonfiSide::Buy : goonfi::GoonfiSide::Sell, slot,
      *base_vault_amount_);
  // The error value is reported as Custom(n).
  if (!out) return fail(fmt::format("Failed to quote: Custom({})", out.error()));
  // No fee is reported: the fee amount is zero and the fee mint and rate are defaults.
  return amm::Quote{.in_amount = params.amount,
                    .out_amount = *out,
                    .fee_amount = 0,
                    .fee_mint = Pubkey(),
                    .fee_pct = math::Decimal()};
}

Result<amm::SwapAndAccountMetas> GoonfiAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const bool quote_in = params.source_mint == market_.quote_mint;
  // The blacklist address is derived per user authority, and its bump goes into the swap data.
  const auto [blacklist, bump] = Pubkey::find_program_address(
      {solana::seed_bytes("blacklist"), params.token_transfer_authority.as_span()},
      pi::GOONFI_PROGRAM_ID);
  const pi::GoonfiSwapAccounts accounts{
      .token_transfer_authority = params.token_transfer_authority,
      .pool = key_,
      .user_base_token_account =
          quote_in ? params.destination_token_account : params.source_token_account,
      .user_quote_token_account =
          quote_in ? params.source_token_account : params.destination_token_account,
      .base_vault = market_.base_vault,
      .quote_vault = market_.quote_vault,
      .blacklist = blacklist,
      .instructions_sysvar = solana::SYSVAR_INSTRUCTIONS_ID,
      .token_program = solana::TOKEN_PROGRAM_ID,
  };
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<86>(static_cast<std::uint8_t>(quote_in ? 1 : 0), bump),
      pi::dex_swap_account_metas(pi::GOONFI_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
