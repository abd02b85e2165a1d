/*
 * Quotes a single pool for one leg of a route search and derives a slippage-adjusted amount from a
 * second quote. quote_amm looks up the pool, applies the request's dex selection and the pool's
 * ExactOut support, and quotes once at `amount`. When slippage_bps is nonzero, it quotes again at
 * amount_after_slippage and scales that result down (ExactIn) or up (ExactOut) by the basis
 * points. accumulate_quoted_amounts calls quote_amm on the combined amount when the pool already
 * carries a piece of the split, then subtracts that piece's amounts and fee.
 */
#include "core/quoters/amm_quoter.h"

#include <limits>

namespace kestrom::core {

namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
// Basis points in 100 %; held as u128 so that a u64 amount times 10,000 + b cannot overflow.
constexpr u128 BPS = 10'000;

}  // namespace

Result<LegQuote> quote_amm(const AmmQuoteContext& context, const Pubkey& from, const Pubkey& to,
                           const Pubkey& pool_key, std::uint64_t amount,
                           std::uint64_t amount_after_slippage, std::uint16_t slippage_bps) {
  std::optional<amm::SharedAmm> found;
  if (context.amm_key_to_amm_map) found = context.amm_key_to_amm_map->get(pool_key);
  // A missing map, an absent key and a null handle all give this one error.
  if (!found || !*found) return fail("Amm does not exist in amm_key_to_amm_map");
  const amm::Amm& pool = **found;

  if (context.dexes_selection && is_label_excluded(*context.dexes_selection, pool.label())) {
    return fail("Amm is excluded from request's dexes_selection.");
  }

  amm::QuoteParams params{.amount = amount, .input_mint = from, .output_mint = to};
  if (context.exact_out) {
    if (!pool.can_quote_exact_out()) {
      return fail("SwapMode is ExactOut and this AMM does not support it.");
    }
    // The quote's input is the token paid into the pool.
    params.input_mint = to;
    params.output_mint = from;
    params.swap_mode = SwapMode::ExactOut;
  }

  const amm::Quote first = KESTROM_TRY(pool.quote(params));
  const std::uint64_t first_amount = context.exact_out ? first.in_amount : first.out_amount;
  LegQuote result{.amount = first_amount,
                  .amount_after_slippage = first_amount,
                  .fee_mint = first.fee_mint,
                  .fee_amount = first.fee_amount};
  // With zero slippage only one quote is made, and both amounts are the first quote's.
  if (slippage_bps == 0) return result;

  params.amount = amount_after_slippage;
  const Result<amm::Quote> second = pool.quote(params);
  // A failing second quote is not an error: the leg keeps the first amount as its after-slippage
  // value.
  if (!second) return result;

  const u128 b = slippage_bps;
  if (!context.exact_out) {
    const std::uint64_t out = second->out_amount;
    // Example: an output of 1800 at 50 bps gives 1800 × 9950 / 10000 = 1791, truncated. 10000 bps
    // or a zero output gives 0. Above 10000, BPS − b would wrap in unsigned arithmetic, so the
    // first amount is kept.
    if (b == BPS || out == 0) {
      result.amount_after_slippage = 0;
    } else if (b > BPS) {
      result.amount_after_slippage = first_amount;
    } else {
      result.amount_after_slippage = static_cast<std::uint64_t>(u128(out) * (BPS - b) / BPS);
    }
  } else {
    const std::uint64_t in = second->in_amount;
    // U64_MAX passes through unchanged. Otherwise the input grows by the basis points: 1,000,000
    // at 50 bps becomes 1,005,000, and a result past u64 falls back to the first amount.
    if (in == U64_MAX) {
      result.amount_after_slippage = U64_MAX;
    } else {
      const u128 scaled = u128(in) * (BPS + b) / BPS;
      result.amount_after_slippage =
          scaled > U64_MAX ? first_amount : static_cast<std::uint64_t>(scaled);
    }
  }
  return result;
}

Result<LegQuote> accumulate_quoted_amounts(const AmmQuoteContext& context, const Pubkey& from,
                                           const Pubkey& to, const Pubkey& pool_key,
                                           std::uint64_t amount,
                                           std::uint64_t amount_after_slippage,
                                           std::uint16_t slippage_bps,
                                           const UsedPoolMap* used_pools) {
  const Trade* used = nullptr;
  if (used_pools) {
    if (auto it = used_pools->find(pool_key); it != used_pools->end()) used = &it->second;
  }
  if (!used) {
    return quote_amm(context, from, to, pool_key, amount, amount_after_slippage, slippage_bps);
  }

  // A split sends each pool one way only; an entry for the other direction cannot price this leg.
  KESTROM_ENSURE_CMP(used->u, ==, from);
  KESTROM_ENSURE_CMP(used->v, ==, to);

  std::uint64_t total = 0;
  // An overflowing input sum fails the leg, while an overflowing after-slippage sum falls back to
  // the plain total.
  if (__builtin_add_overflow(amount, used->amt_u, &total)) return fail("Add overflow to amount");
  std::uint64_t total_after = 0;
  if (__builtin_add_overflow(amount_after_slippage, used->amt_u_after_slippage, &total_after)) {
    total_after = total;
  }

  const LegQuote quoted =
      KESTROM_TRY(quote_amm(context, from, to, pool_key, total, total_after, slippage_bps));

  LegQuote result{.fee_mint = quoted.fee_mint};
  // Example: an earlier piece of 500 in gave 900 out; 300 more at 9/5 quotes 800 → 1440, so the
  // leg gets 1440 − 900 = 540. The after-slippage amount falls back to the marginal amount when it
  // would go below zero, and the fee stops at 0.
  if (quoted.amount < used->amt_v) return fail("Subtraction underflow to quoted_amount");
  result.amount = quoted.amount - used->amt_v;
  result.amount_after_slippage = quoted.amount_after_slippage >= used->amt_v_after_slippage
                                     ? quoted.amount_after_slippage - used->amt_v_after_slippage
                                     : result.amount;
  result.fee_amount =
      quoted.fee_amount >= used->meta.fee_amount ? quoted.fee_amount - used->meta.fee_amount : 0;
  return result;
}

}  // namespace kestrom::core
