/*
 * Prices and routes swaps through a Raydium concentrated-liquidity pool. from_keyed_account
 * decodes only the pool state; update then re-reads the pool, both mints' transfer-fee configs,
 * the AmmConfig and the bitmap extension, finds up to TICK_ARRAYS_PER_DIRECTION initialized
 * tick-array starts per direction and loads whichever of those arrays the account map holds.
 * Tick-array addresses are learned during an update but fetched through get_accounts_to_update, so
 * a newly found array is loaded only by a later update. quote runs clmm_swap over the loaded
 * arrays, netting transfer fees on both sides, and get_swap_and_account_metas picks the v1 or v2
 * account layout from uses_token_2022_.
 */
#include "core/amms/raydium_clmm_amm.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "pools/common/discriminated_account.h"
#include "pools/raydium_clmm/swap.h"
#include "pools/raydium_clmm/tick_array.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/program_ids.h"

namespace kestrom::core {

using namespace pools::raydium_clmm;
using program_interfaces::RAYDIUM_CLMM_PROGRAM_ID;

namespace {

bool is_token_2022(const MintWithProgram& mint) {
  return mint.program_id == solana::TOKEN_2022_PROGRAM_ID;
}

}  // namespace

// The epoch and timestamp are kept as the clock's handles and read with load() at each quote, so
// quotes follow the clock rather than the time of construction.
RaydiumClmmAmm::RaydiumClmmAmm(solana::Pubkey pool_key, RaydiumClmmPoolState state,
                               const amm::ClockRef& clock)
    : pool_key_(pool_key),
      extension_key_(clmm_bitmap_extension_address(pool_key)),
      pool_state_(std::move(state)),
      epoch_(clock.epoch),
      unix_timestamp_(clock.unix_timestamp) {}

Result<amm::AmmPtr> RaydiumClmmAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                       const amm::AmmContext& context) {
  // Only the pool state is decoded here; config, mints, bitmap and tick arrays stay empty until
  // update, so quoting fails before then.
  auto state = KESTROM_TRY(
      pools::deserialize_account_data<RaydiumClmmPoolState>(keyed_account.account.data));
  return amm::AmmPtr(new RaydiumClmmAmm(keyed_account.key, std::move(state), context.clock_ref));
}

solana::Pubkey RaydiumClmmAmm::program_id() const {
  return RAYDIUM_CLMM_PROGRAM_ID;
}

std::vector<solana::Pubkey> RaydiumClmmAmm::get_reserve_mints() const {
  return {pool_state_.mint_0, pool_state_.mint_1};
}

// Tick-array keys come from earlier updates, so the first call lists only the five fixed accounts.
std::vector<solana::Pubkey> RaydiumClmmAmm::get_accounts_to_update() const {
  std::vector<solana::Pubkey> keys = {pool_key_, extension_key_, pool_state_.config_key,
                                      pool_state_.mint_0, pool_state_.mint_1};
  keys.reserve(keys.size() + tick_array_keys_.size());
  for (const auto& [start, address] : tick_array_keys_) keys.push_back(address);
  return keys;
}

const std::vector<std::int32_t>* RaydiumClmmAmm::tick_array_starts(bool sells_token_0) const {
  // Slot 1 holds the token-0-selling direction and slot 0 the other; nullptr means no update has
  // found a first array for that direction yet.
  const auto& starts = tick_array_starts_[sells_token_0 ? 1 : 0];
  return starts ? &*starts : nullptr;
}

Result<void> RaydiumClmmAmm::update(const amm::AccountMap& accounts) {
  // Each step keeps its result at once: a failure leaves the later parts as they were.
  const auto pool_data = KESTROM_TRY(amm::get_account_data(accounts, pool_key_));
  pool_state_ = KESTROM_TRY(pools::deserialize_account_data<RaydiumClmmPoolState>(pool_data));

  mints_ = get_transfer_fee_configs(accounts, pool_state_.mint_0, pool_state_.mint_1);
  // A mint pair that could not be read counts as Token-2022, which selects the v2 account layout;
  // quote still fails with Missing mints.
  uses_token_2022_ = !mints_ || is_token_2022(mints_->first) || is_token_2022(mints_->second);

  const auto config_data = KESTROM_TRY(amm::get_account_data(accounts, pool_state_.config_key));
  config_ = KESTROM_TRY(pools::deserialize_account_data<AmmConfig>(config_data));

  const auto extension_data = KESTROM_TRY(amm::get_account_data(accounts, extension_key_));
  bitmap_extension_ =
      KESTROM_TRY(pools::deserialize_account_data<RaydiumClmmBitmapExtension>(extension_data));

  for (const bool sells_token_0 : {true, false}) {
    // A failed search keeps the direction's previous list; a later failure shortens it.
    const auto first =
        clmm_first_initialized_tick_array(pool_state_, &*bitmap_extension_, sells_token_0);
    if (!first) continue;
    std::vector<std::int32_t> starts = {first->second};
    // From the first initialized array, each next initialized start is appended until
    // TICK_ARRAYS_PER_DIRECTION are held or the search fails or finds none.
    while (starts.size() < TICK_ARRAYS_PER_DIRECTION) {
      const auto next = clmm_next_initialized_tick_array(pool_state_, &*bitmap_extension_,
                                                         starts.back(), sells_token_0);
      if (!next || !*next) break;
      starts.push_back(**next);
    }
    // Addresses are only added, never dropped, so get_accounts_to_update keeps asking for every
    // array the pool has once reached.
    for (const std::int32_t start : starts)
      if (!tick_array_keys_.contains(start))
        tick_array_keys_.emplace(start, clmm_tick_array_address(pool_key_, start));
    tick_array_starts_[sells_token_0 ? 1 : 0] = std::move(starts);
  }

  // States are rebuilt from this map alone: an array absent from it is skipped, but one present
  // that fails to decode fails the update with the earlier parts already replaced.
  tick_array_states_.clear();
  for (const auto& [start, address] : tick_array_keys_) {
    const auto it = accounts.find(address);
    if (it == accounts.end()) continue;
    auto array = KESTROM_TRY(pools::deserialize_account_data<TickArrayState>(it->second.data));
    tick_array_states_.emplace(start, std::make_shared<const TickArrayState>(std::move(array)));
  }

  // Dividing by 2^64 gives the square root of the raw price; squaring and scaling by 10^decimals_0
  // / 10^decimals_1 gives the whole-token price, so a root of 1 with decimals 9 and 6 gives 1,000.
  const double root = static_cast<double>(pool_state_.sqrt_price_x64) / 18446744073709551616.0;
  const double price =
      root * root * std::pow(10.0, pool_state_.decimals_0) / std::pow(10.0, pool_state_.decimals_1);
  const auto decimal = math::Decimal::from_f64(price);
  if (!decimal) return fail("Failed to convert current price");
  current_price_ = *decimal;
  return {};
}

std::vector<const TickArrayState*> RaydiumClmmAmm::queue(bool sells_token_0) const {
  // The pointers point into tick_array_states_ and hold only until the next update clears it.
  std::vector<const TickArrayState*> arrays;
  const auto* starts = tick_array_starts(sells_token_0);
  if (starts == nullptr) return arrays;
  // Stop at the first start without an array: walking on would hand the swap an array that is
  // not the one it reaches next.
  for (const std::int32_t start : *starts) {
    const auto it = tick_array_states_.find(start);
    if (it == tick_array_states_.end()) break;
    arrays.push_back(it->second.get());
  }
  return arrays;
}

Result<amm::Quote> RaydiumClmmAmm::quote(const amm::QuoteParams& params) const {
  const std::int64_t now = unix_timestamp_->load();
  // A negative timestamp or one before open_time refuses the quote.
  if (now < 0 || static_cast<std::uint64_t>(now) < pool_state_.open_time)
    return fail(condition_failed("clock.unix_timestamp >= pool_state.open_time", now,
                                 pool_state_.open_time));
  if (!config_) return fail("Missing AmmConfig");
  // Any input mint other than mint_0 is treated as selling token 1.
  const bool sells_token_0 = params.input_mint == pool_state_.mint_0;
  const auto arrays = queue(sells_token_0);
  if (!mints_) return fail("Missing mints");
  const MintWithProgram& input_mint = sells_token_0 ? mints_->first : mints_->second;
  const MintWithProgram& output_mint = sells_token_0 ? mints_->second : mints_->first;
  const std::uint64_t epoch = epoch_->load();
  const bool exact_in = params.swap_mode == amm::SwapMode::ExactIn;

  std::uint64_t specified;
  if (exact_in) {
    const std::uint64_t fee = KESTROM_TRY(mint_transfer_fee(input_mint, epoch, params.amount));
    // ExactIn swaps the amount net of the input mint's transfer fee; a fee at or above the amount
    // leaves 0 to swap.
    specified = params.amount > fee ? params.amount - fee : 0;
  } else {
    const auto fee = mint_inverse_transfer_fee(output_mint, epoch, params.amount);
    if (!fee) return fail("Fee calculation failure");
    // ExactOut asks the swap for the requested amount plus the output transfer fee, saturating at
    // UINT64_MAX on overflow.
    specified = __builtin_add_overflow(params.amount, *fee, &specified) ? UINT64_MAX : specified;
  }

  // The limit sits one step inside the minimum sqrt price when selling token 0 and inside the
  // maximum otherwise.
  const u128 limit = sells_token_0 ? CLMM_MIN_SQRT_PRICE + 1 : CLMM_MAX_SQRT_PRICE - 1;
  const auto bitmap = bitmap_extension_ ? &*bitmap_extension_ : nullptr;
  const auto swap = KESTROM_TRY(
      clmm_swap(*config_, pool_state_, RaydiumClmmSwapState::of_pool(pool_state_, sells_token_0),
                arrays, bitmap, specified, limit, sells_token_0, exact_in, now));

  const std::uint64_t swapped_in = sells_token_0 ? swap.amount_0 : swap.amount_1;
  const std::uint64_t swapped_out = sells_token_0 ? swap.amount_1 : swap.amount_0;
  std::uint64_t in, out;
  // When the whole net amount swapped, the input is the caller's gross amount; otherwise the
  // swapped part is grossed up by the input transfer fee, with a failed fee calculation counted as
  // 0.
  if (exact_in && swapped_in == specified) {
    in = params.amount;  // all of the net amount swapped: the caller sends the whole amount
  } else if (__builtin_add_overflow(
                 swapped_in, mint_inverse_transfer_fee(input_mint, epoch, swapped_in).value_or(0),
                 &in)) {
    return fail("Overflow");
  }
  // The output transfer fee is taken off what leaves the vault; a failed calculation counts as 0.
  const std::uint64_t out_fee = mint_transfer_fee(output_mint, epoch, swapped_out).value_or(0);
  if (out_fee > swapped_out) return fail("Overflow");
  out = swapped_out - out_fee;

  // ExactOut must land on exactly the requested amount after fees, so a swap cut short by missing
  // arrays fails here.
  if (!exact_in && out != params.amount) return fail("Partial fill in exact out not allowed");
  if (exact_in && out == 0) return fail("Zero out amount");

  amm::Quote quote;
  quote.in_amount = in;
  quote.out_amount = out;
  quote.fee_amount = swap.state.fee_amount;
  // Pools that collect the fee in one token take it from the output of swaps toward that token.
  quote.fee_mint = pool_state_.fee_on_input(sells_token_0) ? params.input_mint : params.output_mint;
  // fee_pct is trade_fee_rate / 10,000, so a rate of 2,500 gives 0.25; a failed division gives a
  // zero Decimal.
  quote.fee_pct = math::Decimal::from_u64(config_->trade_fee_rate)
                      .checked_div(math::Decimal::from_u64(10'000))
                      .value_or(math::Decimal());
  return quote;
}

Result<amm::SwapAndAccountMetas> RaydiumClmmAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const bool sells_token_0 = params.source_mint == pool_state_.mint_0;
  // Lists addresses only for starts whose arrays were loaded in the last update, skipping the
  // rest, and fails when none remain.
  const auto tick_arrays = [&]() -> Result<std::vector<solana::Pubkey>> {
    const auto* starts = tick_array_starts(sells_token_0);
    if (starts == nullptr) return fail("Missing tick indexes");
    std::vector<solana::Pubkey> keys;
    for (const std::int32_t start : *starts) {
      if (!tick_array_states_.contains(start)) continue;
      const auto it = tick_array_keys_.find(start);
      if (it == tick_array_keys_.end()) return fail("Missing tick array key");
      keys.push_back(it->second);
    }
    if (keys.empty()) return fail("Missing main tick array");
    return keys;
  }();
  std::vector<solana::Pubkey> arrays;
  if (tick_arrays) {
    arrays = *tick_arrays;
  } else if (params.default_missing_dynamic_accounts) {
    arrays = {solana::Pubkey()};  // a placeholder main array, no further ones
  } else {
    // Without default_missing_dynamic_accounts the tick-array error is returned as it is.
    return std::unexpected(tick_arrays.error());
  }

  const solana::Pubkey& input_vault = sells_token_0 ? pool_state_.vault_0 : pool_state_.vault_1;
  const solana::Pubkey& output_vault = sells_token_0 ? pool_state_.vault_1 : pool_state_.vault_0;
  // Fills the fields the v1 and v2 account structs share; both name the legacy token program here
  // whatever the mints use.
  const auto common = [&](auto& a) {
    a.token_transfer_authority = params.token_transfer_authority;
    a.amm_config = pool_state_.config_key;
    a.pool_state = pool_key_;
    a.source_token_account = params.source_token_account;
    a.destination_token_account = params.destination_token_account;
    a.input_vault = input_vault;
    a.output_vault = output_vault;
    a.observation_state = pool_state_.observation_account;
    a.token_program = solana::TOKEN_PROGRAM_ID;
  };

  std::vector<solana::AccountMeta> metas;
  aggregator::Swap swap;
  // The v1 layout carries the main tick array inside its struct, followed by the bitmap extension;
  // the v2 layout adds the Token-2022 and memo programs and both vault mints, then appends the
  // extension and the main array.
  if (!uses_token_2022_) {
    program_interfaces::RaydiumClmmSwapAccounts accounts;
    common(accounts);
    accounts.tick_array = arrays.front();
    metas = program_interfaces::dex_swap_account_metas(RAYDIUM_CLMM_PROGRAM_ID, accounts);
    metas.push_back(solana::AccountMeta::writable(extension_key_));
    swap = aggregator::make_swap<26>();
  } else {
    program_interfaces::RaydiumClmmSwapV2Accounts accounts;
    common(accounts);
    accounts.token_2022_program = solana::TOKEN_2022_PROGRAM_ID;
    accounts.memo_program = solana::MEMO_PROGRAM_ID;
    accounts.input_vault_mint = sells_token_0 ? pool_state_.mint_0 : pool_state_.mint_1;
    accounts.output_vault_mint = sells_token_0 ? pool_state_.mint_1 : pool_state_.mint_0;
    metas = program_interfaces::dex_swap_account_metas(RAYDIUM_CLMM_PROGRAM_ID, accounts);
    metas.push_back(solana::AccountMeta::writable(extension_key_));
    metas.push_back(solana::AccountMeta::writable(arrays.front()));
    swap = aggregator::make_swap<40>();
  }
  // Further tick arrays follow as writable accounts in walk order, and the aggregator program
  // closes the list as a readonly account.
  for (std::size_t i = 1; i < arrays.size(); ++i)
    metas.push_back(solana::AccountMeta::writable(arrays[i]));
  metas.push_back(solana::AccountMeta::readonly(params.aggregator_program_id));
  return amm::SwapAndAccountMetas{std::move(swap), std::move(metas)};
}

}  // namespace kestrom::core
