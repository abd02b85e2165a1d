/*
 * Builds a Stabble stable-swap AMM from a pool account and quotes through the shared quote_with
 * helper. Each quote reads the chain clock's current unix time and passes it, together with the
 * token indices and amount, to the stable-swap math.
 */
#include "core/amms/stabble_stable_swap_amm.h"

#include "pools/stabble/stable_math.h"

namespace kestrom::core {

Result<amm::AmmPtr> StabbleStableSwapAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                             const amm::AmmContext& context) {
  auto pool = KESTROM_TRY(StabbleStableSwapKind::decode(keyed_account.account.data));
  return amm::AmmPtr(
      new StabbleStableSwapAmm(keyed_account.key, std::move(pool), context.clock_ref));
}

Result<amm::Quote> StabbleStableSwapAmm::quote(const amm::QuoteParams& params) const {
  // The time is read once per quote, so every call of the lambda within this quote sees the same
  // timestamp.
  const std::int64_t now = unix_timestamp_->load();
  return quote_with(params, [&](std::size_t i, std::size_t j, std::uint64_t amount) {
    return pools::stabble::stabble_stable_swap_quote(pool_, now, i, j, amount, 0);
  });
}

}  // namespace kestrom::core
