/*
 * Quotes and builds swaps for an Invariant concentrated-liquidity pool by replaying the program's
 * swap steps over a locally held tickmap and tick records. from_keyed_account decodes the pool and
 * fixes the fee rate. Each update re-reads the pool and tickmap, decodes the tick accounts whose
 * addresses are already known, then scans the tickmap for nearby initialized ticks and derives
 * addresses for new ones, so a tick first seen in one update is only read in the next. Until every
 * scanned tick has been read, quote refuses. quote and get_swap_and_account_metas both run
 * simulate_swap on a copy of the pool: the first turns the walk into amounts, the second into
 * crossed tick accounts.
 */
#include "core/amms/invariant_amm.h"

#include <algorithm>
#include <string>

#include "pools/invariant/errors.h"
#include "pools/invariant/math.h"
#include "pools/invariant/tick_math.h"
#include "pools/invariant/tickmap.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/program_ids.h"

namespace kestrom::core {

using namespace pools::invariant;
using program_interfaces::INVARIANT_PROGRAM_ID;

namespace {

// Fixed state and authority accounts placed in every swap's account list.
const solana::Pubkey INVARIANT_STATE =
    solana::Pubkey::from_str_unchecked("8NsPwRFYqob3FzYvHYTjFK6WVFJADFN8Hn7yNQKcVNW1");
const solana::Pubkey INVARIANT_PROGRAM_AUTHORITY =
    solana::Pubkey::from_str_unchecked("J4uBbeoWpZE8fH58PM1Fp9n9K6f1aThyeVCyRdJbaXqt");

// Returned by quote for every walk it refuses, whether the walk ran out of range, met an unread
// tick or crossed too many ticks.
constexpr std::string_view NOT_ENOUGH_LIQUIDITY = "Not enough liquidity";

// Adds `b` to the total `a`, failing with the prefixed cause of the arithmetic.
Result<void> add_to(std::uint64_t& a, std::uint64_t b) {
  // Goes through the checked TokenAmount addition, so an overflowing sum is an error and `a` keeps
  // its old value.
  const auto sum = checked_add(TokenAmount{a}, TokenAmount{b});
  if (!sum) return fail("overflow: " + sum.error().message());
  a = sum->v;
  return {};
}

Result<void> count_step(std::uint16_t& steps) {
  // Refuses to wrap the 16-bit step counter at 65,535.
  if (steps == UINT16_MAX) return fail("add failed");
  ++steps;
  return {};
}

}  // namespace

// The tickmap starts default-built and no tick addresses are known, so get_accounts_to_update
// lists only the pool and its tickmap until an update has scanned.
InvariantAmm::InvariantAmm(solana::Pubkey key, InvariantPool pool, math::Decimal fee_pct)
    : key_(key),
      pool_(std::move(pool)),
      tickmap_(std::make_shared<const Tickmap>()),
      fee_pct_(fee_pct) {}

Result<amm::AmmPtr> InvariantAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                     const amm::AmmContext&) {
  auto pool = KESTROM_TRY(decode_invariant_pool(keyed_account.account.data));
  const auto fee = math::Decimal::from_u128(pool.fee.v);
  if (!fee) return fail("Invariant pool fee does not fit a decimal");
  // Dividing by FIXED_POINT_ONE turns the stored fee into a fraction, as in the tests where
  // 3,000,000,000 becomes 0.003; a failed division leaves a zero rate rather than an error.
  const auto fee_pct =
      fee->checked_div(math::Decimal::from_u64(FIXED_POINT_ONE)).value_or(math::Decimal());
  return amm::AmmPtr(new InvariantAmm(keyed_account.key, std::move(pool), fee_pct));
}

solana::Pubkey InvariantAmm::program_id() const {
  return INVARIANT_PROGRAM_ID;
}

std::vector<solana::Pubkey> InvariantAmm::get_reserve_mints() const {
  return {pool_.mint_x, pool_.mint_y};
}

std::vector<solana::Pubkey> InvariantAmm::get_accounts_to_update() const {
  std::vector<solana::Pubkey> keys = {key_, pool_.tickmap};
  keys.reserve(keys.size() + tick_addresses_.size());
  // Tick addresses come from an unordered map, so their order after the first two keys is not
  // fixed.
  for (const auto& [tick, address] : tick_addresses_) keys.push_back(address);
  return keys;
}

std::optional<std::vector<std::int32_t>> InvariantAmm::scan_initialized_ticks(bool upwards) const {
  const std::int32_t spacing = pool_.tick_spacing;
  // A zero spacing or a current tick between grid points yields nothing, which update treats as
  // outdated.
  if (spacing == 0 || pool_.current_tick_index % spacing != 0) return std::nullopt;
  // The tickmap holds one bit per grid point, offset by TICK_LIMIT so the lowest index is bit 0;
  // spacing 4 and current tick −8 give bit TICK_LIMIT − 2.
  const std::int64_t current = std::int64_t{pool_.current_tick_index} / spacing + TICK_LIMIT;
  constexpr std::int64_t BITS = std::int64_t{TICKMAP_BYTES} * 8;
  if (current < 0 || current >= BITS) return std::nullopt;

  std::vector<std::int32_t> ticks;
  const auto take = [&](std::int64_t bit) {
    // Bit `bit` sits in byte bit/8 at position bit%8, least significant first; a set bit maps back
    // to tick (bit − TICK_LIMIT)·spacing.
    if (((*tickmap_)[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1)
      ticks.push_back(static_cast<std::int32_t>((bit - TICK_LIMIT) * spacing));
  };
  if (upwards) {
    // The upward scan starts one grid point above the current tick, so the current tick itself can
    // only be found going down; both scans stop after TICKS_SCANNED finds or at the map's edge.
    for (std::int64_t bit = current + 1; bit < BITS && ticks.size() < TICKS_SCANNED; ++bit)
      take(bit);
  } else {
    for (std::int64_t bit = current; bit >= 0 && ticks.size() < TICKS_SCANNED; --bit) take(bit);
    // The downward scan collects nearest first, so reversing gives ascending order.
    std::reverse(ticks.begin(), ticks.end());
  }
  return ticks;
}

Result<void> InvariantAmm::update(const amm::AccountMap& accounts) {
  // Both accounts are fetched and decoded before any member changes, so a missing or malformed
  // account, or the zero spacing below, leaves the previous state whole.
  const auto pool_data = KESTROM_TRY(amm::get_account_data(accounts, key_));
  const auto tickmap_data = KESTROM_TRY(amm::get_account_data(accounts, pool_.tickmap));
  auto pool = KESTROM_TRY(decode_invariant_pool(pool_data));
  auto tickmap = KESTROM_TRY(decode_invariant_tickmap(tickmap_data));
  // A spacing of 0 has no tick grid: nothing could be searched or quoted.
  if (pool.tick_spacing == 0) return fail(invariant_error(InvariantErrorCode::InvalidTickSpacing));

  // Tick records are rebuilt only from addresses derived by earlier updates; an account absent
  // from the map or failing to decode is skipped, leaving that tick unread.
  ticks_.clear();
  for (const auto& [index, address] : tick_addresses_) {
    const auto it = accounts.find(address);
    if (it == accounts.end()) continue;
    if (auto tick = decode_invariant_tick(it->second.data)) ticks_.emplace(address, *tick);
  }
  pool_ = std::move(pool);
  // A new tickmap object is made rather than written in place, so clones still sharing the old one
  // keep it.
  tickmap_ = std::make_shared<const Tickmap>(tickmap);

  const auto up = scan_initialized_ticks(true);
  const auto down = scan_initialized_ticks(false);
  // With an off-grid current tick nothing can be scanned; the pool stays outdated and quote
  // refuses until an update puts it back on the grid.
  if (!up || !down) {
    ticks_outdated_ = true;
    return {};
  }
  bool complete = true;
  for (const auto* list : {&*down, &*up}) {
    for (const std::int32_t tick : *list) {
      auto it = tick_addresses_.find(tick);
      // New ticks get their address derived here, after the accounts were read above, so their
      // records arrive with the next update and this one ends outdated.
      if (it == tick_addresses_.end())
        it = tick_addresses_.emplace(tick, invariant_tick_address(key_, tick, INVARIANT_PROGRAM_ID))
                 .first;
      if (!ticks_.contains(it->second)) complete = false;
    }
  }
  // Outdated exactly when some scanned tick, on either side, has no decoded record.
  ticks_outdated_ = !complete;
  return {};
}

Result<InvariantSwapResult> InvariantAmm::simulate_swap(const solana::Pubkey& input_mint,
                                                        std::uint64_t amount) const {
  // Any input mint other than mint_x is walked as selling Y.
  const bool x_to_y = input_mint == pool_.mint_x;
  const std::uint16_t spacing = pool_.tick_spacing;
  // Selling X pushes the price down toward the spacing's minimum, selling Y up toward its maximum;
  // that limit is both a step target and a stopping point.
  const auto limit = x_to_y ? get_min_sqrt_price(spacing) : get_max_sqrt_price(spacing);
  if (!limit)
    return fail(
        limit.error().to_error(x_to_y ? "get_min_sqrt_price err: " : "get_max_sqrt_price err: "));
  const auto min_tick = get_min_tick(spacing);
  if (!min_tick) return fail(min_tick.error().to_error("get_min_tick err: "));
  const auto max_tick = get_max_tick(spacing);
  if (!max_tick) return fail(max_tick.error().to_error("get_max_tick err: "));

  InvariantSwapResult result;
  // A zero amount returns all zeros without stepping.
  if (amount == 0) return result;
  // The walk changes a copy, so quoting never moves the stored pool.
  InvariantPool pool = pool_;
  std::uint64_t remaining = amount;
  while (true) {
    // The next stop is the nearest tick or search-window boundary in the swap's direction, or the
    // price limit; with none left the walk counts as out of range.
    const auto target = step_target(*limit, x_to_y, pool.current_tick_index, spacing, *tickmap_);
    if (!target) {
      result.limit_reached = true;
      break;
    }
    // Each step takes the remainder as exact input, fee included, and stops at the target price or
    // wherever the remainder runs out.
    const auto step = compute_swap_step(pool.sqrt_price, target->price, pool.liquidity,
                                        TokenAmount{remaining}, true, pool.fee);
    if (!step) return fail(step.error().to_error("step swap err: "));
    // What a step consumed is its input plus its fee; this is taken from the remainder and added
    // to amount_in.
    const std::uint64_t spent = KESTROM_TRY([&]() -> Result<std::uint64_t> {
      std::uint64_t s = step->amount_in.v;
      KESTROM_TRY(add_to(s, step->fee_amount.v));
      return s;
    }());
    const auto left = checked_sub(TokenAmount{remaining}, TokenAmount{spent});
    if (!left) return fail("overflow: " + left.error().message());
    remaining = left->v;
    KESTROM_TRY(add_to(result.amount_in, spent));
    KESTROM_TRY(add_to(result.amount_out, step->amount_out.v));
    KESTROM_TRY(add_to(result.fee, step->fee_amount.v));
    pool.sqrt_price = step->next_price_sqrt;

    // Reaching the limit price with input left means the pool cannot absorb the full amount.
    if (pool.sqrt_price == *limit && remaining != 0) {
      result.limit_reached = true;
      break;
    }
    // The index checked is the one set by earlier steps, so a walk already at the edge tick stops
    // here.
    if ((x_to_y && pool.current_tick_index <= *min_tick) ||
        (!x_to_y && pool.current_tick_index >= *max_tick)) {
      result.limit_reached = true;
      break;
    }

    // Landing exactly on a target that is a tick, rather than the limit, decides whether to cross
    // it.
    if (target->tick && pool.sqrt_price == target->price) {
      const auto [tick_index, initialized] = *target->tick;
      // Asks whether the remainder could still move the price past the tick; its error, such as an
      // overflow on a huge rest, becomes the quote's error.
      const auto enough = is_enough_amount_to_push_price(TokenAmount{remaining}, pool.sqrt_price,
                                                         pool.liquidity, pool.fee, true, x_to_y);
      if (!enough) return fail(enough.error().to_error());
      if (initialized) {
        const auto address = tick_addresses_.find(tick_index);
        const auto record =
            address == tick_addresses_.end() ? ticks_.end() : ticks_.find(address->second);
        // An initialized tick with no decoded record ends the walk, since its liquidity change
        // cannot be replayed; quote refuses such a walk.
        if (record == ticks_.end()) {
          result.tick_missing = true;
          break;
        }
        // Buying X always crosses; selling X crosses only when the rest can push further.
        if (!x_to_y || *enough) {
          InvariantTick tick = record->second;
          // The record is copied, so crossing changes only the copied pool; a failed cross ends
          // the walk as out of range.
          if (!apply_tick_cross(tick, pool)) {
            result.limit_reached = true;
            break;
          }
          result.crossed_ticks.push_back(tick_index);
        } else {
          // The rest cannot move the price past the tick: the program keeps it as input.
          KESTROM_TRY(add_to(result.amount_in, remaining));
          // With the rest counted as input, amount_in equals the full requested amount and the
          // walk ends after the index is set below.
          remaining = 0;
        }
      } else {
        // An uninitialized target is a search-window boundary: it costs a step, and more than 16
        // steps and crossed ticks together stop the walk.
        KESTROM_TRY(count_step(result.steps));
        if (result.steps + result.crossed_ticks.size() > 16) {
          result.limit_reached = true;
          break;
        }
      }
      if (x_to_y && *enough) {
        // Selling X past a tick leaves the index one spacing below it, computed in 64 bits so a
        // drop below INT32_MIN is caught; otherwise the index rests on the tick.
        const std::int64_t below = std::int64_t{tick_index} - spacing;
        if (below < INT32_MIN) return fail("sub failed");
        pool.current_tick_index = static_cast<std::int32_t>(below);
      } else {
        pool.current_tick_index = tick_index;
      }
    } else {
      // The step stopped between ticks: the index left by earlier steps must still be on the grid
      // before it is recomputed from the new price.
      if (pool.current_tick_index % spacing != 0)
        return fail("Internal Invariant Error: Invalid tick");
      pool.current_tick_index = KESTROM_TRY(tick_at_price_sqrt(pool.sqrt_price, spacing));
      KESTROM_TRY(count_step(result.steps));
      // The same combined bound as after a window boundary: 17 or more stops the walk.
      if (result.steps + result.crossed_ticks.size() >= 17) {
        result.limit_reached = true;
        break;
      }
    }
    if (remaining == 0) break;
  }
  return result;
}

Result<amm::Quote> InvariantAmm::quote(const amm::QuoteParams& params) const {
  // Refuses until an update has read every tick scanned around the current price.
  if (ticks_outdated_) return fail("Ticks accounts are outdated");
  const auto swap = KESTROM_TRY(simulate_swap(params.input_mint, params.amount));
  if (swap.limit_reached || swap.tick_missing) return fail(std::string(NOT_ENOUGH_LIQUIDITY));
  // More than five crossed ticks, or five with over ten steps, is refused; the tests accept five
  // ticks with ten steps and refuse eleven.
  if (swap.crossed_ticks.size() > MAX_CROSSED_TICKS ||
      (swap.crossed_ticks.size() == MAX_CROSSED_TICKS && swap.steps > MAX_STEPS_AT_MAX_CROSSED))
    return fail(std::string(NOT_ENOUGH_LIQUIDITY));
  amm::Quote quote;
  quote.in_amount = swap.amount_in;
  quote.out_amount = swap.amount_out;
  quote.fee_amount = swap.fee;
  // The fee is charged in the input mint, at the rate fixed at construction.
  quote.fee_mint = params.input_mint;
  quote.fee_pct = fee_pct_;
  return quote;
}

Result<amm::SwapAndAccountMetas> InvariantAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const bool x_to_y = params.source_mint == pool_.mint_x;
  // The walk is replayed only to learn which tick accounts the swap will cross; its amounts are
  // not used.
  const auto swap = KESTROM_TRY(simulate_swap(params.source_mint, params.in_amount));

  program_interfaces::InvariantSwapAccounts accounts;
  accounts.state = INVARIANT_STATE;
  accounts.pool = key_;
  accounts.tickmap = pool_.tickmap;
  // The user's accounts are placed by mint: the source is the X account when selling X, the
  // destination otherwise.
  accounts.user_token_account_x =
      x_to_y ? params.source_token_account : params.destination_token_account;
  accounts.user_token_account_y =
      x_to_y ? params.destination_token_account : params.source_token_account;
  accounts.vault_x = pool_.vault_x;
  accounts.vault_y = pool_.vault_y;
  accounts.token_transfer_authority = params.token_transfer_authority;
  accounts.program_authority = INVARIANT_PROGRAM_AUTHORITY;
  accounts.token_program = solana::TOKEN_PROGRAM_ID;
  auto metas = program_interfaces::dex_swap_account_metas(INVARIANT_PROGRAM_ID, accounts);
  // Crossed ticks follow the fixed accounts, writable and in crossing order, then the aggregator
  // program comes last and readonly; five crossed ticks give 11 + 5 + 1 metas in the tests.
  for (const std::int32_t tick : swap.crossed_ticks) {
    const auto it = tick_addresses_.find(tick);
    if (it == tick_addresses_.end()) return fail("Missing tick address");
    metas.push_back(solana::AccountMeta::writable(it->second));
  }
  metas.push_back(solana::AccountMeta::readonly(params.aggregator_program_id));
  // The payload's side byte is 1 when selling X and 0 when selling Y.
  return amm::SwapAndAccountMetas{aggregator::make_swap<18>(std::uint8_t{x_to_y}),
                                  std::move(metas)};
}

}  // namespace kestrom::core
