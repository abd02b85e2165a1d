/*
 * Turns a GET /quote query into the core quote request. The form collects the three list keys in
 * order and every other key once. The request reader then takes keys one at a time in a fixed
 * order, so the first failing key decides the error. The dex selection from dexes, excludeDexes
 * and autoExcludeDexes is built last.
 */
#include "swap-api/types/quote_query.h"

#include <algorithm>

#include "amm-interface/amm.h"
#include "json/error.h"

namespace kestrom::api {

Result<QuoteQueryForm> quote_query_form_from_query(std::string_view query) {
  QuoteQueryForm form;
  for (auto& [key, value] : decode_query(query)) {
    if (key == "dexes") {
      form.dexes.push_back(std::move(value));
    } else if (key == "excludeDexes") {
      form.exclude_dexes.push_back(std::move(value));
    } else if (key == "experimentalDexes") {
      form.experimental_dexes.push_back(std::move(value));
    } else if (form.params.contains(key)) {
      // List keys never reach params, so only the other keys are checked for repeats.
      return fail(json::duplicate_field(key));
    } else {
      form.params.emplace(std::move(key), std::move(value));
    }
  }
  return form;
}

std::optional<core::LabelSet> label_list_query_param(std::vector<std::string> values) {
  if (values.empty()) return std::nullopt;
  core::LabelSet labels;
  // With several values, each value is one label, commas included.
  if (values.size() > 1) {
    for (std::string& value : values) labels.insert(std::move(value));
    return labels;
  }
  std::string_view text = values.front();
  // A single value is split at every comma: "A,,B" gives A, an empty label and B, while "" gives
  // one empty label. substr with npos takes the last piece whole.
  while (true) {
    const std::size_t comma = text.find(',');
    labels.emplace(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return labels;
}

Result<core::QuoteRequest> quote_request_from_query(QuoteQueryForm form) {
  const QueryParams& params = form.params;
  core::QuoteRequest request;
  request.input_mint = KESTROM_TRY(required_pubkey_query_param(params, "inputMint"));
  request.output_mint = KESTROM_TRY(required_pubkey_query_param(params, "outputMint"));
  // Presence is checked first, so an absent amount fails as missing instead of reading as none.
  // The optional reader then parses it, and the dereference always finds a value.
  if (!params.contains("amount")) return fail(missing_query_parameter_error("amount"));
  request.amount = *KESTROM_TRY(optional_unsigned_query_param<std::uint64_t>(params, "amount"));
  if (const auto mode = optional_text_query_param(params, "swapMode")) {
    const Result<amm::SwapMode> parsed = amm::parse_swap_mode(*mode);
    // The swap-mode parser's own message becomes the reason.
    if (!parsed) return fail(query_parameter_parse_error("swapMode", parsed.error().message()));
    request.swap_mode = *parsed;
  }
  // An absent slippage defaults to 50, with no upper bound beyond the u16 range: 65536 overflows.
  request.slippage_bps =
      KESTROM_TRY(optional_unsigned_query_param<std::uint16_t>(params, "slippageBps")).value_or(50);
  request.platform_fee_bps = KESTROM_TRY(optional_u8_query_param(params, "platformFeeBps"));
  request.minimize_slippage =
      KESTROM_TRY(optional_bool_query_param(params, "minimizeSlippage")).value_or(false);
  request.restrict_intermediate_tokens =
      KESTROM_TRY(optional_bool_query_param(params, "restrictIntermediateTokens"));
  // Kept local until dex_selection_for_request combines it with the two label sets at the end.
  const bool auto_exclude_dexes =
      KESTROM_TRY(optional_bool_query_param(params, "autoExcludeDexes")).value_or(false);
  request.only_direct_routes =
      KESTROM_TRY(optional_bool_query_param(params, "onlyDirectRoutes")).value_or(false);
  request.as_legacy_transaction =
      KESTROM_TRY(optional_bool_query_param(params, "asLegacyTransaction")).value_or(false);
  request.max_accounts = KESTROM_TRY(max_accounts_query_param(params));
  request.quote_type = optional_text_query_param(params, "quoteType");
  request.routing_constraints = optional_text_query_param(params, "routingConstraints");
  const std::optional<core::LabelSet> dexes = label_list_query_param(std::move(form.dexes));
  const std::optional<core::LabelSet> exclude_dexes =
      label_list_query_param(std::move(form.exclude_dexes));
  request.experimental_dexes = label_list_query_param(std::move(form.experimental_dexes));
  request.token_category_based_intermediate_tokens =
      KESTROM_TRY(optional_bool_query_param(params, "tokenCategoryBasedIntermediateTokens"));
  request.prefer_simple_routing =
      KESTROM_TRY(optional_bool_query_param(params, "preferSimpleRouting"));
  request.use_incurred_slippage_for_quoting =
      KESTROM_TRY(optional_bool_query_param(params, "useIncurredSlippageForQuoting"));
  request.get_top_number_of_quotes =
      KESTROM_TRY(optional_u8_query_param(params, "getTopNumberOfQuotes"));
  // Conflicting dex settings are reported only after every other key has parsed.
  request.dexes_selection =
      KESTROM_TRY(core::dex_selection_for_request(dexes, exclude_dexes, auto_exclude_dexes));
  return request;
}

bool is_canary_or_preprod_environment(std::optional<std::string_view> environment) {
  if (!environment) return false;
  // Any byte other than a tab or 32 to 126, including NUL and non-ASCII bytes, makes the result
  // false.
  const bool visible = std::all_of(environment->begin(), environment->end(),
                                   [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
  // The comparison is case-sensitive, so "Production" counts as true.
  return visible && *environment != "production";
}

}  // namespace kestrom::api
