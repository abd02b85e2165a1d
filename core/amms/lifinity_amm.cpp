/*
 * Adapts the two Lifinity pool layouts to the Amm interface. Construction decodes the pool
 * account, picks the curve from its curve words, copies the fee words once and keeps the shared
 * clock value from the context. update reads the oracle records, the two vault balances and the
 * pool account again, in that order; quote reads that stored state together with the clock at call
 * time. Until the first update the price records are default-constructed.
 * get_swap_and_account_metas uses only the pool's keys and the caller's accounts.
 */
#include "core/amms/lifinity_amm.h"

#include "core/amms/classic_token_account.h"
#include "pools/common/int_conversion.h"
#include "pools/lifinity/swap.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
namespace lf = pools::lifinity;
using solana::Pubkey;

// 10^price_scale_decimals; the program keeps it in 64 bits, so above 19 there is no such scale.
Result<lf::u128> price_scale(std::uint8_t decimals) {
  // 10^19 still fits in 64 bits and 10^20 does not, so the dereference below only ever sees 0..19;
  // for example, 6 gives 1,000,000.
  if (decimals > 19) return fail("Price scale decimals above 19");
  return *lf::pow10_u128(decimals);
}

// Callers see the message "get oracle price" with the oracle stage's error as its single cause.
Error oracle_error(Error cause) {
  Error error("get oracle price");
  error.with_cause(std::move(cause));
  return error;
}

// Raw vault balances, widened to 128 bits for the curve math.
struct Reserves {
  lf::u128 a = 0;
  lf::u128 b = 0;
};

// Vault A is read first; if either read fails, the error is returned and no balances come back.
Result<Reserves> read_reserves(const amm::AccountMap& accounts, const Pubkey& vault_a,
                               const Pubkey& vault_b) {
  const auto a = KESTROM_TRY(read_classic_token_account(accounts, vault_a));
  const auto b = KESTROM_TRY(read_classic_token_account(accounts, vault_b));
  return Reserves{a.amount, b.amount};
}

// The quote's amounts must fit the 64-bit fields; the fee fraction must be a number.
Result<amm::Quote> to_quote(const amm::QuoteParams& params, const lf::SwapOutcome& outcome) {
  // in_amount is the full requested amount, fees included, and fees are always counted in the
  // input mint; for example, 1,000,000 in with 3,000 in fees gives fee_pct 0.003.
  amm::Quote quote;
  quote.in_amount = params.amount;
  // An amount above 64 bits fails the quote here rather than being truncated.
  quote.out_amount = KESTROM_TRY(pools::u64_from_u128(outcome.destination_amount_swapped));
  quote.fee_amount = KESTROM_TRY(pools::u64_from_u128(outcome.total_fee));
  quote.fee_mint = params.input_mint;
  quote.fee_pct = KESTROM_TRY(math::Decimal::try_from_f64(outcome.fee_fraction));
  return quote;
}

// The curve is rebuilt only when the pool's curve words change.
Result<lf::CurveKind> next_curve(lf::CurveKind held, const lf::PoolCurve& old_curve,
                                 const lf::PoolCurve& new_curve, lf::PoolVersion version) {
  // An unchanged code and parameter keep the held curve. Otherwise curve_from_code may reject the
  // code, and update then returns before pool_ is replaced.
  if (old_curve.curve_code == new_curve.curve_code &&
      old_curve.curve_parameter == new_curve.curve_parameter)
    return held;
  return lf::curve_from_code(new_curve, version);
}

Pubkey authority_of(const Pubkey& pool, const Pubkey& program) {
  // The pool key is the only seed; the bump is discarded and only the address is used.
  return Pubkey::find_program_address({pool.as_span()}, program).first;
}

}  // namespace

// ---- Lifinity V2 ----

Result<amm::AmmPtr> LifinityV2Amm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                      const amm::AmmContext& context) {
  // A pool that does not decode, or whose curve code is rejected, yields no Amm.
  auto pool = KESTROM_TRY(lf::read_lifinity_v2_pool(keyed_account.account.data));
  std::unique_ptr<LifinityV2Amm> amm(new LifinityV2Amm());
  // This shares the context's timestamp cell, so each quote reads the clock as it is when the
  // quote runs, not as it was at construction.
  amm->unix_timestamp_ = context.clock_ref.unix_timestamp;
  amm->curve_ = KESTROM_TRY(lf::curve_from_code(pool.curve, lf::PoolVersion::V2));
  amm->key_ = keyed_account.key;
  amm->fees_ = pool.fees;
  amm->pool_ = std::move(pool);
  return amm::AmmPtr(std::move(amm));
}

Pubkey LifinityV2Amm::program_id() const {
  return pi::LIFINITY_V2_PROGRAM_ID;
}

std::vector<Pubkey> LifinityV2Amm::get_reserve_mints() const {
  return {pool_.token_a_mint, pool_.token_b_mint};
}

// update needs every one of these in the map; a missing one fails with the lookup error at the
// point it is read.
std::vector<Pubkey> LifinityV2Amm::get_accounts_to_update() const {
  return {
      key_,           pool_.token_a_vault, pool_.token_b_vault, pool_.oracle_main, pool_.oracle_sub,
      pool_.oracle_pc};
}

// Each record is stored as soon as it is read: a failure keeps what came before it.
Result<void> LifinityV2Amm::update(const amm::AccountMap& accounts) {
  main_ = KESTROM_TRY(
      lf::read_price_feed_v2(KESTROM_TRY(amm::get_account_data(accounts, pool_.oracle_main))));
  sub_ = KESTROM_TRY(
      lf::read_price_feed_v2(KESTROM_TRY(amm::get_account_data(accounts, pool_.oracle_sub))));
  pc_ = KESTROM_TRY(
      lf::read_price_feed_v2(KESTROM_TRY(amm::get_account_data(accounts, pool_.oracle_pc))));
  const auto reserves =
      KESTROM_TRY(read_reserves(accounts, pool_.token_a_vault, pool_.token_b_vault));
  reserve_a_ = reserves.a;
  reserve_b_ = reserves.b;
  // The pool account is read last. The curve is decided from the old and new curve words before
  // pool_ is overwritten, so these two steps cannot swap. If next_curve fails, the oracles and
  // reserves are already new but pool_, including its frozen flag, stays old.
  auto pool =
      KESTROM_TRY(lf::read_lifinity_v2_pool(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  curve_ = KESTROM_TRY(next_curve(curve_, pool_.curve, pool.curve, lf::PoolVersion::V2));
  pool_ = std::move(pool);
  return {};
}

Result<amm::Quote> LifinityV2Amm::quote(const amm::QuoteParams& params) const {
  // Frozen is checked before the oracle, so a frozen pool with a stale price reports "Program is
  // frozen".
  if (pool_.head.trade_frozen != 0) return fail("Program is frozen");
  // Any input mint other than token A is priced B to A; V2 checks neither mint.
  const bool a_to_b = params.input_mint == pool_.token_a_mint;
  // A relaxed load is enough because only the clock value is used, not ordering with other data.
  const auto oracle = lf::lifinity_v2_oracle_price(
      pool_, main_, sub_, pc_, a_to_b, unix_timestamp_->load(std::memory_order_relaxed));
  if (!oracle) return fail(oracle_error(oracle.error()));
  const lf::V2CurveParams curve_params{
      .price = oracle->price,
      .decimals = KESTROM_TRY(price_scale(pool_.head.price_scale_decimals)),
      .config_denominator = pool_.config_denominator(),
      .reference_price = pool_.reference_price(),
      .target_amount = pool_.target_amount(),
      .spread_coefficient = pool_.spread_coefficient(),
      .spread_base = pool_.spread_base(),
      .spread_exponent = pool_.spread_exponent(),
      .confidence = oracle->confidence,
      .price_offset_a = pool_.price_offset_a(),
      .price_offset_b = pool_.price_offset_b(),
      .rebalance_threshold = pool_.rebalance_threshold(),
  };
  // Reserves are passed as input side first, output side second.
  const auto outcome =
      lf::lifinity_v2_swap_with_fees(curve_, params.amount, a_to_b ? reserve_a_ : reserve_b_,
                                     a_to_b ? reserve_b_ : reserve_a_, a_to_b, fees_, curve_params);
  // The outcome's own error is dropped and every swap failure reads "quote failed".
  if (!outcome) return fail("quote failed");
  return to_quote(params, *outcome);
}

Result<amm::SwapAndAccountMetas> LifinityV2Amm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // Direction follows the source mint, as in quote; any non-A source takes the B-to-A vaults.
  const bool a_to_b = params.source_mint == pool_.token_a_mint;
  const pi::LifinityV2SwapAccounts accounts{
      .authority = authority_of(key_, pi::LIFINITY_V2_PROGRAM_ID),
      .amm = key_,
      .token_transfer_authority = params.token_transfer_authority,
      .source_token_account = params.source_token_account,
      .destination_token_account = params.destination_token_account,
      .source_vault = a_to_b ? pool_.token_a_vault : pool_.token_b_vault,
      .destination_vault = a_to_b ? pool_.token_b_vault : pool_.token_a_vault,
      .pool_mint = pool_.pool_mint,
      .fee_account = pool_.fee_account,
      .token_program = solana::TOKEN_PROGRAM_ID,
      .oracle_main = pool_.oracle_main,
      .oracle_sub = pool_.oracle_sub,
      .oracle_pc = pool_.oracle_pc,
  };
  // Variant 25 names the V2 swap; the account list starts from the program id and is laid out by
  // dex_swap_account_metas.
  return amm::SwapAndAccountMetas{aggregator::make_swap<25>(),
                                  pi::dex_swap_account_metas(pi::LIFINITY_V2_PROGRAM_ID, accounts)};
}

// ---- Lifinity V1 ----

Result<amm::AmmPtr> LifinityV1Amm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                      const amm::AmmContext& context) {
  auto pool = KESTROM_TRY(lf::read_lifinity_v1_pool(keyed_account.account.data));
  std::unique_ptr<LifinityV1Amm> amm(new LifinityV1Amm());
  // This shares the context's slot cell, so the oracle's staleness is judged against the slot at
  // quote time.
  amm->slot_ = context.clock_ref.slot;
  amm->curve_ = KESTROM_TRY(lf::curve_from_code(pool.curve, lf::PoolVersion::V1));
  amm->key_ = keyed_account.key;
  amm->fees_ = pool.fees;
  amm->pool_ = std::move(pool);
  return amm::AmmPtr(std::move(amm));
}

Pubkey LifinityV1Amm::program_id() const {
  return pi::LIFINITY_V1_PROGRAM_ID;
}

std::vector<Pubkey> LifinityV1Amm::get_reserve_mints() const {
  return {pool_.token_a_mint, pool_.token_b_mint};
}

std::vector<Pubkey> LifinityV1Amm::get_accounts_to_update() const {
  return {key_,
          pool_.token_a_vault,
          pool_.token_b_vault,
          pool_.config_account,
          pool_.oracle_main,
          pool_.oracle_pc};
}

Result<void> LifinityV1Amm::update(const amm::AccountMap& accounts) {
  // The config is read before anything else and stored at once, so it survives a later failure in
  // this update.
  config_ = KESTROM_TRY(lf::read_lifinity_v1_config(
      KESTROM_TRY(amm::get_account_data(accounts, pool_.config_account))));
  main_ = KESTROM_TRY(
      lf::read_price_feed_v1(KESTROM_TRY(amm::get_account_data(accounts, pool_.oracle_main))));
  pc_ = KESTROM_TRY(
      lf::read_price_feed_v1(KESTROM_TRY(amm::get_account_data(accounts, pool_.oracle_pc))));
  const auto reserves =
      KESTROM_TRY(read_reserves(accounts, pool_.token_a_vault, pool_.token_b_vault));
  reserve_a_ = reserves.a;
  reserve_b_ = reserves.b;
  auto pool =
      KESTROM_TRY(lf::read_lifinity_v1_pool(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  // Same order as V2: the curve is decided from the old pool_ before it is replaced, and a
  // rejected code leaves pool_ as it was.
  curve_ = KESTROM_TRY(next_curve(curve_, pool_.curve, pool.curve, lf::PoolVersion::V1));
  pool_ = std::move(pool);
  return {};
}

Result<amm::Quote> LifinityV1Amm::quote(const amm::QuoteParams& params) const {
  if (pool_.head.trade_frozen != 0) return fail("Program is frozen");
  // Only membership in the pool is checked, so input and output may both be the same reserve;
  // direction is then taken from the input mint.
  const auto is_reserve = [&](const Pubkey& mint) {
    return mint == pool_.token_a_mint || mint == pool_.token_b_mint;
  };
  if (!is_reserve(params.input_mint)) return fail("Input token mint is incorrect");
  if (!is_reserve(params.output_mint)) return fail("Onput token mint is incorrect");
  const bool a_to_b = params.input_mint == pool_.token_a_mint;
  // Unlike V2, V1 reads no sub oracle and adds the config; its result is used directly as the
  // price, with no separate confidence.
  const auto oracle = lf::lifinity_v1_oracle_price(pool_, main_, pc_, config_, a_to_b,
                                                   slot_->load(std::memory_order_relaxed));
  if (!oracle) return fail(oracle_error(oracle.error()));
  const lf::V1CurveParams curve_params{
      .concentration = config_.concentration(),
      .price = *oracle,
      .decimals = KESTROM_TRY(price_scale(pool_.head.price_scale_decimals)),
      .last_price_threshold = config_.last_price_threshold(),
      .last_price = config_.last_price(),
      .threshold_denominator = config_.threshold_denominator(),
      .favourable_exponent = config_.favourable_exponent(),
      .adverse_exponent = config_.adverse_exponent(),
  };
  // Same argument order as V2: input-side reserve, then output-side reserve.
  const auto outcome =
      lf::lifinity_v1_swap_with_fees(curve_, params.amount, a_to_b ? reserve_a_ : reserve_b_,
                                     a_to_b ? reserve_b_ : reserve_a_, a_to_b, fees_, curve_params);
  if (!outcome) return fail("quote failed");
  return to_quote(params, *outcome);
}

Result<amm::SwapAndAccountMetas> LifinityV1Amm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // Any non-A source mint takes the B-to-A vaults.
  const bool a_to_b = params.source_mint == pool_.token_a_mint;
  const pi::LifinityV1SwapAccounts accounts{
      .authority = authority_of(key_, pi::LIFINITY_V1_PROGRAM_ID),
      .amm = key_,
      .token_transfer_authority = params.token_transfer_authority,
      .source_token_account = params.source_token_account,
      .destination_token_account = params.destination_token_account,
      .source_vault = a_to_b ? pool_.token_a_vault : pool_.token_b_vault,
      .destination_vault = a_to_b ? pool_.token_b_vault : pool_.token_a_vault,
      .pool_mint = pool_.pool_mint,
      .fee_account = pool_.fee_account,
      .token_program = solana::TOKEN_PROGRAM_ID,
      .oracle_main = pool_.oracle_main,
      .oracle_pc = pool_.oracle_pc,
      .config_account = pool_.config_account,
  };
  // Variant 9 names the V1 swap; V1's list carries the config account where V2 has the sub oracle.
  return amm::SwapAndAccountMetas{aggregator::make_swap<9>(),
                                  pi::dex_swap_account_metas(pi::LIFINITY_V1_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
