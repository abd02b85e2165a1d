#pragma once
// The perpetuals pool's formulas: custody and pool values in USD, the fee curve that charges
// more as a trade pushes a custody away from its target share (and rebates a move towards it),
// the weight and pool-cap checks, the oracle-priced swap output and the liquidity-token amounts.
// All arithmetic is checked and fails with MathOverflow.

#include <cstdint>
#include <span>
#include <utility>

#include "base/error.h"
#include "pools/perps/accounts.h"
#include "pools/perps/math.h"

namespace kestrom::pools::perps {

inline constexpr std::uint64_t BPS_POWER = 10'000;

struct PricedCustody {
  const Custody* custody = nullptr;
  OraclePrice price;
};

struct ShortPnl {
  std::uint64_t pnl = 0;
  bool shorts_in_profit = false;
};

Result<std::uint64_t> custody_value_usd(const Custody& custody, const OraclePrice& price);
// `price` in USD with 6 decimals.
Result<ShortPnl> short_pnl(const Custody& custody, std::uint64_t price);
Result<u128> pool_value_usd(std::span<const PricedCustody> custodies);
Result<std::uint64_t> custody_target_usd(const Custody& custody, u128 pool_value);

Result<std::uint64_t> custody_fee_bps(const Custody& custody, std::uint64_t amount_usd,
                                      std::uint64_t base_bps, std::uint64_t tax_bps,
                                      std::uint64_t multiplier, bool increase, u128 pool_value,
                                      const OraclePrice& price);
// The larger of the input custody's fee for an increase and the output custody's for a decrease,
// at the stored pool value; two stable custodies use the pool's stable fee settings.
Result<std::uint64_t> swap_fee_bps(const Pool& pool, std::uint64_t amount_usd, const Custody& input,
                                   const OraclePrice& input_price, const Custody& output,
                                   const OraclePrice& output_price);
Result<std::uint64_t> add_liquidity_fee_bps(const Pool& pool, const Custody& custody,
                                            std::uint64_t amount_usd, u128 pool_value,
                                            const OraclePrice& price);
Result<std::uint64_t> remove_liquidity_fee_bps(const Pool& pool, const Custody& custody,
                                               std::uint64_t amount_usd, u128 pool_value,
                                               const OraclePrice& price);

// Passes a custody that owns nothing, or a move towards the target, or one that stays within
// the weightage buffer of it; ExceedTokenWeightage otherwise.
Result<void> check_token_weightage(const Pool& pool, const Custody& custody,
                                   std::uint64_t amount_usd, bool increase, u128 pool_value,
                                   const OraclePrice& price);
// Whether adding `amount_usd` keeps the pool value below its cap (0: no cap).
Result<bool> check_pool_amount_limit(const Pool& pool, u128 pool_value, std::uint64_t amount_usd);

Result<std::uint64_t> swap_amount_out(const OraclePrice& input_price,
                                      const OraclePrice& output_price, const Custody& input,
                                      const Custody& output, std::uint64_t amount_in);

// (amount after fee, fee), the fee rounded down.
Result<std::pair<std::uint64_t, std::uint64_t>> split_fee(std::uint64_t amount,
                                                          std::uint64_t fee_bps);

// Liquidity-token amounts for a deposit worth `usd` after fees, and the USD worth of `lp`
// liquidity tokens.
Result<std::uint64_t> lp_tokens_for_deposit(std::uint64_t usd, std::uint64_t supply,
                                            u128 pool_value);
Result<std::uint64_t> usd_for_withdrawal(std::uint64_t lp, std::uint64_t supply, u128 pool_value);

}  // namespace kestrom::pools::perps
