#pragma once
// The instruction groups of one swap from a quote and the request's options: whether the
// program's shared token accounts are used, the caller's own pools, the user's token accounts
// with their setup and cleanup, the route instruction, then the simulation and the priority-fee
// estimate together, which fix the compute-unit limit, the dynamic slippage and the priority.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "amm-interface/keyed_account.h"
#include "base/error.h"
#include "core/amm_metadata.h"
#include "core/mint_repository.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/quote_response.h"
#include "core/quoters/route_plan.h"
#include "core/swap_transaction/dynamic_slippage.h"
#include "core/swap_transaction/prioritization_and_compute_units.h"
#include "core/swap_transaction/simulate_swap.h"
#include "core/swap_transaction/swap_instructions.h"
#include "core/swap_transaction/transaction_config.h"
#include "solana/address_lookup_table_account.h"
#include "solana/pubkey.h"
#include "solana/rpc/rpc_client.h"

namespace qwex {
class GetSlippageResponse;
}  // namespace qwex

namespace kestrom::core {

// Lookup-table address to its addresses, all base58, in the table's order.
using AddressesByLookupTableAddress = std::map<std::string, std::vector<std::string>>;

// The groups of a swap with what the answers report beside them.
struct SwapInstructionsWithMetadata {
  SwapInstructions instructions;
  std::uint32_t compute_unit_limit = 0;
  std::uint64_t prioritization_fee_lamports = 0;
  std::optional<PrioritizationType> prioritization_type;
  std::optional<std::uint64_t> simulation_slot;
  std::optional<SimulationError> simulation_error;
  std::optional<DynamicSlippageReport> dynamic_slippage_report;
  std::optional<AddressesByLookupTableAddress> addresses_by_lookup_table_address;
};

// What the dynamic slippage estimate needs beyond the simulation: present only when the request
// asks for dynamic slippage.
struct DynamicSlippageInput {
  DynamicSlippageContext context;
  // The real-time slippage service's answer, when it gave one.
  std::shared_ptr<const qwex::GetSlippageResponse> qwex_answer;
};

// The router state swap assembly reads. Everything is shared, so the record may be copied into
// the operation.
struct SwapBuildState {
  // The simulation and the fee estimate.
  std::shared_ptr<solana::rpc::RpcClient> rpc_client;
  // The user-account fetch: the stub client when the caller skips those RPC calls.
  std::shared_ptr<solana::rpc::RpcClient> user_accounts_client;
  std::shared_ptr<const AmmMap> amm_map;
  std::shared_ptr<const AmmMetadataMap> amm_metadata_map;
  std::shared_ptr<const MintRepository> mint_repository;
  std::shared_ptr<const MintAccountMap> referral_token_accounts;
  bool enable_external_amm_loading = false;
  amm::ClockRef clock_ref;
};

struct SwapInstructionsInput {
  Pubkey user{};
  QuoteResponse quote{};
  TransactionConfig options{};
  std::uint8_t program_authority_id = 0;
  std::optional<Pubkey> token_ledger{};
  std::vector<solana::AddressLookupTableAccount> lookup_tables{};
  // The one priority setting of the request (a fee form or a compute-unit price).
  PrioritizationRequest prioritization{
      PrioritizationFeeLamports{PrioritizationFeeLamports::Auto{}}};
  std::optional<DynamicSlippageInput> dynamic_slippage{};
  // Log which program and pool a failed simulation failed in (internal callers).
  bool diagnose_failing_pool = false;
};

// "Simple AMMs are not supported with shared accounts" (NotSupported) when both hold.
Result<void> check_shared_accounts_support(bool use_shared_accounts, bool has_simple_amm);

// A step's pool is missing from the metadata map or is of routing group Simple.
bool route_has_simple_amm(const RoutePlan& route_plan, const AmmMetadataMap& metadata);

// The request's choice, else none with a simple pool, else exactly when a step pays out another
// mint than the quote's output mint (a multi-hop route).
bool decide_shared_accounts(std::optional<bool> requested, bool has_simple_amm,
                            const QuoteResponse& quote);

// The groups of the swap. The only waits are the user-account fetch and the joint simulation and
// fee estimate; the first failure of the pair ends the other.
boost::asio::awaitable<Result<SwapInstructionsWithMetadata>> build_swap_instructions(
    SwapBuildState state, SwapInstructionsInput input);

}  // namespace kestrom::core
