#pragma once
// The amount the aggregator program returns from a swap, read from a simulation's logs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrom::core {

// The latest log line matching "Program return: <aggregator id> (.+)" whose capture is the
// padded base64 of exactly eight bytes: those bytes as a little-endian u64. Any other latest
// match (another length, bad base64) gives none.
std::optional<std::uint64_t> parse_other_amount(
    const std::optional<std::vector<std::string>>& logs);

}  // namespace kestrom::core
