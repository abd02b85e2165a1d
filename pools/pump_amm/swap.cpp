#include "pools/pump_amm/swap.h"

#include <cstring>
#include <string>

#include "pools/common/int_conversion.h"
#include "pools/token_swap/curve.h"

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

// The destination amount of one constant-product step, as u64.
Result<std::uint64_t> curve_out(std::uint64_t amount, std::uint64_t source_reserve,
                                std::uint64_t destination_reserve) {
  auto step = token_swap::constant_product_swap(amount, source_reserve, destination_reserve);
  if (!step) return fail("Failed to exchange");
  return u64_from_u128(step->destination_amount_swapped);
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
  const std::uint64_t fee = KESTROM_TRY(total_fee(quote_in, rates));
  if (quote_in < fee) return fail(std::string(TOO_LOW_AFTER_FEES));
  const std::uint64_t out = KESTROM_TRY(curve_out(quote_in - fee, quote_reserve, base_reserve));
  return SwapOutcome{out, fee};
}

Result<SwapOutcome> base_to_quote(std::uint64_t base_in, std::uint64_t base_reserve,
                                  std::uint64_t quote_reserve, const FeeRates& rates) {
  const std::uint64_t gross = KESTROM_TRY(curve_out(base_in, base_reserve, quote_reserve));
  const std::uint64_t fee = KESTROM_TRY(total_fee(gross, rates));
  if (gross < fee) return fail(std::string(TOO_LOW_AFTER_FEES));
  return SwapOutcome{gross - fee, fee};
}

}  // namespace kestrom::pools::pump_amm
