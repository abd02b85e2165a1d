/*
 * Decodes query strings and reads single parameters from them. decode_query splits and
 * percent-decodes the pairs, and query_params_from_query turns them into a map that rejects
 * repeated keys. Each reader then looks up one key, returning none when it is absent or a parse
 * error whose text names the key.
 */
#include "swap-api/types/query_params.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "json/error.h"

namespace kestrom::api {
namespace {

// The value of one hexadecimal digit in either case, or -1 for any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      // The escape is taken only when two hex digits follow: "%41" gives 4 * 16 + 1 = 65, the byte
      // A, and i then skips both digits. A decoded byte is never scanned again, so "%2B" yields a
      // literal plus rather than a blank.
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // UTF-8 is checked on the whole decoded text, so a character split over escapes, such as
  // "%C3%A9", stays intact.
  return valid_utf8(out) ? out : utf8_lossy(out);
}

const std::string* find(const QueryParams& params, std::string_view key) {
  // The key is copied into a std::string for the map lookup.
  const auto it = params.find(std::string(key));
  return it == params.end() ? nullptr : &it->second;
}

Result<Pubkey> parse_pubkey_param(std::string_view key, const std::string& text) {
  const auto parsed = Pubkey::decode_base58(text);
  if (!parsed) {
    // Any decode error other than WrongSize is reported as Invalid.
    return fail(query_parameter_parse_error(
        key, parsed.error() == Pubkey::ParseError::WrongSize ? "WrongSize" : "Invalid"));
  }
  return *parsed;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decode_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // After the last "&" the remainder is empty, so a trailing "&" ends the loop without adding a
    // pair.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs, such as the one between "&&", are skipped.
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(decode_component(pair), std::string());
    } else {
      pairs.emplace_back(decode_component(pair.substr(0, eq)),
                         decode_component(pair.substr(eq + 1)));
    }
  }
  return pairs;
}

Result<QueryParams> query_params_from_query(std::string_view query) {
  QueryParams params;
  for (auto& [key, value] : decode_query(query)) {
    // The first repeated key fails the whole query.
    if (params.contains(key)) return fail(json::duplicate_field(key));
    params.emplace(std::move(key), std::move(value));
  }
  return params;
}

Error missing_query_parameter_error(std::string_view key) {
  return Error(fmt::format("Missing query parameter {}", key));
}

Error query_parameter_parse_error(std::string_view key, std::string_view reason) {
  return Error(fmt::format("Query parameter {} cannot be parsed: {}", key, reason));
}

Result<Pubkey> required_pubkey_query_param(const QueryParams& params, std::string_view key) {
  const std::string* value = find(params, key);
  if (value == nullptr) return fail(missing_query_parameter_error(key));
  return parse_pubkey_param(key, *value);
}

Result<std::optional<Pubkey>> optional_pubkey_query_param(const QueryParams& params,
                                                          std::string_view key) {
  const std::string* value = find(params, key);
  if (value == nullptr) return std::nullopt;
  // The parsed key is unwrapped and returned again as an engaged optional.
  return KESTROM_TRY(parse_pubkey_param(key, *value));
}

Result<std::optional<bool>> optional_bool_query_param(const QueryParams& params,
                                                      std::string_view key) {
  const std::string* value = find(params, key);
  if (value == nullptr) return std::nullopt;
  // The comparison is case-sensitive, so "True" or "1" fails.
  if (*value == "true") return true;
  if (*value == "false") return false;
  return fail(query_parameter_parse_error(key, "ParseBoolError"));
}

Result<std::optional<std::uint8_t>> optional_u8_query_param(const QueryParams& params,
                                                            std::string_view key) {
  return optional_unsigned_query_param<std::uint8_t>(params, key);
}

Result<std::optional<std::uint64_t>> max_accounts_query_param(const QueryParams& params) {
  return optional_unsigned_query_param<std::uint64_t>(params, "maxAccounts");
}

std::optional<std::string> optional_text_query_param(const QueryParams& params,
                                                     std::string_view key) {
  const std::string* value = find(params, key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

}  // namespace kestrom::api
