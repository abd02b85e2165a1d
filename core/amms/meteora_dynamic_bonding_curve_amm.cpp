/*
 * Adapts a dynamic bonding curve pool to the amm::Amm interface. from_keyed_account decodes only
 * the pool record; update re-reads the pool, then the config account it names, and derives both
 * token programs from the config flags. quote and get_swap_and_account_metas fail until an update
 * has stored a config. Both read the slot and timestamp through pointers shared with the caller's
 * clock, so they see the clock's current values. The leg is the program's 16 standard accounts; a
 * buy inside the rate limiter's window adds two more accounts and switches to another swap
 * variant.
 */
#include "core/amms/meteora_dynamic_bonding_curve_amm.h"

#include "aggregator/swap.h"
#include "base/log.h"
#include "math/decimal.h"
#include "pools/dynamic_bonding_curve/swap.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace dbc = pools::dynamic_bonding_curve;
using program_interfaces::DYNAMIC_BONDING_CURVE_PROGRAM_ID;

constexpr std::string_view LOG_TARGET = "core::amms::meteora_dynamic_bonding_curve_amm";

// The pool authority PDA, derived once on first use and then reused from the function-local
// static.
const solana::Pubkey& pool_authority() {
  static const solana::Pubkey authority =
      solana::Pubkey::find_program_address({solana::seed_bytes("pool_authority")},
                                           DYNAMIC_BONDING_CURVE_PROGRAM_ID)
          .first;
  return authority;
}

// Derived once on first use, like the pool authority.
const solana::Pubkey& event_authority() {
  static const solana::Pubkey authority =
      program_interfaces::find_event_authority(DYNAMIC_BONDING_CURVE_PROGRAM_ID);
  return authority;
}

// Flag 0 maps to the classic token program and 1 to Token-2022; any other value yields no program.
// Update and quote still succeed in that case, but leg building fails.
std::optional<solana::Pubkey> token_program_of_flag(std::uint8_t flag) {
  if (flag == 0) return solana::TOKEN_PROGRAM_ID;
  if (flag == 1) return solana::TOKEN_2022_PROGRAM_ID;
  return std::nullopt;
}

// Below 8 bytes gives one error and any other size than VIRTUAL_POOL_LEN gives SizeMismatch; the
// leading type tag is not compared.
Result<dbc::VirtualPool> read_pool(std::span<const std::uint8_t> data) {
  if (data.size() < 8) return fail("Failed to get pool data");
  if (data.size() != dbc::VIRTUAL_POOL_LEN) return fail("SizeMismatch");
  return dbc::read_virtual_pool(data);
}

}  // namespace

// Stores the clock's shared slot and timestamp pointers rather than their values, so later stores
// into the caller's clock reach quote and leg building.
MeteoraDynamicBondingCurveAmm::MeteoraDynamicBondingCurveAmm(solana::Pubkey key,
                                                             dbc::VirtualPool pool,
                                                             const amm::ClockRef& clock)
    : key_(key), pool_(std::move(pool)), slot_(clock.slot), unix_timestamp_(clock.unix_timestamp) {}

// The config stays empty here; it arrives with the first update.
Result<amm::AmmPtr> MeteoraDynamicBondingCurveAmm::from_keyed_account(
    const amm::KeyedAccount& keyed_account, const amm::AmmContext& context) {
  auto pool = KESTROM_TRY(read_pool(keyed_account.account.data));
  return amm::AmmPtr(
      new MeteoraDynamicBondingCurveAmm(keyed_account.key, std::move(pool), context.clock_ref));
}

solana::Pubkey MeteoraDynamicBondingCurveAmm::program_id() const {
  return DYNAMIC_BONDING_CURVE_PROGRAM_ID;
}

// Empty, with an error logged, until update has read the config, since the quote mint comes from
// there.
std::vector<solana::Pubkey> MeteoraDynamicBondingCurveAmm::get_reserve_mints() const {
  if (!config_) {
    KLOG_ERROR(LOG_TARGET, "Config not initialized in get_reserve_mints");
    return {};
  }
  return {pool_.base_mint, config_->quote_mint};
}

// The config key comes from the last pool read, so a pool that names a new config changes this
// list after update.
std::vector<solana::Pubkey> MeteoraDynamicBondingCurveAmm::get_accounts_to_update() const {
  return {key_, pool_.config};
}

Result<void> MeteoraDynamicBondingCurveAmm::update(const amm::AccountMap& accounts) {
  // The pool record is replaced before the config is read, so if the config then fails, the new
  // pool is kept with the previous config.
  pool_ = KESTROM_TRY(read_pool(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  const auto data = KESTROM_TRY(amm::get_account_data(accounts, pool_.config));
  if (data.size() < 8) return fail("Failed to get config data");
  if (data.size() != dbc::POOL_CONFIG_LEN) return fail("SizeMismatch");
  config_ = dbc::read_pool_config(data);
  // Both token programs are derived again on every update, so a config whose flag changes to an
  // unknown value clears the old program.
  base_token_program_ = token_program_of_flag(config_->base_token_flag);
  quote_token_program_ = token_program_of_flag(config_->quote_token_flag);
  return {};
}

Result<amm::Quote> MeteoraDynamicBondingCurveAmm::quote(const amm::QuoteParams& params) const {
  if (!config_) return fail("Config not initialized");
  // Any input mint other than the base mint is priced as a buy with the quote token.
  const bool input_is_base = params.input_mint == pool_.base_mint;
  const auto result =
      KESTROM_TRY(dbc::dbc_swap_quote(pool_, *config_, input_is_base, unix_timestamp_->load(),
                                      slot_->load(), params.amount, false));
  const auto fee_mint = dbc::dbc_fee_mint(*config_, pool_, input_is_base, false);
  if (!fee_mint) return fail(fee_mint.error().context("Failed to get fee mint"));
  // The fee is the sum of the trading, protocol and referral fees, and overflow at either addition
  // fails the quote.
  std::uint64_t fee_amount;
  if (__builtin_add_overflow(result.trading_fee, result.protocol_fee, &fee_amount) ||
      __builtin_add_overflow(fee_amount, result.referral_fee, &fee_amount))
    return fail("Fee calculation overflow");
  // The fee numerator over FEE_DENOMINATOR; for example, a numerator of 10,000,000 gives 0.01.
  const auto fee_pct = math::Decimal::from_u64(result.fee_numerator)
                           .checked_div(math::Decimal::from_u64(dbc::FEE_DENOMINATOR));
  if (!fee_pct) return fail("Failed to get fee pct");

  amm::Quote quote;
  // The amount that entered the curve, which can be less than params.amount when a buy's fee comes
  // from its input.
  quote.in_amount = result.actual_input_amount;
  quote.out_amount = result.output_amount;
  quote.fee_amount = fee_amount;
  quote.fee_mint = *fee_mint;
  quote.fee_pct = *fee_pct;
  return quote;
}

Result<amm::SwapAndAccountMetas> MeteoraDynamicBondingCurveAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  if (!config_) return fail("Config not initialized");
  if (!base_token_program_) return fail("Base token program not initialized");
  if (!quote_token_program_) return fail("Quote token program not initialized");
  // Direction is chosen by the source mint alone; anything else counts as a buy.
  const bool sells_base = params.source_mint == pool_.base_mint;

  program_interfaces::DynamicBondingCurveSwapAccounts accounts;
  accounts.pool_authority = pool_authority();
  accounts.config = pool_.config;
  accounts.pool = key_;
  accounts.source_token_account = params.source_token_account;
  accounts.destination_token_account = params.destination_token_account;
  accounts.base_vault = pool_.base_vault;
  accounts.quote_vault = pool_.quote_vault;
  accounts.base_mint = pool_.base_mint;
  // The quote mint is whichever side of the params is not the base mint.
  accounts.quote_mint = sells_base ? params.destination_mint : params.source_mint;
  accounts.token_transfer_authority = params.token_transfer_authority;
  accounts.base_token_program = *base_token_program_;
  accounts.quote_token_program = *quote_token_program_;
  // No referral account: the program id stands in for it.
  accounts.referral_token_account = DYNAMIC_BONDING_CURVE_PROGRAM_ID;
  accounts.event_authority = event_authority();
  accounts.program = DYNAMIC_BONDING_CURVE_PROGRAM_ID;
  // Variant 78 with the standard account list built from the fields above.
  amm::SwapAndAccountMetas out{
      aggregator::make_swap<78>(),
      program_interfaces::dex_swap_account_metas(DYNAMIC_BONDING_CURVE_PROGRAM_ID, accounts)};

  // Within the rate limiter's window a buy must be the transaction's only swap, which the
  // program checks through the instructions sysvar.
  const auto limiter = dbc::dbc_rate_limiter_of(config_->pool_fees.base_fee);
  // Without a rate limiter on the base fee the plain leg is returned.
  if (!limiter) return out;
  // Activation type 0 measures points in slots; any other value uses the unix timestamp.
  const std::uint64_t current_point = config_->activation_type != 0
                                          ? static_cast<std::uint64_t>(unix_timestamp_->load())
                                          : slot_->load();
  const auto direction =
      sells_base ? dbc::TradeDirection::BaseToQuote : dbc::TradeDirection::QuoteToBase;
  if (dbc::dbc_rate_limiter_applies(*limiter, current_point, pool_.activation_point, direction)) {
    // Both appended accounts are readonly; swap_accounts_len stays 16.
    out.account_metas.push_back({solana::SYSVAR_INSTRUCTIONS_ID, false, false});
    out.account_metas.push_back({params.aggregator_program_id, false, false});
    out.swap = aggregator::make_swap<88>();
  }
  return out;
}

}  // namespace kestrom::core
