/*
 * Converts the JSON value forms shared by the API records: keys, amounts and decimals held in
 * strings, the swap mode as a name, and 128-bit integers written as bare digits. Each reader fails
 * with a json error naming what it expected, and each writer appends exactly one value.
 */
#include "swap-api/types/json_values.h"

#include <array>
#include <iterator>

#include <fmt/format.h>

#include "base/parse_int.h"
#include "json/error.h"
#include "json/read.h"

namespace kestrom::api {

Result<Pubkey> pubkey_from_json(const json::Value& v) {
  return Pubkey::parse(KESTROM_TRY(json::as_str(v)));
}

Result<std::uint64_t> amount_from_json(const json::Value& v) {
  // Only a JSON string is accepted; a JSON number already fails in as_str.
  const auto amount = parse_unsigned<std::uint64_t>(KESTROM_TRY(json::as_str(v)));
  if (!amount) return failf("Parse error: {}", int_error_debug(amount.error()));
  return *amount;
}

Result<SwapMode> swap_mode_from_json(const json::Value& v) {
  static constexpr std::array<std::string_view, 2> kNames = {"ExactIn", "ExactOut"};
  // The index of the matched name becomes the enum value, so kNames must list the names in the
  // enum's own order.
  return static_cast<SwapMode>(KESTROM_TRY(json::as_unit_variant(v, kNames)));
}

Result<math::Decimal> decimal_from_json(const json::Value& v) {
  static constexpr std::string_view kExpected = "a Decimal type representing a fixed-point number";
  std::optional<math::Decimal> value;
  if (v.is_string()) {
    if (auto d = math::Decimal::from_str_or_scientific(v.string())) value = *d;
  } else if (v.is_number()) {
    const json::Number& n = v.number();
    // Integers are tried as u64 first and then as i64, which covers negative integers, before the
    // float path.
    if (n.is_u64()) {
      value = math::Decimal::from_u64(n.u64());
    } else if (n.is_i64()) {
      value = math::Decimal::from_i64(n.i64());
    } else if (auto d = math::Decimal::from_str(json::format_float_plain(n.f64()))) {
      // Through the float's shortest plain text: 1.0 is 1, 2e3 is 2000. Digits past the 28th
      // fractional one round away, so a float too small to show reads as 0, and a zero from
      // a float carries no sign.
      value = d->is_zero() ? d->abs() : *d;
    }
  } else {
    return fail(json::invalid_type(v, kExpected));
  }
  // Reached when a string or float did not convert, leaving value empty.
  if (!value) return fail(json::invalid_value(v, kExpected));
  return *value;
}

void write_pubkey(json::Writer& out, const Pubkey& key) {
  out.string_with([&](std::string& text) { key.append_base58(text); });
}

void write_amount(json::Writer& out, std::uint64_t amount) {
  // Written as a JSON string, the form that amount_from_json reads back.
  out.string_with(
      [&](std::string& text) { fmt::format_to(std::back_inserter(text), "{}", amount); });
}

void write_decimal(json::Writer& out, const math::Decimal& value) {
  out.string_with([&](std::string& text) { text += value.to_string(); });
}

void write_swap_mode(json::Writer& out, SwapMode mode) {
  out.value(mode == SwapMode::ExactIn ? "ExactIn" : "ExactOut");
}

void write_u128(json::Writer& out, unsigned __int128 value) {
  // 2^128 - 1 has 39 digits, so 40 chars hold any value. Digits are stored from the end backwards:
  // for 120 the loop stores 0, 2, 1 right to left, leaving "120" between p and end. The do-while
  // writes "0" for zero.
  char digits[40];
  char* end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  // raw_value emits the digits unquoted, as a JSON number.
  out.raw_value(std::string_view(p, static_cast<std::size_t>(end - p)));
}

}  // namespace kestrom::api
