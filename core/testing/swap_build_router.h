#pragma once
// A router over the test market file made ready for swap building: the mints of every pool in
// its repository (SPL Token, 6 decimals, for a mint the node lacks), every pool routed as Full,
// a blockhash in the cache, fee samples at the node; and quotes built straight from the pools'
// own quotes: one hop through the Raydium CP pool, two hops through it and a pool sharing a mint.
// Header-only; used by the swap-building tests.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/testing/run_awaitable.h"
#include "core/quoters/quote_response.h"
#include "core/router/router_setup.h"
#include "core/slippage/dynamic_slippage_range_picker.h"
#include "core/testing/market_file_router.h"
#include "solana/program_ids.h"

namespace kestrom::testing {

struct SwapBuildRouter {
  MarketFileRouter file;
  amm::SharedAmm raydium_cp;
  amm::SharedAmm second_pool;             // shares a mint with the Raydium CP pool
  solana::Pubkey mint_a, mint_b, mint_c;  // a -> b through Raydium CP, b -> c through the second

  core::Router& router() { return file.router; }
  solana::rpc::testing::NodeDouble& node() { return *file.node; }

  // One leg of `pool` for `amount` of `in`, or none when the pool does not quote it.
  static std::optional<core::RoutePlanStep> leg(const amm::SharedAmm& pool,
                                                const solana::Pubkey& in, const solana::Pubkey& out,
                                                std::uint64_t amount) {
    auto quote = pool->quote(amm::QuoteParams{amount, in, out, amm::SwapMode::ExactIn});
    if (!quote || quote->out_amount == 0) return std::nullopt;
    return core::RoutePlanStep{.swap_info = {.amm_key = pool->key(),
                                             .label = std::string(pool->label()),
                                             .input_mint = in,
                                             .output_mint = out,
                                             .in_amount = quote->in_amount,
                                             .out_amount = quote->out_amount,
                                             .fee_amount = quote->fee_amount,
                                             .fee_mint = quote->fee_mint},
                               .percent = 100};
  }

  // An ExactIn quote over the legs, with 50 bps of slippage.
  static core::QuoteResponse quote_of(std::vector<core::RoutePlanStep> legs) {
    core::QuoteResponse quote;
    quote.input_mint = legs.front().swap_info.input_mint;
    quote.output_mint = legs.back().swap_info.output_mint;
    quote.in_amount = legs.front().swap_info.in_amount;
    quote.out_amount = legs.back().swap_info.out_amount;
    quote.other_amount_threshold = quote.out_amount - quote.out_amount / 200;
    quote.swap_mode = amm::SwapMode::ExactIn;
    quote.slippage_bps = 50;
    quote.route_plan = std::move(legs);
    return quote;
  }

  core::QuoteResponse one_hop(std::uint64_t amount = 1'000'000) const {
    return quote_of({*leg(raydium_cp, mint_a, mint_b, amount)});
  }
  core::QuoteResponse two_hops(std::uint64_t amount = 1'000'000) const {
    core::RoutePlanStep first = *leg(raydium_cp, mint_a, mint_b, amount);
    core::RoutePlanStep second = *leg(second_pool, mint_b, mint_c, first.swap_info.out_amount);
    return quote_of({first, second});
  }
};

inline Result<SwapBuildRouter> swap_build_router() {
  auto file = market_file_router();
  if (!file) return fail(file.error());
  SwapBuildRouter out{std::move(*file), {}, {}, {}, {}, {}};
  core::Router& router = out.file.router;

  std::vector<solana::Pubkey> mints;
  for (const amm::SharedAmm& pool : out.file.pools) {
    for (const solana::Pubkey& mint : pool->get_reserve_mints()) mints.push_back(mint);
  }
  auto repository = run_awaitable(core::fetch_mints_into_repository(*router.rpc_client, mints));
  if (!repository) return fail(repository.error());
  for (const solana::Pubkey& mint : mints) {
    if (!(*repository)->contains(mint)) {
      (*repository)->insert(mint, core::MintInfo{solana::TOKEN_PROGRAM_ID, 6, false});
    }
  }
  router.mint_repository = std::shared_ptr<core::MintRepository>(std::move(*repository));
  for (const amm::SharedAmm& pool : out.file.pools) {
    auto metadata = router.amm_key_to_amm_metadata_map->get(pool->key());
    if (!metadata) continue;
    metadata->routing_group = core::RoutingGroup::Full;
    router.amm_key_to_amm_metadata_map->insert(pool->key(), *metadata);
  }
  router.dynamic_slippage_range_picker =
      std::make_shared<core::DynamicSlippageRangePicker>(core::TokenCategories{});
  out.file.node->set_prioritization_fees({{990, 4'000}, {995, 6'000}, {999, 10'000}});
  if (auto refreshed = out.file.refresh_blockhash(); !refreshed) return fail(refreshed.error());

  for (const amm::SharedAmm& pool : out.file.pools) {
    if (pool->label() == "Raydium CP") out.raydium_cp = pool;
  }
  if (!out.raydium_cp) return fail("No Raydium CP pool in the market file");
  const std::vector<solana::Pubkey> cp_mints = out.raydium_cp->get_reserve_mints();
  // The second pool: any other two-mint pool that takes one of the Raydium CP pool's mints to a
  // third mint, both legs quoting.
  for (const amm::SharedAmm& pool : out.file.pools) {
    if (pool == out.raydium_cp) continue;
    const std::vector<solana::Pubkey> reserve = pool->get_reserve_mints();
    if (reserve.size() != 2) continue;
    for (std::size_t shared = 0; shared < 2; ++shared) {
      const solana::Pubkey b = cp_mints[shared];
      const solana::Pubkey a = cp_mints[1 - shared];
      for (std::size_t k = 0; k < 2; ++k) {
        if (reserve[k] != b || reserve[1 - k] == a) continue;
        const solana::Pubkey c = reserve[1 - k];
        auto first = SwapBuildRouter::leg(out.raydium_cp, a, b, 1'000'000);
        if (!first) continue;
        if (!SwapBuildRouter::leg(pool, b, c, first->swap_info.out_amount)) continue;
        out.second_pool = pool;
        out.mint_a = a;
        out.mint_b = b;
        out.mint_c = c;
        return out;
      }
    }
  }
  return fail("No pool shares a mint with the Raydium CP pool");
}

}  // namespace kestrom::testing
