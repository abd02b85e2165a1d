/*
 * Quotes and builds swaps for oracle-priced pairs. Construction decodes the pair and keeps the
 * shared clock from the context. Each update re-decodes the pair, reads both vault balances and
 * the price accounts the pair's oracle mode calls for, and records the price times; only an update
 * that reaches its end marks the pair quotable. Quotes check both price times against the current
 * clock before running the pair's swap in the input mint's direction.
 */
#include "core/amms/obric_v2_amm.h"

#include "pools/obric_v2/swap.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
namespace obric = pools::obric_v2;
using obric::OracleMode;
using solana::Pubkey;

// Fails unless the vault decodes as a 165-byte token account; only its amount is used.
Result<std::uint64_t> vault_amount(const amm::AccountMap& accounts, const Pubkey& vault) {
  const auto data = KESTROM_TRY(amm::get_account_data(accounts, vault));
  return KESTROM_TRY(obric::unpack_token_account_165(data)).amount;
}

// A price no older than `max_age` seconds at `now` (exactly that old still counts).
bool fresh(std::int64_t now, std::int64_t time, std::uint8_t max_age) {
  // Widening before the addition keeps a time near the int64 maximum from overflowing. For
  // example, a time of 0 with a maximum age of 60 is fresh at 60 and stale at 61.
  return static_cast<__int128>(now) <= static_cast<__int128>(time) + max_age;
}

}  // namespace

Result<amm::AmmPtr> ObricV2Amm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                   const amm::AmmContext& context) {
  auto pair = KESTROM_TRY(obric::decode_ss_trading_pair(keyed_account.account.data));
  std::unique_ptr<ObricV2Amm> amm(new ObricV2Amm());
  amm->key_ = keyed_account.key;
  amm->pair_ = pair;
  // The clock pointer is shared, so later changes to the context's time reach this pair and every
  // clone of it.
  amm->unix_timestamp_ = context.clock_ref.unix_timestamp;
  return amm::AmmPtr(std::move(amm));
}

Pubkey ObricV2Amm::program_id() const {
  return pi::OBRIC_V2_PROGRAM_ID;
}

std::vector<Pubkey> ObricV2Amm::get_reserve_mints() const {
  return {pair_.mint_x, pair_.mint_y};
}

std::vector<Pubkey> ObricV2Amm::get_accounts_to_update() const {
  // The five fixed accounts come first in any mode; the mode's accounts follow, so price account x
  // appears twice in every mode but fixed prices, and the reference pool mode adds its three
  // accounts.
  std::vector<Pubkey> keys = {key_, pair_.vault_x, pair_.vault_y, pair_.price_account_x,
                              pair_.price_account_y};
  if (pair_.oracle_mode != OracleMode::FixedPrices) keys.push_back(pair_.price_account_x);
  if (pair_.oracle_mode == OracleMode::TwoPriceAccounts) keys.push_back(pair_.price_account_y);
  if (pair_.oracle_mode == OracleMode::ReferencePool) {
    keys.push_back(pair_.reference_account);
    keys.push_back(pair_.reference_vault_a);
    keys.push_back(pair_.reference_vault_b);
  }
  return keys;
}

Result<void> ObricV2Amm::update(const amm::AccountMap& accounts) {
  // Cleared first so that any failing step below leaves the pair unquotable until a later update
  // succeeds.
  updated_ = false;
  pair_ = KESTROM_TRY(
      obric::decode_ss_trading_pair(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  reserve_x_ = KESTROM_TRY(vault_amount(accounts, pair_.vault_x));
  reserve_y_ = KESTROM_TRY(vault_amount(accounts, pair_.vault_y));
  // An empty side leaves the pair not quotable, without an error.
  if (reserve_x_ == 0 || reserve_y_ == 0) return {};

  obric::OracleAccounts oracle;
  const auto whole = [&](const Pubkey& key) -> Result<obric::PriceAccountView> {
    // These price accounts are passed with their owner as well as their data; the other accounts
    // pass data only.
    const auto account = KESTROM_TRY(amm::get_account(accounts, key));
    return obric::PriceAccountView{account.data, account.owner};
  };
  const auto data = [&](const Pubkey& key) { return amm::get_account_data(accounts, key); };
  switch (pair_.oracle_mode) {
    case OracleMode::TwoPriceAccounts:
      oracle.price_x = KESTROM_TRY(whole(pair_.price_account_x));
      oracle.price_y = KESTROM_TRY(whole(pair_.price_account_y));
      break;
    case OracleMode::ReferencePool:
      oracle.price_x = KESTROM_TRY(whole(pair_.price_account_x));
      oracle.reference_account = KESTROM_TRY(data(pair_.reference_account));
      oracle.reference_vault_a = KESTROM_TRY(data(pair_.reference_vault_a));
      oracle.reference_vault_b = KESTROM_TRY(data(pair_.reference_vault_b));
      break;
    // Fixed prices need no extra accounts; their times come from the pair itself.
    case OracleMode::FixedPrices:
      break;
    case OracleMode::RawPriceAccount:
      oracle.price_x.data = KESTROM_TRY(data(pair_.price_account_x));
      break;
  }
  const auto prices = KESTROM_TRY(obric::read_oracle_prices(pair_, oracle));
  time_x_ = prices.time_x;
  time_y_ = prices.time_y;
  // Only for the non-fixed modes; a scaling failure fails the update.
  if (pair_.oracle_mode != OracleMode::FixedPrices)
    KESTROM_TRY(obric::scale_prices(pair_, prices.price_x, prices.price_y));
  updated_ = true;
  return {};
}

Result<amm::Quote> ObricV2Amm::quote(const amm::QuoteParams& params) const {
  if (!updated_) return fail("Amm not updated");
  // The time is read at each quote, not at update, so prices age as the shared clock moves.
  const std::int64_t now = unix_timestamp_->load(std::memory_order_relaxed);
  if (!fresh(now, time_x_, pair_.max_age_x) || !fresh(now, time_y_, pair_.max_age_y))
    return fail("Price feed not updated");
  obric::ObricSwapOutcome outcome;
  // Direction follows the input mint alone; the output mint is taken from the parameters without a
  // check.
  if (params.input_mint == pair_.mint_x)
    outcome = KESTROM_TRY(obric::swap_x_to_y(pair_, params.amount, reserve_x_, reserve_y_));
  else if (params.input_mint == pair_.mint_y)
    outcome = KESTROM_TRY(obric::swap_y_to_x(pair_, params.amount, reserve_x_, reserve_y_));
  else
    return fail("Quote doesn't return");
  amm::Quote quote;
  quote.in_amount = params.amount;
  quote.out_amount = outcome.out;
  quote.fee_amount = outcome.fee;
  quote.fee_mint = params.output_mint;
  // The fee in parts per million with six decimal places, for example 3,000 becoming 0.003.
  quote.fee_pct = *math::Decimal::from_parts(pair_.fee_ppm, 6, false);  // the base fee only
  return quote;
}

Result<amm::SwapAndAccountMetas> ObricV2Amm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // X-to-Y only when the source is mint X; any other source builds the Y-to-X leg.
  const bool x_to_y = params.source_mint == pair_.mint_x;
  const pi::ObricV2SwapAccounts accounts{
      .trading_pair = key_,
      .reference_vault_a = pair_.reference_vault_a,
      .reference_vault_b = pair_.reference_vault_b,
      .vault_x = pair_.vault_x,
      .vault_y = pair_.vault_y,
      .user_token_account_x =
          x_to_y ? params.source_token_account : params.destination_token_account,
      .user_token_account_y =
          x_to_y ? params.destination_token_account : params.source_token_account,
      .reference_account = pair_.reference_account,
      .price_account_x = pair_.price_account_x,
      .price_account_y = pair_.price_account_y,
      .token_transfer_authority = params.token_transfer_authority,
      .token_program = solana::TOKEN_PROGRAM_ID,
  };
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<58>(static_cast<std::uint8_t>(x_to_y ? 1 : 0)),
      pi::dex_swap_account_metas(pi::OBRIC_V2_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
