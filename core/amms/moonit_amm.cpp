/*
 * Quotes and builds swaps for a launched token's bonding curve against wrapped SOL. Construction
 * decodes the curve account only to learn the mint. Each update then reads the fee fields from the
 * configuration account, re-decodes the curve, picks one of two pricing curves and decides once
 * whether the market cap is still under the threshold. Quotes use that cached state and fail until
 * an update has set a curve. Swap building needs only the cached configuration and the mint.
 */
#include "core/amms/moonit_amm.h"

#include <algorithm>

#include "aggregator/swap.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/associated_token.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using program_interfaces::MOONIT_PROGRAM_ID;
namespace moonshot = pools::moonit;

constexpr solana::Discriminator kConfigDiscriminator = {0xbd, 0xff, 0x61, 0x46,
                                                        0xba, 0xbd, 0x18, 0x66};
// The two fee accounts and the fee rate start here: 104 + 32 + 32 + 2 = 170 bytes, the length the
// next constant requires.
constexpr std::size_t kFeeAccountsOffset = 104;
constexpr std::size_t kConfigReadLen = 170;  // through `trade_fee_bps`

}  // namespace

// The curve starts as None, so a pool that has never been updated refuses every quote.
MoonitAmm::MoonitAmm(solana::Pubkey key, program_interfaces::moonit::CurveAccount curve_account)
    : key_(key), curve_account_(std::move(curve_account)) {}

Result<amm::AmmPtr> MoonitAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                  const amm::AmmContext&) {
  // A curve account that does not decode fails construction; the context is not used.
  auto curve =
      KESTROM_TRY(program_interfaces::read_moonit_curve_account(keyed_account.account.data));
  return amm::AmmPtr(new MoonitAmm(keyed_account.key, std::move(curve)));
}

solana::Pubkey MoonitAmm::program_id() const {
  return MOONIT_PROGRAM_ID;
}

std::vector<solana::Pubkey> MoonitAmm::get_reserve_mints() const {
  // Wrapped SOL is always listed first and the token second.
  return {solana::WSOL_MINT, curve_account_.mint};
}

std::vector<solana::Pubkey> MoonitAmm::get_accounts_to_update() const {
  // The configuration is listed first; update needs both keys, but only the configuration must be
  // present.
  return {MOONIT_CONFIG, key_};
}

Result<void> MoonitAmm::update(const amm::AccountMap& accounts) {
  // A missing configuration account fails the whole update before any curve state is touched.
  const auto config = KESTROM_TRY(amm::get_account_data(accounts, MOONIT_CONFIG));
  // The size checks run in this order, so each too-short length gets its own message; after the
  // last one the three reads cannot run past the data, which is why their results are dereferenced
  // unchecked.
  if (config.size() < kConfigDiscriminator.size() ||
      !std::equal(kConfigDiscriminator.begin(), kConfigDiscriminator.end(), config.begin()))
    return fail("Not the config account");
  if (config.size() < kFeeAccountsOffset) return fail("Could not get config slice");
  if (config.size() < kConfigReadLen) return fail("failed to fill whole buffer");
  solana::BorshReader reader(config.subspan(kFeeAccountsOffset));
  PartialConfig partial;
  partial.fee_account_one = *reader.pubkey();
  partial.fee_account_two = *reader.pubkey();
  partial.trade_fee_bps = *reader.u16();
  // The configuration is stored before the curve is read, so it survives a later curve failure and
  // swap building can still use it.
  config_ = partial;

  // Reset first: every return below that does not reach the end, with or without an error, leaves
  // the pool unquotable.
  curve_ = Curve::None;
  const auto data = amm::get_account_data(accounts, key_);
  if (!data) return {};
  auto curve_account = program_interfaces::read_moonit_curve_account(*data);
  if (!curve_account) return {};
  curve_account_ = std::move(*curve_account);
  const auto type = curve_account_.curve_type;
  // Only types 1 (constant product) and 3 (flat) are priced; any other type returns success with
  // no curve.
  if (type != 1 && type != 3) return {};

  if (curve_account_.total_supply < curve_account_.curve_amount)
    return fail("Underflow while evaluation allocation");
  // Sold is the supply that has left the curve, for example 10^18 total with 9.27 * 10^17 still on
  // the curve gives 7.3 * 10^16 sold.
  moonshot::CurveParams params{curve_account_.total_supply,
                               curve_account_.total_supply - curve_account_.curve_amount,
                               curve_account_.marketcap_threshold, curve_account_.decimals};
  const auto price = KESTROM_TRY(type == 1 ? moonshot::constant_product_price(params)
                                           : moonshot::flat_price(params));
  const auto market_cap = KESTROM_TRY(moonshot::market_cap(price, params.sold, params.decimals));
  // Strictly below: a market cap equal to the threshold already counts as reached, for buys and
  // sells alike.
  below_threshold_ = market_cap < curve_account_.marketcap_threshold;
  params_ = params;
  curve_ = type == 1 ? Curve::ConstantProduct : Curve::Flat;
  return {};
}

// Called only after update has chosen a curve; any value other than Flat selects the
// constant-product formula.
Result<std::uint64_t> MoonitAmm::curve_buy(std::uint64_t lamports_in) const {
  return curve_ == Curve::Flat ? moonshot::flat_buy(params_, lamports_in)
                               : moonshot::constant_product_buy(params_, lamports_in);
}

Result<std::uint64_t> MoonitAmm::curve_sell(std::uint64_t tokens_in) const {
  return curve_ == Curve::Flat ? moonshot::flat_sell(params_, tokens_in)
                               : moonshot::constant_product_sell(params_, tokens_in);
}

Result<amm::Quote> MoonitAmm::quote(const amm::QuoteParams& params) const {
  const auto& mint = curve_account_.mint;
  const bool buy = params.input_mint == solana::WSOL_MINT && params.output_mint == mint;
  const bool sell = params.input_mint == mint && params.output_mint == solana::WSOL_MINT;
  if (!buy && !sell) return fail("Invalid mints for amm");
  if (curve_ == Curve::None) return fail("Curve not supported or curve account closed");
  if (!below_threshold_) return fail("Market cap threshold reached");
  if (!config_) return fail("Missing partial config");

  amm::Quote quote;
  quote.in_amount = params.amount;
  quote.fee_mint = solana::WSOL_MINT;
  if (buy) {
    // Buys pay the fee in lamports before the curve: 1,000,000 in at 1 % gives 10,000 fee and
    // 990,000 priced.
    const auto fee = moonshot::trade_fee(params.amount, config_->trade_fee_bps);
    if (!fee) return fail("Failed to compute fee");
    if (params.amount < *fee) return fail("Underflow subtracting fees");
    quote.out_amount = KESTROM_TRY(curve_buy(params.amount - *fee));
    quote.fee_amount = *fee;
  } else {
    // Sells price the tokens first and take the fee from the lamports that come out, so the fee is
    // also in wrapped SOL.
    const auto lamports = KESTROM_TRY(curve_sell(params.amount));
    const auto fee = moonshot::trade_fee(lamports, config_->trade_fee_bps);
    if (!fee) return fail("Failed to compute fee");
    if (lamports < *fee) return fail("Underflow subtracting fees");
    quote.out_amount = lamports - *fee;
    quote.fee_amount = *fee;
  }
  return quote;
}

Result<amm::SwapAndAccountMetas> MoonitAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const auto& mint = curve_account_.mint;
  const bool buy = params.source_mint == solana::WSOL_MINT && params.destination_mint == mint;
  const bool sell = params.source_mint == mint && params.destination_mint == solana::WSOL_MINT;
  if (!buy && !sell) return fail("Invalid mints for amm");
  // Unlike quote, this does not check the curve type or the threshold, only the mints and a stored
  // configuration.
  if (!config_) return fail("Missing partial config");

  // The accounts both directions share (they differ in order, not in kind).
  const auto fill_common = [&](auto& a) {
    a.token_transfer_authority = params.token_transfer_authority;
    a.source_token_account = params.source_token_account;
    a.destination_token_account = params.destination_token_account;
    a.curve_account = key_;
    // The curve's token vault is the associated token account of the curve key for the mint.
    a.curve_token_account = solana::get_associated_token_address(key_, mint);
    a.fee_account_two = config_->fee_account_two;
    a.fee_account_one = config_->fee_account_one;
    a.mint = mint;
    a.config = MOONIT_CONFIG;
    a.token_program = solana::TOKEN_PROGRAM_ID;
    a.associated_token_program = solana::ASSOCIATED_TOKEN_PROGRAM_ID;
    a.system_program = solana::SYSTEM_PROGRAM_ID;
  };
  if (buy) {
    program_interfaces::MoonitBuyAccounts a;
    fill_common(a);
    // Only buys carry this account, derived from the aggregator program id and the transfer
    // authority, and the wrapped SOL mint.
    a.temporary_wsol_account = program_interfaces::find_temporary_wsol_account(
        params.aggregator_program_id, params.token_transfer_authority);
    a.wsol_mint = solana::WSOL_MINT;
    return amm::SwapAndAccountMetas{
        aggregator::make_swap<54>(),
        program_interfaces::dex_swap_account_metas(MOONIT_PROGRAM_ID, a)};
  }
  program_interfaces::MoonitSellAccounts a;
  fill_common(a);
  return amm::SwapAndAccountMetas{aggregator::make_swap<55>(),
                                  program_interfaces::dex_swap_account_metas(MOONIT_PROGRAM_ID, a)};
}

}  // namespace kestrom::core
