#pragma once
// The quote inputs of a test pool graph. Header-only; used by tests only.

#include "core/quoters/quote_inputs.h"
#include "core/testing/pool_graph.h"

namespace kestrom::testing {

inline core::QuoteInputs quote_inputs(const PoolGraph& graph,
                                      const core::PubkeySet& intermediate_tokens,
                                      const core::PairPriceImpactCalculator& calculator) {
  return core::QuoteInputs{.token_route_segments = &graph.segments,
                           .amm_key_to_amm_map = &graph.amms,
                           .intermediate_tokens = &intermediate_tokens,
                           .amm_key_to_amm_metadata_map = &graph.metadata,
                           .price_calculator = &calculator};
}

}  // namespace kestrom::testing
