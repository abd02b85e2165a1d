#pragma once
// The user's token accounts of a swap: every account the route instruction writes must exist,
// and a swap that sells or buys native SOL needs a wrapped-SOL account funded before the swap
// and closed after it. This step derives the user's and the program authority's associated
// token accounts of every mint of the route, fetches the user's accounts that matter in one
// request, checks the ones that exist and yields the setup instructions (creation, wrapping) and
// the one cleanup instruction (the wrapped-SOL close).

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "core/mint_repository.h"
#include "core/quoters/quote_response.h"
#include "solana/account.h"
#include "solana/pubkey.h"
#include "solana/rpc/rpc_client.h"

namespace kestrom::core {

// The rent-exempt minimum of a 165-byte token account: (165 + 128) bytes × 3,480 lamports per
// byte-year × 2 years.
inline constexpr std::uint64_t TOKEN_ACCOUNT_RENT_EXEMPT_LAMPORTS = (165 + 128) * 3'480 * 2;

struct TokenAccountEntry {
  Pubkey mint;
  Pubkey token_account;
  Pubkey token_program;
  bool operator==(const TokenAccountEntry&) const = default;
};

// Mint -> its token account entry.
using TokenAccountsByMint = std::unordered_map<Pubkey, TokenAccountEntry>;

struct UserTokenAccountsRequest {
  Pubkey user;
  Pubkey payer;  // the request's payer, else the user
  Pubkey input_mint;
  Pubkey output_mint;
  std::span<const RoutePlanStep> route_plan;
  bool wrap_and_unwrap_sol = true;
  bool allow_optimized_wrapped_sol_token_account = false;
  // What the user wraps when selling native SOL (wrap_amount_of).
  std::uint64_t wrap_amount = 0;
  bool use_shared_accounts = false;
  Pubkey program_authority;
};

struct UserTokenAccounts {
  // With the native mint's entry naming the wrapped-SOL account actually used.
  TokenAccountsByMint user_token_accounts;
  TokenAccountsByMint program_token_accounts;
  std::vector<solana::Instruction> setup_instructions;
  std::optional<solana::Instruction> cleanup_instruction;
};

// The most the user may pay in: the input amount of an ExactIn quote, the threshold of an
// ExactOut one.
std::uint64_t wrap_amount_of(const QuoteResponse& quote);

// "Missing token program for <mint>".
Error missing_token_program_error(const Pubkey& mint);

// Fetches the accounts with one "getMultipleAccounts" through `client` (the stub client when the
// caller skips the user-account RPC calls) and works out setup and cleanup. Fails with
// "Missing token program for <mint>" for a mint the repository lacks, "Token account <a> is owned
// by <o> instead of the user", a token-account decoding error, or "RPC client error" when the
// fetch fails (the client's error is logged).
boost::asio::awaitable<Result<UserTokenAccounts>> setup_user_token_accounts(
    UserTokenAccountsRequest request, const MintRepository& mints, solana::rpc::RpcClient& client);

// The wrapped-SOL account of the swap. `token_account` is the user's associated account,
// `exists` whether it does, `wrap` whether native SOL goes in, `optimized` whether a missing
// account may be the aggregator's program token account. Appends creation and funding to
// `setup`, sets `cleanup` to the close of the account and returns the account used.
Pubkey create_user_associated_accounts(const Pubkey& user, const Pubkey& payer,
                                       std::uint64_t wrap_amount, const Pubkey& token_account,
                                       bool exists, bool wrap, bool optimized,
                                       std::vector<solana::Instruction>& setup,
                                       std::optional<solana::Instruction>& cleanup);

}  // namespace kestrom::core
