/*
 * Adapts OpenBook V2 order-book markets to amm::Amm. from_keyed_account decodes the market once
 * and fixes the account list. update decodes both book sides and the event heap and computes the
 * oracle price at the shared clock's slot. quote and get_swap_and_account_metas both turn the
 * input into lot limits through limits, then walk the stored book at the shared clock's time.
 * quote converts the fill into token amounts with the taker fee. The swap leg lists the fixed
 * accounts, then each maker the walk would fill, then the aggregator program.
 */
#include "core/amms/openbook_v2_amm.h"

#include <limits>

#include "pools/common/discriminated_account.h"
#include "pools/common/int_conversion.h"
#include "pools/openbook_v2/oracle.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "program-interfaces/swap_accounts.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace ob = pools::openbook_v2;
namespace pi = program_interfaces;
using solana::Pubkey;

constexpr std::uint64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

// Amounts above the i64 maximum, such as 2^63, fail with the integer-conversion error before any
// lot arithmetic.
Result<std::int64_t> to_i64(std::uint64_t amount) {
  if (amount > I64_MAX) return fail(std::string(pools::INT_CONVERSION_ERROR));
  return static_cast<std::int64_t>(amount);
}

// Rejects negative values as well as ones above the u64 maximum, for example an Ask fill whose fee
// exceeds its quote.
Result<std::uint64_t> to_u64(__int128 value) {
  if (value < 0 || value > static_cast<__int128>(UINT64_MAX))
    return fail(std::string(pools::INT_CONVERSION_ERROR));
  return static_cast<std::uint64_t>(value);
}

// Gives no oracle both when the market has none configured and when the map lacks the account, so
// the two cases price the same. Otherwise the owner is passed along with the key and data.
std::optional<ob::OracleAccount> oracle_account(const amm::AccountMap& accounts,
                                                const std::optional<Pubkey>& key) {
  if (!key) return std::nullopt;
  const auto account = amm::get_account(accounts, *key);
  if (!account) return std::nullopt;
  return ob::OracleAccount{*key, account->owner, account->data};
}

}  // namespace

Result<amm::AmmPtr> OpenBookV2Amm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                      const amm::AmmContext& context) {
  auto market =
      KESTROM_TRY(pools::deserialize_account_data<ob::OpenBookMarket>(keyed_account.account.data));
  std::unique_ptr<OpenBookV2Amm> amm(new OpenBookV2Amm());
  amm->key_ = keyed_account.key;
  // The order is bids, asks, event heap, both vaults and the clock sysvar, followed by oracle A
  // and then oracle B when configured, giving six to eight keys.
  amm->accounts_to_update_ = {market.bids(),
                              market.asks(),
                              market.event_heap(),
                              market.market_base_vault(),
                              market.market_quote_vault(),
                              solana::SYSVAR_CLOCK_ID};
  if (const auto a = market.oracle_a()) amm->accounts_to_update_.push_back(*a);
  if (const auto b = market.oracle_b()) amm->accounts_to_update_.push_back(*b);
  amm->market_ = market;
  // These copy the context's shared atomics, so later clock stores are seen by this AMM and every
  // clone of it.
  amm->slot_ = context.clock_ref.slot;
  amm->unix_timestamp_ = context.clock_ref.unix_timestamp;
  return amm::AmmPtr(std::move(amm));
}

Pubkey OpenBookV2Amm::program_id() const {
  return pi::OPENBOOK_V2_PROGRAM_ID;
}

std::vector<Pubkey> OpenBookV2Amm::get_reserve_mints() const {
  return {market_.base_mint(), market_.quote_mint()};
}

Result<void> OpenBookV2Amm::update(const amm::AccountMap& accounts) {
  const auto bids = amm::get_account_data(accounts, market_.bids());
  const auto asks = amm::get_account_data(accounts, market_.asks());
  const auto heap = amm::get_account_data(accounts, market_.event_heap());
  // Any missing book account empties the book and drops the price without an error, so quotes then
  // fill nothing.
  if (!bids || !asks || !heap) {
    // A book account gone: the market has no book and no oracle price.
    bids_ = ob::SideBook();
    asks_ = ob::SideBook();
    event_heap_ = ob::MarketEvents();
    oracle_price_.reset();
    return {};
  }
  // Both sides are decoded before either is stored, so a failure in either keeps the old book. A
  // heap or oracle failure after this point keeps the new sides.
  auto new_bids = KESTROM_TRY(pools::deserialize_account_data<ob::SideBook>(*bids));
  auto new_asks = KESTROM_TRY(pools::deserialize_account_data<ob::SideBook>(*asks));
  bids_ = std::move(new_bids);
  asks_ = std::move(new_asks);
  event_heap_ = KESTROM_TRY(pools::deserialize_account_data<ob::MarketEvents>(*heap));
  // The slot is read once, at update time, and is used to judge the oracle's staleness.
  const std::uint64_t slot = slot_->load(std::memory_order_relaxed);
  // A configured oracle that the map lacks counts as no price.
  oracle_price_ =
      KESTROM_TRY(ob::market_oracle_price(market_, oracle_account(accounts, market_.oracle_a()),
                                          oracle_account(accounts, market_.oracle_b()), slot));
  return {};
}

// Turns the input amount into the walk's limits: lots of the input side, floored, plus the
// market's cap for the other side.
Result<OpenBookV2Amm::Limits> OpenBookV2Amm::limits(const Pubkey& input_mint,
                                                    std::uint64_t amount) const {
  const std::int64_t in = KESTROM_TRY(to_i64(amount));
  const std::int64_t base_lot = market_.base_lot_size();
  const std::int64_t quote_lot = market_.quote_lot_size();
  // This guard also prevents the divisions below from dividing by zero.
  if (base_lot <= 0 || quote_lot <= 0) return fail("OpenBook market has a lot size of 0 or below");
  // Quote in means buying base, so this is a Bid. For example, with a quote lot of 1, 600 quote
  // gives 600 quote lots.
  if (input_mint == market_.quote_mint())
    return Limits{ob::Side::Bid, ob::base_lots_cap(market_), in / quote_lot};
  // Any other input mint is treated as base and sold as an Ask; with a base lot of 1,000, 2,500
  // base gives 2 lots and the remaining 500 is not quoted.
  return Limits{ob::Side::Ask, in / base_lot, ob::quote_lots_cap(market_)};
}

Result<amm::Quote> OpenBookV2Amm::quote(const amm::QuoteParams& params) const {
  // A market with an open-orders admin cannot be quoted, although swap legs are still built for
  // it.
  if (market_.open_orders_admin()) return fail("Order are permissioned");
  const auto l = KESTROM_TRY(limits(params.input_mint, params.amount));
  const auto q =
      KESTROM_TRY(ob::quote_from_book(bids_, asks_, l.side, l.base, l.quote, market_, oracle_price_,
                                      unix_timestamp_->load(std::memory_order_relaxed)));
  // The fill may fall short of the amount: the partial fill is quoted. The taker fee is paid in
  // quote on top of a Bid's quote and taken from an Ask's; maker rebates come out of that fee.
  const __int128 fee = KESTROM_TRY(ob::taker_fees_ceil(market_, q.quote_native));
  amm::Quote quote;
  if (l.side == ob::Side::Bid) {
    // Summed in 128 bits so the fee cannot overflow the sum before the range check; for example,
    // 1,750 quote plus a fee of 2 gives 1,752 in.
    quote.in_amount = KESTROM_TRY(to_u64(__int128{q.quote_native} + fee));
    quote.out_amount = KESTROM_TRY(to_u64(q.base_native));
  } else {
    quote.in_amount = KESTROM_TRY(to_u64(q.base_native));
    // For example, selling 15,000 base for 1,400 quote with a fee of 2 leaves 1,398 out.
    quote.out_amount = KESTROM_TRY(to_u64(__int128{q.quote_native} - fee));
  }
  quote.fee_amount = KESTROM_TRY(to_u64(fee));
  quote.fee_mint = market_.quote_mint();
  return quote;
}

Result<amm::SwapAndAccountMetas> OpenBookV2Amm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // Uses the same direction rule as limits: quote in is a bid.
  const bool bid = params.source_mint == market_.quote_mint();
  const Pubkey program = pi::OPENBOOK_V2_PROGRAM_ID;
  const pi::OpenbookV2SwapAccounts accounts{
      .token_transfer_authority_1 = params.token_transfer_authority,
      .token_transfer_authority_2 = params.token_transfer_authority,
      .market = key_,
      .market_authority = market_.market_authority(),
      .bids = market_.bids(),
      .asks = market_.asks(),
      .market_base_vault = market_.market_base_vault(),
      .market_quote_vault = market_.market_quote_vault(),
      .event_heap = market_.event_heap(),
      .user_base_account = bid ? params.destination_token_account : params.source_token_account,
      .user_quote_account = bid ? params.source_token_account : params.destination_token_account,
      .oracle_a = market_.oracle_a().value_or(program),
      .oracle_b = market_.oracle_b().value_or(program),
      .token_program = solana::TOKEN_PROGRAM_ID,
      .system_program = solana::SYSTEM_PROGRAM_ID,
      .open_orders_admin = program,
  };
  auto metas = pi::dex_swap_account_metas(program, accounts);
  // The maker walk uses the swap's in_amount with the same limits and clock as a quote, so the
  // makers listed are those that amount would fill.
  const auto l = KESTROM_TRY(limits(params.source_mint, params.in_amount));
  const auto makers = KESTROM_TRY(
      ob::swap_makers_from_book(bids_, asks_, l.side, l.base, l.quote, market_, oracle_price_,
                                unix_timestamp_->load(std::memory_order_relaxed)));
  // Makers are appended after the 17 fixed metas, writable, followed by the aggregator program
  // read-only.
  for (const auto& maker : makers) metas.push_back(solana::AccountMeta::writable(maker));
  metas.push_back(solana::AccountMeta::readonly(params.aggregator_program_id));
  // The byte is 0 for a bid and 1 for an ask.
  return amm::SwapAndAccountMetas{aggregator::make_swap<39>(static_cast<std::uint8_t>(bid ? 0 : 1)),
                                  std::move(metas)};
}

}  // namespace kestrom::core
