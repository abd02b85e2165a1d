#pragma once
// Swap building from the router's state: everything the instruction assembly needs that depends
// on shared state or outside services (program authority id, token categories of the pair,
// lookup tables, slippage range, blockhash, the real-time slippage answer, the priority choice,
// a token ledger, the client for the user's accounts), then the assembly itself.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "core/quoters/quote_response.h"
#include "core/router/router.h"
#include "core/swap_transaction/blockhash_provider.h"
#include "core/swap_transaction/build_swap_instructions.h"
#include "core/swap_transaction/transaction_config.h"
#include "solana/address_lookup_table_account.h"
#include "solana/pubkey.h"

namespace kestrom::core {

// Ids 0 to 7 are the public range; 8 to 15 the private one.
inline constexpr std::uint8_t PUBLIC_PROGRAM_AUTHORITY_ID_COUNT = 8;

struct SwapTransactionParts {
  SwapInstructionsWithMetadata instructions;
  // The tables of the route's pools, for a version-0 message; in no particular order.
  std::vector<solana::AddressLookupTableAccount> lookup_tables;
  BlockhashWithMetadata blockhash;
};

// The caller switches of a swap request.
struct SwapBuildSwitches {
  // Without a requested id, draw it from 8 to 15 instead of 0 to 7.
  bool private_authority_range = false;
  // The request comes from an internal caller: the real-time slippage service is asked and a
  // failed simulation names its pool.
  bool internal_caller = false;
  // One result per route plan of the quote: its own plan, then each other plan in order.
  bool all_quoted_routes = false;
};

// The requested id when below 8, else NotSupported "The program authority id must be within the
// public program id range [0;7]"; without one, a uniform draw from 0 to 7, or 8 to 15 in the
// private range.
Result<std::uint8_t> check_program_authority_id(bool private_authority_range,
                                                std::optional<std::uint8_t> program_authority_id);

// The quotes the plans of a quote stand for: the quote itself, then for each other plan the
// quote with that plan's amounts, platform fee and steps.
std::vector<QuoteResponse> quoted_routes(const QuoteResponse& quote);

// One build per quote of `quotes` (at least one). The checks and the shared lookups run once;
// the lookup tables and the assembly per quote. The first failure fails the whole.
boost::asio::awaitable<Result<std::vector<SwapTransactionParts>>> build_swap_transaction(
    Router router, Pubkey user, std::vector<QuoteResponse> quotes, TransactionConfig options,
    SwapBuildSwitches switches);

// A single result, or the list of every plan's result with `all_quoted_routes`.
using SwapBuildResult = std::variant<SwapTransactionParts, std::vector<SwapTransactionParts>>;

// The router's swap operation over build_swap_transaction.
boost::asio::awaitable<Result<SwapBuildResult>> build_swap_transaction_with_metadata(
    Router router, Pubkey user, QuoteResponse quote, TransactionConfig options,
    SwapBuildSwitches switches);

}  // namespace kestrom::core
