/*
 * Reads Params from JSON by giving an object reader one callback per field: the optional
 * lookup-table address must be a string that parses as a public key, and the required routing
 * group is read as an i32.
 */
#include "core/amms/params.h"

#include "json/read.h"

namespace kestrom::core {

Result<Params> read_params(const json::Value& value) {
  Params params;
  KESTROM_TRY(json::ObjectReader("struct Params")
                  .optional("addressLookupTableAddress",
                            [&](const json::Value& v) -> Result<void> {
                              const auto text = KESTROM_TRY(json::as_str(v));
                              params.address_lookup_table_address =
                                  KESTROM_TRY(solana::Pubkey::parse(text));
                              return {};
                            })
                  .required("routingGroup",
                            [&](const json::Value& v) -> Result<void> {
                              // Numbers outside the known groups still map instead of failing: the
                              // tests show 7 and -1 both giving NotUsed.
                              params.routing_group =
                                  routing_group_from_i64(KESTROM_TRY(json::as_i32(v)));
                              return {};
                            })
                  .read(value, json::Source::value));
  return params;
}

}  // namespace kestrom::core
