#pragma once
// The pool quoter: prices one candidate leg of a route search through the pool's own quote,
// with an optional second quote at the amount after slippage, and the marginal form used when
// several pieces of one split go through the same pool.

#include <cstdint>
#include <memory>

#include "amm-interface/amm.h"
#include "base/concurrent_map.h"
#include "base/error.h"
#include "core/quoters/dexes_selection.h"
#include "core/quoters/records.h"
#include "core/route/market_information.h"

namespace kestrom::core {

// The router's pools by key. Quoters keep the handle only while they use the pool.
using AmmMap = ConcurrentMap<Pubkey, amm::SharedAmm>;

// The context of one quote, handed to every leg quote.
struct AmmQuoteContext {
  const DexesSelection<std::string>* dexes_selection = nullptr;  // the request's labels
  const MarketInformationMap* market_information = nullptr;      // read by the route search
  const AmmMap* amm_key_to_amm_map = nullptr;
  bool record_logs = false;  // record the outcomes of most-reliable pools
  bool exact_out = false;
  bool use_incurred_slippage = false;

  SwapMode swap_mode() const { return exact_out ? SwapMode::ExactOut : SwapMode::ExactIn; }
};

// In ExactIn the amounts are the leg's output; in ExactOut they are its input.
struct LegQuote {
  std::uint64_t amount = 0;
  std::uint64_t amount_after_slippage = 0;
  Pubkey fee_mint{};
  std::uint64_t fee_amount = 0;
  bool operator==(const LegQuote&) const = default;
};

// Quotes `pool_key` for the leg `from` -> `to`, given in the direction of the search (in ExactOut
// `from` is the token wanted out of the pool and `to` the token paid in).
Result<LegQuote> quote_amm(const AmmQuoteContext& context, const Pubkey& from, const Pubkey& to,
                           const Pubkey& pool_key, std::uint64_t amount,
                           std::uint64_t amount_after_slippage, std::uint16_t slippage_bps);

// Like quote_amm, but when the pool already carries an earlier piece of the same split, prices
// the leg as the marginal amount on top of that piece.
Result<LegQuote> accumulate_quoted_amounts(const AmmQuoteContext& context, const Pubkey& from,
                                           const Pubkey& to, const Pubkey& pool_key,
                                           std::uint64_t amount,
                                           std::uint64_t amount_after_slippage,
                                           std::uint16_t slippage_bps,
                                           const UsedPoolMap* used_pools);

}  // namespace kestrom::core
