#pragma once
// The body of POST /swap, /swap-instructions and /multiple-swap-instructions: the signing wallet,
// the quote to execute and the transaction options, whose keys stand in the request object
// itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "amm-interface/keyed_account.h"
#include "base/error.h"
#include "core/quoters/quote_response.h"
#include "json/value.h"
#include "json/write.h"
#include "core/swap_transaction/transaction_config.h"
#include "solana/pubkey.h"
#include "swap-api/types/swap_settings.h"

namespace kestrom::api {

using solana::Pubkey;

// The options are swap building's own record.
using core::TransactionConfig;

// Calls f(json_key, field_name, member) for each option in declaration order.
template <class Config, class F>
void for_each_option(Config& c, F&& f) {
  f("wrapAndUnwrapSol", "wrap_and_unwrap_sol", c.wrap_and_unwrap_sol);
  f("allowOptimizedWrappedSolTokenAccount", "allow_optimized_wrapped_sol_token_account",
    c.allow_optimized_wrapped_sol_token_account);
  f("feeAccount", "fee_account", c.fee_account);
  f("feeMint", "fee_mint", c.fee_mint);
  f("destinationTokenAccount", "destination_token_account", c.destination_token_account);
  f("trackingAccount", "tracking_account", c.tracking_account);
  f("computeUnitPriceMicroLamports", "compute_unit_price_micro_lamports",
    c.compute_unit_price_micro_lamports);
  f("prioritizationFeeLamports", "prioritization_fee_lamports", c.prioritization_fee_lamports);
  f("asLegacyTransaction", "as_legacy_transaction", c.as_legacy_transaction);
  f("useSharedAccounts", "use_shared_accounts", c.use_shared_accounts);
  f("useTokenLedger", "use_token_ledger", c.use_token_ledger);
  f("dynamicComputeUnitLimit", "dynamic_compute_unit_limit", c.dynamic_compute_unit_limit);
  f("skipUserAccountsRpcCalls", "skip_user_accounts_rpc_calls", c.skip_user_accounts_rpc_calls);
  f("keyedUiAccounts", "keyed_ui_accounts", c.keyed_ui_accounts);
  f("programAuthorityId", "program_authority_id", c.program_authority_id);
  f("dynamicSlippage", "dynamic_slippage", c.dynamic_slippage);
  f("blockhashSlotsToExpiry", "blockhash_slots_to_expiry", c.blockhash_slots_to_expiry);
  f("addAntiMevAccount", "add_anti_mev_account", c.add_anti_mev_account);
  f("payer", "payer", c.payer);
  f("withAddressesByLookupTableAddress", "with_addresses_by_lookup_table_address",
    c.with_addresses_by_lookup_table_address);
}

struct SwapRequest {
  Pubkey user_public_key{};
  core::QuoteResponse quote_response{};
  TransactionConfig transaction_config{};
};

// Reads a request body. The two request keys are judged as they are met; the option values are
// held and judged after the closing brace, in order of appearance, so a bad or missing request
// key is reported before any fault of an option. A repeated option (`addConsensusAccount` counts
// as `addAntiMevAccount`) fails with "duplicate field `<key>`"; other keys are ignored.
Result<SwapRequest> swap_request_deserialize(std::string_view text);
// The same from a parsed value (the body as read so far, for a text that ends early).
Result<SwapRequest> swap_request_from_value(const json::Value& v);

// Compact JSON: `userPublicKey`, `quoteResponse`, then every option (absent ones as null).
std::string swap_request_serialize(const SwapRequest& request);
// Writes the twenty option members into an open object.
void transaction_config_serialize(json::Writer& out, const TransactionConfig& config);

}  // namespace kestrom::api
