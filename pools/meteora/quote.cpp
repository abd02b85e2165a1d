/*
 * Computes an exact-in swap quote by replaying the pool program's arithmetic on account snapshots:
 * the trade fee and the protocol's cut, the deposit into the input lending vault, the amount the
 * pool's side actually gains after the vault's share rounding, the curve step, and the rounded
 * withdrawal from the output vault. meteora_compute_quote runs these steps in order; curve_out
 * chooses constant product or stable-swap, and the stable path gets token B's price from
 * meteora_depeg_virtual_price and converts amounts with meteora_upscale and meteora_downscale.
 * Every vault conversion is given the same `now`, and any failed step returns its own message
 * instead of a partial quote.
 */
#include "pools/meteora/quote.h"

#include <cstring>

#include "pools/common/int_conversion.h"
#include "pools/spl_stake_pool/stake_pool.h"
#include "pools/stable_swap/curve.h"
#include "pools/token_swap/curve.h"
#include "program-interfaces/depeg_rate.h"

namespace kestrom::pools::meteora {
namespace {

using meteora_vault::vault_amount_by_share;
using meteora_vault::vault_share_by_amount;

// Solido's state: stSOL supply at byte 73, SOL balance at byte 81.
constexpr std::size_t SOLIDO_SUPPLY_OFFSET = 73;
constexpr std::size_t SOLIDO_BALANCE_OFFSET = 81;

// Returns numerator per denominator in DEPEG_PRICE_PRECISION units, truncated: 4 over 3 gives 4 *
// 1,000,000 / 3 = 1,333,333. Returns none for a zero denominator or a quotient above u64, so a
// Solido balance of UINT64_MAX over a supply of 1 gives none.
std::optional<std::uint64_t> ratio_of(std::uint64_t numerator, std::uint64_t denominator) {
  if (denominator == 0) return std::nullopt;
  // A u64 times 1,000,000 always fits in 128 bits, so only the final quotient can overflow.
  const u128 q = u128{numerator} * DEPEG_PRICE_PRECISION / denominator;
  if (q > UINT64_MAX) return std::nullopt;
  return static_cast<std::uint64_t>(q);
}

// Reads the two u64 fields in host byte order and prices the staked token as balance per supply. A
// supply of 1,000 and a balance of 1,250 give 1,250,000.
std::optional<std::uint64_t> solido_price(std::span<const std::uint8_t> data) {
  // 81 + 8 = 89 is the shortest data that covers both fields; 88 bytes give none.
  if (data.size() < SOLIDO_BALANCE_OFFSET + 8) return std::nullopt;
  std::uint64_t supply, balance;
  std::memcpy(&supply, data.data() + SOLIDO_SUPPLY_OFFSET, 8);
  std::memcpy(&balance, data.data() + SOLIDO_BALANCE_OFFSET, 8);
  return ratio_of(balance, supply);
}

// Prices a stake pool as total lamports per pool token. Data that does not decode gives none, and
// so does a zero token supply.
std::optional<std::uint64_t> stake_pool_price(std::span<const std::uint8_t> data) {
  const auto pool = spl_stake_pool::decode_stake_pool_state(data);
  if (!pool) return std::nullopt;
  return ratio_of(pool->total_lamports, pool->pool_token_supply);
}

// Turns a helper's none into a failure with this step's message, so each call site can name
// itself.
Result<std::uint64_t> checked(std::optional<std::uint64_t> value, const char* message) {
  if (!value) return fail(message);
  return *value;
}

// Fails instead of wrapping when b exceeds a; a == b gives 0.
Result<std::uint64_t> checked_sub(std::uint64_t a, std::uint64_t b, const char* message) {
  if (a < b) return fail(message);
  return a - b;
}

// Fails on u64 wraparound instead of returning a truncated sum.
Result<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b, const char* message) {
  std::uint64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return fail(message);
  return sum;
}

// The curve's output before the output vault: constant product, or stable-swap on scaled amounts.
Result<u128> curve_out(const MeteoraPoolState& pool, const DepegAccounts& depeg_accounts,
                       const std::optional<Pubkey>& depeg_key, std::uint64_t now,
                       std::uint64_t net_in, std::uint64_t token_a_amount,
                       std::uint64_t token_b_amount, bool a_to_b) {
  // Both curves take the pool's sides as they were before the trade, input side first.
  const std::uint64_t in_amount = a_to_b ? token_a_amount : token_b_amount;
  const std::uint64_t out_amount = a_to_b ? token_b_amount : token_a_amount;
  // A constant-product pool swaps net_in on the raw token amounts. In the tests, a 1-unit swap
  // into sides of 1,000,000 each fails here with this message.
  if (!pool.stable) {
    const auto step = token_swap::constant_product_swap(net_in, in_amount, out_amount);
    if (!step) return fail("Failed to calculate swap_results");
    return step->destination_amount_swapped;
  }
  // The virtual price is fetched even without a depeg kind, because the scaling helpers then
  // ignore it.
  const MeteoraStableCurve& curve = *pool.stable;
  const auto price = meteora_depeg_virtual_price(depeg_accounts, depeg_key, curve, now);
  if (!price) return fail("Failed to compute virtual price");
  // The input amount is scaled with the input token's multiplier, and the balances below with
  // their own tokens' multipliers.
  const u128 x = KESTROM_TRY(meteora_upscale(net_in, a_to_b, curve, *price));
  // The program orders the balances input side first: the invariant's rounding, and whether its
  // Newton rounds settle, depend on that order.
  const u128 balances[] = {KESTROM_TRY(meteora_upscale(in_amount, a_to_b, curve, *price)),
                           KESTROM_TRY(meteora_upscale(out_amount, !a_to_b, curve, *price))};
  // Scaling and fees are already applied outside the curve, so it gets no fees and unit rates and
  // uses only amp. Index 0 is the input and index 1 the output, matching the order of balances.
  const stable_swap::StableSwapCurve stable{.fees = {}, .rates = {1, 1, 1, 1}, .amp = curve.amp};
  const auto r = stable_swap::curve_exchange(stable, balances, x, 0, 1);
  if (!r) return fail("Failed to calculate swap_results");
  // The output is unscaled with the output token's multiplier and price, so `!a_to_b` is true
  // exactly when the output is token A.
  return meteora_downscale(r->out_amount, !a_to_b, curve, *price);
}

}  // namespace

// The price comes from three sources in turn: the cached price when there is no depeg kind, the
// cached price while the cache is fresh, and otherwise the account under depeg_key. The caller
// chooses that key; it is not derived from the curve.
std::optional<std::uint64_t> meteora_depeg_virtual_price(const DepegAccounts& accounts,
                                                         const std::optional<Pubkey>& depeg_key,
                                                         const MeteoraStableCurve& curve,
                                                         std::uint64_t now) {
  if (curve.depeg_kind == DepegKind::None) return curve.depeg_base_price;
  std::uint64_t expiry;
  // An expiry past u64 gives none instead of wrapping: a cache time of UINT64_MAX - 599 plus 600
  // overflows.
  if (__builtin_add_overflow(curve.depeg_cache_time, DEPEG_CACHE_SECONDS, &expiry))
    return std::nullopt;
  // The bound is inclusive: with a cache time of 10,000, a `now` of 10,600 still uses the cache
  // and 10,601 reads the account.
  if (now <= expiry) return curve.depeg_base_price;
  if (!depeg_key) return std::nullopt;
  const auto it = accounts.find(*depeg_key);
  if (it == accounts.end()) return std::nullopt;
  const std::span<const std::uint8_t> data = it->second;
  switch (curve.depeg_kind) {
    case DepegKind::Marinade:
      return program_interfaces::decode_discriminated_account(data);
    case DepegKind::Solido:
      return solido_price(data);
    case DepegKind::StakePool:
      return stake_pool_price(data);
    // None has already returned above; this case keeps the switch exhaustive.
    case DepegKind::None:
      break;
  }
  // A tag value outside the enum ends here with no price.
  return std::nullopt;
}

// Puts both tokens into a common curve unit. The amount is multiplied by the token's multiplier
// and, under a depeg, token A is also multiplied by 1,000,000 and token B by the virtual price.
// Seven units of token B at 1,300,000 with a multiplier of 1 give 9,100,000, and 7 of token A with
// a multiplier of 1,000 give 7,000,000,000.
Result<u128> meteora_upscale(u128 amount, bool token_a, const MeteoraStableCurve& curve,
                             std::uint64_t virtual_price) {
  const std::uint64_t multiplier = token_a ? curve.multiplier_a : curve.multiplier_b;
  u128 scaled;
  // The product is checked in 128 bits, so half of the u128 range times a multiplier of 1,000
  // fails.
  if (__builtin_mul_overflow(amount, u128{multiplier}, &scaled))
    return fail("Failed to upscale token");
  // Without a depeg kind, the virtual_price argument has no effect.
  if (curve.depeg_kind == DepegKind::None) return scaled;
  const std::uint64_t price = token_a ? DEPEG_PRICE_PRECISION : virtual_price;
  if (__builtin_mul_overflow(scaled, u128{price}, &scaled)) return fail("Failed to upscale token");
  return scaled;
}

// Reverses meteora_upscale by dividing by the multiplier and then by the price, truncating at each
// step. 9,100,000 / 1 / 1,300,000 = 7, and 7,999 / 1,000 = 7.
Result<u128> meteora_downscale(u128 amount, bool token_a, const MeteoraStableCurve& curve,
                               std::uint64_t virtual_price) {
  const std::uint64_t multiplier = token_a ? curve.multiplier_a : curve.multiplier_b;
  // A zero multiplier fails here, whereas meteora_upscale with a zero multiplier just returns 0.
  if (multiplier == 0) return fail("Failed to normalize downscale token");
  const u128 scaled = amount / multiplier;
  if (curve.depeg_kind == DepegKind::None) return scaled;
  const std::uint64_t price = token_a ? DEPEG_PRICE_PRECISION : virtual_price;
  // A zero virtual price under a depeg fails instead of dividing by zero.
  if (price == 0) return fail("Failed to downscale token");
  return scaled / price;
}

// The fee rate as an exact Decimal: 25 over 10,000 gives 0.0025.
std::optional<math::Decimal> meteora_fee_pct(std::uint64_t numerator, std::uint64_t denominator) {
  if (denominator == 0) return std::nullopt;
  return math::Decimal::from_u64(numerator).checked_div(math::Decimal::from_u64(denominator));
}

Result<MeteoraQuote> meteora_compute_quote(const MeteoraPoolState& pool, const MeteoraSnapshot& s,
                                           const DepegAccounts& depeg_accounts,
                                           const std::optional<Pubkey>& depeg_key,
                                           std::uint64_t now, std::uint64_t amount,
                                           const Pubkey& input_mint) {
  // Each side of the pool is the vault amount its LP share is worth at `now`. A zero LP supply
  // fails here, and so does a vault whose report_time is after `now`.
  const std::uint64_t token_a_amount = KESTROM_TRY(
      checked(vault_amount_by_share(s.vault_a, now, s.pool_vault_a_lp, s.vault_a_lp_supply),
              "Failed to get token_a_amount"));
  const std::uint64_t token_b_amount = KESTROM_TRY(
      checked(vault_amount_by_share(s.vault_b, now, s.pool_vault_b_lp, s.vault_b_lp_supply),
              "Failed to get token_b_amount"));
  const bool a_to_b = input_mint == pool.mint_a;
  const auto& in_vault = a_to_b ? s.vault_a : s.vault_b;
  const auto& out_vault = a_to_b ? s.vault_b : s.vault_a;
  // Only the input side needs the pool's LP balance, because the output withdrawal is sized
  // against the output vault's LP supply alone.
  const std::uint64_t in_lp_balance = a_to_b ? s.pool_vault_a_lp : s.pool_vault_b_lp;
  const std::uint64_t in_lp_supply = a_to_b ? s.vault_a_lp_supply : s.vault_b_lp_supply;
  const std::uint64_t out_lp_supply = a_to_b ? s.vault_b_lp_supply : s.vault_a_lp_supply;
  const std::uint64_t in_token_amount = a_to_b ? token_a_amount : token_b_amount;
  const std::uint64_t out_token_amount = a_to_b ? token_b_amount : token_a_amount;
  // The token account's actual balance, checked against the payout at the end.
  const std::uint64_t out_reserve = a_to_b ? s.vault_b_reserve : s.vault_a_reserve;

  // The protocol fee is passed as the owner fee of the shared fee helpers.
  const token_swap::TradeFees fees{
      .trade_fee_numerator = pool.fees.trade_fee_numerator,
      .trade_fee_denominator = pool.fees.trade_fee_denominator,
      .owner_trade_fee_numerator = pool.fees.protocol_fee_numerator,
      .owner_trade_fee_denominator = pool.fees.protocol_fee_denominator};
  // The trade fee is charged on the whole amount: 1,000,000 at 25 over 10,000 gives 2,500. The
  // tests show that a zero denominator with a non-zero numerator fails here, that 0 over 0 passes,
  // and that any non-zero fee comes to at least 1.
  const auto trade_fee_wide = token_swap::compute_trade_fee(fees, amount);
  if (!trade_fee_wide) return fail("Failed to calculate trade_fee");
  const std::uint64_t trade_fee = KESTROM_TRY(u64_from_u128(*trade_fee_wide));
  // The protocol's cut is taken from the trade fee, not from the amount.
  const auto protocol_fee_wide = token_swap::compute_owner_trade_fee(fees, trade_fee);
  if (!protocol_fee_wide) return fail("Failed to calculate admin_fee");
  // Continuing the example, 2,500 at 20 over 100 gives a protocol fee of 500.
  const std::uint64_t protocol_fee = KESTROM_TRY(u64_from_u128(*protocol_fee_wide));
  // The LP keeps the rest (2,000). A cut larger than the fee, as with a protocol fee of 3 over 1,
  // fails.
  const std::uint64_t lp_trade_fee =
      KESTROM_TRY(checked_sub(trade_fee, protocol_fee, "Failed to calculate lp_trade_fee"));
  // Only the protocol's cut leaves the amount before the deposit. The LP fee stays in the vault
  // and is subtracted further down from what the pool's side gained. Here, 1,000,000 - 500 =
  // 999,500.
  const std::uint64_t deposit = KESTROM_TRY(
      checked_sub(amount, protocol_fee, "Failed to calculate source_amount_after_admin_fee"));

  // The deposit into the input vault, and what it adds to the pool's side after the vault's
  // rounding.
  const std::uint64_t in_lp =
      KESTROM_TRY(checked(vault_share_by_amount(in_vault, now, deposit, in_lp_supply),
                          "Failed to get source_vault_lp"));
  // The share price for the deposit comes from the vault before the deposit, and the gain is
  // measured on this copy with the deposit added to its total.
  meteora_vault::LendingVaultState in_vault_after = in_vault;
  in_vault_after.total_amount = KESTROM_TRY(
      checked_add(in_vault.total_amount, deposit, "Fail to mutate swap source vault total_amount"));
  // The minted LP tokens raise both the pool's LP balance and the vault's LP supply.
  const std::uint64_t new_share = KESTROM_TRY(
      checked_add(in_lp_balance, in_lp, "Fail to calculate new swap source vault share"));
  const std::uint64_t new_supply = KESTROM_TRY(
      checked_add(in_lp_supply, in_lp, "Fail to calculate new swap source vault lp mint supply"));
  // The pool's input side after the deposit, valued on the updated vault, share and supply.
  const std::uint64_t after =
      KESTROM_TRY(checked(vault_amount_by_share(in_vault_after, now, new_share, new_supply),
                          "Failed to get after_source_total_amount"));
  // The real gain can be below the deposit because of the vault's rounding; with identity vaults
  // it is the full 999,500.
  const std::uint64_t actual_in =
      KESTROM_TRY(checked_sub(after, in_token_amount, "Fail to get actual_source_amount"));
  // In the example, 999,500 - 2,000 = 997,500 enters the curve.
  const std::uint64_t net_in = KESTROM_TRY(
      checked_sub(actual_in, lp_trade_fee, "Failed to calculate source_amount_without_fee"));

  // The curve uses the pre-trade sides computed at the start, not `after`.
  const u128 out_wide = KESTROM_TRY(curve_out(pool, depeg_accounts, depeg_key, now, net_in,
                                              token_a_amount, token_b_amount, a_to_b));
  // A curve output above u64 fails here, before any vault math.
  const std::uint64_t out = KESTROM_TRY(u64_from_u128(out_wide));

  // The withdrawal from the output vault burns whole LP tokens: the output rounds down.
  const std::uint64_t out_lp =
      KESTROM_TRY(checked(vault_share_by_amount(out_vault, now, out, out_lp_supply),
                          "Failed to get destination_vault_lp"));
  // The LP count and its value are both taken against the vault before the withdrawal, so
  // actual_out never exceeds what whole LP tokens are worth.
  const std::uint64_t actual_out =
      KESTROM_TRY(checked(vault_amount_by_share(out_vault, now, out_lp, out_lp_supply),
                          "Failed to get actual_destination_amount"));
  // The payout must fit both the pool's side and the token account's balance. Equality passes, and
  // a pool whose share covers the payout can still fail on a short reserve.
  if (actual_out > std::min(out_token_amount, out_reserve))
    return fail("Out amount > vault reserve");

  // The rate uses the trade fee alone, so a 0 over 0 fee that passed every fee step fails only
  // here.
  const auto fee_pct =
      meteora_fee_pct(pool.fees.trade_fee_numerator, pool.fees.trade_fee_denominator);
  if (!fee_pct) return fail("Failed to calculate fee_pct");
  // LP part plus protocol part gives back the whole trade fee: 2,000 + 500 = 2,500.
  const std::uint64_t fee_amount =
      KESTROM_TRY(checked_add(lp_trade_fee, protocol_fee, "Failed to calculate fee_amount"));
  return MeteoraQuote{
      .in_amount = amount, .out_amount = actual_out, .fee_amount = fee_amount, .fee_pct = *fee_pct};
}

}  // namespace kestrom::pools::meteora
