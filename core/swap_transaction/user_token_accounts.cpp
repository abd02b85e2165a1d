#include "core/swap_transaction/user_token_accounts.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "aggregator/associated_token_ix.h"
#include "aggregator/route_instructions.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"
#include "solana/rpc/convert_rpc_error.h"
#include "solana/system_instruction.h"
#include "solana/token.h"
#include "solana/token_instruction.h"

namespace kestrom::core {

namespace asio = boost::asio;
using solana::Instruction;
using solana::TOKEN_PROGRAM_ID;
using solana::WSOL_MINT;

std::uint64_t wrap_amount_of(const QuoteResponse& quote) {
  return quote.swap_mode == SwapMode::ExactIn ? quote.in_amount : quote.other_amount_threshold;
}

Error missing_token_program_error(const Pubkey& mint) {
  return Error(fmt::format("Missing token program for {}", mint));
}

Pubkey create_user_associated_accounts(const Pubkey& user, const Pubkey& payer,
                                       std::uint64_t wrap_amount, const Pubkey& token_account,
                                       bool exists, bool wrap, bool optimized,
                                       std::vector<Instruction>& setup,
                                       std::optional<Instruction>& cleanup) {
  Pubkey used = token_account;
  if (!exists && optimized) {
    // The aggregator's own token account: funded first, then initialised by the program, so
    // its balance needs no sync.
    const std::optional<Pubkey> extra_signer =
        payer != user ? std::optional<Pubkey>(payer) : std::nullopt;
    auto [address, create] =
        aggregator::aggregator_create_token_account_ix(user, extra_signer, WSOL_MINT);
    used = address;
    if (wrap) {
      if (payer != user) {
        setup.push_back(solana::system_transfer(payer, used, TOKEN_ACCOUNT_RENT_EXEMPT_LAMPORTS));
        setup.push_back(solana::system_transfer(user, used, wrap_amount));
      } else {
        const std::uint64_t total = wrap_amount > std::numeric_limits<std::uint64_t>::max() -
                                                      TOKEN_ACCOUNT_RENT_EXEMPT_LAMPORTS
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : wrap_amount + TOKEN_ACCOUNT_RENT_EXEMPT_LAMPORTS;
        setup.push_back(solana::system_transfer(user, used, total));
      }
    }
    setup.push_back(std::move(create));
  } else {
    if (!exists) {
      setup.push_back(aggregator::create_associated_token_account_idempotent_ix(
          payer, user, WSOL_MINT, TOKEN_PROGRAM_ID));
    }
    if (wrap) {
      setup.push_back(solana::system_transfer(user, used, wrap_amount));
      setup.push_back(solana::sync_native(TOKEN_PROGRAM_ID, used));
    }
  }
  cleanup = solana::close_account(TOKEN_PROGRAM_ID, used, user, user);
  return used;
}

asio::awaitable<Result<UserTokenAccounts>> setup_user_token_accounts(
    UserTokenAccountsRequest request, const MintRepository& mints, solana::rpc::RpcClient& client) {
  UserTokenAccounts out;

  // The route's mints: the input first, then each output mint once.
  std::vector<Pubkey> route_mints = {request.input_mint};
  for (const RoutePlanStep& step : request.route_plan) {
    const Pubkey& mint = step.swap_info.output_mint;
    if (std::find(route_mints.begin() + 1, route_mints.end(), mint) == route_mints.end()) {
      route_mints.push_back(mint);
    }
  }

  std::vector<TokenAccountEntry> entries;
  for (const Pubkey& mint : route_mints) {
    const std::optional<MintInfo> info = mints.get(mint);
    if (!info) co_return fail(missing_token_program_error(mint));
    const Pubkey& program = info->token_program;
    out.program_token_accounts[mint] =
        TokenAccountEntry{mint,
                          solana::get_associated_token_address_with_program_id(
                              request.program_authority, mint, program),
                          program};
    TokenAccountEntry user_entry{
        mint, solana::get_associated_token_address_with_program_id(request.user, mint, program),
        program};
    out.user_token_accounts[mint] = user_entry;
    entries.push_back(user_entry);
  }

  // The user's source account of an ordinary token is never fetched nor created. An input mint
  // that a leg also pays out keeps its later entry: the route writes to it.
  const bool input_is_output = std::find(route_mints.begin() + 1, route_mints.end(),
                                         request.input_mint) != route_mints.end();
  if (request.input_mint != WSOL_MINT || input_is_output) entries.erase(entries.begin());

  std::vector<TokenAccountEntry> fetch_list;
  if (!request.use_shared_accounts) {
    fetch_list = std::move(entries);
  } else {
    if (request.input_mint == WSOL_MINT) {
      auto source = out.user_token_accounts.find(request.input_mint);
      if (source == out.user_token_accounts.end()) {
        co_return fail("Missing user source token account for input mint");
      }
      fetch_list.push_back(source->second);
    }
    auto destination = out.user_token_accounts.find(request.output_mint);
    if (destination == out.user_token_accounts.end()) {
      co_return fail("Missing user destination token account for output mint");
    }
    fetch_list.push_back(destination->second);
  }

  std::vector<Pubkey> keys;
  keys.reserve(fetch_list.size());
  for (const TokenAccountEntry& entry : fetch_list) keys.push_back(entry.token_account);
  solana::rpc::RpcAccountInfoConfig config;
  config.encoding = "base64+zstd";
  auto fetched = co_await client.get_multiple_accounts_with_config(keys, std::move(config));
  if (!fetched) co_return fail(solana::rpc::convert_rpc_error(fetched.error()));
  // An answer for other keys than those asked for would leave accounts unchecked.
  if (fetched->value.size() != keys.size()) {
    co_return fail(solana::rpc::convert_rpc_error(
        Error(fmt::format("getMultipleAccounts answered {} accounts for {} keys",
                          fetched->value.size(), keys.size()))));
  }

  for (std::size_t i = 0; i < fetch_list.size(); ++i) {
    const TokenAccountEntry& entry = fetch_list[i];
    const solana::rpc::MaybeAccount& answer = fetched->value[i];
    if (answer && !answer->has_value()) {
      co_return fail(solana::rpc::convert_rpc_error(answer->error()));
    }
    // An account that holds only lamports belongs to the System program: not a token account.
    const bool exists = answer && (*answer)->owner != solana::SYSTEM_PROGRAM_ID;
    if (exists) {
      const solana::Account& account = **answer;
      auto token_account = solana::unpack_token_account_checked(account.owner, account.data);
      if (!token_account) co_return fail(std::move(token_account).error());
      if (token_account->owner != request.user) {
        co_return failf("Token account {} is owned by {} instead of the user", entry.token_account,
                        token_account->owner);
      }
    }
    if (entry.mint == WSOL_MINT && request.wrap_and_unwrap_sol) {
      const Pubkey used = create_user_associated_accounts(
          request.user, request.payer, request.wrap_amount, entry.token_account, exists,
          request.input_mint == WSOL_MINT, request.allow_optimized_wrapped_sol_token_account,
          out.setup_instructions, out.cleanup_instruction);
      out.user_token_accounts[WSOL_MINT] = TokenAccountEntry{WSOL_MINT, used, TOKEN_PROGRAM_ID};
    } else if (!exists) {
      out.setup_instructions.push_back(aggregator::create_associated_token_account_idempotent_ix(
          request.payer, request.user, entry.mint, entry.token_program));
    }
  }
  co_return out;
}

}  // namespace kestrom::core
