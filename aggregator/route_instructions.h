#pragma once
// The aggregator program's instructions: the six route instructions (account lists and data),
// the token-ledger instruction that precedes a token-ledger route, and the program's own token
// accounts. Absent optional accounts are filled with the aggregator program id, read-only, so
// every list has a fixed length.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "aggregator/swap.h"
#include "base/error.h"
#include "solana/account.h"
#include "solana/borsh.h"
#include "solana/pubkey.h"

namespace kestrom::aggregator {

using solana::AccountMeta;
using solana::Instruction;
using solana::Pubkey;

// One step of a route plan: the exchange operation, the percent of its token's amount it takes
// and the numbers of its input and output mint in the plan's mint numbering.
struct RouteStep {
  Swap swap;
  std::uint8_t percent = 0;
  std::uint8_t input_index = 0;
  std::uint8_t output_index = 0;

  friend bool operator==(const RouteStep&, const RouteStep&) = default;
};

// The six route instructions: shared accounts or not, exact-in or exact-out, token ledger or
// not (an exact-out route never reads a token ledger).
enum class RouteInstruction : std::uint8_t {
  Route,
  RouteWithTokenLedger,
  ExactOutRoute,
  SharedAccountsRoute,
  SharedAccountsRouteWithTokenLedger,
  SharedAccountsExactOutRoute,
};
inline constexpr std::array<RouteInstruction, 6> ALL_ROUTE_INSTRUCTIONS = {
    RouteInstruction::Route,
    RouteInstruction::RouteWithTokenLedger,
    RouteInstruction::ExactOutRoute,
    RouteInstruction::SharedAccountsRoute,
    RouteInstruction::SharedAccountsRouteWithTokenLedger,
    RouteInstruction::SharedAccountsExactOutRoute,
};

// The on-chain instruction name ("route", "shared_accounts_exact_out_route", ...).
std::string_view instruction_name(RouteInstruction instruction);
bool uses_shared_accounts(RouteInstruction instruction);
bool uses_token_ledger(RouteInstruction instruction);

// The arguments of a route instruction's data.
struct RouteInstructionArgs {
  std::vector<RouteStep> route_plan;
  // Exact-in: the input amount; exact-out: the requested output amount. The token-ledger forms
  // do not write it: the program reads the input amount from the ledger.
  std::uint64_t amount = 0;
  // Exact-in: the quoted output amount; exact-out: the quoted input amount.
  std::uint64_t quoted_amount = 0;
  std::uint16_t slippage_bps = 0;
  std::uint8_t platform_fee_bps = 0;
  // Which program authority a shared-accounts form uses; not written by the other forms.
  std::uint8_t program_authority_id = 0;
};

// The u32 step count, then per step its `Swap` encoding, percent, input index, output index.
Result<void> serialize_route_plan(std::span<const RouteStep> route_plan, solana::BorshWriter& out);

// The instruction data: discriminator, [program authority id], route plan, [amount],
// quoted amount, slippage bps, platform fee bps. Slippage and fee are always the last three
// bytes, so a caller may rewrite the slippage in place at size - 3. Fails only on a plan or a
// byte-pair list too long for its u32 count, which no real route has.
Result<std::vector<std::uint8_t>> aggregator_instruction_data(RouteInstruction instruction,
                                                              const RouteInstructionArgs& args);

// Accounts of `route` and `route_with_token_ledger`.
struct RouteAccounts {
  // The input mint's token program, or the output mint's when the platform fee is taken in it.
  Pubkey token_program;
  Pubkey user_transfer_authority;
  Pubkey user_source_token_account;
  Pubkey user_destination_token_account;
  std::optional<Pubkey> destination_token_account;
  Pubkey destination_mint;
  std::optional<Pubkey> platform_fee_account;
};

// Accounts of `exact_out_route`.
struct ExactOutRouteAccounts {
  // The output mint's token program.
  Pubkey token_program;
  Pubkey user_transfer_authority;
  Pubkey user_source_token_account;
  Pubkey user_destination_token_account;
  std::optional<Pubkey> destination_token_account;
  Pubkey source_mint;
  Pubkey destination_mint;
  std::optional<Pubkey> platform_fee_account;
  std::optional<Pubkey> token_2022_program;
};

// Accounts of the three shared-accounts forms; the SPL Token program comes first, fixed.
struct SharedAccountsRouteAccounts {
  Pubkey program_authority;
  Pubkey user_transfer_authority;
  Pubkey source_token_account;
  Pubkey program_source_token_account;
  Pubkey program_destination_token_account;
  Pubkey destination_token_account;
  Pubkey source_mint;
  Pubkey destination_mint;
  std::optional<Pubkey> platform_fee_account;
  std::optional<Pubkey> token_2022_program;
};

std::vector<AccountMeta> route_account_metas(const RouteAccounts& accounts);
std::vector<AccountMeta> route_with_token_ledger_account_metas(const RouteAccounts& accounts,
                                                               const Pubkey& token_ledger);
std::vector<AccountMeta> exact_out_route_account_metas(const ExactOutRouteAccounts& accounts);
std::vector<AccountMeta> shared_accounts_route_account_metas(
    const SharedAccountsRouteAccounts& accounts);
std::vector<AccountMeta> shared_accounts_route_with_token_ledger_account_metas(
    const SharedAccountsRouteAccounts& accounts, const Pubkey& token_ledger);
std::vector<AccountMeta> shared_accounts_exact_out_route_account_metas(
    const SharedAccountsRouteAccounts& accounts);

// The program's event authority: derived from ["__event_authority"], computed once.
const Pubkey& find_event_authority();

// `set_token_ledger` for the ledger and the token account whose balance it records; no
// instruction without a ledger.
std::optional<Instruction> set_token_ledger_data(const std::optional<Pubkey>& token_ledger,
                                                 const Pubkey& token_account);

// The program token account of an owner and mint: derived from ["token_account", owner, mint],
// with its bump.
std::pair<Pubkey, std::uint8_t> find_program_token_account(const Pubkey& owner, const Pubkey& mint);

// The five accounts of `create_token_account`: the program token account (w), owner (s, w),
// mint, SPL Token program, System program.
std::vector<AccountMeta> aggregator_create_token_account_metas(const Pubkey& token_account,
                                                               const Pubkey& owner,
                                                               const Pubkey& mint);

// The program token account of (owner, mint) and the `create_token_account` instruction that
// creates it; an additional signer is appended as signer and writable.
std::pair<Pubkey, Instruction> aggregator_create_token_account_ix(
    const Pubkey& owner, const std::optional<Pubkey>& additional_signer, const Pubkey& mint);

}  // namespace kestrom::aggregator
