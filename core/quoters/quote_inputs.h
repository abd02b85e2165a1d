#pragma once
// What a quote reads beside its request: the router's shared maps (read through short lookups
// while other threads change them) and the per-quote price calculator and dollar value.

#include <optional>

#include "core/amm_metadata.h"
#include "core/price_tracker.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/records.h"
#include "core/route/market_information.h"
#include "core/route/token_route_segments.h"
#include "math/decimal.h"

namespace kestrom::core {

// Everything is borrowed for the quote; the pointers are required unless marked optional.
struct QuoteInputs {
  const TokenRouteSegments* token_route_segments = nullptr;
  const AmmMap* amm_key_to_amm_map = nullptr;
  const PubkeySet* intermediate_tokens = nullptr;
  const AmmMetadataMap* amm_key_to_amm_metadata_map = nullptr;
  const PairPriceImpactCalculator* price_calculator = nullptr;
  std::optional<math::Decimal> swap_usd_value{};  // read only by minimise slippage
  const MarketInformationStore* market_information_store = nullptr;  // optional
  // The request asked to quote legs with the pools' incurred slippage.
  bool use_incurred_slippage = false;
};

}  // namespace kestrom::core
