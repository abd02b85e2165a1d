/*
 * Wraps a decoded Balansol pool account as a generic AMM. Construction and update both decode the
 * account bytes into pool_. The result is assigned only on success, so a failed update keeps the
 * previous pool. quote hands pool_ and the request to the weighted quote routine.
 * get_swap_and_account_metas finds both treasuries by mint position, derives the treasurer and
 * lists the accounts for aggregator swap variant 22, plus one trailing account.
 */
#include "core/amms/balansol_amm.h"

#include <algorithm>
#include <optional>

#include "aggregator/swap.h"
#include "pools/balansol/weighted_quote.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
namespace balansol = pools::balansol;
using solana::AccountMeta;
using solana::Pubkey;

// The treasury at the position of `mint`, or the given error.
Result<Pubkey> treasury_of(const balansol::BalansolPool& pool, const Pubkey& mint,
                           std::string_view not_found) {
  // Linear search, so if a mint were listed twice, its first position wins.
  const auto it = std::find(pool.mints.begin(), pool.mints.end(), mint);
  if (it == pool.mints.end()) return fail(std::string(not_found));
  // mints and treasuries are parallel vectors, so the mint's index selects its treasury.
  const auto at = static_cast<std::size_t>(it - pool.mints.begin());
  // Guards against a treasuries vector shorter than mints rather than reading past its end.
  if (at >= pool.treasuries.size())
    return fail(fmt::format("Balansol pool has no treasury for mint {}", mint));
  return pool.treasuries[at];
}

}  // namespace

Result<amm::AmmPtr> BalansolAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                    const amm::AmmContext&) {
  auto pool = KESTROM_TRY(balansol::read_balansol_pool_account(keyed_account.account.data));
  // Built with new because the default constructor is private.
  std::unique_ptr<BalansolAmm> amm(new BalansolAmm());
  amm->key_ = keyed_account.key;
  amm->pool_ = std::move(pool);
  return amm::AmmPtr(std::move(amm));
}

Pubkey BalansolAmm::program_id() const {
  return pi::BALANSOL_PROGRAM_ID;
}

Result<void> BalansolAmm::update(const amm::AccountMap& accounts) {
  // The inner call fails when key_ is absent from the map and the outer one when the bytes do not
  // decode; either way the macro returns before pool_ is assigned.
  pool_ = KESTROM_TRY(
      balansol::read_balansol_pool_account(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  return {};
}

Result<amm::Quote> BalansolAmm::quote(const amm::QuoteParams& params) const {
  const auto q =
      balansol::balansol_pool_quote(pool_, params.amount, params.input_mint, params.output_mint);
  // Every failure of the weighted quote gets this one message, so its cause is not passed on.
  if (!q) return fail("calculate quote fails");
  // The fee is taken from the input, so its mint is the input mint and in_amount is the full
  // requested amount.
  return amm::Quote{.in_amount = params.amount,
                    .out_amount = q->out_amount,
                    .fee_amount = q->fee_amount,
                    .fee_mint = params.input_mint,
                    .fee_pct = q->fee_share};
}

Result<amm::SwapAndAccountMetas> BalansolAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // Both mints must belong to the pool; an unknown one fails before any address is derived.
  const Pubkey source_treasury =
      KESTROM_TRY(treasury_of(pool_, params.source_mint, "source mint not found"));
  const Pubkey destination_treasury =
      KESTROM_TRY(treasury_of(pool_, params.destination_mint, "destination mint not found"));
  // Program-derived address from the seed "treasurer" and the pool key; the bump is dropped.
  const Pubkey treasurer =
      Pubkey::find_program_address({solana::seed_bytes("treasurer"), key_.as_span()},
                                   pi::BALANSOL_PROGRAM_ID)
          .first;
  // Designated initializers must follow the member order of BalansolSwapAccounts. The tax account
  // is the tax recipient's associated account for the destination mint, matching a tax taken from
  // the output.
  const pi::BalansolSwapAccounts accounts{
      .token_transfer_authority = params.token_transfer_authority,
      .pool = key_,
      .tax_recipient = pool_.tax_recipient,
      .source_mint = params.source_mint,
      .treasurer = treasurer,
      .source_treasury = source_treasury,
      .source_token_account = params.source_token_account,
      .destination_mint = params.destination_mint,
      .destination_treasury = destination_treasury,
      .destination_token_account = params.destination_token_account,
      .tax_token_account =
          solana::get_associated_token_address(pool_.tax_recipient, params.destination_mint),
      .system_program = solana::SYSTEM_PROGRAM_ID,
      .token_program = solana::TOKEN_PROGRAM_ID,
      .associated_token_program = solana::ASSOCIATED_TOKEN_PROGRAM_ID,
      .rent_sysvar = solana::SYSVAR_RENT_ID,
  };
  auto metas = pi::dex_swap_account_metas(pi::BALANSOL_PROGRAM_ID, accounts);
  // Stays empty when there is no referral map or it has no entry for the source mint.
  std::optional<Pubkey> source_account;
  if (params.referral_token_accounts) {
    const auto it = params.referral_token_accounts->find(params.source_mint);
    if (it != params.referral_token_accounts->end()) source_account = it->second;
  }
  // Writable when it is the user's source-mint account; otherwise the aggregator program fills the
  // slot read-only, so the list length never changes.
  metas.push_back(source_account ? AccountMeta::writable(*source_account)
                                 : AccountMeta::readonly(params.aggregator_program_id));
  return amm::SwapAndAccountMetas{aggregator::make_swap<22>(), std::move(metas)};
}

}  // namespace kestrom::core
