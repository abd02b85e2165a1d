/*
 * Runs simulate_swap against NodeDouble, a local RPC node fixed at slot 4242 whose simulation
 * answer each test sets as JSON. The tests check the request sent, including its config and the
 * decoded transaction, and the outcome of success answers, error answers and failures. They also
 * check that no request is made when neither option is on, and that a failed simulation logs a
 * single Info line only when diagnosis is asked for.
 */
#include "core/swap_transaction/simulate_swap.h"

#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/deployment.h"
#include "base/log.h"
#include "base/testing/run_awaitable.h"
#include "json/parse.h"
#include "json/write.h"
#include "solana/base64.h"
#include "solana/compute_budget.h"
#include "solana/program_ids.h"
#include "solana/rpc/testing/node_double.h"
#include "solana/system_instruction.h"
#include "solana/versioned_transaction.h"

namespace kestrom::core {
namespace {

using kestrom::testing::run_awaitable;
using solana::AccountMeta;
using solana::Instruction;
using solana::Pubkey;
using solana::rpc::RpcClient;
using solana::rpc::testing::NodeDouble;
using solana::rpc::testing::NodeFault;

// Named keys from Pubkey::from_seed_text, with a prefix of this file's own.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("simulate-swap:") + std::string(name));
}

const Pubkey USER = key("user");
const Pubkey P1 = key("pool 1");
const Pubkey P2 = key("pool 2");
const std::vector<Pubkey> ROUTE = {P1, P2};
// The program the return log names, in base58.
const std::string AGGREGATOR = aggregator::aggregator_program_id().to_base58();

// The swap's data ends in the slippage (u16, 50 bps here) and the platform fee (9 bps).
const std::vector<std::uint8_t> SWAP_DATA = {7, 7, 7, 50, 0, 9};

// One compute-budget instruction, two setup instructions and a token ledger: the swap is the
// fourth compiled instruction.
SwapInstructions groups() {
  // The swap lists the user as signer and both pools writable. The token-ledger instruction is not
  // compiled in, so the compiled swap sits at index 3.
  return SwapInstructions{
      .token_ledger_instruction =
          Instruction{
              aggregator::aggregator_program_id(), {AccountMeta::writable(key("ledger"))}, {1}},
      .compute_budget_instructions = {solana::set_compute_unit_limit(1'400'000)},
      .setup_instructions = {solana::system_transfer(USER, key("wsol"), 10),
                             solana::system_transfer(USER, key("other"), 20)},
      .swap_instruction = Instruction{aggregator::aggregator_program_id(),
                                      {AccountMeta::readonly(USER, true), AccountMeta::writable(P1),
                                       AccountMeta::writable(P2)},
                                      SWAP_DATA},
      .cleanup_instruction = std::nullopt,
      .other_instructions = {},
      .address_lookup_table_addresses = {},
  };
}

SimulationInput input(SimulationSettings settings, bool diagnose = false) {
  // No lookup tables; ROUTE supplies the pools in step order, P1 then P2.
  return SimulationInput{std::move(settings), USER, groups(), {}, ROUTE, diagnose};
}

SimulationSettings limit_only() {
  return {.dynamic_compute_unit_limit = true};
}

std::unique_ptr<NodeDouble> start_node() {
  auto node = NodeDouble::start();
  EXPECT_TRUE(node.has_value()) << node.error().message();
  (*node)->set_slot(4242);
  return std::move(*node);
}

SimulationOutcome simulate(NodeDouble& node, SimulationInput in) {
  // A fresh HTTP client for each call; run_awaitable drives the coroutine to its outcome.
  auto client = RpcClient::new_http(node.url());
  return run_awaitable(simulate_swap(*client, std::move(in)));
}

void set_value(NodeDouble& node, std::string_view value_json) {
  node.set_simulation_value(json::parse(value_json).value());
}

// The log line that the other amount is parsed from.
std::string return_log(std::string_view base64) {
  return fmt::format(R"("Program return: {} {}")", AGGREGATOR, base64);
}

TEST(SimulateSwap, SendsTheUnsignedSwapAtFullSlippageWithAZeroBlockhash) {
  auto node = start_node();
  set_value(*node, R"({"err":null,"logs":[],"unitsConsumed":150000})");
  SimulationSettings settings = limit_only();
  settings.payer = key("payer");
  // Both message formats must carry the same config and content; only is_legacy differs.
  for (const bool legacy : {false, true}) {
    settings.as_legacy_transaction = legacy;
    node->clear_requests();
    simulate(*node, input(settings));
    const auto requests = node->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "simulateTransaction");
    const auto& params = requests[0].params.elements();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(json::to_string(params[1]),
              R"({"sigVerify":false,"replaceRecentBlockhash":true,"commitment":"processed",)"
              R"("encoding":"base64","accounts":null,"minContextSlot":null,)"
              R"("innerInstructions":true})");

    const auto bytes = solana::base64_decode(params[0].string());
    ASSERT_TRUE(bytes.has_value());
    const auto transaction = solana::VersionedTransaction::deserialize(*bytes);
    ASSERT_TRUE(transaction.has_value()) << transaction.error().message();
    const auto& message = transaction->message;
    EXPECT_EQ(message.is_legacy(), legacy);
    EXPECT_EQ(message.recent_blockhash(), solana::Hash());
    // The payer from the settings is the first static key. The two signatures, for the payer and
    // the user, are all default because nothing is signed.
    EXPECT_EQ(message.static_account_keys().front(), key("payer"));
    ASSERT_EQ(transaction->signatures.size(), 2u);  // the payer and the user
    for (const auto& signature : transaction->signatures) EXPECT_EQ(signature, solana::Signature{});
    // Compute budget, two setup instructions, the swap; no token ledger.
    ASSERT_EQ(message.instructions().size(), 4u);
    // The swap's 50 bps (50, 0) became 10,000 bps (0x10, 0x27); the leading bytes and the fee byte
    // 9 are unchanged.
    EXPECT_EQ(message.instructions()[3].data, (std::vector<std::uint8_t>{7, 7, 7, 0x10, 0x27, 9}));
  }
}

TEST(SimulateSwap, SizesTheLimitFromTheUnitsConsumed) {
  auto node = start_node();
  const struct {
    const char* units;
    std::uint32_t limit;
  } cases[] = {
      {"150000", 187'500},
      {"1119999", 1'399'998},
      {"1120000", 1'400'000},
      {"18446744073709551615", 1'400'000},
  };
  for (const auto& c : cases) {
    set_value(*node, fmt::format(R"({{"err":null,"logs":[],"unitsConsumed":{}}})", c.units));
    const SimulationOutcome outcome = simulate(*node, input(limit_only()));
    EXPECT_EQ(outcome, (SimulationOutcome{4242, std::nullopt, std::nullopt, c.limit})) << c.units;
  }
  set_value(*node, R"({"err":null,"logs":[]})");
  EXPECT_EQ(simulate(*node, input(limit_only())),
            (SimulationOutcome{4242, std::nullopt, std::nullopt, 1'400'000}));
}

TEST(SimulateSwap, ReadsTheOtherAmountOnlyForDynamicSlippage) {
  auto node = start_node();
  set_value(*node, fmt::format(R"({{"err":null,"logs":[{}],"unitsConsumed":150000}})",
                               return_log("QEIPAAAAAAA=")));
  // Dynamic slippage alone keeps the largest limit.
  EXPECT_EQ(simulate(*node, input({.dynamic_slippage = true})),
            (SimulationOutcome{4242, 1'000'000, std::nullopt, 1'400'000}));
  EXPECT_EQ(simulate(*node, input({.dynamic_compute_unit_limit = true, .dynamic_slippage = true})),
            (SimulationOutcome{4242, 1'000'000, std::nullopt, 187'500}));
  EXPECT_EQ(simulate(*node, input(limit_only())),
            (SimulationOutcome{4242, std::nullopt, std::nullopt, 187'500}));
}

TEST(SimulateSwap, WithoutEitherOptionAsksNothing) {
  auto node = start_node();
  // The legacy format and the payer don't matter: without either dynamic option the node sees no
  // request at all.
  EXPECT_EQ(simulate(*node, input({.as_legacy_transaction = true, .payer = key("payer")})),
            (SimulationOutcome{std::nullopt, std::nullopt, std::nullopt, 1'400'000}));
  EXPECT_EQ(node->total_request_count(), 0u);
}

TEST(SimulateSwap, AnErrorAnswerKeepsItsSlotAndTheLargestLimit) {
  auto node = start_node();
  set_value(*node, fmt::format(R"({{"err":{{"InstructionError":[3,{{"Custom":6001}}]}},)"
                               R"("logs":[{}],"unitsConsumed":150000}})",
                               return_log("QEIPAAAAAAA=")));
  // The error answer keeps slot 4242 but ignores both the 150,000 units and the return log, so
  // there is no other amount and the limit is the largest.
  const SimulationOutcome outcome =
      simulate(*node, input({.dynamic_compute_unit_limit = true, .dynamic_slippage = true}));
  EXPECT_EQ(outcome, (SimulationOutcome{
                         4242, std::nullopt,
                         SimulationError{SimulationError::TransactionError{
                             json::parse(R"({"InstructionError":[3,{"Custom":6001}]})").value()}},
                         1'400'000}));
}

TEST(SimulateSwap, FailuresBecomeTheOutcomesErrorWithoutASlot) {
  const SimulationOutcome rpc_failure{std::nullopt, std::nullopt,
                                      SimulationError{SimulationError::Failed{"RPC client error"}},
                                      1'400'000};
  auto node = start_node();
  // A JSON-RPC error, an HTTP 503 and an answer whose logs hold a number all end as the same "RPC
  // client error" failure, with no slot.
  node->inject_fault("simulateTransaction", NodeFault::rpc_error(-32002, "node is behind"));
  EXPECT_EQ(simulate(*node, input(limit_only())), rpc_failure);
  node->inject_fault("simulateTransaction", NodeFault::http_error(503));
  EXPECT_EQ(simulate(*node, input(limit_only())), rpc_failure);
  // An answer that does not read.
  set_value(*node, R"({"err":null,"logs":[5],"unitsConsumed":150000})");
  EXPECT_EQ(simulate(*node, input(limit_only())), rpc_failure);

  // A swap instruction without room for the slippage is never sent.
  node->clear_requests();
  SimulationInput short_data = input(limit_only());
  // Two bytes leave no room for the slippage, so the patch fails before compiling and the node
  // records no request.
  short_data.instructions.swap_instruction.data = {1, 2};
  EXPECT_EQ(
      simulate(*node, std::move(short_data)),
      (SimulationOutcome{
          std::nullopt, std::nullopt,
          SimulationError{SimulationError::Failed{"Failed to get mutable slice to slippage_bps"}},
          1'400'000}));
  EXPECT_EQ(node->total_request_count(), 0u);
}

TEST(SimulateSwap, LogsTheFailingProgramAndPoolOnlyWhenAskedTo) {
  auto node = start_node();
  const std::string program_a = key("program A").to_base58();
  const std::string program_b = key("program B").to_base58();
  // Entry 3 leads to the second pool; entry 1, without the self-call, would lead to the first.
  const auto inner = [&](int index, bool self_call) {
    const auto call = [](const std::string& program) {
      return fmt::format(R"({{"programId":"{}","accounts":[],"data":"","stackHeight":2}})",
                         program);
    };
    std::vector<std::string> calls = {call(solana::TOKEN_PROGRAM_ID.to_base58()), call(program_a)};
    if (self_call) calls.push_back(call(AGGREGATOR));
    calls.push_back(call(program_b));
    return fmt::format(R"({{"index":{},"instructions":[{}]}})", index, fmt::join(calls, ","));
  };
  // The logs name program B as invoked and failing. The inner entries sit at indexes 1 and 3, and
  // only 3 matches the swap's compiled index.
  const std::string answer = fmt::format(
      R"({{"err":{{"InstructionError":[3,{{"Custom":1}}]}},)"
      R"("logs":["Program {} invoke [2]","Program {} failed: custom program error: 0x1"],)"
      R"("innerInstructions":[{},{}]}})",
      program_b, program_b, inner(1, false), inner(3, true));
  set_value(*node, answer);

  {
    log::LogCapture capture(SIMULATE_SWAP_LOG_TARGET);
    // With diagnosis off, no line is logged even though the answer is an error.
    simulate(*node, input(limit_only(), /*diagnose=*/false));
    EXPECT_TRUE(capture.lines().empty());
  }
  {
    log::LogCapture capture(SIMULATE_SWAP_LOG_TARGET);
    const SimulationOutcome outcome = simulate(*node, input(limit_only(), /*diagnose=*/true));
    EXPECT_EQ(outcome.simulation_slot, 4242u);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Info);
    // One Info line naming program B and pool P2, with the error JSON written back in compact
    // form.
    EXPECT_EQ(lines[0].message,
              fmt::format(R"(Failed simulation: Some("{}"), error: {{"InstructionError":[3,)"
                          R"({{"Custom":1}}]}}, ammKey: Some("{}"))",
                          program_b, P2.to_base58()));
  }
  // Without the swap's entry, no pool: the route's keys follow.
  set_value(*node, R"({"err":"InsufficientFundsForFee","logs":[]})");
  {
    log::LogCapture capture(SIMULATE_SWAP_LOG_TARGET);
    simulate(*node, input(limit_only(), /*diagnose=*/true));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              fmt::format(R"(Failed simulation: None, error: "InsufficientFundsForFee", )"
                          R"(ammKey: None, allAmmKeys: "{},{}")",
                          P1.to_base58(), P2.to_base58()));
  }
}

}  // namespace
}  // namespace kestrom::core
