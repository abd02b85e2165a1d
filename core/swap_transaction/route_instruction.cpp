/*
 * Turns a swap's flags and accounts into one of six aggregator route instructions: its account
 * list, its encoded data, and a later in-place change to its slippage. Accounts and data each
 * derive the instruction through route_instruction_of from the shared-accounts, token-ledger and
 * exact_out flags, so the flags given to both must agree. choose_swap_instruction rejects
 * unsupported combinations before building accounts; swap_instruction_data does no such check.
 */
#include "core/swap_transaction/route_instruction.h"

#include <cstring>

#include "core/router_error.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using aggregator::RouteInstruction;

// exact_out overrides the token-ledger flag. Otherwise shared accounts picks the shared family and
// the ledger flag picks the variant within it. Example: shared false, ledger true, exact_out false
// gives RouteWithTokenLedger.
RouteInstruction route_instruction_of(bool shared_accounts, bool token_ledger, bool exact_out) {
  if (exact_out) {
    return shared_accounts ? RouteInstruction::SharedAccountsExactOutRoute
                           : RouteInstruction::ExactOutRoute;
  }
  if (shared_accounts) {
    return token_ledger ? RouteInstruction::SharedAccountsRouteWithTokenLedger
                        : RouteInstruction::SharedAccountsRoute;
  }
  return token_ledger ? RouteInstruction::RouteWithTokenLedger : RouteInstruction::Route;
}

std::unexpected<Error> not_supported(std::string_view message) {
  return std::unexpected(RouterError(RouterError::NotSupported{message}).to_error());
}

std::vector<AccountMeta> account_metas(RouteInstruction instruction,
                                       const RouteInstructionAccounts& a) {
  switch (instruction) {
    case RouteInstruction::Route:
    case RouteInstruction::RouteWithTokenLedger: {
      // Without shared accounts, the one token program follows the fee side: the output mint's
      // program when the fee is taken on output, otherwise the input mint's.
      const aggregator::RouteAccounts accounts{
          .token_program = a.fee_on_output_mint ? a.output_token_program : a.input_token_program,
          .user_transfer_authority = a.user,
          .user_source_token_account = a.user_source_token_account,
          .user_destination_token_account = a.user_destination_token_account,
          .destination_token_account = a.destination_token_account,
          .destination_mint = a.output_mint,
          .platform_fee_account = a.fee_account,
      };
      // The ledger holds a value here, because the WithTokenLedger variants are only chosen when
      // token_ledger has one.
      return instruction == RouteInstruction::Route
                 ? aggregator::route_account_metas(accounts)
                 : aggregator::route_with_token_ledger_account_metas(accounts, *a.token_ledger);
    }
    case RouteInstruction::ExactOutRoute:
      // Exact-out always passes the output mint's token program, whichever side the fee is on.
      return aggregator::exact_out_route_account_metas({
          .token_program = a.output_token_program,
          .user_transfer_authority = a.user,
          .user_source_token_account = a.user_source_token_account,
          .user_destination_token_account = a.user_destination_token_account,
          .destination_token_account = a.destination_token_account,
          .source_mint = a.input_mint,
          .destination_mint = a.output_mint,
          .platform_fee_account = a.fee_account,
          .token_2022_program = a.token_2022_program,
      });
    case RouteInstruction::SharedAccountsRoute:
    case RouteInstruction::SharedAccountsRouteWithTokenLedger:
    case RouteInstruction::SharedAccountsExactOutRoute: {
      // With no explicit destination account, the shared-accounts variants send the output to the
      // user's own destination account.
      const aggregator::SharedAccountsRouteAccounts accounts{
          .program_authority = a.program_authority,
          .user_transfer_authority = a.user,
          .source_token_account = a.user_source_token_account,
          .program_source_token_account = a.program_source_token_account,
          .program_destination_token_account = a.program_destination_token_account,
          .destination_token_account =
              a.destination_token_account.value_or(a.user_destination_token_account),
          .source_mint = a.input_mint,
          .destination_mint = a.output_mint,
          .platform_fee_account = a.fee_account,
          .token_2022_program = a.token_2022_program,
      };
      if (instruction == RouteInstruction::SharedAccountsRouteWithTokenLedger)
        return aggregator::shared_accounts_route_with_token_ledger_account_metas(accounts,
                                                                                 *a.token_ledger);
      return instruction == RouteInstruction::SharedAccountsRoute
                 ? aggregator::shared_accounts_route_account_metas(accounts)
                 : aggregator::shared_accounts_exact_out_route_account_metas(accounts);
    }
  }
  // Reached only by a value outside the enum, and gives an empty list.
  return {};
}

}  // namespace

Result<std::vector<AccountMeta>> choose_swap_instruction(const RouteInstructionAccounts& a) {
  // Exact-out rejects a token ledger first, then an output-mint fee. Exact-in rejects an
  // input-mint fee when the input mint uses the token 2022 program.
  if (a.exact_out) {
    if (a.token_ledger) {
      return not_supported(
          "SwapMode::ExactOut is only supported with shared accounts and without token ledger");
    }
    if (a.fee_on_output_mint) return not_supported("ExactOut only supports input mint fee");
  } else if (!a.fee_on_output_mint && a.input_token_program == solana::TOKEN_2022_PROGRAM_ID) {
    return not_supported("Cannot use input mint fee with the token 2022 program");
  }
  const RouteInstruction instruction =
      route_instruction_of(a.use_shared_accounts, a.token_ledger.has_value(), a.exact_out);
  std::vector<AccountMeta> metas = account_metas(instruction, a);
  // Marks every meta whose key is the user as writable, whatever role it fills.
  if (a.user_is_writable) {
    for (AccountMeta& meta : metas) {
      if (meta.pubkey == a.user) meta.is_writable = true;
    }
  }
  return metas;
}

Result<std::vector<std::uint8_t>> swap_instruction_data(RouteInstructionData data) {
  // Uses the same mapping as the account list, but from this struct's own flags.
  const RouteInstruction instruction =
      route_instruction_of(data.use_shared_accounts, data.use_token_ledger, data.exact_out);
  return aggregator::aggregator_instruction_data(
      instruction, {
                       .route_plan = std::move(data.route_plan),
                       .amount = data.amount,
                       .quoted_amount = data.quoted_amount,
                       .slippage_bps = data.slippage_bps,
                       .platform_fee_bps = data.platform_fee_bps,
                       .program_authority_id = data.program_authority_id,
                   });
}

// slippage_bps is taken to be the two bytes before the last one: for 40 bytes of data, bytes 37
// and 38 are overwritten and byte 39 is kept. Data shorter than 3 bytes fails without any write.
Result<void> patch_slippage_bps(std::span<std::uint8_t> data, std::uint16_t slippage_bps) {
  if (data.size() < 3) return fail("Failed to get mutable slice to slippage_bps");
  std::memcpy(data.data() + data.size() - 3, &slippage_bps, sizeof slippage_bps);  // little-endian
  return {};
}

}  // namespace kestrom::core
