/*
 * Decodes 1DEX weighted pool accounts into OneDexPool and adapts them to the amm::Amm interface.
 * from_keyed_account and update both run decode_onedex_pool on the pool account, so pool_ is the
 * only state that quote and get_swap_and_account_metas read. A quote picks its input and output
 * entries by comparing the input mint with entry 0's mint. It takes the fee from the input, prices
 * the rest with the weighted formula and rejects inputs above half the input entry's balance. The
 * swap leg lists the fixed account, the pool, both vaults in trade direction, the user's accounts,
 * and the fee and referral token accounts.
 */
#include "core/amms/onedex_amm.h"

#include "pools/onedex/weighted.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/associated_token.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
using pools::onedex::onedex_checked_mul_div;
using solana::Pubkey;

constexpr std::uint64_t ONE = 1'000'000'000;  // the fee rate's and the cap's unit
// HALF / ONE is 0.5, so the cap in quote works out to half the input entry's balance.
constexpr std::uint64_t HALF = 500'000'000;
// The discriminator and the 417-byte body.
constexpr std::size_t ONEDEX_POOL_LEN = 8 + 417;

// The first account of every 1DEX swap.
constexpr Pubkey ONEDEX_FIXED_ACCOUNT =
    Pubkey::from_str_unchecked("5nmAbnjJfW1skrPvYjLTBNdhoKzJfznnbvDcM8G2U7Ki");
// Owner of the token accounts that receive the swap fees.
constexpr Pubkey ONEDEX_FEE_OWNER =
    Pubkey::from_str_unchecked("ATowQwFzdJBJ9VFSfoNKmuB8GiSeo8foM5vRriwmKmFB");

}  // namespace

Result<OneDexPool> decode_onedex_pool(std::span<const std::uint8_t> data) {
  // Checked first, so input under 8 bytes gets this message even though it is also short of the
  // body.
  if (data.size() < 8) return fail("Not enough data");
  if (data.size() < ONEDEX_POOL_LEN) return fail("Unexpected length of input");
  solana::BorshReader r(data.subspan(8));
  OneDexPool pool;
  pool.first_key = KESTROM_TRY(r.pubkey());
  // Skips 49 bytes that quotes and swaps never read: one byte, a pubkey and two u64s.
  KESTROM_TRY(r.skip(1 + 32 + 8 + 8));
  // All four entries are read, including empty ones, at 80 bytes each for 320 in all.
  for (auto& entry : pool.entries) {
    entry.mint = KESTROM_TRY(r.pubkey());
    entry.vault = KESTROM_TRY(r.pubkey());
    entry.balance = KESTROM_TRY(r.u64());
    entry.weight = KESTROM_TRY(r.u64());
  }
  // Eight unread bytes sit between the entries and the fee rate.
  KESTROM_TRY(r.skip(8));
  pool.fee_rate = KESTROM_TRY(r.u64());
  return pool;
}

Result<amm::AmmPtr> OneDexAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                  const amm::AmmContext&) {
  // Fails with the decoder's message; the context is not used.
  const auto pool = KESTROM_TRY(decode_onedex_pool(keyed_account.account.data));
  return amm::AmmPtr(new OneDexAmm(keyed_account.key, pool));
}

Pubkey OneDexAmm::program_id() const {
  return pi::ONEDEX_PROGRAM_ID;
}

std::vector<Pubkey> OneDexAmm::get_reserve_mints() const {
  std::vector<Pubkey> mints;
  // Entries with an all-zero mint are empty and skipped, but a non-empty third or fourth entry is
  // listed even though quote only trades entries 0 and 1.
  for (const auto& entry : pool_.entries)
    if (!entry.mint.is_default()) mints.push_back(entry.mint);
  return mints;
}

Result<void> OneDexAmm::update(const amm::AccountMap& accounts) {
  const auto it = accounts.find(key_);
  if (it == accounts.end()) return fail("Pool state not found.");
  // KESTROM_TRY returns before the assignment, so a failed decode leaves the previous pool in
  // place.
  pool_ = KESTROM_TRY(decode_onedex_pool(it->second.data));
  return {};
}

Result<amm::Quote> OneDexAmm::quote(const amm::QuoteParams& params) const {
  const std::uint64_t amount = params.amount;
  if (amount == 0) return fail("Input amount must be greater than zero");
  // Only the first two entries trade; any input other than entry 0's mint is entry 1.
  const bool from_0 = params.input_mint == pool_.entries[0].mint;
  const OneDexTokenEntry& in = pool_.entries[from_0 ? 0 : 1];
  const OneDexTokenEntry& out = pool_.entries[from_0 ? 1 : 0];
  // For example, an input balance of 1,000,000 gives a cap of 500,000; an amount equal to the cap
  // passes because the test below is strict.
  const std::uint64_t cap = KESTROM_TRY(onedex_checked_mul_div(HALF, in.balance, ONE));
  // For example, 10,000 in at a rate of 3,000,000 gives a fee of 10,000 × 3,000,000 / 10^9 = 30.
  const std::uint64_t fee = KESTROM_TRY(onedex_checked_mul_div(pool_.fee_rate, amount, ONE));
  // Only a fee rate above ONE can make the fee exceed the amount; a fee equal to it leaves 0 to
  // price and ends in the zero-output error.
  if (fee > amount) return fail("token_in_amount underflow");
  // The fee is already taken out, so the formula gets a fee rate of 0.
  const std::uint64_t out_amount = pools::onedex::onedex_weighted_out_amount(
      in.balance, in.weight, out.balance, out.weight, amount - fee, 0);
  if (out_amount == 0) return fail("Output amount must be greater than zero");
  // This runs after the zero-output check, so a pool too small to give any output reports that
  // error even when the amount is also over the cap.
  if (amount > cap) return fail("Not enough liquidity");
  // The fee rate in percent: mantissa rate × 100 at scale 9.
  const auto fee_pct =
      math::Decimal::from_parts(static_cast<unsigned __int128>(pool_.fee_rate) * 100, 9, false);
  // If from_parts fails, fee_pct falls back to a default Decimal; a rate of 3,000,000 gives
  // 300,000,000 at scale 9, which is 0.3.
  return amm::Quote{.in_amount = amount,
                    .out_amount = out_amount,
                    .fee_amount = fee,
                    .fee_mint = params.input_mint,
                    .fee_pct = fee_pct.value_or(math::Decimal())};
}

Result<amm::SwapAndAccountMetas> OneDexAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // Uses the same entry choice as quote, so the vaults are listed in the direction that was
  // quoted.
  const bool from_0 = params.source_mint == pool_.entries[0].mint;
  // The pool key fills the referral slot unless the map has an account for the source mint.
  Pubkey referral = key_;
  if (params.referral_token_accounts) {
    const auto it = params.referral_token_accounts->find(params.source_mint);
    if (it != params.referral_token_accounts->end()) referral = it->second;
  }
  // The fee token account is the fee owner's associated account for the source mint, matching the
  // quote's fee_mint of the input mint.
  const pi::OnedexSwapAccounts accounts{
      .fixed_account = ONEDEX_FIXED_ACCOUNT,
      .pool = key_,
      .pool_first_key = pool_.first_key,
      .input_vault = pool_.entries[from_0 ? 0 : 1].vault,
      .output_vault = pool_.entries[from_0 ? 1 : 0].vault,
      .token_transfer_authority = params.token_transfer_authority,
      .source_token_account = params.source_token_account,
      .destination_token_account = params.destination_token_account,
      .fee_owner_token_account =
          solana::get_associated_token_address(ONEDEX_FEE_OWNER, params.source_mint),
      .referral_token_account = referral,
      .token_program = solana::TOKEN_PROGRAM_ID,
  };
  return amm::SwapAndAccountMetas{aggregator::make_swap<48>(),
                                  pi::dex_swap_account_metas(pi::ONEDEX_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
