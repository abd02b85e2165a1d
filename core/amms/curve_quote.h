#pragma once
// A curve's quote as a pool's quote: every amount must fit in u64.

#include "amm-interface/amm.h"
#include "pools/token_swap/curve.h"

namespace kestrom::core {

// "out of range integral type conversion attempted" when an amount is above u64.
Result<amm::Quote> to_amm_quote(const pools::token_swap::TokenSwapQuote& quote,
                                const solana::Pubkey& fee_mint);

}  // namespace kestrom::core
