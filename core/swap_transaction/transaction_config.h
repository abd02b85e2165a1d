#pragma once
// The options of a swap request that shape the transaction: what the caller asks of swap
// building beside the wallet and the quote. The API reads them from the request body.

#include <cstdint>
#include <optional>
#include <vector>

#include "amm-interface/keyed_account.h"
#include "core/swap_transaction/dynamic_slippage.h"
#include "core/swap_transaction/prioritization_settings.h"
#include "solana/pubkey.h"

namespace kestrom::core {

// The side whose mint the platform fee is taken in.
enum class FeeMint : std::uint8_t { InputMint = 0, OutputMint = 1 };

struct TransactionConfig {
  bool wrap_and_unwrap_sol = true;
  bool allow_optimized_wrapped_sol_token_account = false;
  std::optional<solana::Pubkey> fee_account;
  std::optional<FeeMint> fee_mint;
  std::optional<solana::Pubkey> destination_token_account;
  std::optional<solana::Pubkey> tracking_account;
  std::optional<ComputeUnitPriceMicroLamports> compute_unit_price_micro_lamports;
  std::optional<PrioritizationFeeLamports> prioritization_fee_lamports;
  bool as_legacy_transaction = false;
  std::optional<bool> use_shared_accounts;  // absent, true and false are told apart
  bool use_token_ledger = false;
  bool dynamic_compute_unit_limit = false;
  bool skip_user_accounts_rpc_calls = false;
  std::optional<std::vector<amm::KeyedUiAccount>> keyed_ui_accounts;
  std::optional<std::uint8_t> program_authority_id;
  std::optional<DynamicSlippageSettings> dynamic_slippage;
  std::optional<std::uint8_t> blockhash_slots_to_expiry;
  bool add_anti_mev_account = false;  // also read under `addConsensusAccount`
  std::optional<solana::Pubkey> payer;
  bool with_addresses_by_lookup_table_address = false;
};

}  // namespace kestrom::core
