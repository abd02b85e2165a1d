/*
 * Adapts a Crema concentrated-liquidity pool to the aggregator's pool interface. Construction
 * decodes the pool and derives the addresses that never change. Each update refreshes the pool,
 * reads the tick arrays named by the previous bitmap, then rebuilds the address list from the new
 * bitmap, so get_accounts_to_update and update are meant to alternate. Quotes walk the flat list
 * of initialized ticks, and the swap leg picks tick-array addresses from the same bitmap. Copies
 * share the bitmap and tick vectors through const shared pointers, which update replaces rather
 * than mutates.
 */
#include "core/amms/crema_amm.h"

#include <string>

#include "pools/crema/errors.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"

namespace kestrom::core {

using namespace pools::crema;
using program_interfaces::CREMA_PROGRAM_ID;

namespace {

// Tick-array accounts shorter than this are skipped, and the map account's bitmap starts at this
// byte offset.
constexpr std::size_t TICK_ARRAY_MAP_HEADER = 8;
// The swap leg passes at most this many tick-array accounts.
constexpr std::size_t ARRAYS_PER_LEG = 3;

}  // namespace

const solana::Pubkey& crema_fixed_owner() {
  // Built on the first call and returned by reference for the rest of the process.
  static const solana::Pubkey key =
      solana::Pubkey::from_seed_text("kestrom-placeholder:crema-fixed-owner");
  return key;
}

// The fee fraction is fee_rate over FEE_RATE_DENOMINATOR, so 3,000 gives 0.003; a failed division
// leaves it zero. The bitmap and tick lists start empty, so quotes fail with "Not enough
// liquidity" until two updates have run.
CremaAmm::CremaAmm(solana::Pubkey key, CremaPoolState pair)
    : key_(key),
      pair_(std::move(pair)),
      fee_pct_(math::Decimal::from_u64(pair_.fee_rate)
                   .checked_div(math::Decimal::from_u64(FEE_RATE_DENOMINATOR))
                   .value_or(math::Decimal())),
      tick_array_map_address_(tick_array_map_address(key, CREMA_PROGRAM_ID)),
      fixed_owner_token_account_a_(
          solana::get_associated_token_address(crema_fixed_owner(), pair_.token_a)),
      fixed_owner_token_account_b_(
          solana::get_associated_token_address(crema_fixed_owner(), pair_.token_b)),
      bitmap_(std::make_shared<const TickArrayBitmap>()),
      tick_arrays_(std::make_shared<const std::vector<CremaTickArray>>()),
      ticks_(std::make_shared<const std::vector<CremaTick>>()) {}

Result<amm::AmmPtr> CremaAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                 const amm::AmmContext&) {
  // Only the presence of params is checked; their value, null included, is never read.
  if (!keyed_account.params) return fail("params must be present");
  auto pair = KESTROM_TRY(decode_crema_pool(keyed_account.account.data));
  return amm::AmmPtr(new CremaAmm(keyed_account.key, std::move(pair)));
}

solana::Pubkey CremaAmm::program_id() const {
  return CREMA_PROGRAM_ID;
}

std::vector<solana::Pubkey> CremaAmm::get_reserve_mints() const {
  return {pair_.token_a, pair_.token_b};
}

std::vector<solana::Pubkey> CremaAmm::get_accounts_to_update() const {
  // Before the first update the address map is empty, so only the pool and the map account are
  // requested.
  std::vector<solana::Pubkey> keys = {key_, tick_array_map_address_};
  keys.reserve(keys.size() + tick_array_addresses_.size());
  for (const auto& [index, address] : tick_array_addresses_) keys.push_back(address);
  return keys;
}

Result<void> CremaAmm::update(const amm::AccountMap& accounts) {
  // Each step keeps its result at once, so a failure leaves the later parts as they were.
  const auto pool_data = KESTROM_TRY(amm::get_account_data(accounts, key_));
  // The pool state is replaced here even if a later step of this update fails.
  pair_ = KESTROM_TRY(decode_crema_pool(pool_data));
  const auto map_data = KESTROM_TRY(amm::get_account_data(accounts, tick_array_map_address_));

  // The arrays of the previous map: those present are read, the others skipped.
  std::vector<CremaTickArray> arrays;
  std::vector<CremaTick> ticks;
  // Iterates the addresses from the previous bitmap, so arrays whose bits appear in the map just
  // read are fetched on the next round.
  for (const auto& [index, address] : tick_array_addresses_) {
    const auto it = accounts.find(address);
    if (it == accounts.end() || it->second.data.size() < TICK_ARRAY_MAP_HEADER) continue;
    // A decoding error ends the update after pair_ has changed but before the bitmap and tick
    // lists are replaced.
    auto array = KESTROM_TRY(decode_crema_tick_array(it->second.data));
    for (const CremaTick& tick : array.ticks)
      if (tick.initialized) ticks.push_back(tick);
    arrays.push_back(std::move(array));
  }

  // A map of eight bytes or fewer keeps the previous bitmap; a longer one must hold the full
  // bitmap after the header.
  if (map_data.size() > TICK_ARRAY_MAP_HEADER) {
    if (map_data.size() < TICK_ARRAY_MAP_HEADER + TICK_ARRAY_MAP_BYTES)
      return fail("failed to fill whole buffer");
    auto bitmap = std::make_shared<TickArrayBitmap>();
    std::copy_n(map_data.begin() + TICK_ARRAY_MAP_HEADER, TICK_ARRAY_MAP_BYTES, bitmap->begin());
    bitmap_ = std::move(bitmap);
  }
  // New vectors are swapped in, so copies that still hold the old ones are unaffected.
  tick_arrays_ = std::make_shared<const std::vector<CremaTickArray>>(std::move(arrays));
  ticks_ = std::make_shared<const std::vector<CremaTick>>(std::move(ticks));

  std::map<std::uint16_t, solana::Pubkey> addresses;
  for (std::size_t i = 0; i < TICK_ARRAY_MAP_BITS; ++i) {
    // Bit i sits in byte i / 8 at position i % 8, least significant first; array 866 is byte 108,
    // bit 2.
    if (((*bitmap_)[i / 8] >> (i % 8)) & 1) {
      const auto index = static_cast<std::uint16_t>(i);
      const auto known = tick_array_addresses_.find(index);
      // An address already known is reused instead of being derived again.
      addresses.emplace(index, known != tick_array_addresses_.end()
                                   ? known->second
                                   : tick_array_address(key_, index, CREMA_PROGRAM_ID));
    }
  }
  tick_array_addresses_ = std::move(addresses);
  return {};
}

Result<amm::Quote> CremaAmm::quote(const amm::QuoteParams& params) const {
  // Any input mint other than token_a is treated as selling token_b.
  const bool sells_a = params.input_mint == pair_.token_a;
  const auto swap =
      KESTROM_TRY(simulate_swap(CremaPair{pair_, *ticks_}, sells_a, true, params.amount));
  // The walk covers only the loaded ticks; if they cannot absorb the whole amount, the quote fails
  // rather than return a partial fill.
  if (swap.amount_in < params.amount) return fail("Not enough liquidity");
  const auto fee = fee_pct_.checked_mul(math::Decimal::from_u64(swap.amount_in));
  if (!fee) return fail("Cannot multiply amount_in by fee_rate");
  // The fee is the fee fraction times amount_in, truncated: 999 at 0.001 gives 0.999, so 0.
  const auto fee_amount = fee->trunc().to_u64();
  if (!fee_amount) return fail("Cannot convert fee amount to u64");
  amm::Quote quote;
  quote.in_amount = swap.amount_in;
  quote.out_amount = swap.amount_out;
  quote.fee_amount = *fee_amount;
  quote.fee_mint = params.input_mint;
  quote.fee_pct = fee_pct_;
  return quote;
}

Result<amm::SwapAndAccountMetas> CremaAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const bool sells_a = params.source_mint == pair_.token_a;
  program_interfaces::CremaSwapAccounts accounts;
  accounts.config = pair_.config;
  accounts.pool = key_;
  accounts.token_a = pair_.token_a;
  accounts.token_b = pair_.token_b;
  // The instruction orders user accounts by token, so source and destination swap places when
  // selling token_b.
  accounts.user_token_account_a =
      sells_a ? params.source_token_account : params.destination_token_account;
  accounts.user_token_account_b =
      sells_a ? params.destination_token_account : params.source_token_account;
  accounts.token_a_vault = pair_.token_a_vault;
  accounts.token_b_vault = pair_.token_b_vault;
  accounts.tick_array_map = tick_array_map_address_;
  accounts.token_transfer_authority = params.token_transfer_authority;
  accounts.fixed_owner = crema_fixed_owner();
  accounts.fixed_owner_token_account_a = fixed_owner_token_account_a_;
  accounts.fixed_owner_token_account_b = fixed_owner_token_account_b_;
  accounts.token_program = solana::TOKEN_PROGRAM_ID;
  auto metas = program_interfaces::dex_swap_account_metas(CREMA_PROGRAM_ID, accounts);

  // The array of the current tick, or the next existing one in the direction, and up to two
  // more after it.
  if (pair_.tick_spacing == 0) return fail(CremaErrorCode::InvalidTickSpacing);
  // An array number outside the map fails before any bitmap lookup.
  const std::int64_t current = tick_array_index(pair_.current_tick_index, pair_.tick_spacing);
  if (current < 0 || current >= static_cast<std::int64_t>(TICK_ARRAY_MAP_BITS))
    return fail(std::string(INVALID_TICK_ARRAY_BIT));
  auto n = static_cast<std::size_t>(current);
  // If the current array does not exist, the leg starts at the next existing one in the swap
  // direction; selling token_a searches toward lower numbers.
  if (!KESTROM_TRY(tick_array_bit_is_set(*bitmap_, n))) {
    const auto next = KESTROM_TRY(next_set_tick_array_bit(*bitmap_, n, sells_a));
    if (!next) return fail("Not seted");
    n = *next;
  }
  std::vector<std::size_t> numbers = {n};
  // Each step searches on from the last chosen array and stops early when none remains in that
  // direction.
  while (numbers.size() < ARRAYS_PER_LEG) {
    const auto next = KESTROM_TRY(next_set_tick_array_bit(*bitmap_, numbers.back(), sells_a));
    if (!next) break;
    numbers.push_back(*next);
  }
  for (const std::size_t number : numbers) {
    // An array number with no known address is left out instead of failing the leg.
    const auto it = tick_array_addresses_.find(static_cast<std::uint16_t>(number));
    if (it != tick_array_addresses_.end())
      metas.push_back(solana::AccountMeta::writable(it->second));
  }
  metas.push_back(solana::AccountMeta::readonly(params.aggregator_program_id));
  // Swap variant 8 carries the direction as a byte, 1 when selling token_a.
  return amm::SwapAndAccountMetas{aggregator::make_swap<8>(std::uint8_t{sells_a}),
                                  std::move(metas)};
}

}  // namespace kestrom::core
