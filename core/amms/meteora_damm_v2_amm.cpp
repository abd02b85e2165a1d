/*
 * Adapts one Meteora DAMM v2 pool account to the aggregator's Amm interface. from_keyed_account
 * decodes the pool, update decodes it again and reads both mints' token program and transfer-fee
 * settings, quote runs the pool's swap math between the two mints' transfer fees, and
 * get_swap_and_account_metas builds the swap's account list. The slot, unix time and epoch are
 * shared atomic handles taken from the context's clock and read only at quote time. Both quote and
 * get_swap_and_account_metas fail with "Missing mints" until an update has found both mint
 * accounts.
 */
#include "core/amms/meteora_damm_v2_amm.h"

#include "pools/cp_amm/swap.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "program-interfaces/swap_addresses.h"

namespace kestrom::core {
namespace {

using pools::cp_amm::CpAmmPool;
using program_interfaces::METEORA_DAMM_V2_PROGRAM_ID;

// Derived on the first call and kept in a function-local static, which C++ initializes once even
// under concurrent calls; every pool instance then reuses the same address.
const solana::Pubkey& event_authority() {
  static const solana::Pubkey authority =
      program_interfaces::find_event_authority(METEORA_DAMM_V2_PROGRAM_ID);
  return authority;
}

}  // namespace

// Copies the clock's shared_ptr handles rather than their current values, so a later store to the
// context's clock reaches this instance and every clone of it.
MeteoraDammV2Amm::MeteoraDammV2Amm(solana::Pubkey key, CpAmmPool pool, const amm::ClockRef& clock)
    : key_(key),
      pool_(std::move(pool)),
      slot_(clock.slot),
      unix_timestamp_(clock.unix_timestamp),
      epoch_(clock.epoch) {}

// Any decoding error is returned unchanged, so no Amm exists for data that is not a DAMM v2 pool.
Result<amm::AmmPtr> MeteoraDammV2Amm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                         const amm::AmmContext& context) {
  auto pool = KESTROM_TRY(pools::cp_amm::decode_damm_v2_pool(keyed_account.account.data));
  return amm::AmmPtr(new MeteoraDammV2Amm(keyed_account.key, std::move(pool), context.clock_ref));
}

solana::Pubkey MeteoraDammV2Amm::program_id() const {
  return METEORA_DAMM_V2_PROGRAM_ID;
}

std::vector<solana::Pubkey> MeteoraDammV2Amm::get_reserve_mints() const {
  return {pool_.mint_a, pool_.mint_b};
}

// The pool and both mints: update needs all three, and it leaves mint_info_ empty when either mint
// is absent.
std::vector<solana::Pubkey> MeteoraDammV2Amm::get_accounts_to_update() const {
  return {key_, pool_.mint_a, pool_.mint_b};
}

// A missing or undecodable pool account returns before pool_ is assigned, so the previous state
// stays. A missing mint does not fail the update but clears mint_info_.
Result<void> MeteoraDammV2Amm::update(const amm::AccountMap& accounts) {
  const auto data = KESTROM_TRY(amm::get_account_data(accounts, key_));
  pool_ = KESTROM_TRY(pools::cp_amm::decode_damm_v2_pool(data));
  mint_info_ = get_transfer_fee_configs(accounts, pool_.mint_a, pool_.mint_b);
  return {};
}

// Steps: remove the input mint's transfer fee, run the pool curve, turn the fee rate into a
// fraction, then remove the output mint's transfer fee. For example, a balanced pool with no
// transfer fees turns 1,000,000 of A into 997,499 of B, with a fee of 2,500 and a fee_pct of
// 0.0025.
Result<amm::Quote> MeteoraDammV2Amm::quote(const amm::QuoteParams& params) const {
  const std::uint64_t slot = slot_->load();
  // The program reads the clock's signed unix time as unsigned.
  const auto unix_timestamp = static_cast<std::uint64_t>(unix_timestamp_->load());
  const std::uint64_t epoch = epoch_->load();
  if (!mint_info_) return fail("Missing mints");

  // Any input mint other than token A's is taken as token B; the amount is always an input.
  const bool a_to_b = params.input_mint == pool_.mint_a;
  const auto& [input_mint, output_mint] = a_to_b
                                              ? std::pair(&mint_info_->first, &mint_info_->second)
                                              : std::pair(&mint_info_->second, &mint_info_->first);

  // The transfer fee for the current epoch is taken before the pool sees the amount: with a 1 %
  // fee on A, 1,000,000 requested leaves 990,000 for the curve.
  const auto amount_in = KESTROM_TRY(amount_after_transfer_fee(*input_mint, params.amount, epoch));
  const auto swap =
      pools::cp_amm::cp_amm_swap_quote(pool_, amount_in.amount, slot, unix_timestamp, a_to_b);
  // Pool failures such as an inactive pool or zero liquidity become the program's own Anchor
  // error, with its name, number and message.
  if (!swap) return fail(pools::cp_amm::to_error(swap.error()));

  // If either the u128 conversion or the division fails, the result is empty, and both cases
  // report one error.
  const auto rate = math::Decimal::from_u128(swap->fee_rate_bps);
  const auto fee_pct =
      rate ? rate->checked_div(math::Decimal::from_u64(pools::cp_amm::BASIS_POINT_MAX))
           : std::nullopt;
  if (!fee_pct) return fail("Failed to compute fee pct");

  // The output mint's transfer fee comes off the pool's output, so out_amount is what the
  // destination account receives.
  const auto out = KESTROM_TRY(amount_after_transfer_fee(*output_mint, swap->amount_out, epoch));

  amm::Quote quote;
  quote.in_amount = params.amount;
  quote.out_amount = out.amount;
  // These fee fields describe the pool's trading fee only; transfer fees appear only in the
  // amounts.
  quote.fee_amount = swap->fee_amount;
  quote.fee_mint = swap->fee_mint;
  quote.fee_pct = *fee_pct;
  return quote;
}

// The list does not depend on direction: the source and destination accounts from params carry the
// direction, and the token programs always follow the A, B order.
Result<amm::SwapAndAccountMetas> MeteoraDammV2Amm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  if (!mint_info_) return fail("Missing mints");
  program_interfaces::MeteoraDammV2SwapAccounts accounts;
  accounts.pool_authority = METEORA_DAMM_V2_POOL_AUTHORITY;
  accounts.pool = key_;
  accounts.source_token_account = params.source_token_account;
  accounts.destination_token_account = params.destination_token_account;
  accounts.token_a_vault = pool_.vault_a;
  accounts.token_b_vault = pool_.vault_b;
  accounts.token_a_mint = pool_.mint_a;
  accounts.token_b_mint = pool_.mint_b;
  accounts.token_transfer_authority = params.token_transfer_authority;
  accounts.token_a_program = mint_info_->first.program_id;
  accounts.token_b_program = mint_info_->second.program_id;
  // No referral account: the program id stands in for it.
  accounts.referral_token_account = METEORA_DAMM_V2_PROGRAM_ID;
  accounts.event_authority = event_authority();
  accounts.program = METEORA_DAMM_V2_PROGRAM_ID;
  // Builds the account list from the struct's fields in order, starting with the program id.
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<77>(),
      program_interfaces::dex_swap_account_metas(METEORA_DAMM_V2_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
