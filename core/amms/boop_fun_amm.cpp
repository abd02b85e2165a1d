/*
 * Wraps a Boop.fun bonding curve as a generic AMM. Construction decodes only the curve, and update
 * reads both the curve and the program's configuration, so quoting needs an update first. quote
 * checks the configuration, the curve's status and SOL limit and the trade direction, then prices
 * a sell or a buy. A buy is cut to the SOL room left under the limit. get_swap_and_account_metas
 * derives three vaults from the mint and lists buy or sell accounts without looking at status or
 * configuration.
 */
#include "core/amms/boop_fun_amm.h"

#include "aggregator/swap.h"
#include "program-interfaces/boop_curve.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using program_interfaces::BOOP_PROGRAM_ID;

// Denominator of swap_fee_basis_points, so 100 basis points is 1 %.
constexpr std::uint64_t BASIS_POINTS = 10'000;
// A curve's first buy may take at most half of the supply.
constexpr std::uint64_t FIRST_BUY_LIMIT = 500'000'000'000'000'000;

// A decode failure gets context added, so the caller sees "Failed to deserialize bonding curve".
Result<program_interfaces::boop_fun::BondingCurve> read_curve(std::span<const std::uint8_t> data) {
  auto curve = program_interfaces::read_boop_bonding_curve(data);
  if (!curve)
    return std::unexpected(std::move(curve).error().context("Failed to deserialize bonding curve"));
  return curve;
}

// Vault addresses are program-derived from a seed name and the curve's mint under the Boop
// program.
solana::Pubkey vault(std::string_view seed, const solana::Pubkey& mint) {
  return solana::Pubkey::find_program_address({solana::seed_bytes(seed), mint.as_span()},
                                              BOOP_PROGRAM_ID)
      .first;
}

}  // namespace

Result<amm::AmmPtr> BoopFunAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                   const amm::AmmContext&) {
  auto curve = KESTROM_TRY(read_curve(keyed_account.account.data));
  // config_ starts empty, so quote fails with "Missing config" until update runs.
  return amm::AmmPtr(new BoopFunAmm(keyed_account.key, std::move(curve)));
}

solana::Pubkey BoopFunAmm::program_id() const {
  return BOOP_PROGRAM_ID;
}

std::vector<solana::Pubkey> BoopFunAmm::get_reserve_mints() const {
  // The launched token's mint comes first, then wrapped SOL.
  return {curve_.mint, solana::WSOL_MINT};
}

std::vector<solana::Pubkey> BoopFunAmm::get_accounts_to_update() const {
  return {key_, BOOP_CONFIG};
}

Result<void> BoopFunAmm::update(const amm::AccountMap& accounts) {
  // curve_ is assigned before the configuration is looked up, so a missing configuration returns
  // an error after curve_ has already changed.
  curve_ = KESTROM_TRY(read_curve(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  const auto config_data = KESTROM_TRY(amm::get_account_data(accounts, BOOP_CONFIG));
  auto config = program_interfaces::read_boop_config(config_data);
  // A configuration that does not decode clears config_, and later quotes fail with "Missing
  // config".
  config_ = config ? std::optional(std::move(*config)) : std::nullopt;
  return {};
}

Result<amm::Quote> BoopFunAmm::quote(const amm::QuoteParams& params) const {
  if (!config_) return fail("Missing config");
  if (config_->paused) return fail("Program is paused");
  // Any nonzero status stops trading. A zero limit means no limit; otherwise the curve stops once
  // real SOL reaches it.
  if (curve_.status != 0 ||
      (curve_.sol_reserves_limit != 0 && curve_.real_sol_reserves >= curve_.sol_reserves_limit))
    return fail("Bonding curve is not trading");
  const bool buy = params.input_mint == solana::WSOL_MINT && params.output_mint == curve_.mint;
  const bool sell = params.input_mint == curve_.mint && params.output_mint == solana::WSOL_MINT;
  // Only wrapped SOL against this curve's mint, in either direction, can be quoted.
  if (!buy && !sell) return fail("Invalid mints for AMM");
  // For example, 100 basis points gives 0.01.
  const auto fee_pct = math::Decimal::from_u64(curve_.swap_fee_basis_points)
                           .checked_div(math::Decimal::from_u64(BASIS_POINTS));
  if (!fee_pct) return fail("Failed to divide for boop.fun fee");

  amm::Quote quote;
  // Both directions pay the fee in SOL: a sell on the SOL out, a buy on the SOL in.
  quote.fee_mint = solana::WSOL_MINT;
  quote.fee_pct = *fee_pct;
  if (sell) {
    // A sell prices the gross SOL out on the curve, takes the fee from it, and needs the net
    // covered by real SOL reserves.
    const auto gross = program_interfaces::boop_curve_sell_amount_out(curve_, params.amount);
    if (!gross) return fail("Failed to calculate sol amount out");
    const auto fee = program_interfaces::boop_fee_amount(curve_, *gross);
    if (!fee) return fail("Failed to calculate swap fee");
    if (*gross < *fee) return fail("Failed to calculate net out amount");
    const std::uint64_t net = *gross - *fee;
    if (net > curve_.real_sol_reserves) return fail("Not enough SOL liquidity in pool");
    quote.in_amount = params.amount;
    quote.out_amount = net;
    quote.fee_amount = *fee;
    return quote;
  }

  // A buy's fee is first computed on the whole input, fee included.
  auto fee = program_interfaces::boop_fee_amount(curve_, params.amount);
  if (!fee) return fail("Failed to calculate swap fee");
  if (curve_.sol_reserves_limit < curve_.real_sol_reserves)
    return fail("Failed to calculate max in amount after subtracting fees");
  // SOL the curve can still take before it reaches its limit.
  const std::uint64_t room = curve_.sol_reserves_limit - curve_.real_sol_reserves;
  std::uint64_t scaled;
  // Overflow here fails the quote rather than wrapping.
  if (__builtin_mul_overflow(room, BASIS_POINTS, &scaled))
    return fail("Failed to calculate max in amount");
  // The fee rate is one byte, so the divisor is at least 9,745.
  const std::uint64_t max_in = scaled / (BASIS_POINTS - curve_.swap_fee_basis_points);
  if (params.amount < *fee) return fail("Failed to calculate in amount after subtracting fees");
  // SOL that reaches the curve, fee excluded; it is also the quote's in_amount.
  std::uint64_t sol_in = params.amount - *fee;
  // For example, with 5,000,000 in at 1 % and room 990,000: sol_in 4,950,000 exceeds the room, so
  // sol_in becomes 990,000 and the fee 1,000,000 - 990,000 = 10,000.
  if (sol_in > room) {
    // The buy is cut to the room; its fee is what the room costs at the fee rate.
    if (max_in < room) return fail("Failed to calculate actual fee amount");
    sol_in = room;
    fee = max_in - room;
  }
  const auto tokens = program_interfaces::boop_curve_amount_out(curve_, sol_in);
  if (!tokens) return fail("Failed to calculate token amount out");
  // The first-buy cap applies only while the curve holds no real SOL.
  if (curve_.real_sol_reserves == 0 && *tokens > FIRST_BUY_LIMIT)
    return fail("First buy must be at most 50% of total supply");
  // The curve's price may promise more tokens than it really holds; such a buy is refused.
  if (*tokens > curve_.real_token_reserves) return fail("Not enough token liquidity in pool");
  quote.in_amount = sol_in;
  quote.out_amount = *tokens;
  quote.fee_amount = *fee;
  return quote;
}

Result<amm::SwapAndAccountMetas> BoopFunAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // The same direction check as quote, made again because the listing does not go through quote.
  const bool buy =
      params.source_mint == solana::WSOL_MINT && params.destination_mint == curve_.mint;
  const bool sell =
      params.source_mint == curve_.mint && params.destination_mint == solana::WSOL_MINT;
  if (!buy && !sell) return fail("Invalid swap params");
  const auto trading_fees_vault = vault("trading_fees_vault", curve_.mint);
  const auto bonding_curve_vault = vault("bonding_curve_vault", curve_.mint);
  const auto bonding_curve_sol_vault = vault("bonding_curve_sol_vault", curve_.mint);

  // Only a buy lists the configuration's companion fixed account, the wrapped SOL mint and a
  // temporary wrapped SOL account from the aggregator program and the authority.
  if (buy) {
    program_interfaces::BoopBuyAccounts accounts;
    accounts.mint = curve_.mint;
    accounts.bonding_curve = key_;
    accounts.trading_fees_vault = trading_fees_vault;
    accounts.bonding_curve_vault = bonding_curve_vault;
    accounts.bonding_curve_sol_vault = bonding_curve_sol_vault;
    accounts.destination_token_account = params.destination_token_account;
    accounts.token_transfer_authority = params.token_transfer_authority;
    accounts.config = BOOP_CONFIG;
    accounts.fixed_account = BOOP_BUY_FIXED_ACCOUNT;
    accounts.wsol_mint = solana::WSOL_MINT;
    accounts.system_program = solana::SYSTEM_PROGRAM_ID;
    accounts.token_program = solana::TOKEN_PROGRAM_ID;
    accounts.associated_token_program = solana::ASSOCIATED_TOKEN_PROGRAM_ID;
    accounts.source_token_account = params.source_token_account;
    accounts.temporary_wsol_account = program_interfaces::find_temporary_wsol_account(
        params.aggregator_program_id, params.token_transfer_authority);
    return amm::SwapAndAccountMetas{
        aggregator::make_swap<83>(),
        program_interfaces::dex_swap_account_metas(BOOP_PROGRAM_ID, accounts)};
  }
  program_interfaces::BoopSellAccounts accounts;
  accounts.mint = curve_.mint;
  accounts.bonding_curve = key_;
  accounts.trading_fees_vault = trading_fees_vault;
  accounts.bonding_curve_vault = bonding_curve_vault;
  accounts.bonding_curve_sol_vault = bonding_curve_sol_vault;
  accounts.source_token_account = params.source_token_account;
  // The sell instruction takes the transfer authority in two slots.
  accounts.token_transfer_authority_7 = params.token_transfer_authority;
  accounts.token_transfer_authority_8 = params.token_transfer_authority;
  accounts.config = BOOP_CONFIG;
  accounts.system_program = solana::SYSTEM_PROGRAM_ID;
  accounts.token_program = solana::TOKEN_PROGRAM_ID;
  accounts.associated_token_program = solana::ASSOCIATED_TOKEN_PROGRAM_ID;
  accounts.destination_token_account = params.destination_token_account;
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<84>(),
      program_interfaces::dex_swap_account_metas(BOOP_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
