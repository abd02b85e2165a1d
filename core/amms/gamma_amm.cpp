/*
 * Adapts a GAMMA constant-product pool to the aggregator's pool interface. Construction decodes
 * the pool and keeps shared handles to the context's epoch and clock, which quote reads at call
 * time. Each update refreshes the pool, both mints' transfer-fee settings, the config and the
 * observation ring; quote needs all of them and fails until an update has supplied each. The swap
 * leg reuses the mint programs found by update and derives the pool authority from the stored
 * bump.
 */
#include "core/amms/gamma_amm.h"

#include <string>

#include "math/decimal.h"
#include "pools/common/int_conversion.h"
#include "pools/gamma/swap.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "program-interfaces/swap_addresses.h"

namespace kestrom::core {
namespace {

using pools::gamma::GammaPoolState;
using program_interfaces::GAMMA_PROGRAM_ID;
using u128 = unsigned __int128;

}  // namespace

// The clock handles are shared rather than copied values, so later clock advances reach every copy
// of the pool.
GammaAmm::GammaAmm(solana::Pubkey key, GammaPoolState pool, const amm::ClockRef& clock)
    : key_(key),
      pool_(std::move(pool)),
      epoch_(clock.epoch),
      unix_timestamp_(clock.unix_timestamp) {}

Result<amm::AmmPtr> GammaAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                 const amm::AmmContext& context) {
  // Only the pool account is read here; config, mint info and observations stay absent until
  // update.
  auto pool = KESTROM_TRY(pools::gamma::decode_gamma_pool_state(keyed_account.account.data));
  return amm::AmmPtr(new GammaAmm(keyed_account.key, std::move(pool), context.clock_ref));
}

solana::Pubkey GammaAmm::program_id() const {
  return GAMMA_PROGRAM_ID;
}

std::vector<solana::Pubkey> GammaAmm::get_reserve_mints() const {
  return {pool_.token_0_mint, pool_.token_1_mint};
}

std::vector<solana::Pubkey> GammaAmm::get_accounts_to_update() const {
  // Every account that update reads is listed here, the vaults included.
  return {key_,
          pool_.token_0_vault,
          pool_.token_1_vault,
          pool_.token_0_mint,
          pool_.token_1_mint,
          pool_.amm_config,
          pool_.observation_key};
}

Result<void> GammaAmm::update(const amm::AccountMap& accounts) {
  // Each step replaces its part of the state; an error stops the update where it occurs.
  const auto pool_data = KESTROM_TRY(amm::get_account_data(accounts, key_));
  // The pool is replaced first, because the accounts below are looked up through the new pool's
  // keys.
  pool_ = KESTROM_TRY(pools::gamma::decode_gamma_pool_state(pool_data));

  // Absent when either mint was not found; quote and the swap leg then fail on it.
  mint_info_ = get_transfer_fee_configs(accounts, pool_.token_0_mint, pool_.token_1_mint);

  const auto config_data = KESTROM_TRY(amm::get_account_data(accounts, pool_.amm_config));
  config_ = KESTROM_TRY(pools::gamma::decode_amm_config(config_data));

  const auto observation_data = KESTROM_TRY(amm::get_account_data(accounts, pool_.observation_key));
  // A new shared object, so copies made earlier keep their old observations.
  observations_ = std::make_shared<const pools::gamma::ObservationState>(
      KESTROM_TRY(pools::gamma::decode_observation_state(observation_data)));

  // The vaults must be there; the quote trades against the reserves the pool account records.
  KESTROM_TRY(amm::get_account_data(accounts, pool_.token_0_vault));
  KESTROM_TRY(amm::get_account_data(accounts, pool_.token_1_vault));
  return {};
}

Result<amm::Quote> GammaAmm::quote(const amm::QuoteParams& params) const {
  const std::int64_t now = unix_timestamp_->load();
  const std::uint64_t epoch = epoch_->load();
  // A negative clock, or one before open_time, means the pool is not yet trading; the status bit
  // also stops swaps.
  if (pool_.is_swap_disabled() || now < 0 || static_cast<std::uint64_t>(now) < pool_.open_time)
    return fail("Pool is not trading");
  if (!config_) return fail("Missing AmmConfig");

  // Any input mint other than token 0's is taken as token 1; the amount is always an input.
  const bool token_0_in = params.input_mint == pool_.token_0_mint;
  // Mint info is checked after the direction is chosen; if either side is missing, the quote
  // fails.
  if (!mint_info_) return fail("Missing mints");
  const auto& [input_mint, output_mint] = token_0_in
                                              ? std::pair(&mint_info_->first, &mint_info_->second)
                                              : std::pair(&mint_info_->second, &mint_info_->first);

  // The input-side transfer fee comes off before the swap: with 1,000 in and a fee of 10, 990
  // reach the pool. A fee equal to or above the amount leaves zero, which fails.
  const std::uint64_t input_fee = KESTROM_TRY(mint_transfer_fee(*input_mint, epoch, params.amount));
  const std::uint64_t amount_in = params.amount > input_fee ? params.amount - input_fee : 0;
  if (amount_in == 0) return fail("Amount too low");
  if (!observations_) return fail("Missing observation state");

  const u128 reserve_0 = pool_.token_0_reserve;
  const u128 reserve_1 = pool_.token_1_reserve;
  // Source and destination reserves are ordered by direction and taken from the pool account, not
  // from the vault balances.
  const auto swap = pools::gamma::gamma_dynamic_fee_quote(
      amount_in, token_0_in ? reserve_0 : reserve_1, *config_, token_0_in ? reserve_1 : reserve_0,
      pool_, static_cast<std::uint64_t>(now), *observations_);
  if (!swap) return fail(swap.error().context("Swap failed"));

  // The swap's 128-bit output must fit u64 before the output-side transfer fee is taken from it.
  const std::uint64_t swapped = KESTROM_TRY(pools::u64_from_u128(swap->destination_swapped));
  const std::uint64_t output_fee = KESTROM_TRY(mint_transfer_fee(*output_mint, epoch, swapped));
  // The output transfer fee is withheld from what the user receives, floored at zero.
  const std::uint64_t out = swapped > output_fee ? swapped - output_fee : 0;

  const auto total_fee = math::Decimal::from_u128(swap->total_fee);
  if (!total_fee) return fail("Math overflow");
  // The fee fraction is the total fee over the post-transfer-fee input: a fee of 3 on 990 in gives
  // 3/990.
  const auto fee_pct = total_fee->checked_div(math::Decimal::from_u64(amount_in));
  if (!fee_pct) return fail("Failed to divide");

  amm::Quote quote;
  quote.fee_mint = params.input_mint;
  quote.fee_pct = *fee_pct;
  quote.in_amount = amount_in;
  quote.out_amount = out;
  // The fee never exceeds the amount it was taken from.
  quote.fee_amount = static_cast<std::uint64_t>(swap->total_fee);
  return quote;
}

Result<amm::SwapAndAccountMetas> GammaAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  if (!mint_info_) return fail("Missing programs");
  const bool token_0_in = params.source_mint == pool_.token_0_mint;
  // The authority address comes from the seed, the stored bump and the pool key; a failed
  // derivation fails the leg.
  const auto authority = KESTROM_TRY(program_interfaces::create_pool_authority(
      pools::gamma::AUTH_SEED, pool_.auth_bump, GAMMA_PROGRAM_ID, key_));

  const auto& token_0 = mint_info_->first;
  const auto& token_1 = mint_info_->second;
  program_interfaces::GammaSwapAccounts accounts;
  accounts.token_transfer_authority = params.token_transfer_authority;
  accounts.authority = authority;
  accounts.amm_config = pool_.amm_config;
  accounts.pool = key_;
  accounts.source_token_account = params.source_token_account;
  accounts.destination_token_account = params.destination_token_account;
  // Vault, token program and mint are each picked by direction, so the input and output sides stay
  // consistent.
  accounts.input_vault = token_0_in ? pool_.token_0_vault : pool_.token_1_vault;
  accounts.output_vault = token_0_in ? pool_.token_1_vault : pool_.token_0_vault;
  accounts.input_token_program = token_0_in ? token_0.program_id : token_1.program_id;
  accounts.output_token_program = token_0_in ? token_1.program_id : token_0.program_id;
  accounts.input_mint = token_0_in ? pool_.token_0_mint : pool_.token_1_mint;
  accounts.output_mint = token_0_in ? pool_.token_1_mint : pool_.token_0_mint;
  accounts.observation = pool_.observation_key;
  // Variant 74 takes no payload; the direction is carried only by the account order.
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<74>(),
      program_interfaces::dex_swap_account_metas(GAMMA_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
