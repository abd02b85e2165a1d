/*
 * Turns a query into a BlockhashRequest by scanning every decoded pair for the one key, so the
 * result depends on all pairs, not just the first match.
 */
#include "swap-api/types/blockhash_request.h"

#include <fmt/format.h>

#include "base/parse_int.h"
#include "swap-api/types/query_params.h"

namespace kestrom::api {

Result<BlockhashRequest> blockhash_request_from_query(std::string_view query) {
  constexpr std::string_view kKey = "slotsToExpiry";
  BlockhashRequest request;
  bool seen = false;
  for (const auto& [key, value] : decode_query(query)) {
    if (key != kKey) continue;
    // A second occurrence fails even when the first was empty, because seen is set before the
    // empty check.
    if (seen) return failf("{}: unsupported value", kKey);
    seen = true;
    if (value.empty()) continue;
    const auto slots = parse_unsigned<std::uint8_t>(value);
    if (!slots) return failf("{}: {}", kKey, int_error_display(slots.error()));
    request.slots_to_expiry = *slots;
  }
  return request;
}

}  // namespace kestrom::api
