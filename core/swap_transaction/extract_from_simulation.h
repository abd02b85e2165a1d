#pragma once
// What a failed simulation tells about the failure: the program that failed, from the logs, and
// the route's pool it failed in, from the calls the aggregator made. Both serve the failure log
// only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/value.h"
#include "solana/pubkey.h"

namespace kestrom::core {

// One inner instruction of a simulation answer, as far as the readers look at it. Parsed and
// partially decoded instructions name their program; a compiled one names none.
struct SimulatedInnerInstruction {
  std::optional<std::string> program_id;  // base58
  std::optional<std::uint32_t> stack_height;
  bool operator==(const SimulatedInnerInstruction&) const = default;
};

// The instructions of the `innerInstructions` entry whose `index` is `index`; none without such
// an entry or when the answer's list does not read.
std::optional<std::vector<SimulatedInnerInstruction>> inner_instructions_at(
    const std::optional<json::Value>& inner_instructions, std::uint8_t index);

// The id of the first log line matching "Program (\w+) failed:".
std::optional<std::string> failing_program(const std::optional<std::vector<std::string>>& logs);

// The pool the swap failed in. Walks the aggregator's direct calls (stack height 2): a leading
// token-program call is the user's transfer in and is skipped; each call of another program
// enters the next pool of the route when none is current; the aggregator's self-call after a
// step moves on to the next pool. A compiled inner instruction ends the walk with no answer.
std::optional<std::string> failing_pool(
    const std::optional<std::vector<SimulatedInnerInstruction>>& swap_inner_instructions,
    std::span<const solana::Pubkey> amm_keys);

}  // namespace kestrom::core
