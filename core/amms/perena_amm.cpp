/*
 * Adapts a numeraire-program pool to the AMM interface. Construction size-checks and decodes the
 * pool account and indexes its live token mints once. Each update re-reads the pool, the config
 * account and the LP mint, then applies the config rates to the new pool record. Quotes are routed
 * by swap mode and mints to an exact-out swap, LP redemption, one-token deposit or exact-in swap,
 * run on the stored state, and carry a fee fraction taken from the pool's swap ratio. Swap
 * building resolves both mints through the same fixed index.
 */
#include "core/amms/perena_amm.h"

#include <tuple>

#include "pools/common/discriminated_account.h"
#include "pools/numeraire/liquidity.h"
#include "pools/numeraire/swap.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
namespace nm = pools::numeraire;
using solana::Pubkey;

Error missing_account() { return Error(std::string(MISSING_ACCOUNT_IN_AMM)); }

// The discriminator length is checked first so that short data gets its own message: 7 bytes
// yields the discriminator error, while a pool of 4,023 or 4,025 bytes yields the size mismatch.
Result<void> check_size(std::span<const std::uint8_t> data, std::size_t expected) {
  if (data.size() < pools::DISCRIMINATOR_LEN)
    return fail(std::string(pools::NOT_ENOUGH_DATA_FOR_DISCRIMINATOR));
  if (data.size() != expected)
    return failf("Account data size mismatch: {} bytes, expected {}", data.size(), expected);
  return {};
}

// The adapter looks its accounts up itself: a missing one is "Missing account in AMM".
bool find_data(const amm::AccountMap& accounts, const Pubkey& key,
               std::span<const std::uint8_t>& out) {
  // On a miss `out` is left as it was, so callers must test the return value before reading it.
  const auto it = accounts.find(key);
  if (it == accounts.end()) return false;
  out = it->second.data;
  return true;
}

// The fee fraction 1 − numerator / denominator of the swap ratio (0 when they are equal).
Result<math::Decimal> fee_pct_of(const nm::NumerairePool& pool) {
  // Example: n = 9,996 and d = 10,000 give (10,000 − 9,996) / 10,000 = 0.0004.
  const std::uint32_t n = pool.swap_ratio_numerator;
  const std::uint32_t d = pool.swap_ratio_denominator;
  if (n == d) return math::Decimal::ZERO;
  // Equal words return first, so 0/0 means no fee. After that check, a zero denominator would
  // divide by zero and n > d would wrap the unsigned d − n, so both are reported as FeeError.
  if (d == 0 || n > d) return nm::fail(nm::NumeraireError::FeeError);
  const auto pct = math::Decimal::from_u64(d - n).checked_div(math::Decimal::from_u64(d));
  if (!pct) return nm::fail(nm::NumeraireError::FeeError);
  return *pct;
}

}  // namespace

Result<nm::NumerairePool> parse_numeraire_pool(std::span<const std::uint8_t> data) {
  KESTROM_TRY(check_size(data, nm::POOL_ACCOUNT_LEN));
  return pools::deserialize_account_data<nm::NumerairePool>(data);
}

PerenaAmm::PerenaAmm(const Pubkey& key, const nm::NumerairePool& pool)
    : key_(key),
      pool_(pool),
      config_key_(nm::config_address()),
      lp_mint_(pool.lp_mint) {
  // Only the first live_count() entries are indexed, and if two entries share a mint, emplace
  // keeps the lower index.
  for (std::size_t i = 0; i < pool.live_count(); ++i) mint_index_.emplace(pool.tokens[i].token_mint, i);
}

Result<amm::AmmPtr> PerenaAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                  const amm::AmmContext&) {
  const auto pool = KESTROM_TRY(parse_numeraire_pool(keyed_account.account.data));
  return amm::AmmPtr(new PerenaAmm(keyed_account.key, pool));
}

Pubkey PerenaAmm::program_id() const {
  return pi::PERENA_PROGRAM_ID;
}

std::vector<Pubkey> PerenaAmm::get_reserve_mints() const {
  std::vector<Pubkey> mints;
  for (std::size_t i = 0; i < pool_.live_count(); ++i) mints.push_back(pool_.tokens[i].token_mint);
  return mints;
}

Result<void> PerenaAmm::update(const amm::AccountMap& accounts) {
  std::span<const std::uint8_t> data;
  // The pool is replaced before the config and LP mint are read, so a later failure returns an
  // error while pool_ already holds the new record.
  if (!find_data(accounts, key_, data)) return fail(missing_account());
  pool_ = KESTROM_TRY(parse_numeraire_pool(data));

  // Config data shorter than the discriminator is reported as a missing account, not as the
  // discriminator error.
  if (!find_data(accounts, config_key_, data) || data.size() < pools::DISCRIMINATOR_LEN)
    return fail(missing_account());
  KESTROM_TRY(check_size(data, nm::CONFIG_ACCOUNT_LEN));
  config_ = KESTROM_TRY(pools::deserialize_account_data<nm::NumeraireConfig>(data));

  if (!find_data(accounts, lp_mint_, data)) return fail(missing_account());
  if (data.size() != solana::MINT_LEN)
    return fail(solana::invalid_account_data("LP mint is not 82 bytes"));
  lp_mint_account_ = KESTROM_TRY(solana::unpack_mint(data));

  // Runs last, on the just-decoded pool, so config rates reach quotes only through an update; its
  // result becomes update's result.
  return nm::apply_config_rates(*config_, pool_);
}

// The caller chooses the error: swap paths pass the missing-account error and LP paths pass
// IncorrectAccounts.
Result<std::size_t> PerenaAmm::token_index(const Pubkey& mint, Error missing) const {
  const auto it = mint_index_.find(mint);
  if (it == mint_index_.end()) return fail(std::move(missing));
  return it->second;
}

Result<amm::Quote> PerenaAmm::quote(const amm::QuoteParams& params) const {
  // A pool whose header key is the default key is refused before any lookup or computation.
  if (pool_.header_key == Pubkey()) return fail("The pool should be updated before quoting");
  const Error incorrect_accounts = nm::to_error(nm::NumeraireError::IncorrectAccounts);
  std::uint64_t in_amount = params.amount, out_amount = 0, fee_amount = 0;
  // Exact-out is tested before the LP mints, so an exact-out quote involving the LP mint takes
  // this branch and fails its token lookup with the missing-account error.
  if (params.swap_mode == amm::SwapMode::ExactOut) {
    const std::size_t i = KESTROM_TRY(token_index(params.input_mint, missing_account()));
    const std::size_t j = KESTROM_TRY(token_index(params.output_mint, missing_account()));
    const auto r = KESTROM_TRY(nm::swap_exact_out_compute(params.amount, UINT64_MAX, std::nullopt,
                                                          pool_.tokens[i], pool_.tokens[j], pool_));
    in_amount = r.amount_in;
    out_amount = params.amount;
    // This guard keeps the fee subtraction from wrapping, since the fee is what was paid in beyond
    // what was swapped.
    if (r.amount_swapped > r.amount_in) return nm::fail(nm::NumeraireError::FeeError);
    fee_amount = r.amount_in - r.amount_swapped;
  } else if (params.input_mint == lp_mint_) {
    if (!lp_mint_account_) return fail(incorrect_accounts);
    nm::VirtualState state(pool_, lp_mint_account_->supply, key_, params.amount);
    const std::size_t j = KESTROM_TRY(token_index(params.output_mint, incorrect_accounts));
    const nm::RedeemArgs args{.lp_amount = params.amount,
                              .min_amounts_out = {},
                              .out_index = static_cast<std::uint8_t>(j)};
    std::tie(out_amount, fee_amount) = KESTROM_TRY(nm::redemption_processor(state, args));
  } else if (params.output_mint == lp_mint_) {
    if (!lp_mint_account_) return fail(incorrect_accounts);
    nm::VirtualState state(pool_, lp_mint_account_->supply, key_, 0);
    const std::size_t i = KESTROM_TRY(token_index(params.input_mint, incorrect_accounts));
    nm::DepositArgs args;
    // Only the input token's slot gets an amount, and the processor's second result is reported as
    // the fee.
    args.deposit_amounts[i] = params.amount;
    args.balance_deposit = true;
    std::tie(out_amount, fee_amount) = KESTROM_TRY(nm::deposit_processor(state, args));
  } else {
    const std::size_t i = KESTROM_TRY(token_index(params.input_mint, missing_account()));
    const std::size_t j = KESTROM_TRY(token_index(params.output_mint, missing_account()));
    const auto r = KESTROM_TRY(nm::swap_exact_in_compute(params.amount, 0, std::nullopt,
                                                         pool_.tokens[i], pool_.tokens[j], pool_));
    out_amount = r.amount_out;
    if (r.amount_swapped > params.amount) return nm::fail(nm::NumeraireError::FeeError);
    // Example: 501 in with 500 swapped gives a fee of 1.
    fee_amount = params.amount - r.amount_swapped;
  }
  // On every path the fee fraction comes from the ratio words, including deposits and redemptions,
  // and the fee is always counted in the input mint.
  const math::Decimal fee_pct = KESTROM_TRY(fee_pct_of(pool_));
  if (fee_amount > in_amount) return nm::fail(nm::NumeraireError::FeeError);
  return amm::Quote{.in_amount = in_amount,
                    .out_amount = out_amount,
                    .fee_amount = fee_amount,
                    .fee_mint = params.input_mint,
                    .fee_pct = fee_pct};
}

Result<amm::SwapAndAccountMetas> PerenaAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const std::size_t i = KESTROM_TRY(token_index(params.source_mint, missing_account()));
  const std::size_t j = KESTROM_TRY(token_index(params.destination_mint, missing_account()));
  const pi::PerenaSwapAccounts accounts{
      .pool = key_,
      .source_mint = params.source_mint,
      .destination_mint = params.destination_mint,
      .source_token_account = params.source_token_account,
      .destination_token_account = params.destination_token_account,
      .source_vault = pool_.tokens[i].token_vault,
      .destination_vault = pool_.tokens[j].token_vault,
      .config = config_key_,
      .token_transfer_authority = params.token_transfer_authority,
      .token_program = solana::TOKEN_PROGRAM_ID,
      .token_2022_program = solana::TOKEN_2022_PROGRAM_ID,
  };
  // The swap carries the source and destination indexes as bytes. The tests show the metas
  // starting with the program id, followed by these eleven accounts in field order.
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<71>(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(j)),
      pi::dex_swap_account_metas(pi::PERENA_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
