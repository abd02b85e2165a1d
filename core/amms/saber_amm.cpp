/*
 * Adapts a Saber stable-swap pool to the generic pool interface. Construction decodes the pool
 * account, which must be exactly SWAP_INFO_LEN bytes and initialized, refuses a paused pool, and
 * fixes the amplification from the ramp at the given time. update decodes the pool again,
 * recomputes the amplification at the shared clock timestamp kept since construction, and reads
 * both reserve balances. quote runs the stable-swap math on those balances. The swap's metas list
 * the reserves in input/output order, with the admin fee account of the output side.
 */
#include "core/amms/saber_amm.h"

#include <limits>

#include "core/amms/classic_token_account.h"
#include "pools/token_swap/curve.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
namespace saber = pools::saber;
using solana::Pubkey;

constexpr std::string_view QUOTE_FAILED = "quote failed";

Result<saber::SaberSwapInfo> decode_pool(std::span<const std::uint8_t> data) {
  if (data.size() != saber::SWAP_INFO_LEN)
    return fail(solana::invalid_account_data(
        fmt::format("Saber pool is {} bytes, expected {}", data.size(), saber::SWAP_INFO_LEN)));
  auto info = KESTROM_TRY(saber::decode_saber_swap_info(data));
  if (!info.initialized) return fail(solana::uninitialized_account("Saber pool"));
  return info;
}

// When the ramp yields no value, this becomes an error with a fixed message.
Result<std::uint64_t> amp_at(const saber::SaberSwapInfo& info, std::int64_t now) {
  const auto amp = saber::ramp_amp(info, now);
  if (!amp) return fail("Failed to compute amp");
  return *amp;
}

// Seconds since the Unix epoch as the ramp reads them.
Result<std::int64_t> unix_seconds(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  // A time before the epoch is refused. Later times are truncated to whole seconds, so 1.9 s after
  // the epoch reads as 1, and are then clamped to INT64_MAX.
  if (since_epoch < std::chrono::system_clock::duration::zero())
    return fail("second time provided was later than self");
  const auto seconds = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  constexpr auto I64_MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(seconds, I64_MAX));
}

}  // namespace

Result<amm::AmmPtr> SaberAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                 const amm::AmmContext& context) {
  // The _at form takes the time as an argument instead of reading the wall clock.
  return from_keyed_account_at(keyed_account, context, std::chrono::system_clock::now());
}

Result<amm::AmmPtr> SaberAmm::from_keyed_account_at(const amm::KeyedAccount& keyed_account,
                                                    const amm::AmmContext& context,
                                                    std::chrono::system_clock::time_point now) {
  const auto info = KESTROM_TRY(decode_pool(keyed_account.account.data));
  // Only construction refuses a paused pool. update may still decode a paused state, which quote
  // then refuses.
  if (info.paused) return fail("SwapInfo wasn't initialized or was paused");
  const std::uint64_t amp = KESTROM_TRY(amp_at(info, KESTROM_TRY(unix_seconds(now))));
  const auto fee_pct = pools::token_swap::trade_fees_fee_pct(
      {.trade_fee_numerator = info.fees.trade_fee_numerator,
       .trade_fee_denominator = info.fees.trade_fee_denominator});
  // If trade_fees_fee_pct gives no value, the fee percentage becomes a default Decimal. The pool
  // keeps the context's clock timestamp reference for later updates.
  return amm::AmmPtr(new SaberAmm(keyed_account.key, info, amp, fee_pct.value_or(math::Decimal()),
                                  context.clock_ref.unix_timestamp));
}

Pubkey SaberAmm::program_id() const {
  return pi::SABER_PROGRAM_ID;
}

std::vector<Pubkey> SaberAmm::get_reserve_mints() const {
  return {info_.mint_a, info_.mint_b};
}

std::vector<Pubkey> SaberAmm::get_accounts_to_update() const {
  // The clock account is fetched with the pool, though the ramp reads the shared chain clock.
  return {key_, solana::SYSVAR_CLOCK_ID, info_.reserve_a, info_.reserve_b};
}

Result<void> SaberAmm::update(const amm::AccountMap& accounts) {
  // The pool is decoded first; if that fails, every field keeps its old value.
  info_ = KESTROM_TRY(decode_pool(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  // The ramp is evaluated at the shared clock timestamp, loaded atomically with relaxed order, not
  // at wall-clock time.
  amp_ = KESTROM_TRY(amp_at(info_, unix_timestamp_->load(std::memory_order_relaxed)));
  fees_ = info_.fees;
  const std::uint64_t a = KESTROM_TRY(read_classic_token_account(accounts, info_.reserve_a)).amount;
  const std::uint64_t b = KESTROM_TRY(read_classic_token_account(accounts, info_.reserve_b)).amount;
  // The balances are written only after both reserve reads succeed. A missing reserve therefore
  // keeps both old balances, although info_, amp_ and fees_ have already been replaced.
  balance_a_ = a;
  balance_b_ = b;
  return {};
}

Result<amm::Quote> SaberAmm::quote(const amm::QuoteParams& params) const {
  if (info_.paused) return fail("SwapInfo is paused");
  // Only mint_a selects the a-to-b direction; every other input mint is quoted as b to a.
  const bool a_to_b = params.input_mint == info_.mint_a;
  // The fee is counted in the output mint.
  amm::Quote quote{.in_amount = params.amount, .fee_mint = params.output_mint, .fee_pct = fee_pct_};
  if (params.amount == 0) return quote;  // the program does nothing for no input
  // An empty pool (also before the first update) would pay nothing; no trade goes through it.
  if (balance_a_ == 0 && balance_b_ == 0) return fail(std::string(QUOTE_FAILED));
  const auto r = saber::saber_swap_to(amp_, params.amount, a_to_b ? balance_a_ : balance_b_,
                                      a_to_b ? balance_b_ : balance_a_, fees_);
  if (!r) return fail(std::string(QUOTE_FAILED));
  quote.out_amount = r->amount_swapped;
  quote.fee_amount = r->fee;
  return quote;
}

Result<amm::SwapAndAccountMetas> SaberAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const bool a_to_b = params.source_mint == info_.mint_a;
  const pi::SaberSwapAccounts accounts{
      .token_program = solana::TOKEN_PROGRAM_ID,
      .swap = key_,
      .swap_authority = Pubkey::find_program_address({key_.as_span()}, pi::SABER_PROGRAM_ID).first,
      .token_transfer_authority = params.token_transfer_authority,
      .source_token_account = params.source_token_account,
      .input_reserve = a_to_b ? info_.reserve_a : info_.reserve_b,
      .destination_token_account = params.destination_token_account,
      .output_reserve = a_to_b ? info_.reserve_b : info_.reserve_a,
      .admin_fee_account = a_to_b ? info_.admin_fee_account_b : info_.admin_fee_account_a,
  };
  // Swap variant 0, with the accounts in the order dex_swap_account_metas gives them.
  return amm::SwapAndAccountMetas{aggregator::make_swap<0>(),
                                  pi::dex_swap_account_metas(pi::SABER_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
