/*
 * Reads the Unstake.it fee, pool, SOL reserves and protocol fee accounts from an update's account
 * map into one PrefundRepayParams, then prices the prefund repayment from that snapshot. Each data
 * account is checked against its 8-byte discriminator, and the span passed on still starts with
 * those bytes. Loading fills a fresh value and returns on the first missing or malformed account,
 * so a refresh through it writes the caller's params only when all four reads succeed.
 */
#include "pools/stakedex/prefund.h"

#include <algorithm>
#include <span>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pools/stakedex/quotes.h"

namespace kestrom::pools::stakedex {
namespace {

using Discriminator = std::array<std::uint8_t, 8>;

// Returns a pointer into the map, valid only while the map is unchanged; the caller's text is the
// whole error.
Result<const solana::Account*> find_account(const amm::AccountMap& accounts, const Pubkey& key,
                                            std::string_view missing) {
  const auto it = accounts.find(key);
  if (it == accounts.end()) return fail(std::string(missing));
  return &it->second;
}

// The data after a matching discriminator; the decoders of the Unstake.it layouts skip it again.
Result<std::span<const std::uint8_t>> checked_data(const solana::Account& account,
                                                   const Discriminator& expected) {
  const std::span<const std::uint8_t> data = account.data;
  // Fewer than 8 bytes fails with the decoders' short-read message rather than as a mismatch.
  if (data.size() < expected.size()) return fail("failed to fill whole buffer");
  const auto received = data.first<8>();
  if (!std::equal(received.begin(), received.end(), expected.begin())) {
    return failf("discm does not match. Expected: [{}]. Received: [{}]", fmt::join(expected, ", "),
                 fmt::join(received, ", "));
  }
  return data;
}

}  // namespace

Result<PrefundRepayParams> load_prefund_params(const amm::AccountMap& accounts) {
  PrefundRepayParams p;
  const auto* fee =
      KESTROM_TRY(find_account(accounts, unstake_it::UNSTAKE_IT_FEE, "Missing fee account"));
  p.fee = KESTROM_TRY(unstake_it::decode_fee_account(
      KESTROM_TRY(checked_data(*fee, UNSTAKE_IT_FEE_DISCRIMINATOR))));
  const auto* pool =
      KESTROM_TRY(find_account(accounts, unstake_it::UNSTAKE_IT_POOL, "Missing pool account"));
  p.incoming_stake = KESTROM_TRY(unstake_it::decode_pool_account(KESTROM_TRY(
                                     checked_data(*pool, UNSTAKE_IT_POOL_DISCRIMINATOR))))
                         .incoming_stake;
  const auto* reserves = KESTROM_TRY(
      find_account(accounts, unstake_it::UNSTAKE_IT_SOL_RESERVES, "Missing SOL reserves account"));
  // The reserves account is not decoded, only its lamport balance is read, so it has no
  // discriminator check.
  p.sol_reserve_lamports = reserves->lamports;
  const auto* protocol_fee = KESTROM_TRY(
      find_account(accounts, unstake_it::UNSTAKE_IT_PROTOCOL_FEE, "Missing protocol fee account"));
  p.protocol_fee_destination =
      KESTROM_TRY(unstake_it::decode_protocol_fee_account(KESTROM_TRY(
                      checked_data(*protocol_fee, UNSTAKE_IT_PROTOCOL_FEE_DISCRIMINATOR))))
          .protocol_fee_destination;
  return p;
}

Result<void> refresh_prefund_params(PrefundRepayParams& params, const amm::AccountMap& accounts) {
  // KESTROM_TRY returns before the assignment on failure, so params keeps every previous field.
  params = KESTROM_TRY(load_prefund_params(accounts));
  return {};
}

Result<std::uint64_t> prefund_repay_lamports(const PrefundRepayParams& params) {
  unstake_it::UnstakeItPool pool;
  pool.fee = params.fee;
  const std::uint64_t slumdog = KESTROM_TRY(
      pool.slumdog_unstake_lamports(params.incoming_stake, params.sol_reserve_lamports));
  // With fee 1/100 the test's slumdog is 4,611,879, giving 4,611,879 - 2,282,880 = 2,328,999; a
  // slumdog at or below one rent reserve yields 0 instead of wrapping.
  return slumdog > STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS ? slumdog - STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS
                                                      : 0;
}

}  // namespace kestrom::pools::stakedex
