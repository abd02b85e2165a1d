#pragma once
// Readers of the value forms that the API's JSON records share: public keys and amounts as
// strings, and the swap mode.

#include <cstdint>

#include "amm-interface/amm.h"
#include "base/error.h"
#include "json/value.h"
#include "solana/pubkey.h"

namespace kestrom::api {

using amm::SwapMode;
using solana::Pubkey;

// A JSON string of base58 text: "Parse error: WrongSize" for more than 44 characters or fewer
// than 32 decoded bytes, "Parse error: Invalid" for a character outside the alphabet or more
// than 32 bytes. Another JSON kind fails with "invalid type: ..., expected a string".
Result<Pubkey> pubkey_from_json(const json::Value& v);

// A JSON string of decimal digits with an optional leading "+", at most 2^64 - 1; failures read
// "Parse error: ParseIntError { kind: Empty }" (InvalidDigit, PosOverflow).
Result<std::uint64_t> amount_from_json(const json::Value& v);

// "ExactIn" or "ExactOut" (also as an object with the name as its only key and null as value);
// another name fails with "unknown variant `x`, expected `ExactIn` or `ExactOut`".
Result<SwapMode> swap_mode_from_json(const json::Value& v);

}  // namespace kestrom::api
