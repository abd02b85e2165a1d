/*
 * Adapts HumidiFi pools whose account decoding, pricing and swap value all come from a shared pool
 * library. The plain constructor uses the unsupported library. update reads both vault balances
 * and then re-reads the pool through the library. quote checks the pool mode and the age of the
 * pool's last update against the shared slot clock, asks the library for an output and caps that
 * output by the output vault. The swap metas put the program id before the library-independent
 * account list and encode the swap value and direction.
 */
#include "core/amms/humidifi_amm.h"

#include "aggregator/swap.h"
#include "core/amms/classic_token_account.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/swap_accounts.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
namespace humidifi = pools::humidifi;
using solana::AccountMeta;
using solana::Pubkey;

// A mode of 0 trades and 1 is disabled. quote refuses any other value as invalid.
constexpr std::uint8_t MODE_TRADING = 0;
constexpr std::uint8_t MODE_DISABLED = 1;

}  // namespace

Result<amm::AmmPtr> HumidifiAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                    const amm::AmmContext& context) {
  return from_keyed_account_with_library(keyed_account, context,
                                         humidifi::unsupported_humidifi_library());
}

Result<amm::AmmPtr> HumidifiAmm::from_keyed_account_with_library(
    const amm::KeyedAccount& keyed_account, const amm::AmmContext& context,
    std::shared_ptr<const humidifi::HumidifiPoolLibrary> library) {
  auto pool = KESTROM_TRY(library->read_pool(keyed_account.account.data));
  // A default key for either mint marks an uninitialised pool account.
  if (pool.mint_0.is_default() || pool.mint_1.is_default())
    return fail("Pool is likely uninitialized");
  std::unique_ptr<HumidifiAmm> amm(new HumidifiAmm());
  amm->key_ = keyed_account.key;
  amm->library_ = std::move(library);
  amm->pool_ = std::move(pool);
  // The slot pointer is shared with the context, so the age check follows the live clock.
  amm->slot_ = context.clock_ref.slot;
  return amm::AmmPtr(std::move(amm));
}

Pubkey HumidifiAmm::program_id() const {
  return pi::HUMIDIFI_PROGRAM_ID;
}

std::vector<Pubkey> HumidifiAmm::get_reserve_mints() const {
  return {pool_.mint_0, pool_.mint_1};
}

std::vector<Pubkey> HumidifiAmm::get_accounts_to_update() const {
  return {key_, pool_.vault_0, pool_.vault_1};
}

Result<void> HumidifiAmm::update(const amm::AccountMap& accounts) {
  // The vault keys come from the pool_ decoded before this call, because pool_ is re-read last.
  vault_0_amount_ = KESTROM_TRY(read_classic_token_account(accounts, pool_.vault_0)).amount;
  vault_1_amount_ = KESTROM_TRY(read_classic_token_account(accounts, pool_.vault_1)).amount;
  pool_ = KESTROM_TRY(library_->read_pool(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  return {};
}

Result<amm::Quote> HumidifiAmm::quote(const amm::QuoteParams& params) const {
  if (pool_.pool_mode == MODE_DISABLED) return fail("Pool disabled");
  if (pool_.pool_mode != MODE_TRADING) return fail("Invalid pool mode");
  const std::uint64_t slot = slot_->load(std::memory_order_relaxed);
  // A clock behind the pool's last update counts as age 0. Example: with last update 100 and max
  // age 5, slot 105 quotes and slot 106 fails.
  const std::uint64_t age = slot > pool_.last_update_slot ? slot - pool_.last_update_slot : 0;
  if (age > pool_.max_age_slots) return fail("Pool has not been updated in a while");
  const bool from_mint_0 = params.input_mint == pool_.mint_0;
  // Any input other than mint_0 is treated as mint_1. The library receives the reversed direction
  // flag and only the vault_0 amount.
  const auto out = library_->quote(pool_, params.amount, !from_mint_0, vault_0_amount_);
  if (!out) return std::unexpected(out.error());
  // The output is checked against the vault it would be paid from.
  if (*out > (from_mint_0 ? vault_1_amount_ : vault_0_amount_)) return fail("Insufficient reserve");
  return amm::Quote{.in_amount = params.amount,
                    .out_amount = *out,
                    .fee_amount = 0,
                    .fee_mint = pool_.mint_1,
                    .fee_pct = math::Decimal()};
}

Result<amm::SwapAndAccountMetas> HumidifiAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const bool from_mint_0 = params.source_mint == pool_.mint_0;
  // The swap value is derived by the library from the authority, the pool key and the current
  // slot.
  const std::uint64_t value = library_->swap_value(params.token_transfer_authority, key_,
                                                   slot_->load(std::memory_order_relaxed));
  const pi::HumidifiSwapAccounts accounts{
      .token_transfer_authority = params.token_transfer_authority,
      .pool = key_,
      .vault_0 = pool_.vault_0,
      .vault_1 = pool_.vault_1,
      .user_token_account_0 =
          from_mint_0 ? params.source_token_account : params.destination_token_account,
      .user_token_account_1 =
          from_mint_0 ? params.destination_token_account : params.source_token_account,
      .clock_sysvar = solana::SYSVAR_CLOCK_ID,
      .token_program = solana::TOKEN_PROGRAM_ID,
      .instructions_sysvar = solana::SYSVAR_INSTRUCTIONS_ID,
  };
  // The program id is listed first, ahead of the library-independent swap accounts.
  std::vector<AccountMeta> metas{AccountMeta::readonly(pi::HUMIDIFI_PROGRAM_ID)};
  const auto listed = pi::humidifi_swap_account_metas(accounts);
  metas.insert(metas.end(), listed.begin(), listed.end());
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<87>(value, static_cast<std::uint8_t>(from_mint_0 ? 1 : 0)),
      std::move(metas)};
}

}  // namespace kestrom::core
