/*
 * Quotes and builds swaps for Virtuals pools. Construction derives the two vault addresses as
 * associated token accounts of the pool key, and update rereads the pool record and both vault
 * balances. quote runs a 1 % input-fee constant-product step over the token balance and over the
 * quote balance plus the pool's virtual quote reserve. quote reads only what the last update
 * stored, so before the first update both balances are 0.
 */
#include "core/amms/virtuals_amm.h"

#include "aggregator/swap.h"
#include "core/math/constant_product.h"
#include "pools/common/int_conversion.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/associated_token.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"
#include "solana/token.h"

namespace kestrom::core {
namespace {

using program_interfaces::VIRTUALS_PROGRAM_ID;
using u128 = unsigned __int128;

// 1 % of the input, at least 1 unit.
constexpr pools::token_swap::TradeFees FEES{100, 10'000, 0, 10'000};

// Reads a vault's token amount. Data not exactly TOKEN_ACCOUNT_LEN long fails as invalid account
// data, and unpack errors, such as those for an uninitialized account, pass through.
Result<std::uint64_t> vault_balance(const amm::AccountMap& accounts, const solana::Pubkey& key) {
  const auto data = KESTROM_TRY(amm::get_account_data(accounts, key));
  if (data.size() != solana::TOKEN_ACCOUNT_LEN) return fail(solana::invalid_account_data());
  return KESTROM_TRY(solana::unpack_token_account(data)).amount;
}

}  // namespace

// The vault addresses are fixed here from the mint read at construction; update replaces pool_ but
// never these addresses.
VirtualsAmm::VirtualsAmm(solana::Pubkey key, program_interfaces::virtuals::VirtualsPool pool)
    : key_(key),
      pool_(std::move(pool)),
      token_vault_(solana::get_associated_token_address(key_, pool_.mint)),
      quote_vault_(solana::get_associated_token_address(key_, VIRTUALS_QUOTE_MINT)) {}

Result<amm::AmmPtr> VirtualsAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                    const amm::AmmContext&) {
  auto pool = KESTROM_TRY(program_interfaces::read_virtuals_pool(keyed_account.account.data));
  return amm::AmmPtr(new VirtualsAmm(keyed_account.key, std::move(pool)));
}

solana::Pubkey VirtualsAmm::program_id() const {
  return VIRTUALS_PROGRAM_ID;
}

std::vector<solana::Pubkey> VirtualsAmm::get_reserve_mints() const {
  return {pool_.mint, VIRTUALS_QUOTE_MINT};
}

std::vector<solana::Pubkey> VirtualsAmm::get_accounts_to_update() const {
  return {key_, token_vault_, quote_vault_};
}

// pool_ is replaced before either vault is read, so a failing vault leaves the new pool record
// alongside the old balances. The two balances are stored only after both reads succeed.
Result<void> VirtualsAmm::update(const amm::AccountMap& accounts) {
  pool_ = KESTROM_TRY(
      program_interfaces::read_virtuals_pool(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  const auto token_balance = KESTROM_TRY(vault_balance(accounts, token_vault_));
  const auto quote_balance = KESTROM_TRY(vault_balance(accounts, quote_vault_));
  token_balance_ = token_balance;
  quote_balance_ = quote_balance;
  return {};
}

Result<amm::Quote> VirtualsAmm::quote(const amm::QuoteParams& params) const {
  // Only status 1 quotes; the tests show 0, 2 and 3 refused.
  if (pool_.status != 1) return fail("Pool is not active");
  std::uint64_t quote_reserve;
  // The sum must fit 64 bits; a virtual reserve of UINT64_MAX with any nonzero quote balance fails
  // here.
  if (__builtin_add_overflow(quote_balance_, pool_.virtual_quote_reserve, &quote_reserve))
    return fail("Arithmetic error");
  // Only these two mint pairs are accepted, so a pair naming the same mint twice, or a foreign
  // mint, fails.
  const bool buy = params.input_mint == VIRTUALS_QUOTE_MINT && params.output_mint == pool_.mint;
  const bool sell = params.input_mint == pool_.mint && params.output_mint == VIRTUALS_QUOTE_MINT;
  if (!buy && !sell) return fail("Invalid mints for AMM");

  // The fee comes off the input in both directions.
  const ConstantProductCurve curve(FEES, true);
  // Index 0 is the token side and index 1 the quote side, so a buy trades from index 1. For
  // example, 100,000,000 quote in pays a fee of 1,000,000, and 99,000,000 × token balance / (quote
  // reserve + 99,000,000) comes out.
  const u128 reserves[] = {token_balance_, quote_reserve};
  const auto swap = curve.swap(reserves, params.amount, buy ? 1 : 0);
  if (!swap) return fail("Failed to exchange");

  const auto out_amount = KESTROM_TRY(pools::u64_from_u128(swap->destination_amount_swapped));
  // The cap uses the output vault's real balance, not the virtual reserve, so a large sell priced
  // against the virtual reserve can still be refused.
  if (out_amount > (buy ? token_balance_ : quote_balance_)) return fail("Not enough liquidity");

  amm::Quote quote;
  quote.fee_amount = KESTROM_TRY(pools::u64_from_u128(swap->total_fees));
  quote.in_amount = KESTROM_TRY(pools::u64_from_u128(swap->source_amount_swapped));
  quote.out_amount = out_amount;
  // The quote mint is named in both directions, although a sell's fee_amount is counted in
  // launched-token units.
  quote.fee_mint = VIRTUALS_QUOTE_MINT;
  quote.fee_pct = curve.fee_pct();
  return quote;
}

Result<amm::SwapAndAccountMetas> VirtualsAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const bool buy = params.destination_mint == pool_.mint;
  program_interfaces::VirtualsSwapAccounts accounts;
  accounts.token_transfer_authority = params.token_transfer_authority;
  accounts.pool = key_;
  accounts.mint = pool_.mint;
  // On a buy the user pays from the source account and receives in the destination account, and a
  // sell swaps the two. The account list therefore has the same shape for both directions.
  accounts.user_quote_token_account =
      buy ? params.source_token_account : params.destination_token_account;
  accounts.user_token_account =
      buy ? params.destination_token_account : params.source_token_account;
  accounts.token_vault = token_vault_;
  accounts.fee_account = VIRTUALS_FEE_ACCOUNT;
  accounts.fee_token_account =
      solana::get_associated_token_address(VIRTUALS_FEE_ACCOUNT, VIRTUALS_QUOTE_MINT);
  accounts.quote_vault = quote_vault_;
  accounts.token_program = solana::TOKEN_PROGRAM_ID;
  return amm::SwapAndAccountMetas{
      buy ? aggregator::make_swap<69>() : aggregator::make_swap<70>(),
      program_interfaces::dex_swap_account_metas(VIRTUALS_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
