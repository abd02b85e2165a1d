/*
 * Decodes Aldrin pool accounts of two fixed sizes and wraps them as two Amm kinds that share the
 * decoder and the vault reader. Both reserves start at zero, and quote fails until update has
 * filled them from the two vault token accounts. V1 always quotes constant product with fees off
 * the input and names the input as fee mint. V2 picks its curve once at construction from
 * curve_kind and names the output mint. Swaps pass the user's accounts as base or quote depending
 * on which mint the source is.
 */
#include "core/amms/aldrin_amm.h"

#include "core/amms/classic_token_account.h"
#include "core/amms/curve_quote.h"
#include "json/read.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
namespace ss = pools::stable_swap;
namespace ts = pools::token_swap;
using solana::Pubkey;
using u128 = unsigned __int128;

// The trade fees' percentage, 0 when it cannot be formed.
math::Decimal fee_pct_of(const ts::TradeFees& fees) {
  // Falls back to zero rather than failing construction; the fee numerators still reach the curve,
  // so only the reported fee_pct is affected.
  return ts::trade_fees_fee_pct(fees).value_or(math::Decimal());
}

// The reserves of mint_2 (from vault_2) and mint_1 (from vault_1), read both before either is kept.
Result<std::pair<u128, u128>> read_reserves(const amm::AccountMap& accounts,
                                            const AldrinPool& pool) {
  // vault_2 is read first, so when both are bad its error is the one returned; neither value
  // reaches the caller unless both reads succeed.
  const std::uint64_t reserve_2 =
      KESTROM_TRY(read_classic_token_account(accounts, pool.vault_2)).amount;
  const std::uint64_t reserve_1 =
      KESTROM_TRY(read_classic_token_account(accounts, pool.vault_1)).amount;
  return std::pair<u128, u128>{reserve_2, reserve_1};
}

Result<std::uint64_t> read_aldrin_params_amp(const json::Value& value) {
  std::uint64_t amp = 0;
  KESTROM_TRY(json::ObjectReader("struct AldrinParams")
                  .required("amp",
                            [&](const json::Value& v) -> Result<void> {
                              amp = KESTROM_TRY(json::as_u64(v));
                              return {};
                            })
                  .read(value, json::Source::value));
  return amp;
}

std::unique_ptr<const ss::ExchangeCurve> make_curve(const AldrinPool& pool, std::uint64_t amp) {
  // Only curve_kind 1 builds stable swap with amp; any other byte, 0 or otherwise, gives constant
  // product with fees on the input.
  if (pool.curve_kind == 1)
    return std::make_unique<ss::StableSwapExchange>(
        ss::StableSwapCurve{.fees = pool.fees, .amp = amp});
  return std::make_unique<ss::ConstantProductCurveExchange>(ss::ConstantProductExchange{
      .fees = pool.fees, .fee_pct = fee_pct_of(pool.fees), .fees_on_input = true});
}

}  // namespace

Result<AldrinPool> decode_aldrin_pool(std::span<const std::uint8_t> data, std::size_t len) {
  if (data.size() < len) return fail("Unexpected length of input");
  if (data.size() > len) return fail("Not all bytes read");
  solana::BorshReader r(data);
  AldrinPool pool;
  // Skipping 40 bytes puts key_40 at byte 40. The six keys then end at 232, with key_200 at 200.
  // The skip of 129 reaches key_361 at 361, the four fee u64s end at 425, and 16 more bytes reach
  // 441, the V1 size; the exact length check above means these reads never run short.
  KESTROM_TRY(r.skip(8 + 32));
  for (Pubkey* key :
       {&pool.key_40, &pool.vault_1, &pool.mint_1, &pool.vault_2, &pool.mint_2, &pool.key_200})
    *key = KESTROM_TRY(r.pubkey());
  KESTROM_TRY(r.skip(1 + 4 * 32));
  pool.key_361 = KESTROM_TRY(r.pubkey());
  pool.fees.trade_fee_numerator = KESTROM_TRY(r.u64());
  pool.fees.trade_fee_denominator = KESTROM_TRY(r.u64());
  pool.fees.owner_trade_fee_numerator = KESTROM_TRY(r.u64());
  pool.fees.owner_trade_fee_denominator = KESTROM_TRY(r.u64());
  KESTROM_TRY(r.skip(16));
  // The 474-byte layout adds curve_kind at 441 and key_442 at bytes 442 to 474; a V1 pool keeps
  // their defaults.
  if (len == ALDRIN_V2_POOL_LEN) {
    pool.curve_kind = KESTROM_TRY(r.u8());
    pool.key_442 = KESTROM_TRY(r.pubkey());
  }
  return pool;
}

// --- Aldrin --------------------------------------------------------------------------------------

Result<amm::AmmPtr> AldrinAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                  const amm::AmmContext&) {
  const auto pool = KESTROM_TRY(decode_aldrin_pool(keyed_account.account.data, ALDRIN_POOL_LEN));
  return amm::AmmPtr(new AldrinAmm(keyed_account.key, pool, fee_pct_of(pool.fees)));
}

Pubkey AldrinAmm::program_id() const {
  return pi::ALDRIN_PROGRAM_ID;
}

std::vector<Pubkey> AldrinAmm::get_reserve_mints() const {
  return {pool_.mint_1, pool_.mint_2};
}

std::vector<Pubkey> AldrinAmm::get_accounts_to_update() const {
  return {pool_.vault_2, pool_.vault_1};
}

Result<void> AldrinAmm::update(const amm::AccountMap& accounts) {
  // std::tie assigns only after read_reserves succeeded, so a failed update keeps the old
  // reserves.
  std::tie(reserve_2_, reserve_1_) = KESTROM_TRY(read_reserves(accounts, pool_));
  return {};
}

Result<amm::Quote> AldrinAmm::quote(const amm::QuoteParams& params) const {
  // Any input other than mint_2 counts as mint_1, and balances is ordered [input reserve, output
  // reserve]. For example, input mint_1 with vaults of 900 and 900, fees of 25/10000 plus 5/10000,
  // and an amount of 100 takes 2 in fees and returns 88 of mint_2.
  const bool from_2 = params.input_mint == pool_.mint_2;
  const std::array<u128, 2> balances =
      from_2 ? std::array{reserve_2_, reserve_1_} : std::array{reserve_1_, reserve_2_};
  const auto q = ss::constant_product_exchange(
      {.fees = pool_.fees, .fee_pct = fee_pct_, .fees_on_input = true}, balances, params.amount, 0);
  // The curve's failure carries no detail here; an amount of 1 fails, since its two rounded-up
  // fees exceed it.
  if (!q) return fail("Aldrin v1 quote failed");
  return to_amm_quote(*q, params.input_mint);
}

Result<amm::SwapAndAccountMetas> AldrinAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // Anything but a mint_2 source counts as mint_1, matching quote; the payload byte is 1 for a
  // mint_1 source, and the user accounts map onto base and quote to match.
  const bool from_1 = params.source_mint != pool_.mint_2;
  const pi::AldrinSwapAccounts accounts{
      .pool = key_,
      .pool_signer = pool_.key_200,
      .pool_mint = pool_.key_40,
      .base_token_vault = pool_.vault_1,
      .quote_token_vault = pool_.vault_2,
      .fee_pool_token_account = pool_.key_361,
      .token_transfer_authority = params.token_transfer_authority,
      .user_base_token_account =
          from_1 ? params.source_token_account : params.destination_token_account,
      .user_quote_token_account =
          from_1 ? params.destination_token_account : params.source_token_account,
      .token_program = solana::TOKEN_PROGRAM_ID,
  };
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<15>(static_cast<std::uint8_t>(from_1 ? 1 : 0)),
      pi::dex_swap_account_metas(pi::ALDRIN_PROGRAM_ID, accounts)};
}

// --- Aldrin V2 -----------------------------------------------------------------------------------

AldrinV2Amm::AldrinV2Amm(Pubkey key, AldrinPool pool, std::uint64_t amp)
    : key_(key), pool_(pool), amp_(amp), curve_(make_curve(pool_, amp)) {}

// params are read only for curve_kind 1; other kinds ignore them, even when they are not an
// object.
Result<amm::AmmPtr> AldrinV2Amm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                    const amm::AmmContext&) {
  const auto pool = KESTROM_TRY(decode_aldrin_pool(keyed_account.account.data, ALDRIN_V2_POOL_LEN));
  std::uint64_t amp = 0;
  if (pool.curve_kind == 1) {
    if (!keyed_account.params) return fail("Missing params for Aldrin V2 AMM");
    amp = KESTROM_TRY(read_aldrin_params_amp(*keyed_account.params));
  }
  return amm::AmmPtr(new AldrinV2Amm(keyed_account.key, pool, amp));
}

amm::AmmPtr AldrinV2Amm::clone_boxed() const {
  // Rebuilt through the constructor because curve_ is a unique_ptr: the copy gets its own curve
  // from the same pool and amp, then the balances.
  auto copy = std::unique_ptr<AldrinV2Amm>(new AldrinV2Amm(key_, pool_, amp_));
  copy->balances_ = balances_;
  return copy;
}

Pubkey AldrinV2Amm::program_id() const {
  return pi::ALDRIN_V2_PROGRAM_ID;
}

std::vector<Pubkey> AldrinV2Amm::get_reserve_mints() const {
  return {pool_.mint_1, pool_.mint_2};
}

std::vector<Pubkey> AldrinV2Amm::get_accounts_to_update() const {
  return {pool_.vault_2, pool_.vault_1};
}

Result<void> AldrinV2Amm::update(const amm::AccountMap& accounts) {
  std::tie(balances_[0], balances_[1]) = KESTROM_TRY(read_reserves(accounts, pool_));
  return {};
}

Result<amm::Quote> AldrinV2Amm::quote(const amm::QuoteParams& params) const {
  // i indexes the input's reserve in balances_: 1 for mint_1 and 0 for anything else, so an
  // unknown input is treated as mint_2.
  const std::size_t i = params.input_mint == pool_.mint_1 ? 1 : 0;
  const auto q = curve_->exchange(balances_, params.amount, i, std::nullopt);
  if (!q) return fail("aldrin v2 failed to get quote");
  return to_amm_quote(*q, params.output_mint);
}

Result<amm::SwapAndAccountMetas> AldrinV2Amm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // Here only an exact mint_1 source counts as mint_1, so an unknown source swaps as mint_2, the
  // reverse of V1.
  const bool from_1 = params.source_mint == pool_.mint_1;
  const pi::AldrinV2SwapAccounts accounts{
      .pool = key_,
      .pool_signer = pool_.key_200,
      .pool_mint = pool_.key_40,
      .base_token_vault = pool_.vault_1,
      .quote_token_vault = pool_.vault_2,
      .fee_pool_token_account = pool_.key_361,
      .token_transfer_authority = params.token_transfer_authority,
      .user_base_token_account =
          from_1 ? params.source_token_account : params.destination_token_account,
      .user_quote_token_account =
          from_1 ? params.destination_token_account : params.source_token_account,
      .curve = pool_.key_442,
      .token_program = solana::TOKEN_PROGRAM_ID,
  };
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<16>(static_cast<std::uint8_t>(from_1 ? 1 : 0)),
      pi::dex_swap_account_metas(pi::ALDRIN_V2_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
