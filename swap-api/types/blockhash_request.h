#pragma once
// The query of GET /blockhash.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace kestrom::api {

struct BlockhashRequest {
  std::optional<std::uint8_t> slots_to_expiry;
  bool operator==(const BlockhashRequest&) const = default;
};

// Reads `slotsToExpiry` (other keys are ignored): absent or empty gives none, otherwise an
// unsigned 8-bit decimal number. Failures read "slotsToExpiry: " and the reason ("invalid digit
// found in string", "number too large to fit in target type", or "unsupported value" for the
// key given twice).
Result<BlockhashRequest> blockhash_request_from_query(std::string_view query);

}  // namespace kestrom::api
