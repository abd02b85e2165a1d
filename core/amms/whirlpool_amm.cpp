/*
 * Quotes and builds swaps for Whirlpool and Cropper pools; the owner program, fixed at
 * construction, selects the label, program id and tick-array rules. update decodes the pool and
 * derives tick-array addresses for both directions around the current tick. It then loads those
 * arrays, recording decode errors per array, and reads the mints' transfer-fee configs and, for
 * adaptive pools, the oracle. quote assembles up to three tick arrays and runs whirlpool_swap,
 * either directly or through swap_with_transfer_fees. get_swap_and_account_metas picks three
 * tick-array keys and the v1 or v2 instruction.
 */
#include "core/amms/whirlpool_amm.h"

#include <string>

#include <fmt/format.h>

#include "pools/common/discriminated_account.h"
#include "pools/whirlpool/swap_math.h"
#include "pools/whirlpool/tick_math.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/program_ids.h"

namespace kestrom::core {

using namespace pools::whirlpool;
using program_interfaces::CROPPER_PROGRAM_ID;
using program_interfaces::WHIRLPOOL_PROGRAM_ID;

namespace {

constexpr std::string_view NO_TICK_SEQUENCE = "Could not get_swap_tick_sequence";

// Returns the input side's amount by reference so callers can rewrite it in place: A when selling
// A, otherwise B.
std::uint64_t& input_side(WhirlpoolSwapResult& r, bool sells_a) {
  return sells_a ? r.amount_a : r.amount_b;
}
std::uint64_t output_side(const WhirlpoolSwapResult& r, bool sells_a) {
  return sells_a ? r.amount_b : r.amount_a;
}

}  // namespace

// Exact in: the pool swaps what is left after the input mint's fee, and the reported input is
// converted back to what the user must send. Exact out: the pool must produce the output before
// the output mint's fee, and the input it needs is grossed up by the input mint's fee. The output
// side is returned as the pool pays it, and callers apply the output fee.
Result<WhirlpoolSwapResult> swap_with_transfer_fees(
    const WhirlpoolState& state, const MintPair& mints, const TickArraySequence& sequence,
    std::uint64_t amount, u128 sqrt_price_limit, bool amount_is_input, bool sells_a,
    std::uint64_t epoch, std::uint64_t timestamp, const AdaptiveFeeInput* adaptive) {
  const MintWithProgram& input_mint = sells_a ? mints.first : mints.second;
  const MintWithProgram& output_mint = sells_a ? mints.second : mints.first;
  if (amount_is_input) {
    const std::uint64_t net =
        KESTROM_TRY(amount_after_transfer_fee(input_mint, amount, epoch)).amount;
    auto r = KESTROM_TRY(
        whirlpool_swap(state, sequence, net, sqrt_price_limit, true, sells_a, timestamp, adaptive));
    std::uint64_t& in = input_side(r, sells_a);
    // All of the net amount swapped: the caller sent the whole amount.
    in = in == net ? amount : KESTROM_TRY(amount_before_transfer_fee(input_mint, in, epoch)).amount;
    return r;
  }
  const std::uint64_t gross =
      KESTROM_TRY(amount_before_transfer_fee(output_mint, amount, epoch)).amount;
  auto r = KESTROM_TRY(whirlpool_swap(state, sequence, gross, sqrt_price_limit, false, sells_a,
                                      timestamp, adaptive));
  std::uint64_t& in = input_side(r, sells_a);
  in = KESTROM_TRY(amount_before_transfer_fee(input_mint, in, epoch)).amount;
  return r;
}

// fee_pct_ is fee_rate over FEE_RATE_DENOMINATOR, or a default Decimal if the division fails. Like
// is_adaptive_ and the oracle address, it is taken from the construction state, and update never
// refreshes it.
WhirlpoolAmm::WhirlpoolAmm(solana::Pubkey key, WhirlpoolState state, bool is_cropper,
                           const amm::ClockRef& clock)
    : key_(key),
      state_(std::move(state)),
      fee_pct_(math::Decimal::from_u64(state_.fee_rate)
                   .checked_div(math::Decimal::from_u64(FEE_RATE_DENOMINATOR))
                   .value_or(math::Decimal())),
      is_cropper_(is_cropper),
      is_adaptive_(state_.is_adaptive()),
      oracle_address_(oracle_address(is_cropper ? CROPPER_PROGRAM_ID : WHIRLPOOL_PROGRAM_ID, key)),
      epoch_(clock.epoch),
      unix_timestamp_(clock.unix_timestamp) {}

// The data is decoded before the owner is checked, so bad data fails with the decode error even
// under a foreign owner.
Result<amm::AmmPtr> WhirlpoolAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                     const amm::AmmContext& context) {
  auto state =
      KESTROM_TRY(pools::deserialize_account_data<WhirlpoolState>(keyed_account.account.data));
  const solana::Pubkey& owner = keyed_account.account.owner;
  if (owner != WHIRLPOOL_PROGRAM_ID && owner != CROPPER_PROGRAM_ID)
    return failf("Invalid program id for Whirlpool AMM: {}", owner);
  return amm::AmmPtr(new WhirlpoolAmm(keyed_account.key, std::move(state),
                                      owner == CROPPER_PROGRAM_ID, context.clock_ref));
}

std::string_view WhirlpoolAmm::label() const {
  return is_cropper_ ? CROPPER_LABEL : WHIRLPOOL_LABEL;
}

solana::Pubkey WhirlpoolAmm::program_id() const {
  return is_cropper_ ? CROPPER_PROGRAM_ID : WHIRLPOOL_PROGRAM_ID;
}

std::vector<solana::Pubkey> WhirlpoolAmm::get_reserve_mints() const {
  return {state_.token_mint_a, state_.token_mint_b};
}

// Both mints are listed because update reads their token programs and transfer-fee configs. Every
// tick-array address ever derived follows, then the oracle for adaptive pools. Before the first
// update the address map is empty.
std::vector<solana::Pubkey> WhirlpoolAmm::get_accounts_to_update() const {
  std::vector<solana::Pubkey> keys = {key_, state_.token_mint_a, state_.token_mint_b};
  keys.reserve(keys.size() + tick_array_addresses_.size() + 1);
  for (const auto& [start, address] : tick_array_addresses_) keys.push_back(address);
  if (is_adaptive_) keys.push_back(oracle_address_);
  return keys;
}

Result<void> WhirlpoolAmm::update(const amm::AccountMap& accounts) {
  // Each step replaces its part of the state; an error stops the update where it occurs.
  const auto pool_data = KESTROM_TRY(amm::get_account_data(accounts, key_));
  state_ = KESTROM_TRY(pools::deserialize_account_data<WhirlpoolState>(pool_data));

  // Slot 1 holds the A-to-B starts and slot 0 the B-to-A starts. New starts get an address under
  // this pool's program, and the address map only grows.
  for (const bool sells_a : {true, false}) {
    auto starts = tick_array_start_indexes(state_.current_tick, state_.tick_spacing, sells_a);
    for (const std::int32_t start : starts) {
      if (!tick_array_addresses_.contains(start))
        tick_array_addresses_.emplace(start, tick_array_address(program_id(), key_, start).first);
    }
    start_indexes_[sells_a ? 1 : 0] = std::move(starts);
  }

  // Tick arrays of either layout. An absent array keeps what was there, as does an account
  // without data (lamports sent to the address, which the program takes for a missing array). An
  // account that cannot be decoded replaces the array with its error: walking it as empty would
  // skip the liquidity of its ticks.
  for (const auto& [start, address] : tick_array_addresses_) {
    const auto it = accounts.find(address);
    if (it == accounts.end() || it->second.data.empty()) continue;
    auto array = decode_tick_array(it->second.data);
    if (array) {
      tick_arrays_[start] = std::make_shared<const WhirlpoolTickArray>(std::move(*array));
      undecodable_tick_arrays_.erase(start);
    } else {
      tick_arrays_.erase(start);
      undecodable_tick_arrays_[start] = array.error().message();
    }
  }

  // When get_transfer_fee_configs gives nothing, all three flags are false, and the quote and v2
  // paths that need mints_ fail with "Missing mints".
  mints_ = get_transfer_fee_configs(accounts, state_.token_mint_a, state_.token_mint_b);
  has_token_2022_ = mints_ && (mints_->first.program_id == solana::TOKEN_2022_PROGRAM_ID ||
                               mints_->second.program_id == solana::TOKEN_2022_PROGRAM_ID);
  has_transfer_hook_ = mints_ && pair_has_transfer_hook(*mints_);
  has_transfer_fee_ = mints_ && pair_has_transfer_fee(*mints_);

  // The oracle is read last, so its failure leaves everything above already replaced.
  if (is_adaptive_) {
    const auto oracle_data = KESTROM_TRY(amm::get_account_data(accounts, oracle_address_));
    oracle_ = KESTROM_TRY(pools::deserialize_account_data<WhirlpoolOracle>(oracle_data));
  }
  return {};
}

Result<amm::Quote> WhirlpoolAmm::quote(const amm::QuoteParams& params) const {
  // Any input other than mint A is treated as selling B.
  const bool sells_a = params.input_mint == state_.token_mint_a;
  const bool exact_out = params.swap_mode == amm::SwapMode::ExactOut;
  const std::uint64_t amount = params.amount;
  // An explicit limit: the swap's own partial-fill error never fires here.
  const u128 limit = sells_a ? MIN_SQRT_PRICE : MAX_SQRT_PRICE;

  // The arrays the swap walks. The Whirlpool program takes an array that does not exist for an
  // empty one, both ways; Cropper pools walk only the arrays they hold, up to the first missing
  // one. An array that exists but could not be decoded fails the quote, as it fails the swap.
  const std::vector<std::int32_t>* starts = start_indexes(sells_a);
  if (starts == nullptr) return fail(std::string(NO_TICK_SEQUENCE));
  const bool strict = is_cropper_;
  std::optional<TickArrayView> views[3];
  std::size_t count = 0;
  // For example, with starts s0, s1, s2 and s1 not held, a Whirlpool pool walks s0, an empty s1
  // and s2, while a Cropper pool walks s0 only.
  for (const std::int32_t start : *starts) {
    if (count == 3) break;
    if (const auto bad = undecodable_tick_arrays_.find(start);
        bad != undecodable_tick_arrays_.end()) {
      const auto address = tick_array_addresses_.find(start);
      return failf("Tick array {} cannot be decoded: {}",
                   address != tick_array_addresses_.end() ? address->second.to_base58()
                                                          : std::to_string(start),
                   bad->second);
    }
    const auto it = tick_arrays_.find(start);
    if (it != tick_arrays_.end()) {
      views[count++] = TickArrayView::loaded(*it->second);
    } else if (!strict) {
      views[count++] = TickArrayView::empty(start);
    } else {
      break;
    }
  }
  // Empty start lists end here, as do Cropper pools whose first array is not held.
  if (count == 0) return fail(std::string(NO_TICK_SEQUENCE));
  const TickArraySequence sequence(*views[0], views[1], views[2]);

  amm::Quote quote;
  WhirlpoolSwapResult r;
  // Exact out with no Token-2022 mint and a static fee runs the swap directly, with no adaptive
  // input and a timestamp of UINT64_MAX. This path needs neither mints_ nor the clock.
  if (exact_out && !has_token_2022_ && !is_adaptive_) {
    r = KESTROM_TRY(
        whirlpool_swap(state_, sequence, amount, limit, false, sells_a, UINT64_MAX, nullptr));
    // The output must equal the requested amount; a shortfall from reaching the price limit
    // refuses the quote.
    if (output_side(r, sells_a) != amount) return fail("Partial fill in exact out not allowed");
    quote.in_amount = input_side(r, sells_a);
    quote.out_amount = amount;
  } else {
    // Every exact-in quote comes here, so it needs mints_ and refuses mints with a transfer hook
    // or a transfer fee.
    if (has_transfer_hook_) return fail("Transfer hook is not supported");
    if (has_transfer_fee_)
      return fail("Transfer fee config leading to non zero fee is not supported");
    if (!mints_) return fail("Missing mints");
    // Quoting an adaptive pool at the static rate would promise more than the chain pays.
    if (is_adaptive_ && !oracle_) return fail("Missing oracle");
    // Time and epoch come from the shared clock on each call, not from update.
    const std::uint64_t now = KESTROM_TRY(timestamp_to_u64(unix_timestamp_->load()));
    const std::uint64_t epoch = epoch_->load();
    if (oracle_ && now < oracle_->trading_opens_at) return fail("Pool is not tradable");
    std::optional<AdaptiveFeeInput> adaptive;
    if (oracle_) adaptive = AdaptiveFeeInput{oracle_->params, oracle_->vars};
    r = KESTROM_TRY(swap_with_transfer_fees(state_, *mints_, sequence, amount, limit, !exact_out,
                                            sells_a, epoch, is_adaptive_ ? now : UINT64_MAX,
                                            adaptive ? &*adaptive : nullptr));
    const MintWithProgram& output_mint = sells_a ? mints_->second : mints_->first;
    if (!exact_out) {
      // The user receives the pool's output less the output mint's transfer fee, and an output of
      // zero after that is refused.
      const std::uint64_t out =
          KESTROM_TRY(amount_after_transfer_fee(output_mint, output_side(r, sells_a), epoch))
              .amount;
      if (out == 0) return fail("Zero out amount");
      quote.in_amount = amount;
      quote.out_amount = out;
    } else {
      // The swap stops at the price limit: less than the gross output is a partial fill.
      const std::uint64_t gross =
          KESTROM_TRY(amount_before_transfer_fee(output_mint, amount, epoch)).amount;
      if (output_side(r, sells_a) != gross) return fail("Partial fill in exact out not allowed");
      quote.in_amount = input_side(r, sells_a);
      quote.out_amount = amount;
    }
  }
  std::uint64_t fee;
  // This is the LP fee plus the protocol fee, in the input mint; if the sum overflows 64 bits the
  // quote reports 0 instead of failing.
  quote.fee_amount = __builtin_add_overflow(r.lp_fee, r.protocol_fee, &fee) ? 0 : fee;
  quote.fee_mint = params.input_mint;
  quote.fee_pct = fee_pct_;
  return quote;
}

// Strict mode uses only held arrays, and a later position without one repeats the previous key:
// with s0 and s2 held but not s1 the keys are k0, k0, k2. If s0 itself is not held, the call
// fails. Non-strict mode uses each start's known address, or derives one under
// WHIRLPOOL_PROGRAM_ID. It pads a short list by repeating the last key and gives three default
// keys for an empty list.
Result<std::array<solana::Pubkey, 3>> WhirlpoolAmm::swap_tick_arrays(bool sells_a,
                                                                     bool strict) const {
  const std::vector<std::int32_t>* starts = start_indexes(sells_a);
  if (starts == nullptr) return fail("Missing ticks");
  std::array<solana::Pubkey, 3> keys{};
  if (strict) {
    // Only arrays the pool holds; later positions repeat the previous key.
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i < starts->size() && tick_arrays_.contains((*starts)[i])) {
        const auto it = tick_array_addresses_.find((*starts)[i]);
        if (it == tick_array_addresses_.end()) return fail("Missing tick array key");
        keys[i] = it->second;
      } else if (i == 0) {
        return fail("No tick array");
      } else {
        keys[i] = keys[i - 1];
      }
    }
    return keys;
  }
  if (starts->empty()) return keys;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i >= starts->size()) {
      keys[i] = keys[i - 1];
      continue;
    }
    const std::int32_t start = (*starts)[i];
    const auto it = tick_array_addresses_.find(start);
    keys[i] = it != tick_array_addresses_.end()
                  ? it->second
                  : tick_array_address(WHIRLPOOL_PROGRAM_ID, key_, start).first;
  }
  return keys;
}

Result<amm::SwapAndAccountMetas> WhirlpoolAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const bool sells_a = params.source_mint == state_.token_mint_a;
  const solana::Pubkey& owner_account_a =
      sells_a ? params.source_token_account : params.destination_token_account;
  const solana::Pubkey& owner_account_b =
      sells_a ? params.destination_token_account : params.source_token_account;

  // The lookup is strict when the swap option flag is set or the pool is Cropper. On failure,
  // callers that ask for defaulted dynamic accounts get three default keys instead of the error.
  auto tick_arrays = swap_tick_arrays(sells_a, params.swap_option_flag || is_cropper_);
  if (!tick_arrays) {
    if (!params.default_missing_dynamic_accounts) return std::unexpected(tick_arrays.error());
    tick_arrays = std::array<solana::Pubkey, 3>{};
  }
  // The accounts both forms share.
  const auto common = [&](auto& accounts) {
    accounts.token_transfer_authority = params.token_transfer_authority;
    accounts.whirlpool = key_;
    accounts.token_owner_account_a = owner_account_a;
    accounts.token_vault_a = state_.token_vault_a;
    accounts.token_owner_account_b = owner_account_b;
    accounts.token_vault_b = state_.token_vault_b;
    accounts.tick_array_0 = (*tick_arrays)[0];
    accounts.tick_array_1 = (*tick_arrays)[1];
    accounts.tick_array_2 = (*tick_arrays)[2];
    accounts.oracle = oracle_address_;
  };
  // The direction byte of both instruction forms: 1 when selling A, 0 otherwise.
  const auto a_to_b = static_cast<std::uint8_t>(sells_a);

  // The v2 form also names both mints, their token programs and the memo program, so it needs
  // mints_ from an update.
  if (uses_swap_v2()) {
    if (!mints_) return fail("Missing mints");
    program_interfaces::WhirlpoolSwapV2Accounts accounts;
    common(accounts);
    accounts.token_program_a = mints_->first.program_id;
    accounts.token_program_b = mints_->second.program_id;
    accounts.memo_program = solana::MEMO_PROGRAM_ID;
    accounts.token_mint_a = state_.token_mint_a;
    accounts.token_mint_b = state_.token_mint_b;
    return amm::SwapAndAccountMetas{
        aggregator::make_swap<47>(a_to_b, aggregator::OptionalBytePairs{}),
        program_interfaces::dex_swap_account_metas(program_id(), accounts)};
  }
  program_interfaces::WhirlpoolSwapAccounts accounts;
  common(accounts);
  accounts.token_program = solana::TOKEN_PROGRAM_ID;
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<17>(a_to_b),
      program_interfaces::dex_swap_account_metas(program_id(), accounts)};
}

}  // namespace kestrom::core
