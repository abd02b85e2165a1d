#pragma once
// The one aggregator instruction of a swap, the route instruction: which of the six forms a
// swap uses (shared accounts or not, exact-in or exact-out, token ledger or not), its fixed
// account list and its data. The caller appends every leg's accounts after the fixed list.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "aggregator/route_instructions.h"
#include "base/error.h"
#include "solana/account.h"
#include "solana/pubkey.h"

namespace kestrom::core {

using solana::AccountMeta;
using solana::Pubkey;

// The resolved accounts and options of one swap.
struct RouteInstructionAccounts {
  Pubkey user;  // signs; owns the user token accounts
  Pubkey program_authority;
  Pubkey user_source_token_account;
  // The program authority's input token account, or the user's own for a transfer-fee input.
  Pubkey program_source_token_account;
  Pubkey input_token_program;
  Pubkey user_destination_token_account;
  Pubkey program_destination_token_account;
  Pubkey output_token_program;
  Pubkey input_mint;
  Pubkey output_mint;
  std::optional<Pubkey> token_ledger = std::nullopt;
  std::optional<Pubkey> fee_account = std::nullopt;
  std::optional<Pubkey> destination_token_account = std::nullopt;
  // Present when one of the user or program token accounts belongs to Token-2022.
  std::optional<Pubkey> token_2022_program = std::nullopt;
  bool use_shared_accounts = false;
  bool exact_out = false;
  // The route has a launchpad step that pays from the user's wallet itself.
  bool user_is_writable = false;
  // The platform fee is taken in the output mint (else in the input mint).
  bool fee_on_output_mint = true;
};

// The arguments of the route instruction's data.
struct RouteInstructionData {
  std::vector<aggregator::RouteStep> route_plan;
  // ExactIn: the input amount; ExactOut: the output amount.
  std::uint64_t amount = 0;
  // ExactIn: the quoted output amount; ExactOut: the quoted input amount.
  std::uint64_t quoted_amount = 0;
  std::uint16_t slippage_bps = 0;
  bool use_shared_accounts = false;
  bool use_token_ledger = false;
  bool exact_out = false;
  std::uint8_t program_authority_id = 0;
  std::uint8_t platform_fee_bps = 0;
};

// The fixed account list of the route instruction the accounts call for. Fails with the
// `NotSupported` route error:
//   exact-out with a token ledger: "SwapMode::ExactOut is only supported with shared accounts
//     and without token ledger";
//   exact-out with the fee on the output mint: "ExactOut only supports input mint fee";
//   exact-in with the fee on the input mint of a Token-2022 input: "Cannot use input mint fee
//     with the token 2022 program".
Result<std::vector<AccountMeta>> choose_swap_instruction(const RouteInstructionAccounts& accounts);

// The data of the route instruction that the same three flags select (an exact-out route
// never reads a token ledger). Slippage and platform fee are its last three bytes.
Result<std::vector<std::uint8_t>> swap_instruction_data(RouteInstructionData data);

// Rewrites the slippage of route-instruction data in place: a u16 at size - 3, just before the
// one-byte platform fee. Data shorter than three bytes fails with "Failed to get mutable slice
// to slippage_bps".
Result<void> patch_slippage_bps(std::span<std::uint8_t> data, std::uint16_t slippage_bps);

}  // namespace kestrom::core
