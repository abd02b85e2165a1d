#include "swap-api/types/json_values.h"

#include <array>

#include <fmt/format.h>

#include "base/parse_int.h"
#include "json/read.h"

namespace kestrom::api {

Result<Pubkey> pubkey_from_json(const json::Value& v) {
  return Pubkey::parse(KESTROM_TRY(json::as_str(v)));
}

Result<std::uint64_t> amount_from_json(const json::Value& v) {
  const auto amount = parse_unsigned<std::uint64_t>(KESTROM_TRY(json::as_str(v)));
  if (!amount) return failf("Parse error: {}", int_error_debug(amount.error()));
  return *amount;
}

Result<SwapMode> swap_mode_from_json(const json::Value& v) {
  static constexpr std::array<std::string_view, 2> kNames = {"ExactIn", "ExactOut"};
  return static_cast<SwapMode>(KESTROM_TRY(json::as_unit_variant(v, kNames)));
}

}  // namespace kestrom::api
