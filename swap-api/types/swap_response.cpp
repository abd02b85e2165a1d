/*
 * Converts a SwapResponse to and from JSON. Serializing writes the transaction bytes as base64,
 * then the block height, then hands the fee, limit and outcome members to the shared entry
 * writers. Reading runs an ObjectReader whose per-key callbacks fill a local SwapResponse; a
 * failing callback ends the read, and its error is reported under that key.
 * swap_response_deserialize parses the whole text and passes the value to
 * swap_response_from_value.
 */
#include "swap-api/types/swap_response.h"

#include "json/error.h"
#include "json/read.h"
#include "solana/base64.h"

namespace kestrom::api {
namespace {

// Makes a reader callback that converts a JSON integer to T, range-checked by as_integer, and
// stores it in target. target is captured by reference, so it must outlive the reader's read call.
template <class T>
json::ObjectReader::ReadField integer_into(T& target) {
  return [&target](const json::Value& v) -> Result<void> {
    target = KESTROM_TRY(json::as_integer<T>(v));
    return {};
  };
}

// An object of arrays of strings; a repeated key keeps its later array.
Result<AddressesByLookupTableAddress> addresses_from_value(const json::Value& v) {
  if (!v.is_object()) return fail(json::invalid_type(v, "a map"));
  AddressesByLookupTableAddress map;
  for (const json::Member& m : v.members()) {
    std::vector<std::string> keys;
    Result<void> r = json::for_each_element(m.value, [&](const json::Value& e) -> Result<void> {
      keys.emplace_back(KESTROM_TRY(json::as_str(e)));
      return {};
    });
    // A bad element's error gets the position after this member's value and the member key, so the
    // message path names the table, as in addressesByLookupTableAddress.t[0] in the tests.
    if (!r) {
      return fail(json::in_member(json::at(std::move(r).error(), m.value.position_after()), m.key));
    }
    map.insert_or_assign(m.key, std::move(keys));
  }
  return map;
}

}  // namespace

void swap_response_serialize(json::Writer& out, const SwapResponse& r) {
  // The key order here and in the entry writers fixes the exact byte layout that the tests compare
  // against.
  out.begin_object().key("swapTransaction");
  out.string_with(
      [&](std::string& text) { solana::base64_encode_append(r.swap_transaction, text); });
  out.member("lastValidBlockHeight", r.last_valid_block_height);
  write_prioritization_fee_lamports_entry(out, r.prioritization_fee_lamports);
  write_compute_unit_limit_entry(out, r.compute_unit_limit);
  write_swap_outcome_entries(out, r);
  out.end_object();
}

Result<SwapResponse> swap_response_from_value(const json::Value& v) {
  SwapResponse r;
  // All required keys must be present. Optional keys that are left out stay empty, and keys the
  // reader does not list are skipped, as the tests show.
  KESTROM_TRY(
      json::ObjectReader("struct SwapResponse")
          .required("swapTransaction",
                    [&](const json::Value& x) -> Result<void> {
                      const std::string_view text = KESTROM_TRY(json::as_str(x));
                      auto bytes = solana::base64_decode(text);
                      // A malformed string, for example one with bad padding, fails with the
                      // decoder's message. The reader prefixes the key, giving "swapTransaction:
                      // base64 decoding error: ...".
                      if (!bytes) {
                        return failf("base64 decoding error: {}", bytes.error().message());
                      }
                      r.swap_transaction = *std::move(bytes);
                      return {};
                    })
          .required("lastValidBlockHeight", integer_into(r.last_valid_block_height))
          .required("prioritizationFeeLamports", integer_into(r.prioritization_fee_lamports))
          .required("computeUnitLimit", integer_into(r.compute_unit_limit))
          .optional("prioritizationType",
                    [&](const json::Value& x) -> Result<void> {
                      r.prioritization_type = KESTROM_TRY(prioritization_type_deserialize(x));
                      return {};
                    })
          .optional("simulationSlot",
                    [&](const json::Value& x) -> Result<void> {
                      r.simulation_slot = KESTROM_TRY(json::as_u64(x));
                      return {};
                    })
          .optional("dynamicSlippageReport",
                    [&](const json::Value& x) -> Result<void> {
                      r.dynamic_slippage_report =
                          KESTROM_TRY(dynamic_slippage_report_from_value(x));
                      return {};
                    })
          .optional("simulationError",
                    [&](const json::Value& x) -> Result<void> {
                      r.simulation_error = KESTROM_TRY(ui_simulation_error_from_value(x));
                      return {};
                    })
          .optional("addressesByLookupTableAddress",
                    [&](const json::Value& x) -> Result<void> {
                      r.addresses_by_lookup_table_address = KESTROM_TRY(addresses_from_value(x));
                      return {};
                    })
          .read(v));
  return r;
}

Result<SwapResponse> swap_response_deserialize(std::string_view text) {
  return json::read_text(text, swap_response_from_value);
}

}  // namespace kestrom::api
