/*
 * Builds a Stabble weighted-pool AMM from a decoded pool account. Quotes hand the token indices
 * and amount from quote_with to the weighted math, with no clock involved.
 */
#include "core/amms/stabble_weighted_swap_amm.h"

#include "pools/stabble/weighted_math.h"

namespace kestrom::core {

Result<amm::AmmPtr> StabbleWeightedSwapAmm::from_keyed_account(
    const amm::KeyedAccount& keyed_account, const amm::AmmContext&) {
  auto pool = KESTROM_TRY(StabbleWeightedSwapKind::decode(keyed_account.account.data));
  // A raw new is needed because make_unique cannot reach the private constructor.
  return amm::AmmPtr(new StabbleWeightedSwapAmm(keyed_account.key, std::move(pool)));
}

Result<amm::Quote> StabbleWeightedSwapAmm::quote(const amm::QuoteParams& params) const {
  return quote_with(params, [&](std::size_t i, std::size_t j, std::uint64_t amount) {
    return pools::stabble::stabble_weighted_swap_quote(pool_, i, j, amount, 0);
  });
}

}  // namespace kestrom::core
