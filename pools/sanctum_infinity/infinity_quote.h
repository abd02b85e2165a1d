#pragma once
// The Infinity pool model and its quote: what the controller program computes on chain for a swap
// between two LSTs (exact in or exact out), a deposit of an LST for LP tokens, or a redemption of
// LP tokens for an LST, each with the SOL values of the pool and the LST synced first.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "amm-interface/amm.h"
#include "base/error.h"
#include "pools/sanctum_infinity/controller.h"
#include "pools/sanctum_infinity/flat_fee_pricing.h"
#include "pools/sanctum_infinity/sol_value_calculator.h"

namespace kestrom::pools::sanctum_infinity {

// One LST of the pool as the system models it.
struct LstData {
  std::optional<std::uint64_t> reserves_balance;  // absent until the reserves were read
  SolValueCalculator calculator;
  Pubkey token_program;
};

struct InfinityPoolModel {
  std::optional<std::uint64_t> lp_mint_supply;
  // One entry per record of the stored list; absent for an LST the system cannot value.
  std::vector<std::optional<LstData>> lst_data_list;
  solana::Account lst_state_list_account;
  std::optional<solana::Account> pool_state_account;
  std::optional<FlatFeePricing> pricing_prog;
  Pubkey program_id;
  Pubkey lst_state_list_addr;
  Pubkey pool_state_addr;
};

// The mint's record (a copy) and its model: "LST <mint> not on list", "LST <mint> not supported".
Result<std::pair<LstState, const LstData*>> find_lst(const InfinityPoolModel& model,
                                                     const Pubkey& mint);

// total_sol_value - lst.sol_value + new_value, each step checked (controller MathError).
Result<void> sync_sol_value(InfinityPoolState& pool, LstState& lst, std::uint64_t new_value);

// The unit MathError on overflow.
Result<std::uint64_t> lp_tokens_to_mint(std::uint64_t supply, std::uint64_t pool_sol,
                                        std::uint64_t added_sol);
Result<std::uint64_t> lp_tokens_sol_value(std::uint64_t supply, std::uint64_t pool_sol,
                                          std::uint64_t lp_amount);
// The part of `lst_amount` that goes to the protocol: its share of the fees, in output units.
Result<std::uint64_t> protocol_fee_lst(std::uint64_t before, std::uint64_t after,
                                       std::uint64_t lst_amount, std::uint16_t bps);

struct FeeRecord {
  std::uint64_t fee_amount = 0;
  math::Decimal fee_pct;
};
// fee / (net + fee) and the fee converted into the calculator's LST.
Result<FeeRecord> quote_fee_record(std::uint64_t net, std::uint64_t fee,
                                   const SolValueCalculator& calculator);

Result<amm::Quote> infinity_quote(const InfinityPoolModel& model, const amm::QuoteParams& params);

}  // namespace kestrom::pools::sanctum_infinity
