/*
 * Checks PhoenixAmm's construction, quoting, updating and swap accounts against markets serialised
 * by MarketFixture. Most tests take market(), change a field, serialise it into a Phoenix-owned
 * account, then build and update the pool through build_updated before quoting. Expected amounts
 * follow from the fixture's geometry, where a lot at price p costs p quote atoms, with the 5 bps
 * fee truncated out of each output. The last test corrupts serialised markets at random and only
 * requires that building, updating and quoting return.
 */
#include "core/amms/phoenix_amm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/phoenix/phoenix_market_builder.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using amm::AmmContext;
using amm::AmmPtr;
using amm::KeyedAccount;
using pools::phoenix::PhoenixOrder;
using pools::phoenix::testing::bid_sequence;
using pools::phoenix::testing::MarketFixture;
using solana::AccountMeta;
using solana::Pubkey;
using testing::exact_in;

const Pubkey PHOENIX = program_interfaces::PHOENIX_PROGRAM_ID;

// Keys come from fixed seed text, so every run sees the same market and mint addresses.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:phoenix:") + std::string(name));
}

const Pubkey MARKET = key("market");
const Pubkey BASE = key("base-mint");
const Pubkey QUOTE = key("quote-mint");

// last_slot defaults to 0; the expiry test sets it on either side of the clock's slot.
PhoenixOrder order(std::uint64_t price, std::uint64_t seq, std::uint64_t lots,
                   std::uint64_t last_slot = 0) {
  return {.price_in_ticks = price,
          .order_sequence_number = seq,
          .trader_index = 1,
          .num_base_lots = lots,
          .last_valid_slot = last_slot};
}

// 1,000 base atoms a lot, 1,000 lots a unit, ticks of 1,000 quote atoms a unit: a lot at price
// p costs p quote atoms.
MarketFixture market() {
  MarketFixture f;
  f.base_mint = BASE;
  f.quote_mint = QUOTE;
  f.base_lot_size = 1'000;
  f.quote_lot_size = 1;
  f.tick_size_in_quote_atoms_per_base_unit = 1'000;
  f.base_lots_per_base_unit = 1'000;
  f.taker_fee_bps = 5;
  // The ladder puts the bid at 100 first, so sells fill its 5 lots before the 10 at 90; the asks
  // likewise fill 110 before 120.
  f.bids.orders = {order(90, bid_sequence(2), 10), order(100, bid_sequence(1), 5)};
  f.asks.orders = {order(120, 4, 10), order(110, 3, 5)};
  return f;
}

KeyedAccount keyed(const MarketFixture& f) {
  // The fixture bytes become an account owned by the Phoenix program.
  return {MARKET, testing::program_account(f.bytes(), PHOENIX), std::nullopt};
}
AccountMap accounts(const MarketFixture& f) {
  return {{MARKET, keyed(f).account}};
}

// Builds through the registry, then updates from the fixture's own bytes; failures become test
// failures, and null comes back only when building failed, so a failed update still yields the
// pool.
AmmPtr build_updated(const MarketFixture& f, const AmmContext& context = {}) {
  auto built = amm_from_keyed_account(keyed(f), context);
  EXPECT_TRUE(built && *built) << (built ? "no constructor" : built.error().message());
  if (!built || !*built) return nullptr;
  const auto updated = (*built)->update(accounts(f));
  EXPECT_TRUE(updated) << updated.error().message();
  return std::move(*built);
}

TEST(PhoenixAmm, BuiltByTheRegistryWithItsAnswers) {
  auto built = amm_from_keyed_account(keyed(market()), {});
  ASSERT_TRUE(built && *built);
  const auto& pool = **built;
  EXPECT_EQ(pool.label(), "Phoenix");
  EXPECT_EQ(pool.program_id(), PHOENIX);
  EXPECT_EQ(pool.key(), MARKET);
  EXPECT_EQ(pool.get_reserve_mints(), (std::vector{BASE, QUOTE}));
  EXPECT_EQ(pool.get_accounts_to_update(), (std::vector{MARKET, solana::SYSVAR_CLOCK_ID}));
  testing::expect_registry_answers(pool);
  // Not read yet: every quote fails, even of a zero amount.
  EXPECT_EQ(pool.quote(exact_in(0, BASE, QUOTE)).error().message(), "Market is not active");
}

TEST(PhoenixAmm, ConstructionErrors) {
  auto short_account = keyed(market());
  // 575 bytes is one short of the 576-byte header.
  short_account.account.data.resize(575);
  EXPECT_EQ(PhoenixAmm::from_keyed_account(short_account, {}).error().message(),
            "Split at index out of bounds");
  auto no_lot = market();
  no_lot.quote_lot_size = 0;
  EXPECT_EQ(PhoenixAmm::from_keyed_account(keyed(no_lot), {}).error().message(),
            "Phoenix market has a quote lot size of 0");
  auto cyclic = market();
  cyclic.asks.freed = {order(1, 1, 1)};
  // A free link from slot 3 to itself makes the free list cyclic; the market loader rejects it and
  // from_keyed_account passes that error on.
  cyclic.asks.free_links = {{3, 3}};
  EXPECT_EQ(PhoenixAmm::from_keyed_account(keyed(cyclic), {}).error().message(),
            "Invalid order tree: free list has a cycle");
}

TEST(PhoenixAmm, QuotesWalkTheLadderAndTakeTheFeeFromTheOutput) {
  struct Case {
    std::string name;
    std::uint64_t amount;
    bool sell;
    std::uint64_t in, out, fee;
  };
  const AmmPtr pool = build_updated(market());
  ASSERT_TRUE(pool);
  for (const auto& c : std::vector<Case>{
           // 5 lots at 100 and 2 at 90: 680 gross, 0.05% fee truncated out of it.
           {"sell across two levels", 7'500, true, 7'000, 679, 1},
           {"sell beyond all bids", 20'000, true, 15'000, 1'399, 1},
           {"sell below one lot", 999, true, 0, 0, 0},
           // 5 lots for 550, then 450 buys 3 of the 10 at 120: 8,000 base atoms.
           {"buy into a partial level", 1'000, false, 1'000, 7'996, 4},
           // 100 quote lots cannot pay one lot at 110: nothing bought, all of it spent.
           {"buy below one base lot", 100, false, 100, 0, 0},
           {"buy every ask", 10'000, false, 1'750, 14'992, 8},
       }) {
    SCOPED_TRACE(c.name);
    const auto q = pool->quote(exact_in(c.amount, c.sell ? BASE : QUOTE, c.sell ? QUOTE : BASE));
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_EQ(q->in_amount, c.in);
    EXPECT_EQ(q->out_amount, c.out);
    EXPECT_EQ(q->fee_amount, c.fee);
    // The fee mint follows the output side.
    EXPECT_EQ(q->fee_mint, c.sell ? QUOTE : BASE);
    EXPECT_EQ(q->fee_pct, *math::Decimal::from_str("0.0005"));
  }

  // 1,000 lots at 1,000: a gross output of 1,000,000 pays 500.
  auto big = market();
  big.bids.orders = {order(1'000, bid_sequence(1), 1'000)};
  const AmmPtr deep = build_updated(big);
  const auto q = deep->quote(exact_in(1'000'000, BASE, QUOTE));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->fee_amount, 500u);
  EXPECT_EQ(q->out_amount, 999'500u);

  // With no bids the walk never runs, so every amount is zero yet the quote succeeds.
  auto empty = market();
  empty.bids.orders.clear();
  const auto none = build_updated(empty)->quote(exact_in(1'000'000, BASE, QUOTE));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->in_amount + none->out_amount + none->fee_amount, 0u);
}

TEST(PhoenixAmm, QuoteErrors) {
  struct Case {
    std::string name;
    MarketFixture fixture;
    bool sell;
    std::uint64_t amount;
    std::string error;
  };
  // Each case copies market() and changes one thing, so each error comes from a single field.
  const auto with = [](auto change) {
    auto f = market();
    change(f);
    return f;
  };
  // Each case fails at a different guard: status 2 at the status check, base lot 0 and lots per
  // unit 0 at quote_sell's divisions, a price of UINT64_MAX when one lot is multiplied by it and
  // the tick, a 0-priced ask when affordable lots are divided by the price, a 0-lot bid at the
  // best-price division, and a 10,001 bps fee after the walk.
  for (const auto& c : std::vector<Case>{
           {"inactive", with([](MarketFixture& f) { f.status = 2; }), true, 1'000,
            "Market is not active"},
           {"base lot size 0", with([](MarketFixture& f) { f.base_lot_size = 0; }), true, 1,
            "division failed"},
           {"lots per unit 0", with([](MarketFixture& f) { f.base_lots_per_base_unit = 0; }), true,
            1'000, "Invalid calculation"},
           {"gross overflowing",
            with([](MarketFixture& f) { f.bids.orders = {order(UINT64_MAX, ~1ull, 5)}; }), true,
            1'000, "Invalid calculation"},
           {"ask at price 0", with([](MarketFixture& f) { f.asks.orders = {order(0, 1, 5)}; }),
            false, 1'000, "Invalid calculation"},
           {"bid of size 0", with([](MarketFixture& f) { f.bids.orders = {order(100, ~1ull, 0)}; }),
            true, 1'000, "Cannot compute best price"},
           // A fee above 100% would wrap its complement.
           {"fee above 100%", with([](MarketFixture& f) { f.taker_fee_bps = 10'001; }), true, 1'000,
            "Invalid calculation"},
       }) {
    SCOPED_TRACE(c.name);
    const AmmPtr pool = build_updated(c.fixture);
    ASSERT_TRUE(pool);
    const auto q = pool->quote(exact_in(c.amount, c.sell ? BASE : QUOTE, c.sell ? QUOTE : BASE));
    EXPECT_EQ(testing::error_of(q), c.error);
  }
}

TEST(PhoenixAmm, UpdatesDropExpiredOrdersAndAFailedUpdateKeepsTheLadder) {
  AmmContext context;
  // The pool shares this clock, so slot 100 is what update reads when it filters orders.
  context.clock_ref.slot->store(100);
  auto f = market();
  // The order at 100 expired after slot 99; the one at 90 stays valid through slot 100.
  f.bids.orders = {order(100, bid_sequence(1), 5, /*last slot*/ 99),
                   order(90, bid_sequence(2), 10, 100)};
  const AmmPtr pool = build_updated(f, context);
  ASSERT_TRUE(pool);
  // Only the order valid through slot 100 is left: 5 lots at 90.
  EXPECT_EQ(pool->quote(exact_in(5'000, BASE, QUOTE))->in_amount, 5'000u);
  // 5 lots at 90 gross 450, and 450 × 9,995 / 10,000 truncates to 449.
  EXPECT_EQ(pool->quote(exact_in(5'000, BASE, QUOTE))->out_amount, 449u);

  // The updates below fail at different steps (missing account, cyclic free list, short data) and
  // none replaces the ladder, as the repeated 449 shows.
  EXPECT_EQ(pool->update(AccountMap{}).error().message(),
            "Could not find address: " + MARKET.to_base58());
  auto cyclic = f;
  cyclic.bids.freed = {order(1, 1, 1)};
  cyclic.bids.free_links = {{3, 3}};
  EXPECT_FALSE(pool->update(accounts(cyclic)));
  auto paused = f;
  paused.status = 3;
  auto short_account = accounts(f);
  short_account[MARKET].data.resize(100);
  EXPECT_EQ(pool->update(short_account).error().message(), "Split at index out of bounds");
  EXPECT_EQ(pool->quote(exact_in(5'000, BASE, QUOTE))->out_amount, 449u);
  // A successful update with status 3 replaces the status, so quotes fail afterwards.
  ASSERT_TRUE(pool->update(accounts(paused)));
  EXPECT_EQ(pool->quote(exact_in(5'000, BASE, QUOTE)).error().message(), "Market is not active");
}

TEST(PhoenixAmm, SwapAccountsAndSide) {
  const AmmPtr pool = build_updated(market());
  ASSERT_TRUE(pool);
  const auto r = [](const Pubkey& k) { return AccountMeta::readonly(k); };
  const auto w = [](const Pubkey& k) { return AccountMeta::writable(k); };
  const auto pda = [](std::initializer_list<std::span<const std::uint8_t>> seeds) {
    return Pubkey::find_program_address(seeds, PHOENIX).first;
  };
  // Both sides expect the same list except the user's two token accounts, which trade places as
  // base and quote.
  for (const bool sell : {true, false}) {
    SCOPED_TRACE(sell);
    amm::SwapParams params;
    params.source_mint = sell ? BASE : QUOTE;
    params.destination_mint = sell ? QUOTE : BASE;
    params.source_token_account = key("user-source");
    params.destination_token_account = key("user-destination");
    params.token_transfer_authority = key("user");
    const auto swap = pool->get_swap_and_account_metas(params);
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->swap, aggregator::make_swap<28>(static_cast<std::uint8_t>(sell ? 1 : 0)));
    // Writable entries are the market, both user token accounts and both vaults; the program, log
    // authority, user and token program are read-only.
    EXPECT_EQ(swap->account_metas,
              (std::vector<AccountMeta>{
                  r(PHOENIX), r(pda({solana::seed_bytes("log")})), w(MARKET), r(key("user")),
                  w(key(sell ? "user-source" : "user-destination")),
                  w(key(sell ? "user-destination" : "user-source")),
                  w(pda({solana::seed_bytes("vault"), MARKET.as_span(), BASE.as_span()})),
                  w(pda({solana::seed_bytes("vault"), MARKET.as_span(), QUOTE.as_span()})),
                  r(solana::TOKEN_PROGRAM_ID)}));
    // A destination that is neither mint fails on both sides.
    params.destination_mint = key("third-mint");
    EXPECT_EQ(testing::error_of(pool->get_swap_and_account_metas(params)), "Invalid quote mint");
  }
}

// Market accounts whose header and tree words are overwritten at random (small values where
// they index nodes) build, update and quote to a result or an error, never reading outside.
TEST(PhoenixAmm, RandomlyCorruptedMarketsNeverHarm) {
  // A fixed seed makes every run corrupt the same bytes.
  std::mt19937_64 random(35);
  auto f = market();
  f.bids.freed = {order(5, 5, 5), order(6, 6, 6)};
  f.asks.freed = {order(7, 7, 7)};
  const std::vector<std::uint8_t> good = f.bytes();
  // Byte offsets of the bid and ask trees in the fixture's layout; the words listed next are the
  // ones read as node indices.
  const std::size_t bids_at = 576 + 256 + 48, asks_at = bids_at + 32 + 64 * 8;
  const std::vector<std::size_t> index_words = {
      bids_at + 24,          bids_at + 28,          asks_at + 24,         asks_at + 28,
      bids_at + 32 + 3 * 64, bids_at + 32 + 4 * 64, asks_at + 32 + 2 * 64};
  int built = 0;
  for (int round = 0; round < 3'000; ++round) {
    auto data = good;
    for (int k = 0; k < 4; ++k) {
      if (random() % 2) {
        const std::size_t at = index_words[random() % index_words.size()];
        // Values under 12 keep these index words small, so corrupted trees often still load and
        // reach the walk instead of failing at once.
        const auto v = static_cast<std::uint32_t>(random() % 12);
        std::memcpy(&data[at], &v, 4);
      } else {
        // Other changes set one random byte anywhere in the account, header included.
        data[random() % data.size()] = static_cast<std::uint8_t>(random());
      }
    }
    // One round in eight also cuts the account to a random shorter length, possibly empty.
    if (random() % 8 == 0) data.resize(random() % data.size());
    KeyedAccount k{MARKET, testing::program_account(data, PHOENIX), std::nullopt};
    const auto pool = PhoenixAmm::from_keyed_account(k, {});
    // Rejected accounts pass; only built pools go on to update and quote.
    if (!pool) continue;
    ++built;
    (void)(*pool)->update({{MARKET, k.account}});
    // Amounts of 0, one million and UINT64_MAX reach the below-one-lot path, a normal walk and the
    // overflow guards.
    for (const std::uint64_t amount : {std::uint64_t{0}, std::uint64_t{1'000'000}, UINT64_MAX}) {
      (void)(*pool)->quote(exact_in(amount, BASE, QUOTE));
      (void)(*pool)->quote(exact_in(amount, QUOTE, BASE));
    }
  }
  // At least 100 of the 3,000 rounds must build, so the update and quote paths are really
  // exercised.
  EXPECT_GT(built, 100);
}

}  // namespace
}  // namespace kestrom::core
