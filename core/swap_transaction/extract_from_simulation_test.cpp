/*
 * Checks the three simulation readers with hand-built inputs. failing_program gets log lines,
 * failing_pool gets call lists over a two-pool route, and inner_instructions_at gets a parsed JSON
 * answer. Each table row names the case it covers.
 */
#include "core/swap_transaction/extract_from_simulation.h"

#include <gtest/gtest.h>

#include "aggregator/deployment.h"
#include "json/parse.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using solana::Pubkey;
using Inner = SimulatedInnerInstruction;
using Logs = std::optional<std::vector<std::string>>;

const Pubkey P1 = Pubkey::from_seed_text("simulation:pool 1");
const Pubkey P2 = Pubkey::from_seed_text("simulation:pool 2");
const std::string AGGREGATOR = aggregator::aggregator_program_id().to_base58();
const std::string TOKEN = solana::TOKEN_PROGRAM_ID.to_base58();
const std::string TOKEN_2022 = solana::TOKEN_2022_PROGRAM_ID.to_base58();
// The pool program ids serve only as calls that are neither the aggregator nor a token program.
const std::string POOL_PROGRAM_A = Pubkey::from_seed_text("simulation:program A").to_base58();
const std::string POOL_PROGRAM_B = Pubkey::from_seed_text("simulation:program B").to_base58();

// Defaults to a direct aggregator call, the only height failing_pool counts.
Inner call(const std::string& program, std::uint32_t height = 2) {
  return Inner{program, height};
}

// The rows cover the first of several matching lines, a match inside a line, ids the word pattern
// rejects, a missing colon, a success line and absent logs.
TEST(FailingProgram, TakesTheFirstFailedLineWithAWordId) {
  const struct {
    const char* name;
    Logs logs;
    std::optional<std::string> program;
  } cases[] = {
      {"one failure",
       Logs{{"Program log: x", "Program Abc123_x failed: custom program error: 0x1771"}},
       "Abc123_x"},
      {"first of two", Logs{{"Program First failed: a", "Program Second failed: b"}}, "First"},
      {"anywhere in the line", Logs{{"log: Program Inner failed: x"}}, "Inner"},
      {"id with a dash", Logs{{"Program Abc-def failed: x"}}, std::nullopt},
      {"id with a dot", Logs{{"Program Abc.def failed: x"}}, std::nullopt},
      {"no colon", Logs{{"Program Abc failed"}}, std::nullopt},
      {"success", Logs{{"Program Abc success"}}, std::nullopt},
      {"no logs", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(failing_program(c.logs), c.program) << c.name;
}

TEST(FailingPool, FollowsTheAggregatorsCallsThroughTheRoute) {
  using List = std::optional<std::vector<Inner>>;
  // Traces over {P1, P2}: without the self-call, B stays in P1; a later token call is a pool step,
  // not the transfer in; a second self-call runs past P2 and leaves no pool. A lone transfer in
  // never enters a pool, and a compiled instruction or a missing height gives no answer.
  const std::vector<Pubkey> route = {P1, P2};
  const struct {
    const char* name;
    List inner;
    std::optional<std::string> pool;
  } cases[] = {
      {"self-call moves on",
       List{{call(TOKEN), call(POOL_PROGRAM_A), call(AGGREGATOR), call(POOL_PROGRAM_B)}},
       P2.to_base58()},
      {"without the self-call", List{{call(TOKEN), call(POOL_PROGRAM_A), call(POOL_PROGRAM_B)}},
       P1.to_base58()},
      // Deeper calls are the pool programs' own.
      {"deeper calls ignored",
       List{{call(TOKEN_2022), call(POOL_PROGRAM_A), call(TOKEN, 3), call(AGGREGATOR, 3)}},
       P1.to_base58()},
      // A token call after the first position is a pool step's.
      {"later token call", List{{call(POOL_PROGRAM_A), call(AGGREGATOR), call(TOKEN)}},
       P2.to_base58()},
      {"self-call past the route",
       List{{call(POOL_PROGRAM_A), call(AGGREGATOR), call(POOL_PROGRAM_B), call(AGGREGATOR)}},
       std::nullopt},
      {"only the transfer in", List{{call(TOKEN)}}, std::nullopt},
      {"compiled instruction", List{{call(POOL_PROGRAM_A), Inner{std::nullopt, 2}}}, std::nullopt},
      {"no stack height", List{{Inner{POOL_PROGRAM_A, std::nullopt}}}, std::nullopt},
      {"no inner instructions", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(failing_pool(c.inner, route), c.pool) << c.name;
}

TEST(InnerInstructionsAt, ReadsTheEntryOfTheSwapInstruction) {
  // Entry 3 mixes a parsed instruction, a deeper call, a compiled one with only programIdIndex and
  // a null stack height; each is kept as a record, in order.
  const auto answer = json::parse(R"([
    {"index": 1, "instructions": [{"programId": "A", "stackHeight": 2}]},
    {"index": 3, "instructions": [
      {"program": "spl-token", "programId": "T", "parsed": {}, "stackHeight": 2},
      {"programId": "B", "accounts": [], "data": "", "stackHeight": 3},
      {"programIdIndex": 4, "accounts": [], "data": "", "stackHeight": 2},
      {"programId": "C", "accounts": [], "data": "", "stackHeight": null}]}])");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(inner_instructions_at(*answer, 3),
            (std::vector<Inner>{{"T", 2}, {"B", 3}, {std::nullopt, 2}, {"C", std::nullopt}}));
  EXPECT_EQ(inner_instructions_at(*answer, 1), (std::vector<Inner>{{"A", 2}}));
  // Index 2 has no entry; an absent answer and a JSON null both read as none.
  EXPECT_EQ(inner_instructions_at(*answer, 2), std::nullopt);
  EXPECT_EQ(inner_instructions_at(std::nullopt, 3), std::nullopt);
  EXPECT_EQ(inner_instructions_at(json::parse("null").value(), 3), std::nullopt);
}

}  // namespace
}  // namespace kestrom::core
