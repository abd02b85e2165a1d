/*
 * Quotes and routes a constant-product pool record shared by three fork programs.
 * from_keyed_account decodes the fixed-length record, folds its fee rates into one trade-fee
 * numerator over 10^12 with no owner fee, and picks the fork whose program owns the account; that
 * fork's index is kept as the variant that selects the label, program id and fork accounts. update
 * re-decodes the record and copies its reserves. quote takes the fee from the gross output, in the
 * output mint. The swap account list adds each fork's own state and extra accounts plus a shared
 * fee wallet's associated accounts.
 */
#include "core/amms/token_swap_fork_amm.h"

#include <limits>

#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/associated_token.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace ts = pools::token_swap;
namespace pi = program_interfaces;
using solana::Pubkey;
using u128 = unsigned __int128;

constexpr std::string_view SWAP_FAILED = "Swap failed";
// Returned when a 128-bit sum or result does not fit into u64.
constexpr std::string_view OUT_OF_RANGE = "out of range integral type conversion attempted";

// The fee rates are parts of 10^12.
constexpr std::uint64_t FEE_RATE_DENOMINATOR = 1'000'000'000'000;

// Collects the swap fees of every fork.
constexpr Pubkey FORK_FEE_WALLET =
    Pubkey::from_str_unchecked("BUX7s2ef2htTGb2KKoPHWkmzxPj4nTWMWRgs5CSbQxf9");

// Per-fork data: the program that must own a pool, the label reported for it, and two fixed
// accounts placed in its swap account list.
struct Fork {
  Pubkey program_id;
  std::string_view label;
  Pubkey state_account;
  Pubkey extra_account;
};

// Indexed by fork variant.
const std::array<Fork, 3>& forks() {
  // Order matters here: a program's position in this table is the variant byte each instance
  // keeps.
  static const std::array<Fork, 3> table = {{
      {pi::OASIS_PROGRAM_ID, "Oasis",
       Pubkey::from_str_unchecked("BE5YRQ6N6LCw7UL3JwzVp317EWa4mzJY6JKDaudcXu7A"),
       Pubkey::from_str_unchecked("JM78XNzeQRmZXDAP4DSq88ZdErbuSXSLE6fkRsVDKSu")},
      {pi::BONKSWAP_PROGRAM_ID, "Bonkswap",
       Pubkey::from_str_unchecked("2QWN6WjrJ3RAk51ecxLxaLPfFCYLAnmWJwJ1oKA92CRD"),
       Pubkey::from_str_unchecked("8NyaPDJeC2eaBGpkRpZKnD9S448AZGgjSvumFe92DRK2")},
      {pi::GUACSWAP_PROGRAM_ID, "Guacswap",
       Pubkey::from_str_unchecked("EzV4QKycvp4EDuAoTGjyY9HUS9Zn15vcmHkHJdNKHCnY"),
       Pubkey::from_str_unchecked("FRwL3qJHuT5iYTNopCyhU1tyDn1HwtHbSa1ieYF6q2m9")},
  }};
  return table;
}

}  // namespace

Result<TokenSwapForkPool> decode_token_swap_fork_pool(std::span<const std::uint8_t> data) {
  // The record must be exactly TOKEN_SWAP_FORK_POOL_LEN bytes; data that is too short and data
  // that is too long fail with different messages.
  if (data.size() < TOKEN_SWAP_FORK_POOL_LEN) return fail("Unexpected length of input");
  if (data.size() > TOKEN_SWAP_FORK_POOL_LEN) return fail("Not all bytes read");
  solana::BorshReader r(data);
  TokenSwapForkPool pool;
  // Layout: 8 skipped bytes, the two mints and two pool accounts, 64 skipped bytes, both reserves,
  // 128 skipped bytes, then the u128 fee rates.
  KESTROM_TRY(r.skip(8));
  for (Pubkey* key : {&pool.mint_a, &pool.mint_b, &pool.pool_account_1, &pool.pool_account_2})
    *key = KESTROM_TRY(r.pubkey());
  KESTROM_TRY(r.skip(64));
  pool.reserve_a_amount = KESTROM_TRY(r.u64());
  pool.reserve_b_amount = KESTROM_TRY(r.u64());
  KESTROM_TRY(r.skip(64 + 64));
  for (u128& rate : pool.fee_rates) rate = KESTROM_TRY(r.u128_());
  return pool;
}

Result<amm::AmmPtr> TokenSwapForkAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                         const amm::AmmContext&) {
  auto pool = KESTROM_TRY(decode_token_swap_fork_pool(keyed_account.account.data));

  // The program adds the rates in this order; the sum must fit the record's u64 numerator.
  u128 rate_sum = 0;
  // The rates are summed in the order 0, 1, 3, 2. A u128 overflow fails with "Overflow" and a sum
  // above u64 fails with the range message. Example: a sum of 3,000,000,000 over the 10^12
  // denominator is 0.3%.
  for (std::size_t i : {0, 1, 3, 2}) {
    if (__builtin_add_overflow(rate_sum, pool.fee_rates[i], &rate_sum)) return fail("Overflow");
  }
  if (rate_sum > std::numeric_limits<std::uint64_t>::max()) return fail(std::string(OUT_OF_RANGE));
  const ts::TradeFees fees{.trade_fee_numerator = static_cast<std::uint64_t>(rate_sum),
                           .trade_fee_denominator = FEE_RATE_DENOMINATOR,
                           .owner_trade_fee_numerator = 0,
                           .owner_trade_fee_denominator = 10'000};
  // The owner fee is 0 over 10,000, so only the summed rate is charged; a fee percentage that
  // cannot be computed refuses the pool.
  const auto fee_pct = ts::trade_fees_fee_pct(fees);
  if (!fee_pct) return fail("Cannot calculate fee_pct");

  const Pubkey& owner = keyed_account.account.owner;
  // The record is decoded and checked before the owner is, so a bad record fails first even under
  // an unknown program.
  for (std::size_t variant = 0; variant < forks().size(); ++variant) {
    if (forks()[variant].program_id == owner)
      return amm::AmmPtr(new TokenSwapForkAmm(keyed_account.key, static_cast<std::uint8_t>(variant),
                                              std::move(pool), fees, *fee_pct));
  }
  return failf("Marco polo owner is not recognized: {}", owner);
}

std::string_view TokenSwapForkAmm::label() const {
  return forks()[fork_variant_].label;
}

Pubkey TokenSwapForkAmm::program_id() const {
  return forks()[fork_variant_].program_id;
}

std::vector<Pubkey> TokenSwapForkAmm::get_reserve_mints() const {
  return {pool_.mint_a, pool_.mint_b};
}

Result<void> TokenSwapForkAmm::update(const amm::AccountMap& accounts) {
  // Only the pool account is read; the reserves come from the record itself, not from token
  // accounts.
  const auto data = KESTROM_TRY(amm::get_account_data(accounts, key_));
  pool_ = KESTROM_TRY(decode_token_swap_fork_pool(data));
  reserve_a_ = pool_.reserve_a_amount;
  reserve_b_ = pool_.reserve_b_amount;
  return {};
}

Result<amm::Quote> TokenSwapForkAmm::quote(const amm::QuoteParams& params) const {
  // Any input other than mint_b is quoted as A to B, the swap mode is not consulted, and the
  // amount is always taken as the input.
  const bool b_to_a = params.input_mint == pool_.mint_b;
  // The curve step yields the gross output, and the fees are then taken out of it.
  const auto step = ts::constant_product_swap(params.amount, b_to_a ? reserve_b_ : reserve_a_,
                                              b_to_a ? reserve_a_ : reserve_b_);
  if (!step) return fail(std::string(SWAP_FAILED));
  const u128 gross_out = step->destination_amount_swapped;
  const auto trade_fee = ts::compute_trade_fee(fees_, gross_out);
  const auto owner_fee = ts::compute_owner_trade_fee(fees_, gross_out);
  u128 fee;
  // The trade and owner fees are both computed on the gross output and added. A failed fee, an
  // overflowing sum or a fee above the output fails the quote. Example: a gross output of
  // 1,000,000 at a numerator of 3,000,000,000 pays 3,000 and leaves 997,000.
  if (!trade_fee || !owner_fee || __builtin_add_overflow(*trade_fee, *owner_fee, &fee) ||
      fee > gross_out)
    return fail(std::string(SWAP_FAILED));
  const u128 out = gross_out - fee;
  // Both values must fit into u64 before they are narrowed.
  if (out > std::numeric_limits<std::uint64_t>::max() ||
      fee > std::numeric_limits<std::uint64_t>::max())
    return fail(std::string(OUT_OF_RANGE));
  return amm::Quote{.in_amount = params.amount,
                    .out_amount = static_cast<std::uint64_t>(out),
                    .fee_amount = static_cast<std::uint64_t>(fee),
                    .fee_mint = params.output_mint,
                    .fee_pct = fee_pct_};
}

Result<amm::SwapAndAccountMetas> TokenSwapForkAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  const Fork& fork = forks()[fork_variant_];
  // The direction is A to B only when the source is mint_a; anything else maps the user accounts
  // as B to A.
  const bool a_to_b = params.source_mint == pool_.mint_a;
  const pi::TokenSwapForkAccounts accounts{
      .fork_state = fork.state_account,
      .pool = key_,
      .mint_a = pool_.mint_a,
      .mint_b = pool_.mint_b,
      .pool_account_1 = pool_.pool_account_1,
      .pool_account_2 = pool_.pool_account_2,
      .user_token_account_a =
          a_to_b ? params.source_token_account : params.destination_token_account,
      .user_token_account_b =
          a_to_b ? params.destination_token_account : params.source_token_account,
      .token_transfer_authority = params.token_transfer_authority,
      .fee_wallet_token_account_a =
          solana::get_associated_token_address(FORK_FEE_WALLET, pool_.mint_a),
      .fee_wallet_token_account_b =
          solana::get_associated_token_address(FORK_FEE_WALLET, pool_.mint_b),
      .fee_wallet = FORK_FEE_WALLET,
      .fork_extra_account = fork.extra_account,
      .system_program = solana::SYSTEM_PROGRAM_ID,
      .token_program = solana::TOKEN_PROGRAM_ID,
      .associated_token_program = solana::ASSOCIATED_TOKEN_PROGRAM_ID,
      .rent_sysvar = solana::SYSVAR_RENT_ID,
  };
  // The direction byte is 1 for A to B and 0 for B to A. The token program is always the classic
  // one, and the fee wallet's accounts are its associated accounts for both mints.
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<23>(static_cast<std::uint8_t>(a_to_b ? 1 : 0)),
      pi::dex_swap_account_metas(fork.program_id, accounts)};
}

}  // namespace kestrom::core
