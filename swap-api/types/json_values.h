#pragma once
// The value forms that the API's JSON records share, read and written: public keys and amounts as
// strings, decimals, and the swap mode.

#include <cstdint>
#include <optional>

#include "amm-interface/amm.h"
#include "base/error.h"
#include "json/value.h"
#include "json/write.h"
#include "math/decimal.h"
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

// A decimal: a JSON string in plain or scientific notation, or a JSON number (an integer
// exactly, a float through its shortest decimal text). A text that is no decimal, or a value out
// of the decimal's range, fails with "invalid value: ..., expected a Decimal type representing a
// fixed-point number"; another JSON kind with the invalid-type message of the same expectation.
Result<math::Decimal> decimal_from_json(const json::Value& v);

// Base58 text in a JSON string.
void write_pubkey(json::Writer& out, const Pubkey& key);
// The decimal digits in a JSON string.
void write_amount(json::Writer& out, std::uint64_t amount);
// The decimal's text with exactly `scale` fractional digits, in a JSON string.
void write_decimal(json::Writer& out, const math::Decimal& value);
// "ExactIn" or "ExactOut".
void write_swap_mode(json::Writer& out, SwapMode mode);
// The digits of a 128-bit unsigned integer as a JSON number.
void write_u128(json::Writer& out, unsigned __int128 value);

// A writer of T, or null for an absent value.
template <class T, class F>
void write_optional(json::Writer& out, const std::optional<T>& value, F&& write) {
  if (value) {
    write(out, *value);
  } else {
    out.null();
  }
}

}  // namespace kestrom::api
