/*
 * Reads and writes the swap request body. The two request keys are read as the object reader meets
 * them, while every other member is only remembered by pointer. Once the whole object has been
 * read, read_options matches those members against the option list of for_each_option and fills
 * the transaction config through the read_value overloads. Writing walks the same list with the
 * write_value overloads, so reading and writing share one key order and one set of types.
 */
#include "swap-api/types/swap_request.h"

#include <array>

#include "amm-interface/keyed_ui_account_json.h"
#include "json/error.h"
#include "json/parse.h"
#include "json/read.h"
#include "swap-api/types/json_values.h"
#include "swap-api/types/quote_response_json.h"

namespace kestrom::api {
namespace {

// There is one read_value overload per option type; each converts the JSON value with that type's
// reader and stores the result in the option.
Result<void> read_value(const json::Value& v, bool& target) {
  target = KESTROM_TRY(json::as_bool(v));
  return {};
}
Result<void> read_value(const json::Value& v, Pubkey& target) {
  target = KESTROM_TRY(pubkey_from_json(v));
  return {};
}
Result<void> read_value(const json::Value& v, std::uint8_t& target) {
  target = KESTROM_TRY(json::as_integer<std::uint8_t>(v));
  return {};
}
Result<void> read_value(const json::Value& v, FeeMint& target) {
  target = KESTROM_TRY(read_fee_mint(v));
  return {};
}
Result<void> read_value(const json::Value& v, ComputeUnitPriceMicroLamports& target) {
  target = KESTROM_TRY(read_compute_unit_price_micro_lamports(v));
  return {};
}
Result<void> read_value(const json::Value& v, PrioritizationFeeLamports& target) {
  target = KESTROM_TRY(read_prioritization_fee_lamports(v));
  return {};
}
// Elements are appended as they are read, and target is not cleared first.
Result<void> read_value(const json::Value& v, std::vector<amm::KeyedUiAccount>& target) {
  return json::for_each_element(v, [&](const json::Value& e) -> Result<void> {
    target.push_back(KESTROM_TRY(amm::read_keyed_ui_account(e)));
    return {};
  });
}

// An optional option: null is absent.
template <class T>
Result<void> read_value(const json::Value& v, std::optional<T>& target) {
  if (v.is_null()) {
    target.reset();
    return {};
  }
  // The value is read into a local first, so a failed read leaves target as it was.
  T value{};
  KESTROM_TRY(read_value(v, value));
  target = std::move(value);
  return {};
}
// This non-template overload is preferred over the optional template above, so dynamicSlippage,
// null included, is judged wholly by dynamic_slippage_deserialize.
Result<void> read_value(const json::Value& v, std::optional<DynamicSlippageSettings>& target) {
  target = KESTROM_TRY(dynamic_slippage_deserialize(v));
  return {};
}

void write_value(json::Writer& out, bool v) {
  out.value(v);
}
void write_value(json::Writer& out, const Pubkey& v) {
  out.value(v.to_base58());
}
void write_value(json::Writer& out, std::uint8_t v) {
  out.value(v);
}
void write_value(json::Writer& out, FeeMint v) {
  write_fee_mint(out, v);
}
void write_value(json::Writer& out, const ComputeUnitPriceMicroLamports& v) {
  write_compute_unit_price_micro_lamports(out, v);
}
void write_value(json::Writer& out, const PrioritizationFeeLamports& v) {
  write_prioritization_fee_lamports(out, v);
}
void write_value(json::Writer& out, const DynamicSlippageSettings& v) {
  write_dynamic_slippage_settings(out, v);
}
void write_value(json::Writer& out, const std::vector<amm::KeyedUiAccount>& v) {
  out.begin_array();
  for (const amm::KeyedUiAccount& account : v) amm::write_keyed_ui_account(out, account);
  out.end_array();
}
template <class T>
void write_value(json::Writer& out, const std::optional<T>& v) {
  // Absent options are written as null rather than skipped, so every option key appears in the
  // output.
  if (v) {
    write_value(out, *v);
  } else {
    out.null();
  }
}

// The option member a key fills: its own key, or `addAntiMevAccount` for its alias.
std::string_view option_key(std::string_view key) {
  return key == "addConsensusAccount" ? std::string_view("addAntiMevAccount") : key;
}

Result<void> read_options(const std::vector<const json::Member*>& held, TransactionConfig& config) {
  // There is one flag per option, indexed by its place in for_each_option; the size matches the
  // twenty options listed there.
  std::array<bool, 20> filled{};
  for (const json::Member* m : held) {
    const std::string_view key = option_key(m->key);
    std::size_t index = 0;
    std::optional<std::size_t> found;
    Result<void> read;
    // The whole list is walked for every member, with index counting positions. The member's value
    // is read into the matching option only if that option has not been filled yet.
    for_each_option(config, [&](std::string_view name, std::string_view, auto& member) {
      if (!found && name == key) {
        found = index;
        if (!filled[index]) read = read_value(m->value, member);
      }
      ++index;
    });
    if (!found) continue;  // not an option: ignored
    // The check runs after the walk, and it names the key after alias mapping. So
    // addAntiMevAccount followed by addConsensusAccount fails as duplicate field
    // `addAntiMevAccount`.
    if (filled[*found]) return fail(json::at(json::duplicate_field(key), m->after_key));
    filled[*found] = true;
    if (!read) {
      // The value's fault is placed after the value and filed under the key as written, so a bad
      // alias value names addConsensusAccount.
      return fail(
          json::in_member(json::at(std::move(read).error(), m->value.position_after()), m->key));
    }
  }
  return {};
}

}  // namespace

Result<SwapRequest> swap_request_from_value(const json::Value& v) {
  SwapRequest request;
  std::vector<const json::Member*> held;
  KESTROM_TRY(json::ObjectReader("struct SwapRequest")
                  .required("userPublicKey",
                            [&](const json::Value& x) -> Result<void> {
                              request.user_public_key = KESTROM_TRY(pubkey_from_json(x));
                              return {};
                            })
                  .required("quoteResponse",
                            [&](const json::Value& x) -> Result<void> {
                              request.quote_response = KESTROM_TRY(quote_response_from_value(x));
                              return {};
                            })
                  .other([&](const json::Member& m) -> Result<void> {
                    // Only a pointer is kept. It points into v, which must stay alive until
                    // read_options below has run.
                    held.push_back(&m);
                    return {};
                  })
                  .objects_only()
                  .read(v));
  // The options are judged after the closing brace; a text that ended before it has none.
  if (!v.position_after().known() && v.position_before().known()) {
    return fail("the request object is not complete");
  }
  KESTROM_TRY(read_options(held, request.transaction_config));
  return request;
}

Result<SwapRequest> swap_request_deserialize(std::string_view text) {
  return json::read_text(text, swap_request_from_value);
}

void transaction_config_serialize(json::Writer& out, const TransactionConfig& config) {
  // Writes every option in for_each_option order under its main key, so the alias
  // addConsensusAccount is never written.
  for_each_option(config, [&](std::string_view key, std::string_view, const auto& member) {
    out.key(key);
    write_value(out, member);
  });
}

std::string swap_request_serialize(const SwapRequest& request) {
  std::string text;
  json::Writer out(text);
  // The object is left open for the option members, which transaction_config_serialize appends
  // before end_object.
  out.begin_object().member("userPublicKey", request.user_public_key.to_base58());
  out.key("quoteResponse");
  quote_response_serialize(out, request.quote_response);
  transaction_config_serialize(out, request.transaction_config);
  out.end_object();
  return text;
}

}  // namespace kestrom::api
