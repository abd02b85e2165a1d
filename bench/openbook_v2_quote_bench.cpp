// One exact-in quote walking a deep OpenBook V2 book side: 512 bids (the node pool's 1,024 nodes
// full: 511 branches over 512 leaves) at distinct prices, an amount that fills the 50 live orders
// the walk may examine. Also the same walk when the 400 best orders have expired and are passed
// over first, and through the pool adapter with its oracle price and owner list.
//
// Each repetition is one quote; with --benchmark_repetitions the aggregates give the median.

#include <benchmark/benchmark.h>

#include "core/amms/registry.h"
#include "core/testing/token_accounts.h"
#include "pools/openbook_v2/book.h"
#include "pools/openbook_v2/openbook_builder.h"
#include "program-interfaces/dex_program_ids.h"

namespace {

using namespace kestrom;
using solana::Pubkey;
namespace ob = pools::openbook_v2;

constexpr std::int64_t NOW = 1'700'000'000;
constexpr int ORDERS = 512;

std::vector<std::uint8_t> deep_bids(int expired) {
  ob::testing::SideBookBuilder bids(ob::OrderTreeKind::Bids);
  for (int i = 0; i < ORDERS; ++i) {
    ob::testing::TestOrder o{.price = 10'000 - i,
                             .quantity = 10,
                             .owner = ob::testing::owner(static_cast<std::uint8_t>(i % 7)),
                             .seq = static_cast<std::uint64_t>(i)};
    if (i < expired) {
      o.time_in_force = 10;
      o.timestamp = NOW - 20;
    }
    bids.fixed(o);
  }
  return bids.account();
}

struct Book {
  ob::OpenBookMarket market = ob::testing::market({.quote_lot_size = 1, .base_lot_size = 1'000});
  ob::SideBook asks = ob::testing::SideBookBuilder(ob::OrderTreeKind::Asks).build();
  ob::SideBook bids;
};

Book book(int expired) {
  Book b;
  const auto data = deep_bids(expired);
  b.bids = *pools::deserialize_account_data<ob::SideBook>(data);
  return b;
}

void walk(benchmark::State& state, int expired) {
  const Book b = book(expired);
  const std::int64_t lots = 600;  // more than 50 orders of 10 lots hold
  for (auto _ : state) {
    auto q = ob::quote_from_book(b.bids, b.asks, ob::Side::Ask, lots, ob::quote_lots_cap(b.market),
                                 b.market, std::nullopt, NOW);
    benchmark::DoNotOptimize(q);
  }
  const auto q = ob::quote_from_book(b.bids, b.asks, ob::Side::Ask, lots,
                                     ob::quote_lots_cap(b.market), b.market, std::nullopt, NOW);
  if (!q || q->base_native != 500'000) state.SkipWithError("the walk does not fill 50 orders");
}

void BM_OpenBookV2WalkDeepBook(benchmark::State& state) {
  walk(state, 0);
}
BENCHMARK(BM_OpenBookV2WalkDeepBook);

void BM_OpenBookV2WalkDeepBookPastExpiredOrders(benchmark::State& state) {
  walk(state, 400);
}
BENCHMARK(BM_OpenBookV2WalkDeepBookPastExpiredOrders);

void BM_OpenBookV2QuoteThroughTheAdapter(benchmark::State& state) {
  ob::testing::MarketFields f;
  f.base_lot_size = 1'000;
  f.quote_lot_size = 1;
  const Pubkey program = program_interfaces::OPENBOOK_V2_PROGRAM_ID;
  amm::AmmContext context;
  context.clock_ref.unix_timestamp->store(NOW);
  auto built = core::amm_from_keyed_account(
      {Pubkey::from_seed_text("kestrom-bench:openbook:market"),
       testing::program_account(ob::testing::market_account(f), program), std::nullopt},
      context);
  if (!built || !*built) return state.SkipWithError("the market does not build");
  amm::AccountMap accounts{
      {f.bids, testing::program_account(deep_bids(0), program)},
      {f.asks, testing::program_account(
                   ob::testing::SideBookBuilder(ob::OrderTreeKind::Asks).account(), program)},
      {f.event_heap, testing::program_account(ob::testing::event_heap_account(), program)}};
  if (!(*built)->update(accounts)) return state.SkipWithError("the update fails");
  const auto params =
      amm::QuoteParams{.amount = 600'000, .input_mint = f.base_mint, .output_mint = f.quote_mint};
  for (auto _ : state) {
    auto q = (*built)->quote(params);
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_OpenBookV2QuoteThroughTheAdapter);

}  // namespace
