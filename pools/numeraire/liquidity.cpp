/*
 * Runs numeraire deposits and redemptions against a VirtualState, reading the pool through
 * read_pool and changing it through write_pool. A deposit checks pause, ownership and account
 * count, runs route swaps that move value between entries of deposit_amounts, then deposit_core
 * adds every token in proportion to the limiting one, resets each token's unit_scale to its weight
 * share of the new total numeraire, repairs each vault onto its curve and mints LP for the
 * numeraire added. A redemption does the reverse for an LP share and, for a single output token,
 * swaps every other payout into it after the transfers are recorded.
 */
#include "pools/numeraire/liquidity.h"

#include <cmath>
#include <limits>

#include "pools/numeraire/repair.h"
#include "pools/numeraire/swap.h"

namespace kestrom::pools::numeraire {
namespace {

// Narrows a 128-bit value to u64, failing with the given error when it does not fit.
Result<std::uint64_t> narrow_or(u128 value, NumeraireError error) {
  if (value > UINT64_MAX) return fail(error);
  return static_cast<std::uint64_t>(value);
}

// Walks the route slots in order; each swap changes deposit_amounts in place, so a later route
// sees what earlier ones left, and fee gathers each swap's amount_in − amount_swapped in its
// source token's units.
Result<void> run_routes(VirtualState& state, DepositArgs& args, std::uint64_t& fee) {
  const std::uint8_t n = state.token_count();
  for (std::size_t k = 0; k < MAX_TOKENS; ++k) {
    const std::uint8_t code = args.routes.codes[k];
    if (code == 0) {
      // The first empty slot ends the list; nothing may follow it.
      for (std::size_t rest = k; rest < MAX_TOKENS; ++rest) {
        // The empty slot itself must carry no amount, and every later slot must have neither a
        // code nor an amount.
        if (args.routes.amounts[rest] != 0 || (rest > k && args.routes.codes[rest] != 0))
          return fail(NumeraireError::InvalidHints);
      }
      return {};
    }
    // The low seven bits hold src × 10 + dst, so 37 means token 3 to token 7; both must be live
    // and they must differ.
    const auto pair = static_cast<std::uint8_t>(code & 0x7f);
    const auto src = static_cast<std::uint8_t>(pair / 10);
    const auto dst = static_cast<std::uint8_t>(pair % 10);
    if (dst >= n || src == dst || src >= n) return fail(NumeraireError::InvalidHints);
    // Exact-in spends amounts[k] of src; otherwise the exact-out processor is given both src's
    // current deposit amount and amounts[k].
    const SwapResult r =
        (code & ROUTE_EXACT_IN) != 0
            ? KESTROM_TRY(
                  swap_exact_in_processor(src, dst, args.routes.amounts[k], 0, std::nullopt, state))
            : KESTROM_TRY(swap_exact_out_processor(src, dst, args.deposit_amounts[src],
                                                   args.routes.amounts[k], std::nullopt, state));
    std::uint64_t& from = args.deposit_amounts[src];
    std::uint64_t& to = args.deposit_amounts[dst];
    // A swap may not take more than src has left, and dst's amount may not overflow.
    if (r.amount_in > from || __builtin_add_overflow(to, r.amount_out, &to))
      return fail(NumeraireError::LiquidityMathOverflow);
    from -= r.amount_in;
    if (r.amount_swapped > r.amount_in) return fail(program_fault("a swap fee below zero"));
    if (__builtin_add_overflow(fee, r.amount_in - r.amount_swapped, &fee))
      return fail(NumeraireError::LiquidityMathOverflow);
  }
  return {};
}

}  // namespace

std::pair<double, std::size_t> limiting_ratio(
    const NumerairePool& pool, const std::array<std::uint64_t, MAX_TOKENS>& amounts) {
  // rho starts as NaN, so the first token must seed it through i == 0, since every comparison with
  // NaN is false.
  double rho = std::numeric_limits<double>::quiet_NaN();
  std::size_t index = 0;
  for (std::size_t i = 0; i < pool.live_count(); ++i) {
    const double ratio =
        static_cast<double>(amounts[i]) / static_cast<double>(pool.tokens[i].vault_amount);
    // A 0/0 ratio ends the scan at once with that token's index; later tokens are not looked at.
    if (std::isnan(ratio)) return {ratio, i};
    if (i == 0 || ratio < rho) {
      rho = ratio;
      index = i;
    }
  }
  return {rho, index};
}

Result<std::pair<std::uint64_t, std::uint64_t>> deposit_processor(VirtualState& state,
                                                                  DepositArgs& args) {
  const NumerairePool& pool = state.read_pool();
  // Checks run in this order: pause, then owner or second owner unless deposits are open, then an
  // account count equal to the token count or 1.
  if ((pool.pool_flags & FLAG_DEPOSITS_PAUSED) != 0) return fail(NumeraireError::FunctionPaused);
  if ((pool.pool_flags & FLAG_OPEN_DEPOSITS) == 0 &&
      VirtualState::payer_key() != pool.second_owner && VirtualState::payer_key() != pool.owner)
    return fail(NumeraireError::OnlyOwner);
  if (VirtualState::deposit_account_count() != pool.token_count &&
      VirtualState::deposit_account_count() != 1)
    return fail(NumeraireError::IncorrectAccounts);
  // Routes equal to a default DepositRoutes count as none supplied; supplied routes need
  // balance_deposit and the pool's route flag, while balance_deposit alone asks the planner for
  // them.
  const bool supplied = args.routes != DepositRoutes{};
  if (supplied) {
    if (!args.balance_deposit || (pool.pool_flags & FLAG_DEPOSIT_ROUTES) == 0)
      return fail(NumeraireError::UnsupportedFeature);
  } else if (args.balance_deposit) {
    args.routes = KESTROM_TRY(plan_deposit_routes(pool, args.deposit_amounts));
  }
  // Routes run before deposit_core, so the proportional deposit works on the balances the swaps
  // left.
  std::uint64_t fee = 0;
  KESTROM_TRY(run_routes(state, args, fee));
  const std::uint64_t lp = KESTROM_TRY(deposit_core(state, args.deposit_amounts));
  // The minimum applies only to the LP minted; the route fee is returned beside it.
  if (lp < args.min_lp_amount) return fail(NumeraireError::OutputTooSmall);
  return std::pair{lp, fee};
}

// Scales every token's vault and numeraire by a_net over the limiting token's vault, raises
// unit_scale to the weight share of the new total, repairs each vault within what the payer
// offered, then records the vault transfers and the LP mint.
Result<std::uint64_t> deposit_core(VirtualState& state,
                                   std::array<std::uint64_t, MAX_TOKENS>& amounts) {
  if (state.token_count() > MAX_TOKENS) return fail(program_fault("more than 10 tokens"));
  const std::size_t n = state.token_count();
  const auto [rho, k] = limiting_ratio(state.read_pool(), amounts);
  // A NaN ratio or one of 500 or more is refused before any state changes.
  if (std::isnan(rho) || rho >= MAX_DEPOSIT_RATIO) return fail(NumeraireError::InputTooBig);
  const std::uint64_t a = amounts[k];
  const std::uint64_t v = state.read_pool().tokens[k].vault_amount;
  // A margin of min(⌈a / 2⌉, (ρ + 1) × 25) stays with the payer.
  const std::uint64_t t = std::min(a / 2 + a % 2, deposit_margin(rho));
  // When the margin covers the whole limiting amount, for example a = 1 with a margin of at least
  // 1, 0 LP is returned and nothing is recorded.
  if (t >= a) return std::uint64_t{0};
  const std::uint64_t a_net = a - t;
  if (v == 0) return fail(NumeraireError::LiquidityMathOverflow);

  std::array<std::uint64_t, MAX_TOKENS> vault_add{}, numeraire_add{};
  std::uint64_t added = 0;
  // Vault additions round down and numeraire additions round up: with a_net = 100, v = 1,000, a
  // vault of 3,000 and a reserve of 2,001, the token gets 300 vault units and ⌈200.1⌉ = 201
  // numeraire.
  for (std::size_t i = 0; i < n; ++i) {
    const NumeraireToken& e = state.read_pool().tokens[i];
    vault_add[i] = KESTROM_TRY(
        narrow_or(u128{a_net} * e.vault_amount / v, NumeraireError::LiquidityMathOverflow));
    numeraire_add[i] = KESTROM_TRY(narrow_or((u128{a_net} * e.numeraire_reserve + v - 1) / v,
                                             NumeraireError::LiquidityMathOverflow));
    if (__builtin_add_overflow(added, numeraire_add[i], &added))
      return fail(NumeraireError::LiquidityMathOverflow);
  }
  NumerairePool& pool = state.write_pool();
  const u128 total_before = pool.total_numeraire;
  const u128 total_after = total_before + added;
  if (n > 0 && pool.weight_sum == 0) return fail(NumeraireError::LiquidityMathOverflow);

  std::array<std::uint64_t, MAX_TOKENS> deposited{};
  for (std::size_t i = 0; i < n; ++i) {
    NumeraireToken& e = pool.tokens[i];
    // For example total_after 2,000 with weight 1 of 4 gives a scale of 500; it may not fall below
    // the current scale, and the rise must fit in u64.
    const u128 scale = total_after * pool.weights[i] / pool.weight_sum;
    if (scale < e.unit_scale || scale - e.unit_scale > UINT64_MAX)
      return fail(NumeraireError::LiquidityMathOverflow);
    const std::uint64_t old = e.vault_amount;
    // Vault, then numeraire, then scale: an addition that overflows is skipped with the steps
    // after it, leaving those fields as they were.
    std::uint64_t vault_sum, numeraire_sum;
    if (!__builtin_add_overflow(e.vault_amount, vault_add[i], &vault_sum)) {
      e.vault_amount = vault_sum;
      if (!__builtin_add_overflow(e.numeraire_reserve, numeraire_add[i], &numeraire_sum)) {
        e.numeraire_reserve = numeraire_sum;
        e.unit_scale = scale;
      }
    }
    // max is the vault if the whole offered amount went in; the repaired vault must end between
    // old and max, and slack is the room left above the proportional vault.
    std::uint64_t max;
    if (__builtin_add_overflow(old, amounts[i], &max) || max < e.vault_amount)
      return fail(NumeraireError::LiquidityMathOverflow);
    const std::uint64_t slack = max - e.vault_amount;
    const auto repaired = repair_vault_amount_deposit(e, max, slack, rho);
    if (!repaired) return fail(NumeraireError::InvariantViolated);
    if (*repaired < old) return fail(NumeraireError::LiquidityMathOverflow);
    deposited[i] = *repaired - old;
    if (deposited[i] > amounts[i]) return fail(NumeraireError::InvalidBalanceDeltas);
    amounts[i] -= deposited[i];
  }
  if (total_after > UINT64_MAX) return fail(numeric_conversion_error());
  pool.total_numeraire = static_cast<std::uint64_t>(total_after);
  // A cap of 0 means no cap; otherwise the new total may not exceed it.
  if (pool.numeraire_cap != 0 && pool.numeraire_cap < total_after)
    return fail(NumeraireError::InputTooBig);

  if (total_before == 0) return fail(NumeraireError::LiquidityMathOverflow);
  // LP is minted in proportion to the numeraire added over the old total, rounding down: supply
  // 1,000, added 50 and a total of 2,000 mint 25.
  const u128 lp_wide = u128{state.lp_supply()} * added / total_before;
  if (lp_wide > UINT64_MAX) return fail(numeric_conversion_error());
  const auto lp = static_cast<std::uint64_t>(lp_wide);
  // Changes are recorded only after every token passed its checks: one vault transfer in per
  // token, then the mint.
  for (std::size_t i = 0; i < n; ++i)
    KESTROM_TRY(
        state.record_change({ChangeKind::VaultTransfer, Direction::In, deposited[i]}, true, i));
  KESTROM_TRY(state.record_change({ChangeKind::LpMint, Direction::In, lp}, false, 0));
  return lp;
}

// Takes the LP's share of the total numeraire, removes that share of each vault and reserve,
// lowers each unit_scale to its weight share of what remains, repairs each vault, records the
// payouts and the burn, then optionally swaps into one token.
Result<std::pair<std::uint64_t, std::uint64_t>> redemption_processor(VirtualState& state,
                                                                     const RedeemArgs& args) {
  const NumerairePool& pool = state.read_pool();
  const std::uint8_t n = pool.token_count;
  const std::uint8_t j = args.out_index;
  if ((pool.pool_flags & FLAG_REDEMPTIONS_PAUSED) != 0) return fail(NumeraireError::FunctionPaused);
  // out_index 10 means every token; any other value must name a live token.
  if (j != REDEEM_ALL_TOKENS && j >= n) return fail(NumeraireError::InvalidPoolParams);
  if (VirtualState::deposit_account_count() != n && VirtualState::deposit_account_count() != 1)
    return fail(NumeraireError::IncorrectAccounts);
  if (args.lp_amount > state.payer_lp_amount()) return fail(NumeraireError::InsufficientBalance);
  if (n > MAX_TOKENS) return fail(program_fault("more than 10 tokens"));
  const u128 total = pool.total_numeraire;
  if (state.lp_supply() == 0) return fail(NumeraireError::LiquidityMathOverflow);
  // The share rounds down: burning 250 of a 1,000 supply against a total of 2,000 claims 500
  // numeraire.
  const u128 share_wide = u128{args.lp_amount} * total / state.lp_supply();
  if (share_wide > UINT64_MAX) return fail(numeric_conversion_error());
  const auto share = static_cast<std::uint64_t>(share_wide);
  if (total < share) return fail(NumeraireError::InsufficientLiquidity);
  if (total == 0) return fail(NumeraireError::LiquidityMathOverflow);

  std::array<std::uint64_t, MAX_TOKENS> vault_take{}, numeraire_take{};
  std::uint64_t taken = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const NumeraireToken& e = pool.tokens[i];
    // Vault takes round up and numeraire takes round down, so each reserve drops by at most its
    // exact share.
    vault_take[i] = KESTROM_TRY(narrow_or((u128{share} * e.vault_amount + total - 1) / total,
                                          NumeraireError::LiquidityMathOverflow));
    numeraire_take[i] = KESTROM_TRY(narrow_or(u128{share} * e.numeraire_reserve / total,
                                              NumeraireError::LiquidityMathOverflow));
    if (__builtin_add_overflow(taken, numeraire_take[i], &taken))
      return fail(NumeraireError::LiquidityMathOverflow);
  }
  if (taken > total) return fail(NumeraireError::LiquidityMathOverflow);
  const u128 total_after = total - taken;
  // The LP burned must cover the numeraire taken out.
  if (u128{state.lp_supply()} * taken / total > args.lp_amount)
    return fail(NumeraireError::InvariantViolated);

  NumerairePool& w = state.write_pool();
  std::array<std::uint64_t, MAX_TOKENS> payouts{};
  for (std::size_t i = 0; i < n; ++i) {
    NumeraireToken& e = w.tokens[i];
    if (w.weight_sum == 0) return fail(NumeraireError::LiquidityMathOverflow);
    // Scales may only shrink here, and by no more than fits in u64.
    const u128 scale = total_after * w.weights[i] / w.weight_sum;
    if (scale > e.unit_scale || e.unit_scale - scale > UINT64_MAX)
      return fail(NumeraireError::LiquidityMathOverflow);
    const std::uint64_t old = e.vault_amount;
    // A take larger than what is held skips that subtraction and the ones after it; the repair
    // then works from the fields as they stand.
    if (vault_take[i] <= e.vault_amount) {
      e.vault_amount -= vault_take[i];
      if (numeraire_take[i] <= e.numeraire_reserve) {
        e.numeraire_reserve -= numeraire_take[i];
        e.unit_scale = scale;
      }
    }
    // The repair decides the final vault; it may not end above where it started, and the payout is
    // the drop.
    if (!repair_vault_amount_near(e)) return fail(NumeraireError::InvariantOverflow);
    if (e.vault_amount > old) return fail(NumeraireError::InputTooSmall);
    payouts[i] = old - e.vault_amount;
    // An all-token redemption checks each payout against its own minimum; a single-token one
    // allows a minimum only at index j, tested after the swaps.
    if (j == REDEEM_ALL_TOKENS) {
      if (payouts[i] < args.min_amounts_out[i]) return fail(NumeraireError::OutputTooSmall);
    } else if (i != j && args.min_amounts_out[i] != 0) {
      return fail(NumeraireError::InvalidBalanceDeltas);
    }
  }
  // taken ≤ total was checked above, so total_after is no larger than the stored total.
  w.total_numeraire = static_cast<std::uint64_t>(total_after);
  for (std::size_t i = 0; i < n; ++i)
    KESTROM_TRY(
        state.record_change({ChangeKind::VaultTransfer, Direction::Out, payouts[i]}, true, i));
  KESTROM_TRY(state.record_change({ChangeKind::LpBurn, Direction::Out, args.lp_amount}, false, 0));
  // All-token redemptions stop here, since the recorded vault transfers are the payouts.
  if (j == REDEEM_ALL_TOKENS) return std::pair<std::uint64_t, std::uint64_t>{0, 0};

  std::uint64_t out = 0, fee = 0;
  // Each other payout is swapped exact-in into j after the transfers were recorded, so each swap
  // sees the pool the redemption and earlier swaps left; j's own payout is added as it is.
  for (std::uint8_t i = 0; i < n; ++i) {
    std::uint64_t part = payouts[i];
    if (i != j) {
      const SwapResult r =
          KESTROM_TRY(swap_exact_in_processor(i, j, payouts[i], 0, std::nullopt, state));
      // A ratio above one would make the fee negative: the program stops there.
      if (r.amount_swapped > r.amount_in) return fail(program_fault("a swap fee below zero"));
      fee += r.amount_in - r.amount_swapped;  // at most the sum of the payouts
      part = r.amount_out;
    }
    if (__builtin_add_overflow(out, part, &out)) return fail(NumeraireError::LiquidityMathOverflow);
  }
  // Only the summed output is tested against min_amounts_out[j].
  if (out < args.min_amounts_out[j]) return fail(NumeraireError::OutputTooSmall);
  return std::pair{out, fee};
}

}  // namespace kestrom::pools::numeraire
