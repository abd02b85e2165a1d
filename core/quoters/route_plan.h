#pragma once
// Route plans: the legs a search chose, turned into plan steps with the share of their token
// that each takes, and a plan turned into the aggregator's route steps with every leg's
// accounts.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "aggregator/route_instructions.h"
#include "base/error.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/quote_response.h"
#include "core/quoters/records.h"
#include "solana/account.h"

namespace kestrom::core {

// Bookkeeping per token while a plan is built.
struct TokenStep {
  std::uint64_t amount = 0;  // the token's total over its legs
  std::uint64_t consumed_amount = 0;
  std::uint32_t consumed_percents = 0;
  std::uint32_t splits = 0;  // legs of the token not yet turned into steps
};

// Puts the legs of a search into swap direction. An ExactOut search runs from the output mint
// back to the input mint and records each leg the other way round (`u` is the token the pool
// delivers, `v` the token paid in): its legs are reversed and each is turned around. ExactIn
// legs are already in swap direction.
std::vector<Trade> trades_in_swap_direction(std::vector<Trade> trades, SwapMode swap_mode);

// The plan of `trades`, given in swap direction and route order: each trade becomes a step
// whose percent is its share of its side token (the input token in ExactIn, the output token in
// ExactOut); the last trade of a token takes what the earlier ones left, so that every token's
// amount is handed out exactly once.
Result<RoutePlan> route_plan_from_trades(const AmmMap& amm_key_to_amm_map,
                                         std::vector<Trade> trades, SwapMode swap_mode);

using MintAccountMap = std::unordered_map<Pubkey, Pubkey>;

// What swap building hands over for one plan; everything is borrowed for the call.
struct RoutePlanWithMetadataInput {
  const MintAccountMap* referral_token_accounts = nullptr;
  const RoutePlan* route_plan = nullptr;
  Pubkey user{};  // authority of legs that spend from the user's token accounts
  // Authority of legs that spend from program-owned token accounts (the user again when shared
  // accounts are off).
  Pubkey program_authority{};
  Pubkey input_mint{};
  Pubkey output_mint{};
  const AmmMap* amm_key_to_amm_map = nullptr;
  const MintAccountMap* program_token_accounts = nullptr;
  const MintAccountMap* user_token_accounts = nullptr;
  std::optional<Pubkey> destination_token_account{};
  bool use_shared_accounts = false;
  bool swap_option_flag = false;
  // Legs that spend the request's input mint spend from the user's account, shared or not.
  bool input_from_user_account = false;
  // Legs that produce the request's output mint pay into the user's (or the chosen) account.
  bool output_to_user_account = false;
  // With a destination account chosen, still pay into the user's account of the output mint.
  bool destination_from_user_accounts = false;
};

struct RoutePlanWithMetadata {
  std::vector<aggregator::RouteStep> route_steps;  // one per plan step, in plan order
  std::vector<solana::AccountMeta> account_metas;  // every leg's accounts, in plan order
};

// The aggregator route steps of a plan, with token indices (the position of the first step that
// spends a mint; the final output mint gets the number of steps) and every leg's accounts.
Result<RoutePlanWithMetadata> route_plan_with_metadata(const RoutePlanWithMetadataInput& input);

}  // namespace kestrom::core
