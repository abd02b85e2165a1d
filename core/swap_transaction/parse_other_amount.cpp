#include "core/swap_transaction/parse_other_amount.h"

#include <regex>

#include "aggregator/deployment.h"
#include "solana/base64.h"

namespace kestrom::core {

std::optional<std::uint64_t> parse_other_amount(
    const std::optional<std::vector<std::string>>& logs) {
  if (!logs) return std::nullopt;
  // A base58 id holds no regular-expression metacharacters.
  const std::regex pattern("Program return: " + aggregator::aggregator_program_id().to_base58() +
                           " (.+)");
  std::smatch match;
  for (auto line = logs->rbegin(); line != logs->rend(); ++line) {
    if (!std::regex_search(*line, match, pattern)) continue;
    const auto bytes = solana::base64_decode(match[1].str());
    if (!bytes || bytes->size() != 8) return std::nullopt;
    std::uint64_t amount = 0;
    for (std::size_t i = 8; i-- > 0;) amount = (amount << 8) | (*bytes)[i];
    return amount;
  }
  return std::nullopt;
}

}  // namespace kestrom::core
