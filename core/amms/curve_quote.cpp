/*
 * Converts a curve quote's 128-bit amounts into a pool quote by narrowing each of the three
 * amounts to u64. The first amount that does not fit ends the conversion with its error.
 */
#include "core/amms/curve_quote.h"

#include "pools/common/int_conversion.h"

namespace kestrom::core {

Result<amm::Quote> to_amm_quote(const pools::token_swap::TokenSwapQuote& quote,
                                const solana::Pubkey& fee_mint) {
  return amm::Quote{.in_amount = KESTROM_TRY(pools::u64_from_u128(quote.in_amount)),
                    .out_amount = KESTROM_TRY(pools::u64_from_u128(quote.out_amount)),
                    .fee_amount = KESTROM_TRY(pools::u64_from_u128(quote.fee_amount)),
                    .fee_mint = fee_mint,
                    .fee_pct = quote.fee_pct};
}

}  // namespace kestrom::core
