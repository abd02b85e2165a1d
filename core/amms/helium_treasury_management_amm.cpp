/*
 * Redeems a treasury's supply token for its reserve token, one way only. Construction decodes the
 * management state after an 8-byte discriminator and derives the windowed breaker address once.
 * update reads the management account, both mints, the treasury token account and the breaker, and
 * replaces reserves_ only when every read succeeds. quote takes the shared clock's Unix time,
 * scales the input to the 18-place precise form, runs the curve, converts the result back to
 * reserve units and then applies the breaker check. The swap metas accept only the supply mint as
 * source.
 */
#include "core/amms/helium_treasury_management_amm.h"

#include "aggregator/swap.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"
#include "solana/token.h"

namespace kestrom::core {
namespace {

namespace helium = pools::helium_treasury;
using program_interfaces::HELIUM_TREASURY_PROGRAM_ID;

constexpr std::uint8_t MAX_DECIMALS = 12;

Result<helium::TreasuryManagementState> read_treasury(std::span<const std::uint8_t> data) {
  // Data of exactly 8 bytes holds only the discriminator and is refused. Shorter-than-layout data
  // past that fails inside the decoder instead.
  if (data.size() <= 8) return fail("Not enough data for discriminator");
  return helium::decode_helium_treasury_state(data.subspan(8));
}

// Decimals and supply of an initialised SPL mint.
Result<solana::Mint> read_mint(const amm::AccountMap& accounts, const solana::Pubkey& key) {
  const auto data = KESTROM_TRY(amm::get_account_data(accounts, key));
  // Offset 45 is the is_initialized byte of an SPL mint, so a zero there is refused before
  // unpacking.
  if (data.size() != solana::MINT_LEN) return fail(solana::invalid_account_data());
  if (data[45] == 0) return fail(solana::uninitialized_account());
  auto mint = KESTROM_TRY(solana::unpack_mint(data));
  // Amounts convert to 18-place whole tokens through 10^(18 − decimals).
  if (mint.decimals > MAX_DECIMALS)
    return failf("Mint {} has {} decimals, more than the 12 the treasury arithmetic supports", key,
                 mint.decimals);
  return mint;
}

}  // namespace

// The clock's timestamp pointer is shared, so every clone reads the same live time. breaker_ is
// fixed from the treasury given here.
HeliumTreasuryManagementAmm::HeliumTreasuryManagementAmm(solana::Pubkey key,
                                                         helium::TreasuryManagementState state,
                                                         const amm::ClockRef& clock)
    : key_(key),
      state_(state),
      breaker_(helium::windowed_breaker_address(state.treasury)),
      unix_timestamp_(clock.unix_timestamp) {}

// No dependent accounts are read here; reserves_ stays empty until update, so quote reports
// "Missing reserves".
Result<amm::AmmPtr> HeliumTreasuryManagementAmm::from_keyed_account(
    const amm::KeyedAccount& keyed_account, const amm::AmmContext& context) {
  auto state = KESTROM_TRY(read_treasury(keyed_account.account.data));
  return amm::AmmPtr(new HeliumTreasuryManagementAmm(keyed_account.key, state, context.clock_ref));
}

solana::Pubkey HeliumTreasuryManagementAmm::program_id() const {
  return HELIUM_TREASURY_PROGRAM_ID;
}

std::vector<solana::Pubkey> HeliumTreasuryManagementAmm::get_reserve_mints() const {
  return {state_.supply_mint, state_.reserve_mint};
}

std::vector<solana::Pubkey> HeliumTreasuryManagementAmm::get_accounts_to_update() const {
  // The breaker key comes from breaker_, derived at construction, not from the state_ most
  // recently read.
  return {key_, state_.treasury, state_.reserve_mint, state_.supply_mint, breaker_};
}

std::vector<std::pair<solana::Pubkey, std::string>>
HeliumTreasuryManagementAmm::dependent_programs() const {
  return {{helium::CIRCUIT_BREAKER_PROGRAM_ID, "helium_circuit_breaker"}};
}

Result<void> HeliumTreasuryManagementAmm::update(const amm::AccountMap& accounts) {
  // state_ is replaced before the other reads. A later failure keeps the new state_ beside the old
  // reserves_.
  state_ = KESTROM_TRY(read_treasury(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  Reserves next;
  const auto reserve_mint = KESTROM_TRY(read_mint(accounts, state_.reserve_mint));
  next.reserve_decimals = reserve_mint.decimals;

  const auto treasury = KESTROM_TRY(amm::get_account_data(accounts, state_.treasury));
  if (treasury.size() != solana::TOKEN_ACCOUNT_LEN) return fail(solana::invalid_account_data());
  // Offset 108 is the token account's state byte; zero means uninitialised.
  if (treasury[108] == 0) return fail(solana::uninitialized_account());
  next.balance = KESTROM_TRY(solana::unpack_token_account(treasury)).amount;
  // The treasury's raw balance is kept for the breaker check. Its precise form feeds the curve.
  next.reserve = *helium::to_precise(next.balance, next.reserve_decimals);

  const auto supply_mint = KESTROM_TRY(read_mint(accounts, state_.supply_mint));
  next.supply_decimals = supply_mint.decimals;
  next.supply = *helium::to_precise(supply_mint.supply, next.supply_decimals);

  const auto breaker = KESTROM_TRY(amm::get_account_data(accounts, breaker_));
  if (breaker.size() <= 8) return fail("Not enough data for discriminator");
  next.breaker = KESTROM_TRY(helium::decode_helium_secondary_state(breaker.subspan(8)));
  // Only this assignment publishes the new reserves, so a failed read above leaves the previous
  // ones in place.
  reserves_ = next;
  return {};
}

Result<amm::Quote> HeliumTreasuryManagementAmm::quote(const amm::QuoteParams& params) const {
  // The time is read once, so the freeze check and the breaker check use the same instant.
  const std::int64_t now = unix_timestamp_->load();
  if (params.input_mint != state_.supply_mint)
    return fail(condition_failed("quote_params.input_mint == self.treasury_management.supply_mint",
                                 params.input_mint, state_.supply_mint));
  // The program redeems nothing once the treasury is frozen.
  if (state_.freeze_unix_time <= now)
    return fail(condition_failed("!self.treasury_management.freeze_unix_time <= timestmap",
                                 state_.freeze_unix_time, now));
  if (!reserves_) return fail("Missing reserves");
  const Reserves& r = *reserves_;
  const auto amount = *helium::to_precise(params.amount, r.supply_decimals);
  // An empty reserve or a zero supply is refused before the curve is run.
  if (r.reserve.value.is_zero() || r.supply.value.is_zero()) return fail("Arithmetic error");
  // k carries 12 decimals (the tests write k = 1 as 10^12). Multiplying by 10^6 in 192-bit
  // arithmetic brings it to the 18-place scale of the amounts.
  const helium::Precise k_scaled{
      math::U192(state_.k).wrapping_mul(math::U192(helium::u128{1'000'000}))};
  const auto out = helium::helium_treasury_curve(k_scaled, amount, r.reserve, r.supply);
  if (!out) return fail("Arithmetic error");
  // The payout never exceeds the reserve, which came from a 64-bit balance.
  const auto out_amount = helium::from_precise(*out, r.reserve_decimals, false);
  if (!out_amount) return fail("Arithmetic error");
  // The breaker judges the payout against the raw treasury balance at the same now.
  KESTROM_TRY(helium::helium_windowed_breaker_check(r.breaker, *out_amount, r.balance, now));

  amm::Quote quote;
  quote.in_amount = params.amount;
  quote.out_amount = *out_amount;
  // No fee is charged, but fee_mint names the reserve mint the payout is in.
  quote.fee_mint = state_.reserve_mint;
  return quote;
}

Result<amm::SwapAndAccountMetas> HeliumTreasuryManagementAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // Only redemption is offered, so a source other than the supply mint is refused.
  if (params.source_mint != state_.supply_mint)
    return fail(condition_failed("swap_params.source_mint == self.treasury_management.supply_mint",
                                 params.source_mint, state_.supply_mint));
  program_interfaces::HeliumTreasurySwapAccounts accounts;
  accounts.treasury_management = key_;
  accounts.reserve_mint = state_.reserve_mint;
  accounts.supply_mint = state_.supply_mint;
  accounts.treasury = state_.treasury;
  // The breaker address is recomputed from the current state_'s treasury.
  accounts.circuit_breaker = helium::windowed_breaker_address(state_.treasury);
  accounts.source_token_account = params.source_token_account;
  accounts.destination_token_account = params.destination_token_account;
  accounts.token_transfer_authority = params.token_transfer_authority;
  accounts.circuit_breaker_program = helium::CIRCUIT_BREAKER_PROGRAM_ID;
  accounts.token_program = solana::TOKEN_PROGRAM_ID;
  // The swap carries no parameters. The program id and the named accounts make up the metas.
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<31>(),
      program_interfaces::dex_swap_account_metas(HELIUM_TREASURY_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
