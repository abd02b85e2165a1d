#include "pools/pump_amm/swap.h"

#include <cstring>
#include <string>

namespace kestrom::pools::pump_amm {
namespace {

using u128 = unsigned __int128;

constexpr std::string_view TOO_LOW_AFTER_FEES = "Input amount is too low after fees";

u128 ceil_fee(std::uint64_t amount, std::uint64_t bps) {
  // amount × bps < 2^128 − 2^65, so adding the rounding term cannot overflow.
  return (u128{amount} * bps + (BASIS_POINTS - 1)) / BASIS_POINTS;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// destination × amount / (source + amount) rounded down; a pool with an empty side or a swap
// that pays nothing fails.
Result<std::uint64_t> curve_out(std::uint64_t amount, std::uint64_t source_reserve,
                                std::uint64_t destination_reserve) {
  if (source_reserve == 0 || destination_reserve == 0) return fail("Failed to exchange");
  // Below the destination reserve, so it fits in 64 bits.
  const auto out = static_cast<std::uint64_t>(u128{destination_reserve} * amount /
                                              (u128{source_reserve} + amount));
  if (out == 0) return fail("Failed to exchange");
  return out;
}

}  // namespace

solana::Pubkey coin_creator_from_pool_data(std::span<const std::uint8_t> data) {
  solana::Pubkey::Bytes bytes{};
  if (data.size() >= COIN_CREATOR_OFFSET + bytes.size())
    std::memcpy(bytes.data(), data.data() + COIN_CREATOR_OFFSET, bytes.size());
  return solana::Pubkey(bytes);
}

Result<std::uint64_t> total_fee(std::uint64_t amount, const FeeRates& rates) {
  // Each component is below 2^115, so the sum of three fits in 128 bits.
  u128 total = ceil_fee(amount, rates.lp_fee_bps) + ceil_fee(amount, rates.protocol_fee_bps);
  if (rates.has_coin_creator) total += ceil_fee(amount, rates.coin_creator_fee_bps);
  if (total > UINT64_MAX) return fail("Failed to compute total fees");
  return static_cast<std::uint64_t>(total);
}

math::Decimal fee_pct(const FeeRates& rates) {
  std::uint64_t total = saturating_add(rates.lp_fee_bps, rates.protocol_fee_bps);
  if (rates.has_coin_creator) total = saturating_add(total, rates.coin_creator_fee_bps);
  return math::Decimal::from_u64(total)
      .checked_div(math::Decimal::from_u64(BASIS_POINTS))
      .value_or(math::Decimal());
}

Result<SwapOutcome> quote_to_base(std::uint64_t quote_in, std::uint64_t quote_reserve,
                                  std::uint64_t base_reserve, const FeeRates& rates) {
  // The fees come on top of what the pool receives: the largest amount that, with its fees,
  // fits in the input, less one unit kept back for the program's rounding.
  const u128 total_bps = u128{rates.lp_fee_bps} + rates.protocol_fee_bps +
                         (rates.has_coin_creator ? rates.coin_creator_fee_bps : 0);
  auto effective =
      static_cast<std::uint64_t>(u128{quote_in} * BASIS_POINTS / (BASIS_POINTS + total_bps));
  u128 with_fees = u128{effective} + ceil_fee(effective, rates.lp_fee_bps) +
                   ceil_fee(effective, rates.protocol_fee_bps);
  if (rates.has_coin_creator) with_fees += ceil_fee(effective, rates.coin_creator_fee_bps);
  if (with_fees > quote_in) {
    const u128 excess = with_fees - quote_in;
    effective = excess < effective ? effective - static_cast<std::uint64_t>(excess) : 0;
  }
  if (effective < 2) return fail(std::string(TOO_LOW_AFTER_FEES));
  const std::uint64_t out = KESTROM_TRY(curve_out(effective - 1, quote_reserve, base_reserve));
  return SwapOutcome{out, quote_in - effective};
}

Result<SwapOutcome> base_to_quote(std::uint64_t base_in, std::uint64_t base_reserve,
                                  std::uint64_t quote_reserve, const FeeRates& rates) {
  const std::uint64_t gross = KESTROM_TRY(curve_out(base_in, base_reserve, quote_reserve));
  const std::uint64_t fee = KESTROM_TRY(total_fee(gross, rates));
  if (gross < fee) return fail(std::string(TOO_LOW_AFTER_FEES));
  return SwapOutcome{gross - fee, fee};
}

}  // namespace kestrom::pools::pump_amm
