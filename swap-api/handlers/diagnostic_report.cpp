/*
 * Builds the diagnostic report from a copy of one pool's accounts. copy_diagnostic_accounts runs
 * under the caller's lock and gathers the pool's accounts, plus the mint accounts of any token
 * accounts among them. build_diagnostic_report works only on that copy. It renders each account in
 * the jsonParsed form, with mint_data_of choosing the decimals source, and then quotes every mint
 * pair the pool lists.
 */
#include "swap-api/handlers/diagnostic_report.h"

#include "core/route/token_route_segments.h"
#include "solana/json_parsed_account.h"
#include "solana/program_ids.h"

namespace kestrom::api {

DiagnosticAccounts copy_diagnostic_accounts(const amm::Amm& pool, const amm::AccountMap& accounts) {
  DiagnosticAccounts out;
  // The pool's own key order is kept, and a key the map lacks still gets an entry, so the report
  // lists every account the pool reads.
  for (const solana::Pubkey& key : pool.get_accounts_to_update()) {
    const auto found = accounts.find(key);
    if (found == accounts.end()) {
      out.accounts.emplace_back(key, std::nullopt);
      continue;
    }
    out.accounts.emplace_back(key, found->second);
    // A mint is looked up only for accounts token_account_mint reads a mint from. When two vaults
    // share a mint, the second emplace leaves the first copy in place.
    if (const auto mint = solana::token_account_mint(found->second)) {
      const auto mint_account = accounts.find(*mint);
      if (mint_account != accounts.end()) out.mints.emplace(*mint, mint_account->second);
    }
  }
  return out;
}

namespace {

// Returning none leaves the account rendered as base64. That happens when the account has no mint,
// or when neither the copied mint account nor a plain SPL Token repository entry supplies its
// decimals.
std::optional<solana::SplTokenAdditionalData> mint_data_of(
    const solana::Account& account, const DiagnosticAccounts& accounts,
    const core::MintRepository* mint_repository) {
  const auto mint = solana::token_account_mint(account);
  if (!mint) return std::nullopt;
  if (const auto held = accounts.mints.find(*mint); held != accounts.mints.end())
    return solana::token_additional_data_from_mint(held->second);
  if (mint_repository == nullptr) return std::nullopt;
  const auto info = mint_repository->get(*mint);
  // A repository entry under any other token program is not used, because its decimals alone may
  // not describe how amounts show.
  if (!info || info->token_program != solana::TOKEN_PROGRAM_ID) return std::nullopt;
  return solana::SplTokenAdditionalData{info->decimals};
}

}  // namespace

DiagnosticResponse build_diagnostic_report(const DiagnosticRequest& request, std::uint64_t slot,
                                           const amm::Amm& pool, const DiagnosticAccounts& accounts,
                                           const core::MintRepository* mint_repository,
                                           const AmountFromUsd& amount_from_usd) {
  DiagnosticResponse report;
  report.slot = slot;
  for (const auto& [key, account] : accounts.accounts) {
    DiagnosticKeyedAccount keyed{.pubkey = key};
    if (account) {
      keyed.ui_account =
          solana::encode_json_parsed(*account, mint_data_of(*account, accounts, mint_repository));
    }
    report.keyed_ui_accounts.push_back(std::move(keyed));
  }

  // The request's whole-dollar value. For example, usd_value 2 asks the callback for each input
  // mint's amount worth $2.
  const math::Decimal usd_value = math::Decimal::from_u64(request.usd_value);
  const amm::SwapMode swap_mode = request.swap_mode.value_or(amm::SwapMode::ExactIn);
  // Each listed pair is quoted once. In the tests, a two-way pool yields two results and a one-way
  // pool yields one.
  for (const auto& [input_mint, output_mint] : core::amm_mint_pairs(pool, true)) {
    const auto failure = [&](std::string error) {
      report.swap_info_results.emplace_back(
          QuoteFailure{std::move(error), input_mint, output_mint, std::nullopt});
    };
    // The input mint's amount in both swap modes.
    const std::optional<std::uint64_t> amount = amount_from_usd(input_mint, usd_value);
    if (!amount) {
      failure(std::string(AMOUNT_FROM_USD_FAILURE));
      continue;
    }
    // The same input-mint amount is passed in both swap modes. Under ExactOut it is therefore read
    // as the output wanted, which can exceed the pool's reserve.
    const Result<amm::Quote> quote = pool.quote({*amount, input_mint, output_mint, swap_mode});
    if (!quote) {
      failure(quote.error().message());
      continue;
    }
    // A successful quote is recorded with the pool's own in, out and fee amounts, keyed by the
    // requested market address.
    report.swap_info_results.emplace_back(core::SwapInfo{
        .amm_key = request.market_address,
        .label = std::string(pool.label()),
        .input_mint = input_mint,
        .output_mint = output_mint,
        .in_amount = quote->in_amount,
        .out_amount = quote->out_amount,
        .fee_amount = quote->fee_amount,
        .fee_mint = quote->fee_mint,
    });
  }
  return report;
}

}  // namespace kestrom::api
