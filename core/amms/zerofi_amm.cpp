/*
 * Adapts a ZeroFi market to the Amm interface. from_keyed_account parses the market and keeps the
 * shared clock. update reads the market, both vault-info accounts and both vault balances into
 * locals and stores them only once all have parsed. quote passes those values and the current unix
 * time to the level calculator. The swap builder orders the accounts by which side is the source,
 * and quotes carry no fee.
 */
#include "core/amms/zerofi_amm.h"

#include "aggregator/swap.h"
#include "core/amms/account_data.h"
#include "pools/zerofi/quote_levels.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/program_ids.h"
#include "solana/token.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
namespace zerofi = pools::zerofi;
using solana::Pubkey;

// Returns an account's bytes, or fails with "could not read <what> <key>" when the key is absent
// from the map.
Result<std::span<const std::uint8_t>> find(const amm::AccountMap& accounts, const Pubkey& key,
                                           std::string_view what) {
  return account_data_or(accounts, key, fmt::format("could not read {} {}", what, key));
}

// The balance of a vault: the token account in its first 165 bytes.
Result<std::uint64_t> vault_amount(std::span<const std::uint8_t> data) {
  // Data shorter than a token account fails as invalid account data. Longer data is accepted: only
  // its first TOKEN_ACCOUNT_LEN bytes are unpacked and the rest is ignored.
  if (data.size() < solana::TOKEN_ACCOUNT_LEN)
    return fail(solana::invalid_account_data(fmt::format(
        "ZeroFi vault is {} bytes, expected at least {}", data.size(), solana::TOKEN_ACCOUNT_LEN)));
  return KESTROM_TRY(solana::unpack_token_account(data.first(solana::TOKEN_ACCOUNT_LEN))).amount;
}

}  // namespace

Result<amm::AmmPtr> ZerofiAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                  const amm::AmmContext& context) {
  auto market = KESTROM_TRY(zerofi::zerofi_pool_from_bytes(keyed_account.account.data));
  // The vault infos stay empty until the first successful update, and quote checks for that.
  std::unique_ptr<ZerofiAmm> amm(new ZerofiAmm());
  amm->key_ = keyed_account.key;
  amm->market_ = market;
  // The pointer is shared with the context and with every clone, so a time stored after
  // construction reaches later quotes.
  amm->unix_timestamp_ = context.clock_ref.unix_timestamp;
  return amm::AmmPtr(std::move(amm));
}

Pubkey ZerofiAmm::program_id() const {
  return pi::ZEROFI_PROGRAM_ID;
}

std::vector<Pubkey> ZerofiAmm::get_reserve_mints() const {
  return {market_.mint_x, market_.mint_y};
}

std::vector<Pubkey> ZerofiAmm::get_accounts_to_update() const {
  return {key_, market_.vault_x, market_.vault_info_x, market_.vault_y, market_.vault_info_y};
}

Result<void> ZerofiAmm::update(const amm::AccountMap& accounts) {
  // Every read and parse lands in locals first. Any failure returns before a member changes, so
  // the pair keeps its previous market, limits and balances. The vault keys come from the market
  // held before this call, not from the one just read.
  auto market =
      KESTROM_TRY(zerofi::zerofi_pool_from_bytes(KESTROM_TRY(find(accounts, key_, "market"))));
  const auto info_x = KESTROM_TRY(zerofi::zerofi_vault_info_from_bytes(
      KESTROM_TRY(find(accounts, market_.vault_info_x, "vault info"))));
  const auto info_y = KESTROM_TRY(zerofi::zerofi_vault_info_from_bytes(
      KESTROM_TRY(find(accounts, market_.vault_info_y, "vault info"))));
  const auto amount_x =
      KESTROM_TRY(vault_amount(KESTROM_TRY(find(accounts, market_.vault_x, "vault"))));
  const auto amount_y =
      KESTROM_TRY(vault_amount(KESTROM_TRY(find(accounts, market_.vault_y, "vault"))));
  market_ = market;
  vault_info_x_ = info_x;
  vault_info_y_ = info_y;
  vault_x_amount_ = amount_x;
  vault_y_amount_ = amount_y;
  return {};
}

Result<amm::Quote> ZerofiAmm::quote(const amm::QuoteParams& params) const {
  // Exact out is rejected before any other check.
  if (params.swap_mode == amm::SwapMode::ExactOut) return fail("unsupported swap mode");
  // Any input other than mint_x is read as y, and the output must then be mint_x. So a foreign
  // input to X quotes as Y to X, while a foreign input to Y fails.
  const bool x_to_y = params.input_mint == market_.mint_x;
  if (params.output_mint != (x_to_y ? market_.mint_y : market_.mint_x))
    return fail("invalid output mint");
  // The mints are checked first, so a wrong output mint is reported even before any update.
  if (!vault_info_x_ || !vault_info_y_) return fail("update was not called");
  // The time is read at each call. A market the calculator cannot quote gives 0 in and 0 out,
  // which is returned as a success.
  const auto fill = zerofi::zerofi_quote_levels(market_, params.amount, x_to_y,
                                                unix_timestamp_->load(std::memory_order_relaxed),
                                                {.info_x = *vault_info_x_,
                                                 .info_y = *vault_info_y_,
                                                 .amount_x = vault_x_amount_,
                                                 .amount_y = vault_y_amount_});
  // The fee fields stay empty: a default mint and a zero decimal.
  return amm::Quote{.in_amount = fill.in_amount,
                    .out_amount = fill.out_amount,
                    .fee_amount = 0,
                    .fee_mint = Pubkey(),
                    .fee_pct = math::Decimal()};
}

Result<amm::SwapAndAccountMetas> ZerofiAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // Any source other than mint_y takes the x side.
  const bool from_y = params.source_mint == market_.mint_y;
  const pi::ZerofiSwapAccounts accounts{
      .market = key_,
      .source_vault_info = from_y ? market_.vault_info_y : market_.vault_info_x,
      .source_vault = from_y ? market_.vault_y : market_.vault_x,
      .destination_vault_info = from_y ? market_.vault_info_x : market_.vault_info_y,
      .destination_vault = from_y ? market_.vault_x : market_.vault_y,
      .source_token_account = params.source_token_account,
      .destination_token_account = params.destination_token_account,
      .token_transfer_authority = params.token_transfer_authority,
      .token_program = solana::TOKEN_PROGRAM_ID,
      .instructions_sysvar = solana::SYSVAR_INSTRUCTIONS_ID,
  };
  // dex_swap_account_metas puts the program id ahead of these ten accounts.
  return amm::SwapAndAccountMetas{aggregator::make_swap<67>(),
                                  pi::dex_swap_account_metas(pi::ZEROFI_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
