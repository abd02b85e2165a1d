/*
 * Quotes and routes swaps against a Phoenix order-book market held in one account.
 * from_keyed_account parses the fixed header, loads the market body for the lot geometry and taker
 * fee, and derives both vault addresses. update re-reads the account and replaces the price
 * ladder, keeping only orders still valid at the shared clock's slot and time. quote needs an
 * active status and a ladder, walks the bids for a base input or the asks otherwise, then takes
 * the taker fee out of the gross output. get_swap_and_account_metas builds the nine swap accounts
 * from the stored key, the vaults and the fixed log authority.
 */
#include "core/amms/phoenix_amm.h"

#include <algorithm>

#include "math/checked.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/swap_accounts.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
namespace phoenix = pools::phoenix;
using math::checked_mul;
using solana::Pubkey;

// Passed as the ladder's level cap so every price level comes back.
constexpr std::uint64_t NO_LEVEL_LIMIT = UINT64_MAX;
constexpr std::uint64_t BPS = 10'000;

// a x b x ... / d in unsigned 64 bits; nullopt on an overflowing product or d = 0.
std::optional<std::uint64_t> mul_div(std::initializer_list<std::uint64_t> factors,
                                     std::uint64_t d) {
  // The division truncates: factors {5, 100, 1000, 1} over 1000 multiply to 500,000 and give 500.
  std::uint64_t p = 1;
  for (const auto f : factors) {
    const auto q = checked_mul(p, f);
    if (!q) return std::nullopt;
    p = *q;
  }
  if (d == 0) return std::nullopt;
  return p / d;
}

// The vault is the program-derived address of the seeds "vault", market and mint under the Phoenix
// program; the bump is dropped.
Pubkey vault_of(const Pubkey& market, const Pubkey& mint) {
  return Pubkey::find_program_address(
             {solana::seed_bytes("vault"), market.as_span(), mint.as_span()},
             pi::PHOENIX_PROGRAM_ID)
      .first;
}

// The log authority depends only on the program id, so it is derived on the first call and reused
// after that.
Pubkey log_authority() {
  static const Pubkey log =
      Pubkey::find_program_address({solana::seed_bytes("log")}, pi::PHOENIX_PROGRAM_ID).first;
  return log;
}

// Callers parse the header first, which guarantees data holds at least the header, so the body
// subspan starts inside it.
Result<phoenix::PhoenixMarket> load_market(const PhoenixHeader& header,
                                           std::span<const std::uint8_t> data) {
  return phoenix::load_phoenix_market(header.size_params,
                                      data.subspan(phoenix::PHOENIX_HEADER_LEN));
}

}  // namespace

// The reader is confined to the first PHOENIX_HEADER_LEN bytes, so no field below can read into
// the market body.
Result<PhoenixHeader> parse_phoenix_header(std::span<const std::uint8_t> data) {
  if (data.size() < phoenix::PHOENIX_HEADER_LEN) return fail("Split at index out of bounds");
  solana::BorshReader r(data.first(phoenix::PHOENIX_HEADER_LEN));
  PhoenixHeader h;
  KESTROM_TRY(r.skip(8));  // discriminant
  h.status = KESTROM_TRY(r.u64());
  // The size params are parsed straight from bytes 16 to 39, so the reader then skips the same 24
  // bytes to stay at offset 40.
  h.size_params = KESTROM_TRY(phoenix::read_phoenix_size_params(data.subspan(16, 24)));
  KESTROM_TRY(r.skip(24));
  h.base_decimals = KESTROM_TRY(r.u32());
  KESTROM_TRY(r.skip(4));  // vault bump
  h.base_mint = KESTROM_TRY(r.pubkey());
  KESTROM_TRY(r.skip(32));  // base vault
  h.base_lot_size = KESTROM_TRY(r.u64());
  h.quote_decimals = KESTROM_TRY(r.u32());
  KESTROM_TRY(r.skip(4));
  h.quote_mint = KESTROM_TRY(r.pubkey());
  KESTROM_TRY(r.skip(32));  // quote vault
  h.quote_lot_size = KESTROM_TRY(r.u64());
  h.tick_size_in_quote_atoms_per_base_unit = KESTROM_TRY(r.u64());
  return h;  // authority, fee recipient, sequence number, successor and padding not read
}

Result<amm::AmmPtr> PhoenixAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                   const amm::AmmContext& context) {
  const auto& data = keyed_account.account.data;
  const auto header = KESTROM_TRY(parse_phoenix_header(data));
  const auto market = KESTROM_TRY(load_market(header, data));
  // The fee fraction is taker_fee_bps over 10,000: 5 bps gives 0.0005.
  const auto fee_pct =
      math::Decimal::from_u64(market.taker_fee_bps).checked_div(math::Decimal::from_u64(BPS));
  if (!fee_pct) return fail("Cannot compute fee pct");
  // The tick size is kept in quote lots: a lot size of 0 has no such measure.
  if (header.quote_lot_size == 0) return fail("Phoenix market has a quote lot size of 0");

  // status_ stays STATUS_UNREAD until the first update, so every quote on a new pool fails as
  // inactive.
  std::unique_ptr<PhoenixAmm> amm(new PhoenixAmm());
  amm->key_ = keyed_account.key;
  amm->header_ = header;
  amm->base_lots_per_base_unit_ = market.base_lots_per_base_unit;
  // Truncating: 1,000 quote atoms a tick per base unit with a quote lot of 1 gives 1,000; a tick
  // smaller than the quote lot becomes 0, which makes buy quotes fail in mul_div.
  amm->tick_size_in_quote_lots_per_base_unit_ =
      header.tick_size_in_quote_atoms_per_base_unit / header.quote_lot_size;
  amm->taker_fee_bps_ = market.taker_fee_bps;
  amm->fee_pct_ = *fee_pct;
  amm->base_vault_ = vault_of(keyed_account.key, header.base_mint);
  amm->quote_vault_ = vault_of(keyed_account.key, header.quote_mint);
  // The slot and timestamp pointers are shared with the context's clock, so clock changes made
  // there reach every later update of this market and of its clones.
  amm->slot_ = context.clock_ref.slot;
  amm->unix_timestamp_ = context.clock_ref.unix_timestamp;
  return amm::AmmPtr(std::move(amm));
}

Pubkey PhoenixAmm::program_id() const {
  return pi::PHOENIX_PROGRAM_ID;
}

std::vector<Pubkey> PhoenixAmm::get_reserve_mints() const {
  return {header_.base_mint, header_.quote_mint};
}

std::vector<Pubkey> PhoenixAmm::get_accounts_to_update() const {
  return {key_, solana::SYSVAR_CLOCK_ID};
}

Result<void> PhoenixAmm::update(const amm::AccountMap& accounts) {
  // Everything is parsed into locals first; ladder_ and status_ are assigned only after all three
  // steps succeed, so a failed update leaves the previous ladder and status in place.
  const auto data = KESTROM_TRY(amm::get_account_data(accounts, key_));
  const auto header = KESTROM_TRY(parse_phoenix_header(data));
  const auto market = KESTROM_TRY(load_market(header, data));
  // Orders past their last valid slot or time, at the clock values loaded here, are left out of
  // the ladder.
  auto ladder = KESTROM_TRY(
      market.ladder_with_expiration(NO_LEVEL_LIMIT, slot_->load(std::memory_order_relaxed),
                                    unix_timestamp_->load(std::memory_order_relaxed)));
  ladder_ = std::move(ladder);
  // Statuses above STATUS_UNREAD are clamped to it; only 1 lets a quote proceed.
  status_ = std::min(header.status, STATUS_UNREAD);
  return {};
}

Result<amm::Quote> PhoenixAmm::quote(const amm::QuoteParams& params) const {
  // Status is checked before the ladder, so a never-updated market reports "Market is not active"
  // rather than the missing ladder.
  if (status_ != 1) return fail("Market is not active");
  if (!ladder_) return fail("Market has not been updated");
  auto quote =
      params.input_mint == header_.base_mint ? quote_sell(params.amount) : quote_buy(params.amount);
  if (!quote) return quote;
  // A taker fee above 100% would wrap the fee's complement: refuse it.
  if (taker_fee_bps_ > BPS) return fail("Invalid calculation");
  const std::uint64_t gross = quote->out_amount;
  // Net output truncates and the fee is the difference, so rounding favours the fee: a gross of
  // 680 at 5 bps gives 680 × 9,995 / 10,000 = 679 net and a fee of 1.
  const auto net = mul_div({gross, BPS - taker_fee_bps_}, BPS);
  if (!net) return fail("multiply overflow");
  quote->out_amount = *net;
  quote->fee_amount = gross - *net;
  quote->fee_mint = params.output_mint;
  quote->fee_pct = fee_pct_;
  return quote;
}

// Sells base lots into the bids, best first; `out_amount` carries the gross quote until the fee.
Result<amm::Quote> PhoenixAmm::quote_sell(std::uint64_t amount) const {
  const std::uint64_t bls = header_.base_lot_size;
  const std::uint64_t qls = header_.quote_lot_size;
  const std::uint64_t x = base_lots_per_base_unit_;
  const std::uint64_t t = tick_size_in_quote_lots_per_base_unit_;
  if (bls == 0) return fail("division failed");
  // Input below a whole lot is ignored: 7,500 atoms with 1,000-atom lots is 7 lots, reported as an
  // in_amount of 7,000.
  const std::uint64_t lots = amount / bls;
  std::uint64_t remaining = lots;
  std::uint64_t gross = 0;
  if (amount >= bls) {
    bool first = true;
    for (const auto& level : ladder_->bids) {
      if (remaining == 0) break;
      const std::uint64_t take = std::min(remaining, level.size_in_base_lots);
      // Each level yields take × price × tick × quote lot over lots per unit, truncated per level:
      // 5 lots at 100 with tick 1,000, quote lot 1 and 1,000 lots a unit give 500; zero lots per
      // unit fails here.
      const auto level_gross = mul_div({take, level.price_in_ticks, t, qls}, x);
      if (!level_gross) return fail("Invalid calculation");
      const auto sum = math::checked_add(gross, *level_gross);
      if (!sum) return fail("Invalid calculation");
      gross = *sum;
      remaining -= take;
      // The first filled level must yield a best price: a first bid of zero lots gives zero base
      // atoms as the divisor and fails the quote.
      if (first) {
        first = false;
        const auto base_atoms = checked_mul(take, bls);
        if (!base_atoms) return fail("multiply overflow");
        if (!math::Decimal::from_u64(*level_gross)
                 .checked_div(math::Decimal::from_u64(*base_atoms)))
          return fail("Cannot compute best price");
      }
    }
  }
  // in_amount counts only filled lots: selling 20 lots into 15 bid lots reports 15,000 base atoms.
  const auto in_amount = checked_mul(lots - remaining, bls);
  if (!in_amount) return fail("multiply overflow");
  amm::Quote quote;
  quote.in_amount = *in_amount;
  quote.out_amount = gross;
  return quote;
}

// Buys base lots from the asks, best first, until the quote lots run out or a level is only
// partly affordable.
Result<amm::Quote> PhoenixAmm::quote_buy(std::uint64_t amount) const {
  const std::uint64_t bls = header_.base_lot_size;
  const std::uint64_t qls = header_.quote_lot_size;
  const std::uint64_t x = base_lots_per_base_unit_;
  const std::uint64_t t = tick_size_in_quote_lots_per_base_unit_;
  if (qls == 0) return fail("division failed");
  // Input below one quote lot skips the walk and quotes zero in and out.
  const std::uint64_t quote_lots = amount / qls;
  std::uint64_t remaining = quote_lots;
  std::uint64_t base = 0;
  if (amount >= qls) {
    bool first = true;
    for (const auto& level : ladder_->asks) {
      if (remaining == 0) break;
      // Affordable base lots are remaining quote lots × lots per unit / tick / price, through two
      // truncating divisions: 1,000 quote lots at 110 with tick 1,000 and 1,000 lots a unit give
      // 9; a tick or price of 0 fails here.
      const auto per_tick = mul_div({remaining, x}, t);
      const auto affordable = per_tick ? mul_div({*per_tick}, level.price_in_ticks) : per_tick;
      if (!affordable) return fail("Invalid calculation");
      const bool whole = level.size_in_base_lots <= *affordable;
      // A level larger than the affordable lots is bought in part and spends every remaining quote
      // lot, even what the truncated lots leave unused; the walk then ends: 450 quote lots at 120
      // buy 3 lots and spend all 450.
      std::uint64_t lots = *affordable;
      std::uint64_t spent = remaining;
      // A level that fits is bought whole at its exact cost: 5 lots at 110 cost 5 × 110 × 1,000 /
      // 1,000 = 550, leaving 450.
      if (whole) {
        lots = level.size_in_base_lots;
        const auto cost = mul_div({lots, level.price_in_ticks, t}, x);
        if (!cost) return fail("Invalid calculation");
        spent = *cost;
      }
      const auto lot_atoms = checked_mul(lots, bls);
      const auto sum = lot_atoms ? math::checked_add(base, *lot_atoms) : lot_atoms;
      if (!sum) return fail("multiple overflow");
      base = *sum;
      remaining = spent > remaining ? 0 : remaining - spent;
      // The first level's price division needs nonzero spent quote atoms, so a first level
      // spending no quote lots fails the quote; lot_atoms holds a value here because the sum above
      // succeeded.
      if (first) {
        first = false;
        const auto spent_atoms = checked_mul(spent, qls);
        if (!spent_atoms) return fail("multiple overflow");
        if (!math::Decimal::from_u64(*lot_atoms).checked_div(math::Decimal::from_u64(*spent_atoms)))
          return fail("Cannot compute price impact");
      }
      if (!whole) break;
    }
  }
  // in_amount is the quote lots spent: 100 quote lots that cannot buy one lot at 110 are all
  // consumed by the partial branch and reported as 100 in.
  const auto in_amount = checked_mul(quote_lots - remaining, qls);
  if (!in_amount) return fail("multiply overflow");
  amm::Quote quote;
  quote.in_amount = *in_amount;
  quote.out_amount = base;
  return quote;
}

Result<amm::SwapAndAccountMetas> PhoenixAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // A base source is a sell; on any other source the destination must be the base mint.
  const bool sell = params.source_mint == header_.base_mint;
  if (params.destination_mint != (sell ? header_.quote_mint : header_.base_mint))
    return fail("Invalid quote mint");
  // The user's base account is the source on a sell and the destination on a buy, and the quote
  // account the other way round.
  const pi::PhoenixSwapAccounts accounts{
      .program = pi::PHOENIX_PROGRAM_ID,
      .log_authority = log_authority(),
      .market = key_,
      .token_transfer_authority = params.token_transfer_authority,
      .base_account = sell ? params.source_token_account : params.destination_token_account,
      .quote_account = sell ? params.destination_token_account : params.source_token_account,
      .base_vault = base_vault_,
      .quote_vault = quote_vault_,
      .token_program = solana::TOKEN_PROGRAM_ID,
  };
  // The side byte is 1 for a sell and 0 for a buy.
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<28>(static_cast<std::uint8_t>(sell ? 1 : 0)),
      pi::phoenix_swap_account_metas(accounts)};
}

}  // namespace kestrom::core
