/*
 * Implements Saber's decimal wrapper as an Amm with a fixed ratio. from_keyed_account decodes the
 * wrapper account once, and nothing changes afterwards because update is a no-op. Quotes multiply
 * by the multiplier when the input is the underlying mint and divide otherwise. Swap building
 * picks the deposit or withdrawal variant by the same test on the source mint.
 */
#include "core/amms/saber_decimals_amm.h"

#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
using solana::Pubkey;

}  // namespace

Result<SaberDecimalsWrapper> decode_saber_decimals_wrapper(std::span<const std::uint8_t> data) {
  if (data.size() < 8) return fail("Not enough data for discriminator");
  // The body is 106 bytes: the decimals byte, the 8-byte multiplier, three 32-byte keys and the
  // nonce byte. This check therefore needs 114 bytes in all, and it comes after the discriminator
  // check so that each shortfall gets its own message.
  if (data.size() < 8 + 106) return fail("Unexpected length of input");
  solana::BorshReader r(data.subspan(8));
  SaberDecimalsWrapper wrapper;
  // Quotes use only the multiplier, so the decimals byte is read past without being kept.
  KESTROM_TRY(r.skip(1));  // decimals
  wrapper.multiplier = KESTROM_TRY(r.u64());
  wrapper.underlying_mint = KESTROM_TRY(r.pubkey());
  wrapper.wrapper_underlying_tokens = KESTROM_TRY(r.pubkey());
  wrapper.wrapped_mint = KESTROM_TRY(r.pubkey());
  KESTROM_TRY(r.skip(1));  // nonce
  return wrapper;
}

Result<amm::AmmPtr> SaberDecimalsAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                         const amm::AmmContext&) {
  const auto wrapper = KESTROM_TRY(decode_saber_decimals_wrapper(keyed_account.account.data));
  return amm::AmmPtr(new SaberDecimalsAmm(keyed_account.key, wrapper));
}

Pubkey SaberDecimalsAmm::program_id() const {
  return pi::SABER_DECIMALS_PROGRAM_ID;
}

std::vector<Pubkey> SaberDecimalsAmm::get_reserve_mints() const {
  return {wrapper_.underlying_mint, wrapper_.wrapped_mint};
}

Result<amm::Quote> SaberDecimalsAmm::quote(const amm::QuoteParams& params) const {
  const std::uint64_t multiplier = wrapper_.multiplier;
  std::uint64_t in = params.amount;
  std::uint64_t out;
  // Any input mint other than the underlying one is taken as a withdrawal, including mints that
  // belong to neither side.
  if (params.input_mint == wrapper_.underlying_mint) {
    // A deposit of 25 with multiplier 10 pays 250 and spends all 25.
    if (__builtin_mul_overflow(params.amount, multiplier, &out)) return fail("mul overflow");
  } else {
    // A withdrawal spends whole multiples of the multiplier only.
    if (multiplier == 0) return fail("denominator is zero");
    // A withdrawal of 25 with multiplier 10 pays 25 / 10 = 2, and in becomes 2 × 10 = 20, leaving
    // 5 unspent. An amount below the multiplier quotes 0 in and 0 out, which still succeeds.
    out = params.amount / multiplier;
    if (__builtin_mul_overflow(out, multiplier, &in)) return fail("mul overflow");
  }
  return amm::Quote{.in_amount = in,
                    .out_amount = out,
                    .fee_amount = 0,
                    .fee_mint = Pubkey(),
                    .fee_pct = math::Decimal()};
}

Result<amm::SwapAndAccountMetas> SaberDecimalsAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // The user's accounts swap places with the direction: on a deposit the source is the underlying
  // account, on a withdrawal the destination is.
  const bool deposit = params.source_mint == wrapper_.underlying_mint;
  const pi::SaberDecimalsSwapAccounts accounts{
      .wrapper = key_,
      .wrapped_mint = wrapper_.wrapped_mint,
      .wrapper_underlying_tokens = wrapper_.wrapper_underlying_tokens,
      .token_transfer_authority = params.token_transfer_authority,
      .user_underlying_tokens =
          deposit ? params.source_token_account : params.destination_token_account,
      .user_wrapped_tokens =
          deposit ? params.destination_token_account : params.source_token_account,
      .token_program = solana::TOKEN_PROGRAM_ID,
  };
  // Variant 1 is the deposit and variant 2 the withdrawal. The metas are the wrapper program
  // followed by the eight accounts in the order the helper lays them out.
  return amm::SwapAndAccountMetas{
      deposit ? aggregator::make_swap<1>() : aggregator::make_swap<2>(),
      pi::dex_swap_account_metas(pi::SABER_DECIMALS_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
