/*
 * Quotes and builds swap legs for Pump bonding curves that pair one token mint with wrapped SOL.
 * from_keyed_account needs JSON params naming the mint and reads the curve account; update reads
 * the PUMP_GLOBAL account into fee rates and fee recipients, then rereads the curve. Quotes and
 * swap building both need a successful update, since only it sets global_. A buy takes its fee
 * from the SOL input before the constant-product curve, while a sell charges each fee component,
 * rounded up, on the SOL it pays out. Each swap picks a fee recipient from the top three bits of a
 * random number.
 */
#include "core/amms/pump_fun_amm.h"

#include <random>

#include "aggregator/swap.h"
#include "core/math/constant_product.h"
#include "json/read.h"
#include "pools/common/int_conversion.h"
#include "pools/token_swap/curve.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using program_interfaces::PUMP_PROGRAM_ID;
using u128 = unsigned __int128;

// The denominator for every rate expressed in basis points.
constexpr std::uint64_t BASIS_POINTS = 10'000;
// The curve account carries its creator at [49, 81) when it is longer than 80 bytes.
constexpr std::size_t CREATOR_OFFSET = 49;

// Each thread seeds its own engine once from random_device, so threads never share engine state.
std::uint32_t thread_random() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<std::uint32_t>(engine());
}

// ceil(amount × bps / 10,000): the program's per-component fee on the SOL a sell pays out.
std::optional<u128> ceil_fee(u128 amount, std::uint64_t basis_points) {
  // Example: 3,984,063 at 20 bps gives a product of 79,681,260, which is 7,968 remainder 1,260 and
  // so rounds up to 7,969; a product that overflows u128 returns nullopt.
  u128 product;
  if (__builtin_mul_overflow(amount, u128{basis_points}, &product)) return std::nullopt;
  return product / BASIS_POINTS + (product % BASIS_POINTS != 0 ? 1 : 0);
}

// Shared by both directions for any swap arithmetic that fails or leaves nothing to pay out.
Result<amm::Quote> failed_to_exchange() {
  return fail("Failed to exchange");
}

}  // namespace

// Requires a "mint" member holding a public key as a string; a missing member, a non-string or a
// bad key returns the reader's error.
Result<solana::Pubkey> read_pump_params(const json::Value& params) {
  solana::Pubkey mint;
  KESTROM_TRY(json::ObjectReader("struct PumpParams")
                  .required("mint",
                            [&](const json::Value& v) -> Result<void> {
                              mint =
                                  KESTROM_TRY(solana::Pubkey::parse(KESTROM_TRY(json::as_str(v))));
                              return {};
                            })
                  .read(params, json::Source::value));
  return mint;
}

PumpBondingCurveAmm::PumpBondingCurveAmm(solana::Pubkey key, solana::Pubkey mint)
    : key_(key), mint_(mint) {}

// The creator is reset first, so data of 80 bytes or fewer clears a creator kept from an earlier
// call; more than 80 bytes is needed to cover [49, 81).
void PumpBondingCurveAmm::store_curve(const program_interfaces::pump_fun::BondingCurve& curve,
                                      std::span<const std::uint8_t> data) {
  curve_ = curve;
  creator_ = {};
  if (data.size() > 80) {
    std::array<std::uint8_t, 32> bytes;
    std::copy_n(data.begin() + CREATOR_OFFSET, bytes.size(), bytes.begin());
    creator_ = solana::Pubkey(bytes);
  }
}

// Fails before construction if params are absent or unreadable or the curve does not deserialize.
Result<amm::AmmPtr> PumpBondingCurveAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                            const amm::AmmContext&) {
  if (!keyed_account.params) return fail("Could not deserialize pump params");
  const auto mint = KESTROM_TRY(read_pump_params(*keyed_account.params));
  const auto& data = keyed_account.account.data;
  const auto curve = KESTROM_TRY(program_interfaces::read_pump_bonding_curve(data));
  auto amm = std::unique_ptr<PumpBondingCurveAmm>(new PumpBondingCurveAmm(keyed_account.key, mint));
  amm->store_curve(curve, data);
  return amm::AmmPtr(std::move(amm));
}

solana::Pubkey PumpBondingCurveAmm::program_id() const {
  return PUMP_PROGRAM_ID;
}

// The token mint comes first and wrapped SOL second.
std::vector<solana::Pubkey> PumpBondingCurveAmm::get_reserve_mints() const {
  return {mint_, solana::WSOL_MINT};
}

std::vector<solana::Pubkey> PumpBondingCurveAmm::get_accounts_to_update() const {
  return {PUMP_GLOBAL, key_};
}

// Slot 0 holds the main fee recipient and the global account's list follows from slot 1. Because
// global_ is replaced before the curve is read, a failed curve read leaves the new fees with the
// previous curve.
Result<void> PumpBondingCurveAmm::update(const amm::AccountMap& accounts) {
  const auto global_data = KESTROM_TRY(amm::get_account_data(accounts, PUMP_GLOBAL));
  const auto global = KESTROM_TRY(program_interfaces::read_pump_global(global_data));
  GlobalFees fees;
  fees.fee_recipients[0] = global.fee_recipient;
  std::copy(global.fee_recipients.begin(), global.fee_recipients.end(),
            fees.fee_recipients.begin() + 1);
  fees.fee_basis_points = global.fee_basis_points;
  fees.creator_fee_basis_points = global.creator_fee_basis_points;
  global_ = fees;

  const auto curve_data = KESTROM_TRY(amm::get_account_data(accounts, key_));
  const auto curve = KESTROM_TRY(program_interfaces::read_pump_bonding_curve(curve_data));
  store_curve(curve, curve_data);
  return {};
}

Result<amm::Quote> PumpBondingCurveAmm::quote(const amm::QuoteParams& params) const {
  // A completed curve refuses every quote before its mints are checked.
  if (curve_.complete) return fail("Bonding curve is complete");
  const bool buy = params.input_mint == solana::WSOL_MINT && params.output_mint == mint_;
  const bool sell = params.input_mint == mint_ && params.output_mint == solana::WSOL_MINT;
  if (!buy && !sell) return fail("Invalid mints for AMM");
  if (!global_) return fail("Missing global extract");

  // A zero creator key means no creator, so the creator fee is not added.
  const bool has_creator = !creator_.is_default();
  std::uint64_t total_bps = global_->fee_basis_points;
  if (has_creator &&
      __builtin_add_overflow(total_bps, global_->creator_fee_basis_points, &total_bps))
    return fail("Total fee basis points overflow");
  const pools::token_swap::TradeFees fees{total_bps, BASIS_POINTS, 0, BASIS_POINTS};
  // Falls back to a zero Decimal if the fee percentage cannot be computed.
  const auto fee_pct = pools::token_swap::trade_fees_fee_pct(fees).value_or(math::Decimal());

  u128 in_amount = 0, out = 0, fee = 0;
  if (buy) {
    // The fee comes off the SOL before it enters the curve.
    const u128 reserves[] = {curve_.virtual_sol_reserves, curve_.virtual_token_reserves};
    // Quoted on virtual reserves; in_amount comes from the swap result rather than from
    // params.amount.
    const auto swap = ConstantProductCurve(fees, true).swap(reserves, params.amount, 0);
    if (!swap) return failed_to_exchange();
    in_amount = swap->source_amount_swapped;
    out = swap->destination_amount_swapped;
    fee = swap->total_fees;
  } else {
    // The program charges the protocol and creator fees on the SOL paid out, each rounded up.
    const auto swap = pools::token_swap::constant_product_swap(
        params.amount, curve_.virtual_token_reserves, curve_.virtual_sol_reserves);
    if (!swap) return failed_to_exchange();
    const auto protocol_fee = ceil_fee(swap->destination_amount_swapped, global_->fee_basis_points);
    const auto creator_fee =
        has_creator ? ceil_fee(swap->destination_amount_swapped, global_->creator_fee_basis_points)
                    : std::optional<u128>(0);
    // The fee may not exceed the gross payout; at equality the quote pays 0.
    if (!protocol_fee || !creator_fee ||
        __builtin_add_overflow(*protocol_fee, *creator_fee, &fee) ||
        fee > swap->destination_amount_swapped)
      return failed_to_exchange();
    in_amount = swap->source_amount_swapped;
    out = swap->destination_amount_swapped - fee;
  }

  // Virtual reserves set the price, but the output must also fit within the real reserves of its
  // side.
  const auto out_amount = KESTROM_TRY(pools::u64_from_u128(out));
  if (out_amount > (buy ? curve_.real_token_reserves : curve_.real_sol_reserves))
    return fail("Not enough liquidity");

  amm::Quote quote;
  quote.fee_amount = KESTROM_TRY(pools::u64_from_u128(fee));
  quote.in_amount = KESTROM_TRY(pools::u64_from_u128(in_amount));
  quote.out_amount = out_amount;
  quote.fee_mint = params.input_mint;
  quote.fee_pct = fee_pct;
  return quote;
}

Result<amm::SwapAndAccountMetas> PumpBondingCurveAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  if (!global_) return fail("Missing global extract");
  // An injected random_source_, when set, replaces the per-thread engine.
  const std::uint32_t random = random_source_ ? random_source_() : thread_random();
  // random >> 29 leaves the top three bits, 0 to 7, so only the first eight slots can be drawn.
  const solana::Pubkey fee_recipient = global_->fee_recipients[random >> 29];
  const auto associated_bonding_curve = solana::get_associated_token_address(key_, mint_);
  // Uses 32 zero bytes as the seed when there is no creator.
  const auto [creator_vault, bump] = solana::Pubkey::find_program_address(
      {solana::seed_bytes("creator-vault"), creator_.as_span()}, PUMP_PROGRAM_ID);

  const bool buy = params.source_mint == solana::WSOL_MINT && params.destination_mint == mint_;
  const bool sell = params.source_mint == mint_ && params.destination_mint == solana::WSOL_MINT;
  if (!buy && !sell) return fail("Invalid mints for AMM");

  if (buy) {
    program_interfaces::PumpBuyAccounts accounts;
    accounts.global = PUMP_GLOBAL;
    accounts.fee_recipient = fee_recipient;
    accounts.mint = mint_;
    accounts.bonding_curve = key_;
    accounts.associated_bonding_curve = associated_bonding_curve;
    accounts.destination_token_account = params.destination_token_account;
    accounts.token_transfer_authority = params.token_transfer_authority;
    accounts.system_program = solana::SYSTEM_PROGRAM_ID;
    accounts.token_program = solana::TOKEN_PROGRAM_ID;
    accounts.creator_vault = creator_vault;
    accounts.event_authority = PUMP_EVENT_AUTHORITY;
    accounts.program = PUMP_PROGRAM_ID;
    accounts.source_token_account = params.source_token_account;
    // Derived from the aggregator program id and the transfer authority; only the buy leg carries
    // this account and the wrapped SOL mint.
    accounts.temporary_wsol_account = program_interfaces::find_temporary_wsol_account(
        params.aggregator_program_id, params.token_transfer_authority);
    accounts.wsol_mint = solana::WSOL_MINT;
    return amm::SwapAndAccountMetas{
        aggregator::make_swap<49>(),
        program_interfaces::dex_swap_account_metas(PUMP_PROGRAM_ID, accounts)};
  }
  // Variant 50 is used for sells and variant 49 for buys.
  program_interfaces::PumpSellAccounts accounts;
  accounts.global = PUMP_GLOBAL;
  accounts.fee_recipient = fee_recipient;
  accounts.mint = mint_;
  accounts.bonding_curve = key_;
  accounts.associated_bonding_curve = associated_bonding_curve;
  accounts.source_token_account = params.source_token_account;
  accounts.token_transfer_authority = params.token_transfer_authority;
  accounts.system_program = solana::SYSTEM_PROGRAM_ID;
  accounts.creator_vault = creator_vault;
  accounts.token_program = solana::TOKEN_PROGRAM_ID;
  accounts.event_authority = PUMP_EVENT_AUTHORITY;
  accounts.program = PUMP_PROGRAM_ID;
  accounts.destination_token_account = params.destination_token_account;
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<50>(),
      program_interfaces::dex_swap_account_metas(PUMP_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
