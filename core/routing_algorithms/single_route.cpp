/*
 * Finds the best unsplit route by relaxing (token, budget use) states one hop at a time.
 * Search::run seeds the source state, and on each hop expand_state quotes the pools from every
 * frontier state. Through keep, it records the winning legs in that hop's HopTable and the next
 * frontier. best_states holds every token's non-dominated states, and keep prunes both it and the
 * next frontier. path_of and rebuild_single_route recover a route by walking the hop tables
 * backwards through previous_accounts, so a hop's table must be appended before the next hop reads
 * it.
 */
#include "core/routing_algorithms/single_route.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace kestrom::core {

namespace {

// The worst possible amount in ExactOut, where smaller is better; ExactIn uses zero instead.
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

using Frontier = std::unordered_map<StateKey, StateAmounts, StateKeyHash>;

// Probes the larger set with the elements of the smaller one, so the cost follows the smaller
// size.
bool shares_key(const PubkeySet& a, const PubkeySet& b) {
  const PubkeySet& small = a.size() <= b.size() ? a : b;
  const PubkeySet& large = a.size() <= b.size() ? b : a;
  return std::any_of(small.begin(), small.end(),
                     [&](const Pubkey& k) { return large.contains(k); });
}

// The tokens, pools and underlying liquidities of the route that reached one state.
struct Path {
  // Filled from the latest leg back to the first, so these run from the current token's
  // predecessor toward the source; tokens holds each leg's input token, which includes the source
  // but not the current token.
  boost::container::small_vector<Pubkey, MAX_ROUTE_HOPS> tokens;
  boost::container::small_vector<Pubkey, MAX_ROUTE_HOPS> pools;
  // Only legs whose trade carries underlying liquidities contribute an entry.
  boost::container::small_vector<const PubkeySet*, MAX_ROUTE_HOPS> liquidities;

  bool has_token(const Pubkey& t) const {
    return std::find(tokens.begin(), tokens.end(), t) != tokens.end();
  }
  bool has_pool(const Pubkey& p) const {
    return std::find(pools.begin(), pools.end(), p) != pools.end();
  }
  bool shares_liquidity(const PubkeySet& set) const {
    return std::any_of(liquidities.begin(), liquidities.end(),
                       [&](const PubkeySet* l) { return shares_key(*l, set); });
  }
};

class Search {
 public:
  Search(const AmmQuoteContext& context, const SingleRouteConfig& config)
      : ctx_(context),
        cfg_(config),
        exact_out_(context.exact_out),
        // More hops than a transaction can hold would only make the search spin.
        max_hops_(clamp_max_hops(config.budget->max_hops())) {}

  // The source starts at accounts 0 with the full amount both before and after slippage, and is
  // entered in best_states so that a later state of the source must beat it.
  SingleRouteOutcome run() {
    const StateKey source{cfg_.source, 0};
    const StateAmounts start{cfg_.amount, cfg_.amount};
    out_.best_states[cfg_.source].push_back(TokenState{0, start});
    Frontier frontier{{source, start}};

    // Stops after max_hops_ hops, or earlier once no state is left to expand.
    for (std::uint64_t hop = 0; hop < max_hops_ && !frontier.empty(); ++hop) {
      hop_ = hop;
      next_frontier_.clear();
      HopTable table;
      // keep writes winning legs through table_, which points at this hop's table only while the
      // hop runs. The table is appended after the hop, so path_of during the next hop can see it.
      table_ = &table;
      for (const auto& [key, amounts] : frontier) expand_state(key, amounts);
      out_.hop_tables.push_back(std::move(table));
      table_ = nullptr;
      // States added during this hop become the next frontier; the old frontier is discarded by
      // the next clear.
      frontier.swap(next_frontier_);
    }
    collect_best_amounts();
    return std::move(out_);
  }

 private:
  bool better(std::uint64_t a, std::uint64_t b) const { return exact_out_ ? a < b : a > b; }
  bool in_intermediate_set(const Pubkey& token) const {
    return cfg_.intermediate_tokens && cfg_.intermediate_tokens->contains(token);
  }

  // Tables are walked from the newest, and tables without the key are skipped. Each hit steps back
  // to the predecessor state (trade.u, previous_accounts) until the source is reached.
  Path path_of(StateKey key) const {
    Path path;
    for (auto table = out_.hop_tables.rbegin(); table != out_.hop_tables.rend(); ++table) {
      auto it = table->find(key);
      if (it == table->end()) continue;
      const Trade& trade = it->second.trade;
      path.tokens.push_back(trade.u);
      path.pools.push_back(trade.e);
      if (trade.underlying_liquidities) path.liquidities.push_back(&*trade.underlying_liquidities);
      key = StateKey{trade.u, it->second.previous_accounts};
    }
    return path;
  }

  void expand_state(const StateKey& key, const StateAmounts& amounts) {
    const Path path = path_of(key);
    const bool current_in_set = in_intermediate_set(key.token);
    const bool path_in_set = std::any_of(path.tokens.begin(), path.tokens.end(),
                                         [&](const Pubkey& t) { return in_intermediate_set(t); });

    // Besides forbidding tokens already on the path, a route map requires next to reach the target
    // in the hops left after this leg. With max_hops_ 3 at hop 0, next must be at most 2 hops
    // away. hop_ is below max_hops_, so the subtraction cannot wrap.
    auto admitted = [&](const Pubkey& next) {
      if (path.has_token(next)) return false;
      // A route that has left the intermediate-token set may not come back into it.
      if (cfg_.restrict_intermediate_token_sequencing && !current_in_set && path_in_set &&
          in_intermediate_set(next)) {
        return false;
      }
      if (!cfg_.route_map) return true;
      auto it = cfg_.route_map->find(next);
      return it != cfg_.route_map->end() && it->second <= max_hops_ - hop_ - 1;
    };

    const TokenRouteSegments::Neighbours neighbours =
        cfg_.token_route_segments->neighbours(key.token);
    // A token without segments has no neighbours and ends this branch.
    if (!neighbours) return;
    // An adjacency map replaces the neighbour order; a token missing from it is not expanded at
    // all.
    if (cfg_.adjacency_map) {
      auto list = cfg_.adjacency_map->find(key.token);
      if (list == cfg_.adjacency_map->end()) return;
      for (const Pubkey& next : list->second) {
        if (!admitted(next)) continue;
        if (auto pools = neighbours->find(next); pools != neighbours->end()) {
          expand_hop(key, amounts, path, next, pools->second);
        }
      }
    } else if (cfg_.route_map && cfg_.route_map->size() < neighbours->size()) {
      // Only tokens of the route map can be admitted: walk it when it is the smaller side.
      for (const auto& [next, distance] : *cfg_.route_map) {
        if (!admitted(next)) continue;
        if (auto pools = neighbours->find(next); pools != neighbours->end()) {
          expand_hop(key, amounts, path, next, pools->second);
        }
      }
    } else {
      for (const auto& [next, pools] : *neighbours) {
        if (admitted(next)) expand_hop(key, amounts, path, next, pools);
      }
    }
  }

  // Whether the pool may not extend this route: already on it, sharing liquidity with it, or in
  // conflict with the pools other pieces of the split use.
  bool filtered_out(const Pubkey& pool_key, const AmmMetadata& metadata, const Path& path,
                    const Pubkey& from, const Pubkey& next) const {
    // A pool that shares an underlying liquidity with any leg already on the path is rejected.
    const auto& liquidities = metadata.underlying_liquidities;
    if (liquidities && path.shares_liquidity(*liquidities)) return true;
    if (!cfg_.used_pools) return false;
    // A pool another piece already uses is allowed only in that piece's direction: used as u→v, it
    // may extend this route only from u to v.
    if (auto it = cfg_.used_pools->find(pool_key); it != cfg_.used_pools->end()) {
      return !(it->second.u == from && it->second.v == next);
    }
    // An unused pool without liquidity data cannot conflict; one with data is rejected if it
    // overlaps any used pool's liquidities.
    if (!liquidities) return false;
    return std::any_of(cfg_.used_pools->begin(), cfg_.used_pools->end(), [&](const auto& used) {
      return used.second.underlying_liquidities &&
             shares_key(*used.second.underlying_liquidities, *liquidities);
    });
  }

  struct MarketHints {
    bool most_reliable = false;
    std::uint16_t slippage_bps = 0;
  };

  MarketHints market_hints(const Pubkey& pool_key) const {
    MarketHints hints;
    // Market data is read only when logs or incurred slippage are wanted and a market map is
    // given.
    if (!(ctx_.record_logs || ctx_.use_incurred_slippage) || !ctx_.market_information) {
      return hints;
    }
    ctx_.market_information->read(pool_key, [&](const MarketInformation& info) {
      hints.most_reliable =
          info.is_most_reliable_pool_for_base_mint.value_or(false) && ctx_.record_logs;
      // The slippage hint applies only when the p50 value lies in the configured range and fits in
      // 16 bits; otherwise it stays 0.
      if (ctx_.use_incurred_slippage && info.p50_slippage_bps && cfg_.incurred_slippage_range &&
          cfg_.incurred_slippage_range->contains(*info.p50_slippage_bps) &&
          *info.p50_slippage_bps <= std::numeric_limits<std::uint16_t>::max()) {
        hints.slippage_bps = static_cast<std::uint16_t>(*info.p50_slippage_bps);
      }
    });
    return hints;
  }

  void expand_hop(const StateKey& state, const StateAmounts& amounts, const Path& path,
                  const Pubkey& next, const TokenRouteSegments::PoolKeys& pools) {
    for (const Pubkey& pool_key : pools) {
      if (path.has_pool(pool_key)) continue;

      // skip is cleared only when the metadata callback gets past the filter and budget checks, so
      // a pool for which the callback never runs is skipped.
      bool skip = true;
      std::uint64_t accounts = 0;
      std::optional<PubkeySet> liquidities;
      cfg_.amm_key_to_amm_metadata_map->read(pool_key, [&](const AmmMetadata& metadata) {
        if (filtered_out(pool_key, metadata, path, state.token, next)) return;
        accounts = cfg_.budget->accounts_after(state.accounts, cfg_.used_pools, pool_key, metadata);
        if (cfg_.budget->exceeds_budget(accounts)) return;
        skip = false;
        liquidities = metadata.underlying_liquidities;
      });
      if (skip) continue;

      const MarketHints hints = market_hints(pool_key);
      const Result<LegQuote> quoted = accumulate_quoted_amounts(
          ctx_, state.token, next, pool_key, amounts.amount, amounts.amount_after_slippage,
          hints.slippage_bps, cfg_.used_pools);
      // A failed quote leaves no state. For a most-reliable pool, its error message is logged in
      // place of an amount.
      if (!quoted) {
        if (hints.most_reliable)
          out_.most_reliable_market_logs[pool_key] = quoted.error().message();
        continue;
      }

      const StateKey candidate{next, accounts};
      const StateAmounts candidate_amounts{quoted->amount, quoted->amount_after_slippage};
      // Only a kept candidate gets a hop entry, and only an expandable one joins the next
      // frontier. The target is kept for rebuilding but never expanded.
      if (keep(candidate, candidate_amounts)) {
        (*table_)[candidate] =
            HopEntry{.previous_accounts = state.accounts,
                     .trade = Trade{.e = pool_key,
                                    .u = state.token,
                                    .amt_u = amounts.amount,
                                    .amt_u_after_slippage = amounts.amount_after_slippage,
                                    .v = next,
                                    .amt_v = quoted->amount,
                                    .amt_v_after_slippage = quoted->amount_after_slippage,
                                    .underlying_liquidities = std::move(liquidities),
                                    .meta = TradeMeta{quoted->fee_amount, quoted->fee_mint}}};
        if (expandable(next)) next_frontier_[candidate] = candidate_amounts;
      }
      // The most-reliable log records the quoted amount whether or not the state was kept.
      if (hints.most_reliable) {
        out_.most_reliable_market_logs[pool_key] = fmt::format("{}", quoted->amount);
      }
    }
  }

  // The target ends a route. With the restriction on, only intermediate tokens are expanded
  // further.
  bool expandable(const Pubkey& token) const {
    if (cfg_.target && token == *cfg_.target) return false;
    return !cfg_.restrict_intermediate_tokens || in_intermediate_set(token);
  }

  // Puts the candidate into the index when it beats the best state of its token that uses no
  // more of the budget, dropping the states it dominates (from the next frontier too).
  bool keep(const StateKey& candidate, const StateAmounts& amounts) {
    // A token's first state must beat the sentinel: above 0 in ExactIn, below U64_MAX in ExactOut.
    const std::uint64_t worst = exact_out_ ? U64_MAX : 0;
    auto found = out_.best_states.find(candidate.token);
    if (found == out_.best_states.end()) {
      if (!better(amounts.amount_after_slippage, worst)) return false;
      out_.best_states[candidate.token].push_back(TokenState{candidate.accounts, amounts});
      return true;
    }
    TokenStates& states = found->second;
    // States are sorted by accounts, so lower_bound finds the first state using at least the
    // candidate's accounts.
    auto by_accounts = [](const TokenState& s, std::uint64_t a) { return s.accounts < a; };
    const auto first_not_below =
        std::lower_bound(states.begin(), states.end(), candidate.accounts, by_accounts);
    // The incumbent is the last state with accounts <= the candidate's.
    std::uint64_t incumbent = worst;
    if (first_not_below != states.end() && first_not_below->accounts == candidate.accounts) {
      incumbent = first_not_below->amounts.amount_after_slippage;
    } else if (first_not_below != states.begin()) {
      incumbent = std::prev(first_not_below)->amounts.amount_after_slippage;
    }
    // Take states at accounts 10→500 and 20→700 in ExactIn. A candidate at 15→600 beats the
    // incumbent 500, removes nothing and is inserted between them. A candidate at 15→800 instead
    // also removes 20→700 here and from the next frontier.
    if (!better(amounts.amount_after_slippage, incumbent)) return false;

    // Every state from the candidate's accounts up that is not strictly better is dominated.
    auto dominated_end = first_not_below;
    while (dominated_end != states.end() &&
           !better(dominated_end->amounts.amount_after_slippage, amounts.amount_after_slippage)) {
      next_frontier_.erase(StateKey{candidate.token, dominated_end->accounts});
      ++dominated_end;
    }
    const auto at = states.erase(first_not_below, dominated_end);
    states.insert(at, TokenState{candidate.accounts, amounts});
    return true;
  }

  // Among a token's states, the strictly best amount wins. On a tie the state with fewer accounts
  // is kept, because better is strict. States still at the sentinel are ignored.
  void collect_best_amounts() {
    for (const auto& [token, states] : out_.best_states) {
      std::optional<std::uint64_t> best;
      std::uint64_t best_accounts = 0;
      for (const TokenState& state : states) {
        const std::uint64_t amount = state.amounts.amount_after_slippage;
        const bool take =
            best ? better(amount, *best) : (exact_out_ ? amount < U64_MAX : amount > 0);
        if (take) {
          best = amount;
          best_accounts = state.accounts;
        }
      }
      if (best) {
        out_.best_amounts.emplace(token, *best);
        out_.best_accounts.emplace(token, best_accounts);
      }
    }
  }

  // Both are held by reference, so a Search must not outlive the context and config it was built
  // from.
  const AmmQuoteContext& ctx_;
  const SingleRouteConfig& cfg_;
  const bool exact_out_;
  const std::uint64_t max_hops_;
  std::uint64_t hop_ = 0;
  HopTable* table_ = nullptr;
  // keep also erases dominated states from this map, so a dominated state is never expanded.
  Frontier next_frontier_;
  SingleRouteOutcome out_;
};

}  // namespace

SingleRouteOutcome single_route(const AmmQuoteContext& context, const SingleRouteConfig& config) {
  return Search(context, config).run();
}

// Without a target there is nothing to rebuild. The target's best accounts pick which of its
// states the legs are traced from.
std::optional<SingleRouteResult> best_single_route(const AmmQuoteContext& context,
                                                   const SingleRouteConfig& config) {
  if (!config.target) return std::nullopt;
  SingleRouteOutcome outcome = single_route(context, config);
  auto best = outcome.best_amounts.find(*config.target);
  if (best == outcome.best_amounts.end()) return std::nullopt;
  const StateKey state{*config.target, outcome.best_accounts.at(*config.target)};
  return SingleRouteResult{
      .legs = rebuild_single_route(outcome.hop_tables, state),
      .most_reliable_market_logs = std::move(outcome.most_reliable_market_logs),
      .amount = best->second};
}

std::vector<Trade> rebuild_single_route(const std::vector<HopTable>& hop_tables,
                                        const StateKey& state) {
  std::vector<Trade> legs;
  StateKey key = state;
  // Each table found holding the key yields one leg, and the key moves back to that leg's
  // predecessor state. The legs are collected target-first and reversed at the end.
  for (auto table = hop_tables.rbegin(); table != hop_tables.rend(); ++table) {
    auto it = table->find(key);
    if (it == table->end()) continue;
    legs.push_back(it->second.trade);
    key = StateKey{it->second.trade.u, it->second.previous_accounts};
  }
  std::reverse(legs.begin(), legs.end());
  return legs;
}

}  // namespace kestrom::core
