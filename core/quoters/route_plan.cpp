/*
 * Turns the legs a route search found into plan steps, and a plan into aggregator route steps with
 * their accounts. route_plan_from_trades first totals each side token over its legs. It then gives
 * each leg a rounded percent of that total, and gives the token's last leg whatever remains. It
 * ends by checking that every token reached exactly 100 % with its whole amount consumed.
 * route_plan_with_metadata numbers each mint by the first step that spends it, picks each leg's
 * accounts from the input flags, and collects each pool's swap and account metas in plan order.
 */
#include "core/quoters/route_plan.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "aggregator/deployment.h"
#include "core/router_error.h"

namespace kestrom::core {

namespace {

using u128 = unsigned __int128;

// Upper bound used to narrow a 128-bit consumed amount back to u64.
constexpr u128 U64_MAX = std::numeric_limits<std::uint64_t>::max();

// The share one non-last trade of a token takes: its amount over the token's total, in whole
// percents rounded half up. Also the amount it consumes from the token's total.
struct TradeShare {
  std::uint8_t percent = 0;
  std::uint64_t consumed = 0;
};

// Called only while a token still has two or more legs left; the last leg goes to
// remainder_of_token instead.
Result<TradeShare> share_of_trade(const TokenStep& token_step, std::uint64_t side_amount) {
  // The total is 0 only when all of the token's legs carry 0; it would otherwise be a divisor.
  if (token_step.amount == 0) return fail("Invalid percent calculation");
  // Rounds half up by adding half the total before dividing, in 128 bits so the product by 100
  // cannot wrap: 600 of 1000 gives (60000+500)/1000 = 60, and 1 of 3 gives (100+1)/3 = 33.
  const u128 percent = (u128(side_amount) * 100 + token_step.amount / 2) / u128(token_step.amount);
  // A leg under half a percent of its token fails instead of becoming a 0 % step: 4 of 1000 gives
  // (400+500)/1000 = 0.
  if (percent == 0) return fail(condition_failed("percent != 0", 0, 0));
  if (percent > std::numeric_limits<std::uint8_t>::max()) {
    return fail("Invalid percent, too large to fit into u8");
  }
  // The consumed amount scales this leg's own amount by the rounded percent, again in 128 bits
  // before the range check.
  const u128 consumed = u128(side_amount) * percent / 100;
  if (consumed > U64_MAX) return fail("Invalid consumed amount, too large to fit into u64");
  return TradeShare{static_cast<std::uint8_t>(percent), static_cast<std::uint64_t>(consumed)};
}

// The last trade of a token takes whatever percent and amount the earlier trades left.
Result<TradeShare> remainder_of_token(const TokenStep& token_step) {
  // A step that carries 0 % would still count its output in the quote; a remainder below 0 %
  // would wrap. Both mean the earlier trades' rounded percents already used up the token.
  if (token_step.consumed_percents > 100) {
    // Rounding up can overshoot. Legs of 24.5, 24.5, 24.5 and 25.5 % round to 25+25+25+26 = 101.
    return fail(
        condition_failed("token_step.consumed_percents <= 100", token_step.consumed_percents, 100));
  }
  if (token_step.consumed_percents == 100) return fail(condition_failed("percent != 0", 0, 0));
  // The amount handed over is the total less what the earlier legs consumed, so the consumed sum
  // ends equal to the total.
  return TradeShare{static_cast<std::uint8_t>(100 - token_step.consumed_percents),
                    token_step.amount - token_step.consumed_amount};
}

// A null map and an absent mint both give nullptr, so callers treat them alike.
const Pubkey* find_account(const MintAccountMap* accounts, const Pubkey& mint) {
  if (!accounts) return nullptr;
  auto it = accounts->find(mint);
  return it == accounts->end() ? nullptr : &it->second;
}

// Fails and names the mint whenever find_account gives nothing, including when the map pointer is
// null.
Result<Pubkey> token_account(const MintAccountMap* accounts, const Pubkey& mint) {
  if (const Pubkey* account = find_account(accounts, mint)) return *account;
  return failf("Missing ATA in map for {}", mint);
}

struct Source {
  Pubkey token_account;
  Pubkey authority;
};

// A leg spends from the user's account under the user when shared accounts are off. It does the
// same when it spends the request's input mint and input_from_user_account is set. Every other leg
// spends from the program's account under program_authority.
Result<Source> source_of(const RoutePlanWithMetadataInput& in, const Pubkey& mint) {
  if (!in.use_shared_accounts || (in.input_from_user_account && mint == in.input_mint)) {
    return Source{KESTROM_TRY(token_account(in.user_token_accounts, mint)), in.user};
  }
  return Source{KESTROM_TRY(token_account(in.program_token_accounts, mint)), in.program_authority};
}

// A leg producing the request's output mint with output_to_user_account set pays into
// destination_token_account if one is given and destination_from_user_accounts is unset, and
// otherwise into the user's account. Every other leg pays into the program's account when shared
// accounts are on, and into the user's otherwise.
Result<Pubkey> destination_of(const RoutePlanWithMetadataInput& in, const Pubkey& mint) {
  if (in.output_to_user_account && mint == in.output_mint) {
    if (in.destination_token_account && !in.destination_from_user_accounts) {
      return *in.destination_token_account;
    }
    return token_account(in.user_token_accounts, mint);
  }
  return token_account(in.use_shared_accounts ? in.program_token_accounts : in.user_token_accounts,
                       mint);
}

}  // namespace

// Works on its own parameter, so the caller's vector is untouched. Each leg's pool and meta stay
// with it; only the token sides and amounts trade places.
std::vector<Trade> trades_in_swap_direction(std::vector<Trade> trades, SwapMode swap_mode) {
  if (swap_mode == SwapMode::ExactIn) return trades;
  std::reverse(trades.begin(), trades.end());
  for (Trade& trade : trades) {
    std::swap(trade.u, trade.v);
    std::swap(trade.amt_u, trade.amt_v);
    std::swap(trade.amt_u_after_slippage, trade.amt_v_after_slippage);
  }
  return trades;
}

Result<RoutePlan> route_plan_from_trades(const AmmMap& amm_key_to_amm_map,
                                         std::vector<Trade> trades, SwapMode swap_mode) {
  const bool exact_in = swap_mode == SwapMode::ExactIn;
  // In ExactIn a leg's share is of the token it spends, and in ExactOut of the token it delivers.
  // For example, legs delivering 300 and 700 of C take 30 and 70 %.
  auto side_token = [&](const Trade& t) -> const Pubkey& { return exact_in ? t.u : t.v; };
  auto side_amount = [&](const Trade& t) { return exact_in ? t.amt_u : t.amt_v; };

  // Token steps, and the tokens in order of first appearance for the final checks.
  std::unordered_map<Pubkey, TokenStep> token_steps;
  std::vector<Pubkey> tokens;
  // First pass: the totals and leg counts per side token must be complete before any percent can
  // be computed.
  for (const Trade& trade : trades) {
    auto [it, inserted] = token_steps.try_emplace(side_token(trade));
    if (inserted) tokens.push_back(it->first);
    TokenStep& token_step = it->second;
    // Summing UINT64_MAX and 2 fails here, and the message shows the second leg's amount.
    if (__builtin_add_overflow(token_step.amount, side_amount(trade), &token_step.amount)) {
      return failf("Invalid route plan: {} input amount overflows", side_amount(trade));
    }
    ++token_step.splits;
  }

  RoutePlan plan;
  plan.reserve(trades.size());
  // Second pass in route order. splits counts down, so the token's last leg in that order is the
  // one that finds splits == 1.
  for (const Trade& trade : trades) {
    auto it = token_steps.find(side_token(trade));
    if (it == token_steps.end()) return fail("");
    TokenStep& token_step = it->second;

    TradeShare share;
    // The last leg takes the remainder, and setting splits to 0 marks the token as finished for
    // the final check.
    if (token_step.splits == 1) {
      share = KESTROM_TRY(remainder_of_token(token_step));
      token_step.splits = 0;
    } else if (token_step.splits == 0) {
      return fail(condition_failed("token_step.splits > 0", 0, 0));
    } else {
      share = KESTROM_TRY(share_of_trade(token_step, side_amount(trade)));
      --token_step.splits;
    }
    // consumed_percents is u32, so summing u8 percents cannot wrap before remainder_of_token
    // compares it with 100.
    token_step.consumed_percents += share.percent;
    if (__builtin_add_overflow(token_step.consumed_amount, share.consumed,
                               &token_step.consumed_amount)) {
      return fail("Invalid consumed amount calculation");
    }

    // A leg whose pool is not in the map fails the whole plan.
    const std::optional<amm::SharedAmm> pool = amm_key_to_amm_map.get(trade.e);
    if (!pool) return failf("Missing amm: {}", trade.e);
    plan.push_back(RoutePlanStep{.swap_info = SwapInfo{.amm_key = trade.e,
                                                       .label = std::string((*pool)->label()),
                                                       .input_mint = trade.u,
                                                       .output_mint = trade.v,
                                                       .in_amount = trade.amt_u,
                                                       .out_amount = trade.amt_v,
                                                       .fee_amount = trade.meta.fee_amount,
                                                       .fee_mint = trade.meta.fee_mint},
                                 .percent = share.percent});
  }

  // Each token must end at exactly 100 %, with its whole amount consumed and no legs left. Walking
  // tokens in first-appearance order makes the reported failure deterministic, which iterating the
  // unordered map would not.
  for (const Pubkey& token : tokens) {
    const TokenStep& token_step = token_steps.at(token);
    if (token_step.consumed_percents != 100) {
      return fail(condition_failed("token_step.consumed_percents == 100",
                                   token_step.consumed_percents, 100));
    }
    if (token_step.amount != token_step.consumed_amount) {
      return fail(condition_failed("token_step.amount == token_step.consumed_amount",
                                   token_step.amount, token_step.consumed_amount));
    }
    if (token_step.splits != 0) {
      return fail(condition_failed("token_step.splits == 0", token_step.splits, 0));
    }
  }
  return plan;
}

Result<RoutePlanWithMetadata> route_plan_with_metadata(const RoutePlanWithMetadataInput& input) {
  // A null or empty plan fails, which also keeps plan.back() below valid.
  if (!input.route_plan || input.route_plan->empty()) {
    return fail("Invalid route plan with metadata");
  }
  const RoutePlan& plan = *input.route_plan;

  // A mint's index is the position of the first step that spends it.
  std::unordered_map<Pubkey, std::uint8_t> indices;
  // try_emplace keeps the first index. For steps A→B, A→B, B→C, A gets 0 and B gets 2.
  for (std::size_t k = 0; k < plan.size(); ++k) {
    indices.try_emplace(plan[k].swap_info.input_mint, static_cast<std::uint8_t>(k));
  }
  PubkeySet final_outputs;
  // A mint that is produced but never spent is a final output. More than one means the plan does
  // not end in a single token.
  for (const RoutePlanStep& step : plan) {
    if (!indices.contains(step.swap_info.output_mint)) {
      final_outputs.insert(step.swap_info.output_mint);
    }
  }
  if (final_outputs.size() > 1) {
    return fail(condition_failed("output_mints.len() <= 1", final_outputs.size(), 1));
  }
  // The final output gets the step count, 3 in the example above. try_emplace leaves it alone when
  // the last step's output is also spent by some step.
  indices.try_emplace(plan.back().swap_info.output_mint, static_cast<std::uint8_t>(plan.size()));

  RoutePlanWithMetadata out;
  out.route_steps.reserve(plan.size());
  for (const RoutePlanStep& step : plan) {
    const SwapInfo& info = step.swap_info;
    // Accounts are resolved before the pool lookup, so a missing token account is reported ahead
    // of a missing pool.
    const Source source = KESTROM_TRY(source_of(input, info.input_mint));
    const Pubkey destination = KESTROM_TRY(destination_of(input, info.output_mint));

    std::optional<amm::SharedAmm> pool;
    // With no map given, every pool counts as not found.
    if (input.amm_key_to_amm_map) pool = input.amm_key_to_amm_map->get(info.amm_key);
    if (!pool) return fail(RouterError(RouterError::MarketNotFound{info.amm_key}));
    const amm::SwapParams params{.source_mint = info.input_mint,
                                 .destination_mint = info.output_mint,
                                 .source_token_account = source.token_account,
                                 .destination_token_account = destination,
                                 .token_transfer_authority = source.authority,
                                 .in_amount = info.in_amount,
                                 .out_amount = info.out_amount,
                                 .referral_token_accounts = input.referral_token_accounts,
                                 .aggregator_program_id = aggregator::aggregator_program_id(),
                                 .swap_option_flag = input.swap_option_flag,
                                 .default_missing_dynamic_accounts = false};
    Result<amm::SwapAndAccountMetas> leg = (*pool)->get_swap_and_account_metas(params);
    // The pool's own message is wrapped in a router error, as is the missing-pool case. The other
    // failures here are plain errors.
    if (!leg) {
      return fail(RouterError(RouterError::FailedToGetSwapAndAccountMetas{leg.error().message()}));
    }
    // Each leg's metas are appended as one block, in plan order.
    out.account_metas.insert(out.account_metas.end(), leg->account_metas.begin(),
                             leg->account_metas.end());

    auto input_index = indices.find(info.input_mint);
    if (input_index == indices.end()) {
      return failf("Invalid route plan, input mint {} not found", info.input_mint);
    }
    auto output_index = indices.find(info.output_mint);
    if (output_index == indices.end()) {
      return failf("Invalid route plan, output mint {} not found", info.output_mint);
    }
    // The swap is moved out of the pool's result, which is not read again.
    out.route_steps.push_back(aggregator::RouteStep{.swap = std::move(leg->swap),
                                                    .percent = step.percent,
                                                    .input_index = input_index->second,
                                                    .output_index = output_index->second});
  }
  return out;
}

}  // namespace kestrom::core
