#pragma once
// The text forms in which log lines show API records: the type name and its fields in
// declaration order, `QuoteRequest { input_mint: <base58>, amount: 5, platform_fee_bps: None,
// quote_type: Some("rbp"), ... }`. Keys are base58 without quotes, texts are quoted and escaped,
// optional values are None or Some(...), lists [a, b], maps {"k": "v"}, decimals plain.

#include <string>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"
#include "core/quoters/quote_response.h"
#include "core/quoters/records.h"
#include "swap-api/types/dynamic_slippage_report.h"
#include "swap-api/types/swap_request.h"
#include "swap-api/types/swap_settings.h"

namespace kestrom::api {

std::string debug_text(const core::QuoteRequest& request);
std::string debug_text(const core::QuoteResponse& response);
std::string debug_text(const core::SwapInfo& info);
std::string debug_text(const core::RoutePlanStep& step);
std::string debug_text(const core::PlatformFee& fee);
std::string debug_text(const core::OtherQuoteAmount& other);
std::string debug_text(const core::MostReliablePoolQuoteReport& report);
std::string debug_text(const TransactionConfig& config);
std::string debug_text(const amm::KeyedUiAccount& account);
std::string debug_text(amm::SwapMode mode);  // ExactIn or ExactOut, bare
std::string debug_text(const PrioritizationFeeLamports& fee);
std::string debug_text(const ComputeUnitPriceMicroLamports& price);
std::string debug_text(const DynamicSlippageSettings& settings);
std::string debug_text(FeeMint fee_mint);
std::string debug_text(const DynamicSlippageReport& report);

}  // namespace kestrom::api
