/*
 * Implements the Raydium Launchlab pool for the AMM interface. update reads the pool, its global
 * configuration and its platform configuration; quote prices a buy or a sell on a constant-product
 * curve over the pool's virtual reserves; and get_swap_and_account_metas lays out the program's
 * swap accounts. Construction decodes only the pool, so quotes fail until an update has supplied
 * both configurations. The fee rate is the sum of the global and platform rates in parts per
 * million and is always charged in the quote token.
 */
#include "core/amms/raydium_launchlab_amm.h"

#include "aggregator/swap.h"
#include "pools/common/int_conversion.h"
#include "pools/token_swap/curve.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using program_interfaces::RAYDIUM_LAUNCHLAB_PROGRAM_ID;
using u128 = unsigned __int128;
namespace ll = program_interfaces::raydium_launchlab;

// Fee rates are parts per million, so a rate of 2,500 means 0.25%.
constexpr std::uint64_t FEE_RATE_DENOMINATOR = 1'000'000;

// ceil(amount × rate / 1,000,000), the program's fee on the quote token.
std::optional<u128> fee_of(u128 amount, std::uint64_t rate) {
  // Rounds up: amount 1,000,000 at rate 2,500 gives exactly 2,500, while amount 1 at rate 2,500
  // gives 0 with remainder 2,500, so the fee is 1.
  u128 product;
  if (__builtin_mul_overflow(amount, u128{rate}, &product)) return std::nullopt;
  return product / FEE_RATE_DENOMINATOR + (product % FEE_RATE_DENOMINATOR != 0 ? 1 : 0);
}

}  // namespace

// The context is unused: this pool reads no clock, and its configurations stay absent until
// update.
Result<amm::AmmPtr> RaydiumLaunchlabAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                            const amm::AmmContext&) {
  auto pool =
      KESTROM_TRY(program_interfaces::read_launchlab_pool_state(keyed_account.account.data));
  return amm::AmmPtr(new RaydiumLaunchlabAmm(keyed_account.key, std::move(pool)));
}

solana::Pubkey RaydiumLaunchlabAmm::program_id() const {
  return RAYDIUM_LAUNCHLAB_PROGRAM_ID;
}

std::vector<solana::Pubkey> RaydiumLaunchlabAmm::get_reserve_mints() const {
  return {pool_.base_mint, pool_.quote_mint};
}

std::vector<solana::Pubkey> RaydiumLaunchlabAmm::get_accounts_to_update() const {
  return {key_, pool_.global_config, pool_.platform_config};
}

Result<void> RaydiumLaunchlabAmm::update(const amm::AccountMap& accounts) {
  // All three are read before any is replaced.
  auto pool = KESTROM_TRY(program_interfaces::read_launchlab_pool_state(
      KESTROM_TRY(amm::get_account_data(accounts, key_))));
  // The configuration addresses come from the freshly read pool, not from the stored one.
  auto global = KESTROM_TRY(program_interfaces::read_launchlab_global_config(
      KESTROM_TRY(amm::get_account_data(accounts, pool.global_config))));
  auto platform = KESTROM_TRY(program_interfaces::read_launchlab_platform_config(
      KESTROM_TRY(amm::get_account_data(accounts, pool.platform_config))));
  pool_ = std::move(pool);
  global_config_ = std::move(global);
  platform_config_ = std::move(platform);
  return {};
}

Result<amm::Quote> RaydiumLaunchlabAmm::quote(const amm::QuoteParams& params) const {
  // Status is checked before the mints, so a migrated pool fails even for mints it does not hold.
  if (pool_.status != 0) return fail("Pool migrated");
  if (!global_config_) return fail("Missing global config");
  if (global_config_->curve_type != 0) return fail("Unsupported curve type");
  const bool sell = params.input_mint == pool_.base_mint && params.output_mint == pool_.quote_mint;
  const bool buy = params.input_mint == pool_.quote_mint && params.output_mint == pool_.base_mint;
  if (!buy && !sell) return fail("Invalid mints for AMM");
  if (!platform_config_) return fail("Missing platform config");

  // The combined rate is checked for overflow before it is used.
  std::uint64_t rate;
  if (__builtin_add_overflow(global_config_->trade_fee_rate, platform_config_->fee_rate, &rate))
    return fail("Overflow");
  // Used only to derive fee_pct, as the combined rate over 1,000,000 with a zero second fraction;
  // when fee_pct cannot be derived it is left as a default Decimal.
  const pools::token_swap::TradeFees fees{rate, FEE_RATE_DENOMINATOR, 0, FEE_RATE_DENOMINATOR};
  const auto fee_pct = pools::token_swap::trade_fees_fee_pct(fees).value_or(math::Decimal());

  // The curve's base side is the virtual base less the base already sold, and its quote side is
  // the virtual plus the raised quote; selling more than the virtual base would underflow, so it
  // is refused.
  if (pool_.real_base > pool_.virtual_base) return fail("Overflow");
  std::uint64_t quote_reserve;
  if (__builtin_add_overflow(pool_.virtual_quote, pool_.real_quote, &quote_reserve))
    return fail("Overflow");
  const u128 base_reserve = pool_.virtual_base - pool_.real_base;

  u128 out = 0, fee = 0;
  if (buy) {
    // The fee comes off the quote going in.
    const auto f = fee_of(params.amount, rate);
    // A combined rate above 1,000,000 would make the fee exceed the amount; such quotes fail.
    if (!f || *f > params.amount) return fail("Failed to exchange");
    fee = *f;
    const auto step =
        pools::token_swap::constant_product_swap(params.amount - fee, quote_reserve, base_reserve);
    if (!step) return fail("Failed to exchange");
    out = step->destination_amount_swapped;
  } else {
    // The fee comes off the quote coming out.
    const auto step =
        pools::token_swap::constant_product_swap(params.amount, base_reserve, quote_reserve);
    if (!step) return fail("Failed to exchange");
    const auto f = fee_of(step->destination_amount_swapped, rate);
    if (!f || *f > step->destination_amount_swapped) return fail("Failed to exchange");
    fee = *f;
    out = step->destination_amount_swapped - fee;
  }

  const auto out_amount = KESTROM_TRY(pools::u64_from_u128(out));
  // A buy can take no more than the base still for sale; a sell no more than the quote raised.
  const std::uint64_t bound =
      buy ? (pool_.total_base_sell > pool_.real_base ? pool_.total_base_sell - pool_.real_base : 0)
          : pool_.real_quote;
  if (out_amount > bound) return fail("Not enough liquidity");

  amm::Quote quote;
  quote.fee_amount = KESTROM_TRY(pools::u64_from_u128(fee));
  // The in amount is the full request, fee included, for both a buy and a sell.
  quote.in_amount = params.amount;
  quote.out_amount = out_amount;
  quote.fee_mint = pool_.quote_mint;
  quote.fee_pct = fee_pct;
  return quote;
}

Result<amm::SwapAndAccountMetas> RaydiumLaunchlabAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // The direction comes from the mint pair; any other pair is refused before accounts are built.
  const bool buy =
      params.source_mint == pool_.quote_mint && params.destination_mint == pool_.base_mint;
  const bool sell =
      params.source_mint == pool_.base_mint && params.destination_mint == pool_.quote_mint;
  if (!buy && !sell) return fail("Invalid mints for AMM");

  program_interfaces::RaydiumLaunchlabSwapAccounts accounts;
  accounts.token_transfer_authority = params.token_transfer_authority;
  accounts.authority = RAYDIUM_LAUNCHLAB_AUTHORITY;
  accounts.global_config = pool_.global_config;
  accounts.platform_config = pool_.platform_config;
  accounts.pool_state = key_;
  // A buy pays from the user's quote account into the base account, and a sell does the reverse.
  accounts.user_base_token_account =
      buy ? params.destination_token_account : params.source_token_account;
  accounts.user_quote_token_account =
      buy ? params.source_token_account : params.destination_token_account;
  accounts.base_vault = pool_.base_vault;
  accounts.quote_vault = pool_.quote_vault;
  accounts.base_token_mint = pool_.base_mint;
  accounts.quote_token_mint = pool_.quote_mint;
  // Both token programs are set to the classic token program.
  accounts.base_token_program = solana::TOKEN_PROGRAM_ID;
  accounts.quote_token_program = solana::TOKEN_PROGRAM_ID;
  accounts.event_authority = program_interfaces::find_event_authority(RAYDIUM_LAUNCHLAB_PROGRAM_ID);
  accounts.program = RAYDIUM_LAUNCHLAB_PROGRAM_ID;
  auto metas = program_interfaces::dex_swap_account_metas(RAYDIUM_LAUNCHLAB_PROGRAM_ID, accounts);
  // The aggregator program is appended after the program's own accounts.
  metas.push_back(solana::AccountMeta::readonly(params.aggregator_program_id, false));
  // Buy and sell use different swap variants, each built with a zero argument.
  return amm::SwapAndAccountMetas{buy ? aggregator::make_swap<81>(std::uint64_t{0})
                                      : aggregator::make_swap<82>(std::uint64_t{0}),
                                  std::move(metas)};
}

}  // namespace kestrom::core
