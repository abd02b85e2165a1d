/*
 * Adapts a launch market with an ask curve and a bid curve to the amm interface. Construction
 * decodes only the market. Each update re-decodes the market and then its config, keeps the
 * protocol fee recipient, and learns each mint's token program from the owner of its account the
 * first time that account is present. quote picks curve functions by input mint and swap mode, and
 * on a buy it reports as fee the part of the price that the bid curve would not pay back.
 * get_swap_and_account_metas fails until both token programs and the recipient are known.
 */
#include "core/amms/token_mill_amm.h"

#include "aggregator/swap.h"
#include "math/decimal.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace mill = pools::token_mill;
using program_interfaces::TOKEN_MILL_PROGRAM_ID;

}  // namespace

TokenMillAmm::TokenMillAmm(solana::Pubkey key, mill::Market market)
    : key_(key), market_(std::move(market)) {
  // A wrapped-SOL quote mint lives under the classic token program, so its program is set here and
  // the learning step in update leaves it alone.
  if (market_.quote_mint == solana::WSOL_MINT) quote_token_program_ = solana::TOKEN_PROGRAM_ID;
}

Result<amm::AmmPtr> TokenMillAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                     const amm::AmmContext&) {
  // The data must decode as a market. The context is unused, and the fee recipient and base
  // program stay unset until update runs.
  auto market = KESTROM_TRY(mill::decode_token_mill_market(keyed_account.account.data));
  return amm::AmmPtr(new TokenMillAmm(keyed_account.key, std::move(market)));
}

solana::Pubkey TokenMillAmm::program_id() const {
  return TOKEN_MILL_PROGRAM_ID;
}

std::vector<solana::Pubkey> TokenMillAmm::get_reserve_mints() const {
  return {market_.base_mint, market_.quote_mint};
}

std::vector<solana::Pubkey> TokenMillAmm::get_accounts_to_update() const {
  std::vector<solana::Pubkey> keys = {key_, market_.config, market_.base_mint};
  // The quote mint is fetched only while its program is unknown; the base mint stays in the list
  // even after its program is learnt.
  if (!quote_token_program_) keys.push_back(market_.quote_mint);
  return keys;
}

Result<void> TokenMillAmm::update(const amm::AccountMap& accounts) {
  // The market is decoded first because the config key read next comes from this fresh copy.
  market_ = KESTROM_TRY(
      mill::decode_token_mill_market(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  const auto config = KESTROM_TRY(
      mill::decode_token_mill_config(KESTROM_TRY(amm::get_account_data(accounts, market_.config))));
  // The recipient is replaced on every update, unlike the token programs below.
  protocol_fee_recipient_ = config.protocol_fee_recipient;
  // A mint not in the map yet is learnt at a later update.
  const auto learn = [&accounts](std::optional<solana::Pubkey>& program,
                                 const solana::Pubkey& mint) {
    // Once set, a program is kept for the life of the instance, copies included.
    if (program) return;
    if (const auto it = accounts.find(mint); it != accounts.end()) program = it->second.owner;
  };
  learn(base_token_program_, market_.base_mint);
  learn(quote_token_program_, market_.quote_mint);
  return {};
}

Result<amm::Quote> TokenMillAmm::quote(const amm::QuoteParams& params) const {
  const bool exact_in = params.swap_mode == amm::SwapMode::ExactIn;
  amm::Quote quote;
  // Fees in both directions are counted in the quote mint.
  quote.fee_mint = market_.quote_mint;
  if (params.input_mint == market_.base_mint) {
    // For a sale, exact-in prices the given base amount and exact-out finds the base needed for
    // the given quote. quote_exact_base serves both sides, which are told apart by its last
    // argument.
    const auto [base_in, quote_out] =
        KESTROM_TRY(exact_in ? mill::quote_exact_base(market_, params.amount, false)
                             : mill::sell_for_quote_out(market_, params.amount));
    quote.in_amount = base_in;
    quote.out_amount = quote_out;
  } else if (params.input_mint == market_.quote_mint) {
    const auto [base_out, quote_in] =
        KESTROM_TRY(exact_in ? mill::buy_for_quote_in(market_, params.amount)
                             : mill::quote_exact_base(market_, params.amount, true));
    // What the bid curve would pay back for the same tokens; the rest is the spread.
    const auto bid_value = KESTROM_TRY(
        mill::curve_walk(market_, market_.circulating_supply(), base_out, mill::Side::Bid, true));
    quote.in_amount = quote_in;
    quote.out_amount = base_out;
    // The spread clamps at 0 when the bid value reaches the price. Example: 250,000 quote buys
    // 100,000 base with a bid value of 200,000, so the fee is 50,000.
    quote.fee_amount = quote_in > bid_value.second ? quote_in - bid_value.second : 0;
  } else {
    return fail("Invalid input mint");
  }
  // fee_pct is the fee divided by the input; a zero input fails the checked division and gives a
  // zero percentage. With the example above it is 50,000 / 250,000 = 0.20.
  quote.fee_pct = math::Decimal::from_u64(quote.fee_amount)
                      .checked_div(math::Decimal::from_u64(quote.in_amount))
                      .value_or(math::Decimal());
  return quote;
}

Result<amm::SwapAndAccountMetas> TokenMillAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // The checks run in this order, so a freshly built instance reports the base program as missing
  // first.
  if (!base_token_program_) return fail("Missing base token program");
  if (!quote_token_program_) return fail("Missing quote token program");
  if (!protocol_fee_recipient_) return fail("Missing protocol fee recipient");
  std::uint8_t side;
  solana::Pubkey user_base, user_quote;
  if (params.source_mint == market_.quote_mint && params.destination_mint == market_.base_mint) {
    // Side 0 buys base with quote and side 1 sells base for quote; any other mint pair, including
    // the same mint twice, is refused.
    side = 0;
    user_base = params.destination_token_account;
    user_quote = params.source_token_account;
  } else if (params.source_mint == market_.base_mint &&
             params.destination_mint == market_.quote_mint) {
    side = 1;
    user_base = params.source_token_account;
    user_quote = params.destination_token_account;
  } else {
    return fail("Invalid mint");
  }
  const auto ata = [](const solana::Pubkey& wallet, const solana::Pubkey& mint,
                      const solana::Pubkey& program) {
    return solana::get_associated_token_address_with_program_id(wallet, mint, program);
  };
  program_interfaces::TokenMillSwapAccounts accounts;
  accounts.config = market_.config;
  accounts.market = key_;
  accounts.base_token_mint = market_.base_mint;
  accounts.quote_token_mint = market_.quote_mint;
  // The market's vaults are its associated token accounts, each under its own mint's program; the
  // protocol account is the recipient's, under the quote program.
  accounts.market_base_token_account = ata(key_, market_.base_mint, *base_token_program_);
  accounts.market_quote_token_account = ata(key_, market_.quote_mint, *quote_token_program_);
  accounts.user_base_token_account = user_base;
  accounts.user_quote_token_account = user_quote;
  accounts.protocol_quote_token_account =
      ata(*protocol_fee_recipient_, market_.quote_mint, *quote_token_program_);
  // No referral account: the program id stands in for it.
  accounts.referral_token_account = TOKEN_MILL_PROGRAM_ID;
  accounts.token_transfer_authority = params.token_transfer_authority;
  accounts.base_token_program = *base_token_program_;
  accounts.quote_token_program = *quote_token_program_;
  accounts.event_authority = program_interfaces::find_event_authority(TOKEN_MILL_PROGRAM_ID);
  accounts.program = TOKEN_MILL_PROGRAM_ID;
  // The one-byte side is the only swap argument.
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<64>(side),
      program_interfaces::dex_swap_account_metas(TOKEN_MILL_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
