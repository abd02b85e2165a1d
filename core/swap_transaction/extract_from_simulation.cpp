/*
 * Reads what a failed simulation shows about where it failed. inner_instructions_at takes one
 * instruction's inner calls out of the JSON simulation answer and reduces each to its program id
 * and stack height. failing_pool walks those records against the route's pool keys to name the
 * pool in use when the list ends. failing_program scans the logs on its own with a regular
 * expression.
 */
#include "core/swap_transaction/extract_from_simulation.h"

#include <deque>
#include <regex>

#include "aggregator/deployment.h"
#include "solana/program_ids.h"

namespace kestrom::core {

std::optional<std::vector<SimulatedInnerInstruction>> inner_instructions_at(
    const std::optional<json::Value>& inner_instructions, std::uint8_t index) {
  if (!inner_instructions || !inner_instructions->is_array()) return std::nullopt;
  // Entries that are not objects, or whose index is missing, not an unsigned integer or different,
  // are skipped; the first matching entry decides the result even when its list does not read.
  for (const json::Value& entry : inner_instructions->elements()) {
    const json::Value* entry_index = entry.is_object() ? entry.find("index") : nullptr;
    if (!entry_index || !entry_index->is_number() || !entry_index->number().is_u64() ||
        entry_index->number().u64() != index) {
      continue;
    }
    const json::Value* list = entry.find("instructions");
    if (!list || !list->is_array()) return std::nullopt;
    std::vector<SimulatedInnerInstruction> out;
    for (const json::Value& instruction : list->elements()) {
      SimulatedInnerInstruction read;
      // A non-object instruction still yields an empty record, so positions stay aligned with the
      // answer; failing_pool relies on position 0.
      if (instruction.is_object()) {
        if (const json::Value* id = instruction.find("programId"); id && id->is_string()) {
          read.program_id = id->string();
        }
        // A null or out-of-range stack height is left empty rather than rejecting the instruction.
        if (const json::Value* height = instruction.find("stackHeight");
            height && height->is_number() && height->number().is_u64() &&
            height->number().u64() <= UINT32_MAX) {
          read.stack_height = static_cast<std::uint32_t>(height->number().u64());
        }
      }
      out.push_back(std::move(read));
    }
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> failing_program(const std::optional<std::vector<std::string>>& logs) {
  if (!logs) return std::nullopt;
  // \w+ matches only letters, digits and underscores, so an id with a dash or a dot finds no
  // match.
  const std::regex pattern(R"(Program (\w+) failed:)");
  std::smatch match;
  for (const std::string& line : *logs) {
    if (std::regex_search(line, match, pattern)) return match[1].str();
  }
  return std::nullopt;
}

std::optional<std::string> failing_pool(
    const std::optional<std::vector<SimulatedInnerInstruction>>& swap_inner_instructions,
    std::span<const solana::Pubkey> amm_keys) {
  if (!swap_inner_instructions) return std::nullopt;
  const std::string aggregator = aggregator::aggregator_program_id().to_base58();
  const std::string token = solana::TOKEN_PROGRAM_ID.to_base58();
  const std::string token_2022 = solana::TOKEN_2022_PROGRAM_ID.to_base58();
  // Pools are consumed front to back in route order; once the queue is empty, next_pool yields
  // nothing, so a step past the route's end leaves no current pool.
  std::deque<solana::Pubkey> queue(amm_keys.begin(), amm_keys.end());
  const auto next_pool = [&]() -> std::optional<solana::Pubkey> {
    if (queue.empty()) return std::nullopt;
    solana::Pubkey key = queue.front();
    queue.pop_front();
    return key;
  };
  std::optional<solana::Pubkey> current;
  for (std::size_t position = 0; position < swap_inner_instructions->size(); ++position) {
    const SimulatedInnerInstruction& instruction = (*swap_inner_instructions)[position];
    // This check comes before the height filter, so a record without a program id ends the walk
    // with no answer at any stack height.
    if (!instruction.program_id) return std::nullopt;
    if (instruction.stack_height != 2u) continue;
    const std::string& program = *instruction.program_id;
    // position counts every record, deeper ones included, so only the very first record can be the
    // skipped transfer in.
    if (position == 0 && (program == token || program == token_2022)) continue;
    // Trace with route {P1, P2} and calls TOKEN, A, AGGREGATOR, B: TOKEN is skipped, A enters P1,
    // the self-call moves to P2, and B keeps P2.
    if (program == aggregator) {
      current = next_pool();
    } else if (!current) {
      current = next_pool();
    }
  }
  if (!current) return std::nullopt;
  return current->to_base58();
}

}  // namespace kestrom::core
