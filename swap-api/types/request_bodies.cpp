/*
 * Reads three request bodies from JSON text. `read_body` reads the leading value of the text and
 * ignores anything after it. It hands that value to an `ObjectReader` that fills a default-built
 * record. `into` binds each key to a reader and to the record member that receives the result. Any
 * failing field stops the read, and its error is passed back to the caller.
 */
#include "swap-api/types/request_bodies.h"

#include "json/parse.h"
#include "json/read.h"
#include "swap-api/types/json_values.h"

namespace kestrom::api {
namespace {

// A field function that stores what `read` gives into `target`.
template <class T, class R>
json::ObjectReader::ReadField into(T& target, R read) {
  // Captures the target by reference, so the record must outlive the returned field function.
  // `read_body` keeps the record alive across the whole read.
  return [&target, read](const json::Value& v) -> Result<void> {
    target = KESTROM_TRY(read(v));
    return {};
  };
}

// Wraps `as_bool` in a plain function, which can be passed to `into` as a value.
Result<bool> flag(const json::Value& v) {
  return json::as_bool(v);
}

template <class T, class F>
Result<T> read_body(std::string_view text, F read) {
  return json::read_text(
      text,
      [&](const json::Value& v) -> Result<T> {
        // Default-built, so optional keys that are absent or null keep their empty defaults.
        T record;
        // The reader built by `read` refers to members of `record`, so it is used at once, while
        // `record` is still in scope.
        KESTROM_TRY(read(record).read(v));
        return record;
      },
      json::Trailing::ignore);
}

}  // namespace

Result<QuoteMultipleOutputMintsRequest> quote_multiple_output_mints_request_deserialize(
    std::string_view text) {
  return read_body<QuoteMultipleOutputMintsRequest>(text, [](auto& r) {
    return json::ObjectReader("struct QuoteMultipleOutputMintsRequest")
        .required("inputMint", into(r.input_mint, pubkey_from_json))
        .optional(
            "outputMints",
            [&r](const json::Value& v) -> Result<void> {
              // Elements are read in order into a local vector. The first element that is not a
              // string ends the read with an error whose path holds its index, such as
              // outputMints[1].
              std::vector<std::string> mints;
              KESTROM_TRY(json::for_each_element(v, [&](const json::Value& e) -> Result<void> {
                mints.emplace_back(KESTROM_TRY(json::as_str(e)));
                return {};
              }));
              r.output_mints = std::move(mints);
              return {};
            })
        .required("amount", into(r.amount, amount_from_json))
        .optional("swapMode", into(r.swap_mode, swap_mode_from_json))
        .optional("restrictIntermediateTokens", into(r.restrict_intermediate_tokens, flag))
        .optional("tokenCategoryBasedIntermediateTokens",
                  into(r.token_category_based_intermediate_tokens, flag));
  });
}

Result<AddMarketRequest> add_market_request_deserialize(std::string_view text) {
  return read_body<AddMarketRequest>(text, [](auto& r) {
    return json::ObjectReader("struct AddMarketRequest")
        .required("address", into(r.address, pubkey_from_json))
        .required("owner", into(r.owner, pubkey_from_json))
        .optional("params",
                  [&r](const json::Value& v) -> Result<void> {
                    // Held as a map: a repeated key keeps its last value.
                    r.params = v;
                    // Works at every depth, so {"fee":1,"fee":2} nested inside params becomes
                    // {"fee":2}.
                    json::keep_last_of_repeated_keys(*r.params);
                    return {};
                  })
        // Required in presence, optional in value.
        .required("addressLookupTableAddress", [&r](const json::Value& v) -> Result<void> {
          // Null leaves the member empty; any other value must read as a key, so 5 is rejected as
          // not a string.
          if (!v.is_null()) r.address_lookup_table_address = KESTROM_TRY(pubkey_from_json(v));
          return {};
        });
  });
}

Result<DiagnosticRequest> diagnostic_request_deserialize(std::string_view text) {
  return read_body<DiagnosticRequest>(text, [](auto& r) {
    return json::ObjectReader("struct DiagnosticRequest")
        .required("marketAddress", into(r.market_address, pubkey_from_json))
        .optional("swapMode", into(r.swap_mode, swap_mode_from_json))
        .required("usdValue", into(r.usd_value, json::as_integer<std::uint32_t>));
  });
}

}  // namespace kestrom::api
