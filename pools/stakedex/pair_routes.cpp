/*
 * Turns pairs of stake-pool states into pools for the route search. Each route keeps a withdraw
 * side and a deposit side, plus an optional prefund snapshot; the one-way route fixes which side
 * is which at construction, while the two-way route picks the order from the requested mints.
 * update passes one account map to both sides and to the prefund loader. quote and
 * get_swap_and_account_metas hand the chosen pair and that snapshot to quote_pair and
 * pair_swap_and_account_metas, which refuse while the snapshot is absent. Each account-list build
 * draws one bridge seed from the injected source.
 */
#include "pools/stakedex/pair_routes.h"

#include <fmt/format.h>

#include "pools/stakedex/addresses.h"

namespace kestrom::pools::stakedex {
namespace {

// Both sides and the prefund are updated whatever the others return; the first error, in that
// order, is the result. The prefund is built while absent and replaced only by a complete read.
Result<void> update_pair(StakePoolState& first, StakePoolState& second,
                         std::optional<PrefundRepayParams>& prefund,
                         const amm::AccountMap& accounts) {
  // Both side updates run before any result is checked, so a failing first side does not stop the
  // second side or the prefund from refreshing.
  const Result<void> first_result = first.update_pool(accounts);
  const Result<void> second_result = second.update_pool(accounts);
  Result<void> prefund_result;
  // A failed load leaves the previous snapshot in place; the route test keeps a 10 SOL reserve
  // after an update whose map lacks the protocol-fee account.
  if (auto loaded = load_prefund_params(accounts))
    prefund = *loaded;
  else
    prefund_result = std::unexpected(std::move(loaded.error()));
  if (!first_result) return first_result;
  if (!second_result) return second_result;
  return prefund_result;
}

// No duplicates are removed: when a side is Unstake.it, its accounts appear once in that side's
// order and again as PREFUND_ACCOUNTS.
std::vector<Pubkey> pair_accounts_to_update(const StakePoolState& first,
                                            const StakePoolState& second) {
  std::vector<Pubkey> keys = first.pool_accounts_to_update();
  const std::vector<Pubkey> more = second.pool_accounts_to_update();
  keys.insert(keys.end(), more.begin(), more.end());
  keys.insert(keys.end(), PREFUND_ACCOUNTS.begin(), PREFUND_ACCOUNTS.end());
  return keys;
}

// When a side is Unstake.it, its program appears twice, once under the side's own label and once
// as "unstake.it".
std::vector<std::pair<Pubkey, std::string>> pair_dependent_programs(const StakePoolState& first,
                                                                    const StakePoolState& second) {
  return {
      {first.pool_program_id(), std::string(first.pool_label())},
      {second.pool_program_id(), std::string(second.pool_label())},
      {unstake_it::UNSTAKE_IT_PROGRAM_ID, "unstake.it"},
      {SPL_DEPOSIT_CAP_GUARD_PROGRAM_ID, "spl_deposit_cap_guard"},
  };
}

}  // namespace

Error cannot_handle(const Pubkey& input, const Pubkey& output) {
  return Error(fmt::format("Cannot handle {} -> {}", input, output));
}

OneWayPairRoute::OneWayPairRoute(StakePoolState withdraw, StakePoolState deposit,
                                 UnderlyingLiquidities underlying, BridgeSeedSource seeds)
    : withdraw_(std::move(withdraw)),
      deposit_(std::move(deposit)),
      underlying_(std::move(underlying)),
      seeds_(std::move(seeds)) {}

// The route tests build this key with the two main accounts in the opposite order and still expect
// a match.
Pubkey OneWayPairRoute::key() const {
  return route_key_pair(withdraw_.main_account(), deposit_.main_account());
}

std::vector<Pubkey> OneWayPairRoute::get_reserve_mints() const {
  return {withdraw_.lst_mint(), deposit_.lst_mint()};
}

std::vector<Pubkey> OneWayPairRoute::get_accounts_to_update() const {
  return pair_accounts_to_update(withdraw_, deposit_);
}

Result<void> OneWayPairRoute::update(const amm::AccountMap& accounts) {
  return update_pair(withdraw_, deposit_, prefund_, accounts);
}

// Only the withdraw side's LST to the deposit side's LST is served; the reverse pair is refused,
// even though both mints are reserve mints.
Result<amm::Quote> OneWayPairRoute::quote(const amm::QuoteParams& params) const {
  if (params.input_mint != withdraw_.lst_mint() || params.output_mint != deposit_.lst_mint())
    return fail(cannot_handle(params.input_mint, params.output_mint));
  return quote_pair(params, prefund_, withdraw_, deposit_);
}

Result<amm::SwapAndAccountMetas> OneWayPairRoute::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // seeds_() is called on every request, so with the default random source two account lists for
  // the same params can name different bridge stake accounts.
  return pair_swap_and_account_metas(params, prefund_, withdraw_, deposit_, seeds_());
}

// The copy carries its own states and prefund snapshot, so later updates to this route leave it
// unchanged.
amm::AmmPtr OneWayPairRoute::clone_boxed() const {
  return std::make_unique<OneWayPairRoute>(*this);
}

std::vector<std::pair<Pubkey, std::string>> OneWayPairRoute::dependent_programs() const {
  return pair_dependent_programs(withdraw_, deposit_);
}

std::size_t OneWayPairRoute::swap_accounts_len() const {
  // Lido's withdrawal list and an SPL pool's deposit list make the longest leg.
  const bool lido_to_spl = withdraw_.get_if<LidoStakePool>() != nullptr &&
                           deposit_.get_if<SplStakePoolState>() != nullptr;
  // Every other pairing, Lido to Marinade included, reports 41.
  return lido_to_spl ? 42 : 41;
}

TwoWayPairRoute::TwoWayPairRoute(StakePoolState a, StakePoolState b, BridgeSeedSource seeds)
    : a_(std::move(a)), b_(std::move(b)), seeds_(std::move(seeds)) {}

Pubkey TwoWayPairRoute::key() const {
  return route_key_pair(a_.main_account(), b_.main_account());
}

std::vector<Pubkey> TwoWayPairRoute::get_reserve_mints() const {
  return {a_.lst_mint(), b_.lst_mint()};
}

std::vector<Pubkey> TwoWayPairRoute::get_accounts_to_update() const {
  return pair_accounts_to_update(a_, b_);
}

Result<void> TwoWayPairRoute::update(const amm::AccountMap& accounts) {
  return update_pair(a_, b_, prefund_, accounts);
}

Result<std::pair<const StakePoolState*, const StakePoolState*>> TwoWayPairRoute::direction(
    const Pubkey& input, const Pubkey& output) const {
  // An input equal to the output, even a_'s mint twice, matches neither branch and is refused.
  if (input == a_.lst_mint() && output == b_.lst_mint()) return std::pair{&a_, &b_};
  if (input == b_.lst_mint() && output == a_.lst_mint()) return std::pair{&b_, &a_};
  return fail(cannot_handle(input, output));
}

Result<amm::Quote> TwoWayPairRoute::quote(const amm::QuoteParams& params) const {
  const auto [withdraw, deposit] = KESTROM_TRY(direction(params.input_mint, params.output_mint));
  return quote_pair(params, prefund_, *withdraw, *deposit);
}

Result<amm::SwapAndAccountMetas> TwoWayPairRoute::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // The seed is drawn before the direction check, so a refused pair still takes one value from the
  // seed source.
  const std::uint32_t seed = seeds_();
  const auto [withdraw, deposit] =
      KESTROM_TRY(direction(params.source_mint, params.destination_mint));
  return pair_swap_and_account_metas(params, prefund_, *withdraw, *deposit, seed);
}

amm::AmmPtr TwoWayPairRoute::clone_boxed() const {
  return std::make_unique<TwoWayPairRoute>(*this);
}

std::vector<std::pair<Pubkey, std::string>> TwoWayPairRoute::dependent_programs() const {
  return pair_dependent_programs(a_, b_);
}

}  // namespace kestrom::pools::stakedex
