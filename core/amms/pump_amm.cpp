/*
 * Quotes and routes swaps against a Pump AMM pool, using its pool account, a global config account
 * and its two vault token accounts. Construction reads the pool's mints, vaults and coin creator
 * and fixes each side's token program by whether its vault is the pool's associated token account.
 * update then loads the config, the coin creator and both vault balances and recomputes the fee
 * percentage. quote and get_swap_and_account_metas both refuse to run before a global config has
 * been read, and swap building draws one of the config's protocol fee recipients at random on each
 * call.
 */
#include "core/amms/pump_amm.h"

#include <random>
#include <string>

#include "pools/pump_amm/swap.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/associated_token.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"
#include "solana/token.h"

namespace kestrom::core {
namespace {

using program_interfaces::PUMP_AMM_PROGRAM_ID;

// Classic SPL Token when the vault is the pool's associated token account under that program,
// Token-2022 otherwise.
solana::Pubkey infer_token_program(const solana::Pubkey& pool, const solana::Pubkey& mint,
                                   const solana::Pubkey& vault) {
  return solana::get_associated_token_address(pool, mint) == vault ? solana::TOKEN_PROGRAM_ID
                                                                   : solana::TOKEN_2022_PROGRAM_ID;
}

// The amount of a pool vault: a 165-byte initialised token account (frozen is accepted).
Result<std::uint64_t> read_vault_amount(const amm::AccountMap& accounts,
                                        const solana::Pubkey& key) {
  // The size must equal the token account length before unpacking, so longer accounts fail too.
  const auto data = KESTROM_TRY(amm::get_account_data(accounts, key));
  if (data.size() != solana::TOKEN_ACCOUNT_LEN) return fail(solana::invalid_account_data());
  const auto account = KESTROM_TRY(solana::unpack_token_account(data));
  return account.amount;
}

// The engine is per thread and seeded once from random_device, so threads draw without sharing
// state; the index is uniform over 0 to count − 1.
std::size_t random_index(std::size_t count) {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(engine);
}

}  // namespace

// Token programs are inferred once here from the vault addresses; update does not re-check them.
PumpAmm::PumpAmm(solana::Pubkey key, program_interfaces::pump_amm::Pool pool,
                 solana::Pubkey coin_creator)
    : key_(key),
      pool_(std::move(pool)),
      base_token_program_(
          infer_token_program(key_, pool_.base_mint, pool_.pool_base_token_account)),
      quote_token_program_(
          infer_token_program(key_, pool_.quote_mint, pool_.pool_quote_token_account)),
      coin_creator_(coin_creator) {}

Result<amm::AmmPtr> PumpAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                const amm::AmmContext&) {
  const auto& data = keyed_account.account.data;
  // A pool that fails to parse fails construction; the coin creator is read separately from the
  // same bytes.
  auto pool = KESTROM_TRY(program_interfaces::read_pump_amm_pool(data));
  return amm::AmmPtr(new PumpAmm(keyed_account.key, std::move(pool),
                                 pools::pump_amm::coin_creator_from_pool_data(data)));
}

solana::Pubkey PumpAmm::program_id() const {
  return PUMP_AMM_PROGRAM_ID;
}

std::vector<solana::Pubkey> PumpAmm::get_reserve_mints() const {
  return {pool_.base_mint, pool_.quote_mint};
}

// These are the four accounts update reads; a missing one fails it at that step.
std::vector<solana::Pubkey> PumpAmm::get_accounts_to_update() const {
  return {PUMP_AMM_GLOBAL_CONFIG, key_, pool_.pool_base_token_account,
          pool_.pool_quote_token_account};
}

Result<void> PumpAmm::update(const amm::AccountMap& accounts) {
  // Each step replaces its part of the state; an error stops the update where it occurs.
  const auto config_data = KESTROM_TRY(amm::get_account_data(accounts, PUMP_AMM_GLOBAL_CONFIG));
  global_config_ = KESTROM_TRY(program_interfaces::read_pump_amm_global_config(config_data));

  // Mints and vaults never change; only the coin creator is re-read.
  const auto pool_data = KESTROM_TRY(amm::get_account_data(accounts, key_));
  // A default coin creator later turns the creator share off in the fee rates.
  coin_creator_ = pools::pump_amm::coin_creator_from_pool_data(pool_data);

  base_reserve_ = KESTROM_TRY(read_vault_amount(accounts, pool_.pool_base_token_account));
  quote_reserve_ = KESTROM_TRY(read_vault_amount(accounts, pool_.pool_quote_token_account));

  // Recomputed on each full update from the config's three basis-point fees, with the creator fee
  // counted only when a coin creator is set.
  fee_pct_ = pools::pump_amm::fee_pct(
      {global_config_->lp_fee_basis_points, global_config_->protocol_fee_basis_points,
       global_config_->coin_creator_fee_basis_points, !coin_creator_.is_default()});
  return {};
}

Result<amm::Quote> PumpAmm::quote(const amm::QuoteParams& params) const {
  // global_config_ is set by update's first step, so only a market whose config was never read
  // fails here; later failed steps leave reserves from before.
  if (!global_config_) return fail("Missing global config");
  // Either side on Token-2022 refuses every quote.
  if (base_token_program_ == solana::TOKEN_2022_PROGRAM_ID ||
      quote_token_program_ == solana::TOKEN_2022_PROGRAM_ID)
    return fail("Token2022 not supported");

  const bool base_to_quote =
      params.input_mint == pool_.base_mint && params.output_mint == pool_.quote_mint;
  const bool quote_to_base =
      params.input_mint == pool_.quote_mint && params.output_mint == pool_.base_mint;
  // Only the exact pair in either direction is quoted, so equal input and output mints fail.
  if (!base_to_quote && !quote_to_base) return fail("Invalid mints for AMM");

  const std::uint8_t flags = global_config_->disable_flags;
  if (quote_to_base && (flags & PUMP_AMM_BUY_DISABLED)) return fail("Buy is disabled");
  if (base_to_quote && (flags & PUMP_AMM_SELL_DISABLED)) return fail("Sell is disabled");

  const pools::pump_amm::FeeRates rates{
      global_config_->lp_fee_basis_points, global_config_->protocol_fee_basis_points,
      global_config_->coin_creator_fee_basis_points, !coin_creator_.is_default()};
  // Reserves are passed input side first: base then quote when selling base, quote then base when
  // buying it.
  const auto outcome = base_to_quote ? KESTROM_TRY(pools::pump_amm::base_to_quote(
                                           params.amount, base_reserve_, quote_reserve_, rates))
                                     : KESTROM_TRY(pools::pump_amm::quote_to_base(
                                           params.amount, quote_reserve_, base_reserve_, rates));

  amm::Quote quote;
  // In both directions the fee is reported in the quote mint, and in_amount is the whole input.
  quote.fee_mint = pool_.quote_mint;
  quote.fee_pct = fee_pct_;
  quote.in_amount = params.amount;
  quote.out_amount = outcome.out_amount;
  quote.fee_amount = outcome.fee;
  return quote;
}

Result<amm::SwapAndAccountMetas> PumpAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  if (!global_config_) return fail("Missing global config");
  const bool base_to_quote =
      params.source_mint == pool_.base_mint && params.destination_mint == pool_.quote_mint;
  const bool quote_to_base =
      params.source_mint == pool_.quote_mint && params.destination_mint == pool_.base_mint;
  if (!base_to_quote && !quote_to_base) return fail("Invaild mints for AMM");

  const auto& recipients = global_config_->protocol_fee_recipients;
  // A fresh recipient is drawn on each call, so two builds of the same swap can differ in the fee
  // recipient and its token account.
  const solana::Pubkey recipient = recipients[random_index(recipients.size())];
  // The creator vault authority is the program-derived address of "creator_vault" and the coin
  // creator under the Pump AMM program; its quote-mint associated account is passed below.
  const auto [coin_creator_vault_authority, bump] = solana::Pubkey::find_program_address(
      {solana::seed_bytes("creator_vault"), coin_creator_.as_span()}, PUMP_AMM_PROGRAM_ID);

  program_interfaces::PumpAmmSwapAccounts accounts;
  accounts.pool = key_;
  accounts.token_transfer_authority = params.token_transfer_authority;
  accounts.global_config = PUMP_AMM_GLOBAL_CONFIG;
  accounts.base_mint = pool_.base_mint;
  accounts.quote_mint = pool_.quote_mint;
  accounts.user_base_token_account =
      base_to_quote ? params.source_token_account : params.destination_token_account;
  accounts.user_quote_token_account =
      base_to_quote ? params.destination_token_account : params.source_token_account;
  accounts.pool_base_token_account = pool_.pool_base_token_account;
  accounts.pool_quote_token_account = pool_.pool_quote_token_account;
  accounts.protocol_fee_recipient = recipient;
  // The recipient's associated account is for the quote mint, the mint quotes report fees in.
  accounts.protocol_fee_recipient_token_account =
      solana::get_associated_token_address(recipient, pool_.quote_mint);
  accounts.base_token_program = base_token_program_;
  accounts.quote_token_program = quote_token_program_;
  accounts.system_program = solana::SYSTEM_PROGRAM_ID;
  accounts.associated_token_program = solana::ASSOCIATED_TOKEN_PROGRAM_ID;
  accounts.event_authority = PUMP_AMM_EVENT_AUTHORITY;
  accounts.program = PUMP_AMM_PROGRAM_ID;
  accounts.coin_creator_vault_token_account =
      solana::get_associated_token_address(coin_creator_vault_authority, pool_.quote_mint);
  accounts.coin_creator_vault_authority = coin_creator_vault_authority;

  return amm::SwapAndAccountMetas{
      base_to_quote ? aggregator::make_swap<73>() : aggregator::make_swap<72>(),
      program_interfaces::dex_swap_account_metas(PUMP_AMM_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
