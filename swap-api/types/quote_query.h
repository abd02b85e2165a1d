#pragma once
// The query of GET /quote: read first into a form (three list keys and a map of every other
// key), then into the core quote request, key by key, the first failure ending the reading.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/quoters/records.h"
#include "swap-api/types/query_params.h"

namespace kestrom::api {

struct QuoteQueryForm {
  // One entry per occurrence of the key, in order; empty when the key is absent.
  std::vector<std::string> dexes;
  std::vector<std::string> exclude_dexes;
  std::vector<std::string> experimental_dexes;
  // Every other key with its single value.
  QueryParams params;
};

// Reads a query string into the form. The three list keys may repeat; any other key given
// twice fails the whole read with "duplicate field `<key>`".
Result<QuoteQueryForm> quote_query_form_from_query(std::string_view query);

// The label set of one list key: none for an empty list; one value split at every "," (pieces
// kept as they are, empty ones included); two or more values taken whole, one label each.
std::optional<core::LabelSet> label_list_query_param(std::vector<std::string> values);

// The core request of a quote query. `is_canary_or_preprod` is left false: the handler sets
// it from the request's `environment` header (is_canary_or_preprod_environment).
Result<core::QuoteRequest> quote_request_from_query(QuoteQueryForm form);

// True when the `environment` header is present, holds only tabs and printable ASCII, and is
// not "production" (an empty value counts as true).
bool is_canary_or_preprod_environment(std::optional<std::string_view> environment);

}  // namespace kestrom::api
