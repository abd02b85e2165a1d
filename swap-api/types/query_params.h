#pragma once
// Query strings: decoding by the application/x-www-form-urlencoded rules, and the readers of
// single query parameters that the GET routes share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/parse_int.h"
#include "solana/pubkey.h"

namespace kestrom::api {

using solana::Pubkey;

// The key-value pairs of a query string in order: pairs split at "&" (empty ones skipped), key
// and value at the first "=" (a pair without one has an empty value), "+" decoded as a blank
// and percent escapes as bytes (a "%" not followed by two hexadecimal digits stays as it is);
// bytes that are not UTF-8 become U+FFFD.
std::vector<std::pair<std::string, std::string>> decode_query(std::string_view query);

// Every key of a query that takes a single value, with its value.
using QueryParams = std::unordered_map<std::string, std::string>;

// A query whose keys may each come once: a repeated key fails with "duplicate field `<key>`".
Result<QueryParams> query_params_from_query(std::string_view query);

// "Missing query parameter <key>".
Error missing_query_parameter_error(std::string_view key);

// The key's value as a public key: absent fails with "Missing query parameter <key>", a bad
// text with "Query parameter <key> cannot be parsed: WrongSize" (or Invalid).
Result<Pubkey> required_pubkey_query_param(const QueryParams& params, std::string_view key);
// The same, absent giving none.
Result<std::optional<Pubkey>> optional_pubkey_query_param(const QueryParams& params,
                                                          std::string_view key);
// Exactly "true" or "false"; anything else fails with
// "Query parameter <key> cannot be parsed: ParseBoolError".
Result<std::optional<bool>> optional_bool_query_param(const QueryParams& params,
                                                      std::string_view key);
// An unsigned 8-bit decimal number; failures carry the debug text of the integer error
// ("Query parameter <key> cannot be parsed: ParseIntError { kind: PosOverflow }").
Result<std::optional<std::uint8_t>> optional_u8_query_param(const QueryParams& params,
                                                            std::string_view key);
// An unsigned decimal number of type T, by the same rule and with the same failure.
template <std::unsigned_integral T>
Result<std::optional<T>> optional_unsigned_query_param(const QueryParams& params,
                                                       std::string_view key);
// `maxAccounts` as an unsigned 64-bit decimal number.
Result<std::optional<std::uint64_t>> max_accounts_query_param(const QueryParams& params);
// A copy of the value, or none.
std::optional<std::string> optional_text_query_param(const QueryParams& params,
                                                     std::string_view key);

// "Query parameter <key> cannot be parsed: <reason>".
Error query_parameter_parse_error(std::string_view key, std::string_view reason);

template <std::unsigned_integral T>
Result<std::optional<T>> optional_unsigned_query_param(const QueryParams& params,
                                                       std::string_view key) {
  const auto it = params.find(std::string(key));
  if (it == params.end()) return std::nullopt;
  const auto value = parse_unsigned<T>(it->second);
  if (!value) return fail(query_parameter_parse_error(key, int_error_debug(value.error())));
  return *value;
}

}  // namespace kestrom::api
