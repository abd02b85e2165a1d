/*
 * Quotes and routes swaps through Raydium CP constant-product pools. update decodes the pool
 * account, reads the two mints' transfer-fee configurations, decodes the AMM config and reads both
 * vault balances. quote uses that cached state with the shared clock: it removes the input mint's
 * transfer fee, prices the trade against reserves net of accrued fees, then removes the output
 * mint's transfer fee. get_swap_and_account_metas orients vaults, mints and token programs by the
 * source mint. A successful update must come first, or quote and the swap leg fail on missing
 * config or mints.
 */
#include "core/amms/raydium_cp_amm.h"

#include <string>

#include "pools/common/discriminated_account.h"
#include "pools/raydium_cp/swap.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/token.h"

namespace kestrom::core {
namespace {

using pools::raydium_cp::AmmConfig;
using pools::raydium_cp::PoolState;
using program_interfaces::RAYDIUM_CP_PROGRAM_ID;

// The vault's amount, or nothing when it is missing, undecodable or frozen.
std::optional<std::uint64_t> read_vault(const amm::AccountMap& accounts,
                                        const solana::Pubkey& key) {
  auto account = amm::get_account(accounts, key);
  if (!account) return std::nullopt;
  auto token_account = solana::unpack_token_account(account->data);
  // A frozen vault counts as unreadable, so quote refuses with "Vault N missing or frozen" rather
  // than pricing against it.
  if (!token_account || token_account->is_frozen()) return std::nullopt;
  return token_account->amount;
}

}  // namespace

// Only the clock handles are kept, not their values; quote loads the epoch and timestamp at each
// call, so a later clock store changes quotes without an update.
RaydiumCpAmm::RaydiumCpAmm(solana::Pubkey key, PoolState pool_state, const amm::ClockRef& clock)
    : epoch_(clock.epoch),
      unix_timestamp_(clock.unix_timestamp),
      key_(key),
      pool_state_(std::move(pool_state)) {}

// Only the pool state is decoded here; config, mints and vault amounts stay empty until update, so
// a quote before then fails.
Result<amm::AmmPtr> RaydiumCpAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                     const amm::AmmContext& context) {
  auto pool_state =
      KESTROM_TRY(pools::deserialize_account_data<PoolState>(keyed_account.account.data));
  return amm::AmmPtr(new RaydiumCpAmm(keyed_account.key, std::move(pool_state), context.clock_ref));
}

solana::Pubkey RaydiumCpAmm::program_id() const {
  return RAYDIUM_CP_PROGRAM_ID;
}

std::vector<solana::Pubkey> RaydiumCpAmm::get_reserve_mints() const {
  return {pool_state_.token_0_mint, pool_state_.token_1_mint};
}

std::vector<solana::Pubkey> RaydiumCpAmm::get_accounts_to_update() const {
  return {key_,
          pool_state_.token_0_vault,
          pool_state_.token_1_vault,
          pool_state_.amm_config,
          pool_state_.token_0_mint,
          pool_state_.token_1_mint};
}

Result<void> RaydiumCpAmm::update(const amm::AccountMap& accounts) {
  // Each step replaces its part of the state; an error stops the update where it occurs.
  const auto pool_data = KESTROM_TRY(amm::get_account_data(accounts, key_));
  pool_state_ = KESTROM_TRY(pools::deserialize_account_data<PoolState>(pool_data));

  // Stored without KESTROM_TRY, so missing mint data does not stop the update; quote then refuses
  // with "Missing mints" until a later update reads them.
  mints_ = get_transfer_fee_configs(accounts, pool_state_.token_0_mint, pool_state_.token_1_mint);

  const auto config_data = KESTROM_TRY(amm::get_account_data(accounts, pool_state_.amm_config));
  amm_config_ = KESTROM_TRY(pools::deserialize_account_data<AmmConfig>(config_data));

  // A vault that cannot be read only blocks quotes until a later update reads it.
  vault_0_amount_ = read_vault(accounts, pool_state_.token_0_vault);
  vault_1_amount_ = read_vault(accounts, pool_state_.token_1_vault);
  return {};
}

Result<amm::Quote> RaydiumCpAmm::quote(const amm::QuoteParams& params) const {
  const std::int64_t now = unix_timestamp_->load();
  // The sign check must run before the cast: a timestamp of −1 would cast to 2^64−1 and pass any
  // open_time.
  if (pool_state_.is_swap_disabled() || now < 0 ||
      static_cast<std::uint64_t>(now) < pool_state_.open_time)
    return fail("Pool is not trading");
  if (!amm_config_) return fail("Missing AmmConfig");
  if (!mints_) return fail("Missing mints");

  const bool zero_for_one = params.input_mint == pool_state_.token_0_mint;
  // Both pointers are ordered (input, output); when the input mint is not token 0 the pair is
  // swapped, so any other mint is treated as token 1.
  const auto& [input_mint, output_mint] = zero_for_one ? std::pair(&mints_->first, &mints_->second)
                                                       : std::pair(&mints_->second, &mints_->first);
  const std::uint64_t epoch = epoch_->load();

  const std::uint64_t input_transfer_fee =
      KESTROM_TRY(mint_transfer_fee(*input_mint, epoch, params.amount));
  // With an amount of 1000, a fee of 10 leaves 990 to swap; a fee of 1000 or more leaves 0, which
  // is refused rather than swapped.
  const std::uint64_t amount_in =
      params.amount > input_transfer_fee ? params.amount - input_transfer_fee : 0;
  if (amount_in == 0) return fail("Amount too low");

  if (!vault_0_amount_) return fail("Vault 0 missing or frozen");
  if (!vault_1_amount_) return fail("Vault 1 missing or frozen");
  // Each reserve is the vault balance together with the pool's accrued protocol, fund and creator
  // fee counters for that token; an error from tradable_reserve fails the quote.
  const std::uint64_t reserve_0 = KESTROM_TRY(pools::raydium_cp::tradable_reserve(
      *vault_0_amount_, pool_state_.protocol_fees_token_0, pool_state_.fund_fees_token_0,
      pool_state_.creator_fees_token_0));
  const std::uint64_t reserve_1 = KESTROM_TRY(pools::raydium_cp::tradable_reserve(
      *vault_1_amount_, pool_state_.protocol_fees_token_1, pool_state_.fund_fees_token_1,
      pool_state_.creator_fees_token_1));

  const auto creator_fee_on_input = pool_state_.is_creator_fee_on_input(zero_for_one);
  // An empty answer means the pool's creator-fee side is not usable for this direction, so no
  // quote is given.
  if (!creator_fee_on_input) return fail("Invalid creator fee side");
  const std::uint64_t creator_fee_rate =
      pool_state_.creator_fee_rate(amm_config_->creator_fee_rate);
  const auto swap = KESTROM_TRY(pools::raydium_cp::swap_base_input(
      amount_in, zero_for_one ? reserve_0 : reserve_1, zero_for_one ? reserve_1 : reserve_0,
      amm_config_->trade_fee_rate, creator_fee_rate, *creator_fee_on_input));

  const std::uint64_t output_transfer_fee =
      KESTROM_TRY(mint_transfer_fee(*output_mint, epoch, swap.destination_amount_swapped));

  // The fee amount counts what the input pays: the trade fee, and the creator fee when it is
  // charged on the input; a creator fee taken from the output only lowers the out amount.
  amm::Quote quote;
  quote.fee_mint = params.input_mint;
  quote.fee_pct = pools::raydium_cp::fee_pct(amm_config_->trade_fee_rate, creator_fee_rate);
  // in_amount is what the swap consumed after the input transfer fee was removed, so it can be
  // below params.amount.
  quote.in_amount = swap.source_amount_swapped;
  // Clamped at zero, so an output transfer fee larger than the output cannot wrap around.
  quote.out_amount = swap.destination_amount_swapped > output_transfer_fee
                         ? swap.destination_amount_swapped - output_transfer_fee
                         : 0;
  quote.fee_amount = swap.trade_fee + (*creator_fee_on_input ? swap.creator_fee : 0);
  return quote;
}

Result<amm::SwapAndAccountMetas> RaydiumCpAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // The token programs come from the mints read by update, so no leg can be built before one
  // succeeds.
  if (!mints_) return fail("Missing programs");
  // The pool authority is derived from the fixed seed, the stored bump and the pool key; a failed
  // derivation fails the leg.
  const auto authority = KESTROM_TRY(program_interfaces::create_pool_authority(
      pools::raydium_cp::AUTH_SEED, pool_state_.auth_bump, RAYDIUM_CP_PROGRAM_ID, key_));

  // Same orientation rule as quote: only a source equal to token 0 selects the zero-for-one
  // vaults, programs and mints.
  const bool zero_for_one = params.source_mint == pool_state_.token_0_mint;
  const auto& token_0 = mints_->first;
  const auto& token_1 = mints_->second;

  program_interfaces::RaydiumCpSwapAccounts accounts;
  accounts.token_transfer_authority = params.token_transfer_authority;
  accounts.authority = authority;
  accounts.amm_config = pool_state_.amm_config;
  accounts.pool_state = key_;
  accounts.source_token_account = params.source_token_account;
  accounts.destination_token_account = params.destination_token_account;
  accounts.input_vault = zero_for_one ? pool_state_.token_0_vault : pool_state_.token_1_vault;
  accounts.output_vault = zero_for_one ? pool_state_.token_1_vault : pool_state_.token_0_vault;
  accounts.input_token_program = zero_for_one ? token_0.program_id : token_1.program_id;
  accounts.output_token_program = zero_for_one ? token_1.program_id : token_0.program_id;
  accounts.input_token_mint = zero_for_one ? pool_state_.token_0_mint : pool_state_.token_1_mint;
  accounts.output_token_mint = zero_for_one ? pool_state_.token_1_mint : pool_state_.token_0_mint;
  accounts.observation_state = pool_state_.observation_key;

  return amm::SwapAndAccountMetas{
      aggregator::make_swap<46>(),
      program_interfaces::dex_swap_account_metas(RAYDIUM_CP_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
