#include "core/swap_transaction/user_token_accounts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "aggregator/associated_token_ix.h"
#include "aggregator/route_instructions.h"
#include "base/log.h"
#include "base/testing/run_awaitable.h"
#include "core/testing/instruction_vectors.h"
#include "core/testing/token_accounts.h"
#include "json/write.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"
#include "solana/rpc/convert_rpc_error.h"
#include "solana/rpc/stub_rpc_sender.h"
#include "solana/rpc/testing/node_double.h"
#include "solana/rpc/testing/scripted_sender.h"
#include "solana/system_instruction.h"
#include "solana/token_instruction.h"

namespace kestrom::core {
namespace {

using kestrom::testing::run_awaitable;
using solana::Account;
using solana::Instruction;
using solana::TOKEN_2022_PROGRAM_ID;
using solana::TOKEN_PROGRAM_ID;
using solana::WSOL_MINT;
using solana::rpc::RpcClient;
using solana::rpc::testing::NodeDouble;
using solana::rpc::testing::NodeFault;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("user-token-accounts:") + std::string(name));
}

const Pubkey USER = key("user");
const Pubkey PAYER = key("payer");
const Pubkey AUTHORITY = key("program authority");
const Pubkey STRANGER = key("stranger");
const Pubkey A = key("mint a");
const Pubkey B = key("mint b (token-2022)");
const Pubkey C = key("mint c");
constexpr std::uint64_t WRAP = 1'000'000;

const Pubkey& program_of(const Pubkey& mint) {
  return mint == B ? TOKEN_2022_PROGRAM_ID : TOKEN_PROGRAM_ID;
}

const MintRepository& mints() {
  static MintRepository repository;
  static const bool filled = [] {
    for (const Pubkey& mint : {WSOL_MINT, A, B, C}) {
      repository.insert(mint, MintInfo{program_of(mint), 6});
    }
    return true;
  }();
  (void)filled;
  return repository;
}

Pubkey ata(const Pubkey& mint, const Pubkey& owner = USER) {
  return solana::get_associated_token_address_with_program_id(owner, mint, program_of(mint));
}

Pubkey derived_wsol_account() {
  return aggregator::find_program_token_account(USER, WSOL_MINT).first;
}

// A token account of `mint` belonging to `owner`, held by the mint's token program.
Account token_account(const Pubkey& mint, const Pubkey& owner = USER) {
  std::vector<std::uint8_t> data = kestrom::testing::token_account_data(mint, 5);
  std::copy(owner.bytes().begin(), owner.bytes().end(), data.begin() + 32);
  return kestrom::testing::program_account(std::move(data), program_of(mint));
}

Account lamports_only() {
  Account account;
  account.lamports = 5'000'000;
  account.owner = solana::SYSTEM_PROGRAM_ID;
  return account;
}

RoutePlan route(std::vector<std::pair<Pubkey, Pubkey>> legs) {
  RoutePlan plan;
  for (const auto& [in, out] : legs) {
    RoutePlanStep step;
    step.swap_info.input_mint = in;
    step.swap_info.output_mint = out;
    step.percent = 100;
    plan.push_back(step);
  }
  return plan;
}

Instruction create(const Pubkey& mint, const Pubkey& payer = USER) {
  return aggregator::create_associated_token_account_idempotent_ix(payer, USER, mint,
                                                                   program_of(mint));
}

Instruction close(const Pubkey& account) {
  return solana::close_account(TOKEN_PROGRAM_ID, account, USER, USER);
}

std::unique_ptr<NodeDouble> start_node() {
  auto node = NodeDouble::start();
  EXPECT_TRUE(node.has_value()) << node.error().message();
  return std::move(*node);
}

// The keys of the one getMultipleAccounts the node received, with the configuration.
std::string fetch_params(const std::vector<Pubkey>& keys) {
  std::string text = "[[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    text += (i ? ",\"" : "\"") + keys[i].to_base58() + "\"";
  }
  return text + R"(],{"encoding":"base64+zstd","commitment":"finalized"}])";
}

struct Scenario {
  std::string name;
  Pubkey input;
  Pubkey output;
  RoutePlan plan = {};
  bool shared = false;
  bool wrap_and_unwrap = true;
  bool optimized = false;
  Pubkey payer = USER;
  std::uint64_t wrap_amount = WRAP;
  std::vector<std::pair<Pubkey, Account>> on_chain = {};
  // Expected:
  std::vector<Pubkey> fetched = {};
  std::vector<Instruction> setup = {};
  std::optional<Instruction> cleanup = std::nullopt;
  std::optional<Pubkey> wsol_account = std::nullopt;  // the user's entry for the native mint
};

UserTokenAccountsRequest request_of(const Scenario& s) {
  UserTokenAccountsRequest request;
  request.user = USER;
  request.payer = s.payer;
  request.input_mint = s.input;
  request.output_mint = s.output;
  request.route_plan = s.plan;
  request.wrap_and_unwrap_sol = s.wrap_and_unwrap;
  request.allow_optimized_wrapped_sol_token_account = s.optimized;
  request.wrap_amount = s.wrap_amount;
  request.use_shared_accounts = s.shared;
  request.program_authority = AUTHORITY;
  return request;
}

std::vector<Scenario> scenarios() {
  const Pubkey derived = derived_wsol_account();
  const auto [_, create_program_account] =
      aggregator::aggregator_create_token_account_ix(USER, std::nullopt, WSOL_MINT);
  const auto [__, create_program_account_with_payer] =
      aggregator::aggregator_create_token_account_ix(USER, PAYER, WSOL_MINT);
  const std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  return {
      {.name = "plain two hops create the intermediate and output accounts, not the input",
       .input = A,
       .output = C,
       .plan = route({{A, B}, {B, C}}),
       .fetched = {ata(B), ata(C)},
       .setup = {create(B), create(C)}},
      {.name = "shared two hops fetch only the output account",
       .input = A,
       .output = C,
       .plan = route({{A, B}, {B, C}}),
       .shared = true,
       .fetched = {ata(C)},
       .setup = {create(C)}},
      {.name = "existing accounts need nothing",
       .input = A,
       .output = C,
       .plan = route({{A, B}, {B, C}}),
       .on_chain = {{ata(B), token_account(B)}, {ata(C), token_account(C)}},
       .fetched = {ata(B), ata(C)}},
      {.name = "an account holding only lamports counts as missing",
       .input = A,
       .output = C,
       .plan = route({{A, C}}),
       .on_chain = {{ata(C), lamports_only()}},
       .fetched = {ata(C)},
       .setup = {create(C)}},
      {.name = "the payer pays for created accounts",
       .input = A,
       .output = C,
       .plan = route({{A, C}}),
       .payer = PAYER,
       .fetched = {ata(C)},
       .setup = {create(C, PAYER)}},
      {.name = "an input mint that a leg also pays out is fetched and created",
       .input = A,
       .output = C,
       .plan = route({{A, B}, {B, A}, {A, C}}),
       .fetched = {ata(B), ata(A), ata(C)},
       .setup = {create(B), create(A), create(C)}},
      {.name = "a native input that a leg also pays out is fetched and wrapped once",
       .input = WSOL_MINT,
       .output = C,
       .plan = route({{WSOL_MINT, A}, {A, WSOL_MINT}, {WSOL_MINT, C}}),
       .fetched = {ata(A), ata(WSOL_MINT), ata(C)},
       .setup = {create(A), create(WSOL_MINT), solana::system_transfer(USER, ata(WSOL_MINT), WRAP),
                 solana::sync_native(TOKEN_PROGRAM_ID, ata(WSOL_MINT)), create(C)},
       .cleanup = close(ata(WSOL_MINT)),
       .wsol_account = ata(WSOL_MINT)},
      {.name = "wrap into a new account: create, transfer, sync, close",
       .input = WSOL_MINT,
       .output = A,
       .plan = route({{WSOL_MINT, A}}),
       .fetched = {ata(WSOL_MINT), ata(A)},
       .setup = {create(WSOL_MINT), solana::system_transfer(USER, ata(WSOL_MINT), WRAP),
                 solana::sync_native(TOKEN_PROGRAM_ID, ata(WSOL_MINT)), create(A)},
       .cleanup = close(ata(WSOL_MINT)),
       .wsol_account = ata(WSOL_MINT)},
      {.name = "wrap into an existing account",
       .input = WSOL_MINT,
       .output = A,
       .plan = route({{WSOL_MINT, A}}),
       .on_chain = {{ata(WSOL_MINT), token_account(WSOL_MINT)}},
       .fetched = {ata(WSOL_MINT), ata(A)},
       .setup = {solana::system_transfer(USER, ata(WSOL_MINT), WRAP),
                 solana::sync_native(TOKEN_PROGRAM_ID, ata(WSOL_MINT)), create(A)},
       .cleanup = close(ata(WSOL_MINT)),
       .wsol_account = ata(WSOL_MINT)},
      {.name = "shared route selling SOL fetches the input, then the output",
       .input = WSOL_MINT,
       .output = C,
       .plan = route({{WSOL_MINT, B}, {B, C}}),
       .shared = true,
       .fetched = {ata(WSOL_MINT), ata(C)},
       .setup = {create(WSOL_MINT), solana::system_transfer(USER, ata(WSOL_MINT), WRAP),
                 solana::sync_native(TOKEN_PROGRAM_ID, ata(WSOL_MINT)), create(C)},
       .cleanup = close(ata(WSOL_MINT)),
       .wsol_account = ata(WSOL_MINT)},
      {.name = "optimized with a separate payer: rent from the payer, the amount from the user",
       .input = WSOL_MINT,
       .output = A,
       .plan = route({{WSOL_MINT, A}}),
       .optimized = true,
       .payer = PAYER,
       .fetched = {ata(WSOL_MINT), ata(A)},
       .setup = {solana::system_transfer(PAYER, derived, 2'039'280),
                 solana::system_transfer(USER, derived, WRAP), create_program_account_with_payer,
                 create(A, PAYER)},
       .cleanup = close(derived),
       .wsol_account = derived},
      {.name = "optimized with the user paying: one transfer of amount and rent",
       .input = WSOL_MINT,
       .output = A,
       .plan = route({{WSOL_MINT, A}}),
       .optimized = true,
       .fetched = {ata(WSOL_MINT), ata(A)},
       .setup = {solana::system_transfer(USER, derived, WRAP + 2'039'280), create_program_account,
                 create(A)},
       .cleanup = close(derived),
       .wsol_account = derived},
      {.name = "optimized with the user paying: the sum saturates",
       .input = WSOL_MINT,
       .output = A,
       .plan = route({{WSOL_MINT, A}}),
       .optimized = true,
       .wrap_amount = MAX - 5,
       .fetched = {ata(WSOL_MINT), ata(A)},
       .setup = {solana::system_transfer(USER, derived, MAX), create_program_account, create(A)},
       .cleanup = close(derived),
       .wsol_account = derived},
      {.name = "optimized into an existing account wraps as usual",
       .input = WSOL_MINT,
       .output = A,
       .plan = route({{WSOL_MINT, A}}),
       .optimized = true,
       .on_chain = {{ata(WSOL_MINT), token_account(WSOL_MINT)}, {ata(A), token_account(A)}},
       .fetched = {ata(WSOL_MINT), ata(A)},
       .setup = {solana::system_transfer(USER, ata(WSOL_MINT), WRAP),
                 solana::sync_native(TOKEN_PROGRAM_ID, ata(WSOL_MINT))},
       .cleanup = close(ata(WSOL_MINT)),
       .wsol_account = ata(WSOL_MINT)},
      {.name = "unwrap: created when missing, closed, never funded",
       .input = A,
       .output = WSOL_MINT,
       .plan = route({{A, WSOL_MINT}}),
       .fetched = {ata(WSOL_MINT)},
       .setup = {create(WSOL_MINT)},
       .cleanup = close(ata(WSOL_MINT)),
       .wsol_account = ata(WSOL_MINT)},
      {.name = "optimized unwrap creates the program's account only",
       .input = A,
       .output = WSOL_MINT,
       .plan = route({{A, WSOL_MINT}}),
       .optimized = true,
       .fetched = {ata(WSOL_MINT)},
       .setup = {create_program_account},
       .cleanup = close(derived),
       .wsol_account = derived},
      {.name = "wrapAndUnwrapSol off: the native input is fetched and only created",
       .input = WSOL_MINT,
       .output = A,
       .plan = route({{WSOL_MINT, A}}),
       .wrap_and_unwrap = false,
       .fetched = {ata(WSOL_MINT), ata(A)},
       .setup = {create(WSOL_MINT), create(A)},
       .wsol_account = ata(WSOL_MINT)},
      {.name = "wrapAndUnwrapSol off with an existing native account",
       .input = WSOL_MINT,
       .output = A,
       .plan = route({{WSOL_MINT, A}}),
       .wrap_and_unwrap = false,
       .on_chain = {{ata(WSOL_MINT), token_account(WSOL_MINT)}},
       .fetched = {ata(WSOL_MINT), ata(A)},
       .setup = {create(A)},
       .wsol_account = ata(WSOL_MINT)},
  };
}

TEST(UserTokenAccounts, ScenariosAgainstTheNode) {
  auto node = start_node();
  auto client = RpcClient::new_http(node->url());
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    node->clear_accounts();
    node->clear_requests();
    for (const auto& [address, account] : s.on_chain) node->put_account(address, account);

    auto result = run_awaitable(setup_user_token_accounts(request_of(s), mints(), *client));
    ASSERT_TRUE(result.has_value()) << result.error().full_message();

    const auto requests = node->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "getMultipleAccounts");
    EXPECT_EQ(json::to_string(requests[0].params), fetch_params(s.fetched));
    EXPECT_EQ(result->setup_instructions, s.setup);
    EXPECT_EQ(result->cleanup_instruction, s.cleanup);

    // Both maps hold every route mint; the native entry names the account in use.
    for (const RoutePlanStep& step : s.plan) {
      for (const Pubkey& mint : {step.swap_info.input_mint, step.swap_info.output_mint}) {
        const Pubkey user_account =
            mint == WSOL_MINT && s.wsol_account ? *s.wsol_account : ata(mint);
        EXPECT_EQ(result->user_token_accounts.at(mint),
                  (TokenAccountEntry{mint, user_account,
                                     mint == WSOL_MINT && s.wrap_and_unwrap ? TOKEN_PROGRAM_ID
                                                                            : program_of(mint)}));
        EXPECT_EQ(result->program_token_accounts.at(mint),
                  (TokenAccountEntry{mint, ata(mint, AUTHORITY), program_of(mint)}));
      }
    }
  }
}

TEST(UserTokenAccounts, WrapInstructionsEncodeAsTheReference) {
  auto client = solana::rpc::stub_rpc_client();
  Scenario s{.name = "",
             .input = WSOL_MINT,
             .output = A,
             .plan = route({{WSOL_MINT, A}}),
             .optimized = true,
             .payer = PAYER};
  auto optimized = run_awaitable(setup_user_token_accounts(request_of(s), mints(), *client));
  ASSERT_TRUE(optimized.has_value());
  ASSERT_EQ(optimized->setup_instructions.size(), 4u);
  kestrom::testing::expect_matches_instruction_vector(optimized->setup_instructions[0], "transfer",
                                                      2, "2039280");

  s.payer = USER;
  s.wrap_amount = std::numeric_limits<std::uint64_t>::max();
  auto saturated = run_awaitable(setup_user_token_accounts(request_of(s), mints(), *client));
  ASSERT_TRUE(saturated.has_value());
  kestrom::testing::expect_matches_instruction_vector(saturated->setup_instructions[0], "transfer",
                                                      2, "18446744073709551615");

  s.optimized = false;
  s.wrap_amount = 1;
  auto plain = run_awaitable(setup_user_token_accounts(request_of(s), mints(), *client));
  ASSERT_TRUE(plain.has_value());
  ASSERT_EQ(plain->setup_instructions.size(), 4u);
  kestrom::testing::expect_matches_instruction_vector(plain->setup_instructions[1], "transfer", 2,
                                                      "1");
  kestrom::testing::expect_matches_instruction_vector(plain->setup_instructions[2], "sync_native",
                                                      0, TOKEN_PROGRAM_ID.to_base58());
  kestrom::testing::expect_matches_instruction_vector(*plain->cleanup_instruction, "close_account",
                                                      0, TOKEN_PROGRAM_ID.to_base58());
}

TEST(UserTokenAccounts, StubClientTreatsEveryAccountAsMissingWithoutAskingTheNode) {
  auto node = start_node();
  node->put_account(ata(WSOL_MINT), token_account(WSOL_MINT));
  node->put_account(ata(C), token_account(C));
  Scenario s{.name = "", .input = WSOL_MINT, .output = C, .plan = route({{WSOL_MINT, B}, {B, C}})};
  auto result = run_awaitable(
      setup_user_token_accounts(request_of(s), mints(), *solana::rpc::stub_rpc_client()));
  ASSERT_TRUE(result.has_value()) << result.error().full_message();
  EXPECT_EQ(node->total_request_count(), 0u);
  EXPECT_EQ(result->setup_instructions,
            (std::vector<Instruction>{
                create(WSOL_MINT), solana::system_transfer(USER, ata(WSOL_MINT), WRAP),
                solana::sync_native(TOKEN_PROGRAM_ID, ata(WSOL_MINT)), create(B), create(C)}));
}

TEST(UserTokenAccounts, FailuresEndTheStep) {
  auto node = start_node();
  auto client = RpcClient::new_http(node->url());
  const Pubkey unknown = key("mint the repository lacks");
  Account foreign = token_account(C);
  foreign.owner = key("some other program");
  struct Case {
    std::string name;
    RoutePlan plan;
    std::vector<std::pair<Pubkey, Account>> on_chain;
    std::string error;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"an output account of another wallet",
       route({{A, C}}),
       {{ata(C), token_account(C, STRANGER)}},
       fmt::format("Token account {} is owned by {} instead of the user", ata(C), STRANGER),
       1},
      {"an output account no token program holds",
       route({{A, C}}),
       {{ata(C), foreign}},
       "Condition failed: `check_spl_token_program_account(account_owner).is_ok()`",
       1},
      {"a mint without token program",
       route({{A, unknown}, {unknown, C}}),
       {},
       fmt::format("Missing token program for {}", unknown),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node->clear_accounts();
    node->clear_requests();
    for (const auto& [address, account] : c.on_chain) node->put_account(address, account);
    Scenario s{.name = "", .input = A, .output = C, .plan = c.plan};
    auto result = run_awaitable(setup_user_token_accounts(request_of(s), mints(), *client));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_EQ(node->total_request_count(), c.requests);
  }
  EXPECT_EQ(missing_token_program_error(A).message(), "Missing token program for " + A.to_base58());
}

TEST(UserTokenAccounts, FailedFetchIsLoggedWithoutCredentialsAndReportedPlainly) {
  auto node = start_node();
  // Credentials in the user part and the query of the node's URL.
  const std::string url =
      "http://user:SECRET@127.0.0.1:" + std::to_string(node->port()) + "/?api-key=SECRET";
  auto client = RpcClient::new_http(url);
  node->inject_fault("getMultipleAccounts", NodeFault::http_error(503));
  log::LogCapture capture(solana::rpc::CLIENT_EXTENSION_LOG_TARGET);

  Scenario s{.name = "", .input = A, .output = C, .plan = route({{A, C}})};
  auto result = run_awaitable(setup_user_token_accounts(request_of(s), mints(), *client));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "RPC client error");
  const auto logged = capture.messages(solana::rpc::CLIENT_EXTENSION_LOG_TARGET, log::Level::Error);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr("HTTP status 503"));
  EXPECT_THAT(logged[0], Not(HasSubstr("SECRET")));

  // An answer that does not pair with the keys asked for is a failed fetch too.
  auto sender = std::make_shared<solana::rpc::testing::ScriptedSender>();
  sender->answer("getMultipleAccounts", R"({"context":{"slot":1},"value":[]})");
  RpcClient short_answer(sender);
  auto unpaired = run_awaitable(setup_user_token_accounts(request_of(s), mints(), short_answer));
  ASSERT_FALSE(unpaired.has_value());
  EXPECT_EQ(unpaired.error().message(), "RPC client error");
}

TEST(UserTokenAccounts, WrapAmountIsTheMostTheUserMayPayIn) {
  QuoteResponse quote;
  quote.in_amount = 1'000;
  quote.out_amount = 2'000;
  quote.other_amount_threshold = 1'050;
  quote.swap_mode = SwapMode::ExactIn;
  EXPECT_EQ(wrap_amount_of(quote), 1'000u);
  quote.swap_mode = SwapMode::ExactOut;
  EXPECT_EQ(wrap_amount_of(quote), 1'050u);
}

}  // namespace
}  // namespace kestrom::core
