/*
 * Tests the OpenBook V2 adapter on synthetic markets and books: construction through the registry,
 * quotes before and after updates, taker fees, and limit errors. It also covers oracle pricing and
 * its staleness through the shared clock, pegged orders that need the oracle, and the swap leg's
 * account list with the makers the walk fills. With a base lot of 1,000 atoms and a quote lot of
 * 1, one lot at price p trades 1,000 base for p quote.
 */
#include "core/amms/openbook_v2_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/common/byte_image.h"
#include "pools/openbook_v2/openbook_builder.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace ob = pools::openbook_v2;
using amm::AccountMap;
using amm::AmmContext;
using amm::AmmPtr;
using amm::KeyedAccount;
using ob::OrderTreeKind;
using ob::testing::SideBookBuilder;
using solana::AccountMeta;
using solana::Pubkey;
using ::testing::ElementsAre;
using testing::exact_in;

const Pubkey OPENBOOK = program_interfaces::OPENBOOK_V2_PROGRAM_ID;

Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:openbook:") + std::string(name));
}

const Pubkey MARKET = key("market");
const Pubkey ORACLE = key("oracle");
const Pubkey MAKER_1 = key("maker-1");
const Pubkey MAKER_2 = key("maker-2");

// 1,000 base atoms a lot, 1 quote atom a lot: a lot at price p costs p quote atoms.
ob::testing::MarketFields fields() {
  // A maker fee of -100 is a rebate. On fills this small it rounds to 0, and it never changes the
  // taker's amounts.
  ob::testing::MarketFields f;
  f.market_authority = key("authority");
  f.bids = key("bids");
  f.asks = key("asks");
  f.event_heap = key("event-heap");
  f.base_mint = key("base");
  f.quote_mint = key("quote");
  f.base_vault = key("base-vault");
  f.quote_vault = key("quote-vault");
  f.base_lot_size = 1'000;
  f.quote_lot_size = 1;
  f.maker_fee = -100;
  f.taker_fee = 0;
  return f;
}

// Bids: 5 lots at 100 (maker 1), 10 at 90 (maker 2); asks: 5 at 110, 10 at 120 (maker 1).
AccountMap book(const ob::testing::MarketFields& f) {
  // Maker 1 is the best bid and holds both asks, so a sell that reaches the second bid fills two
  // makers.
  const auto bids = SideBookBuilder(OrderTreeKind::Bids)
                        .fixed({.price = 100, .quantity = 5, .owner = MAKER_1})
                        .fixed({.price = 90, .quantity = 10, .owner = MAKER_2})
                        .account();
  const auto asks = SideBookBuilder(OrderTreeKind::Asks)
                        .fixed({.price = 110, .quantity = 5, .owner = MAKER_1})
                        .fixed({.price = 120, .quantity = 10, .owner = MAKER_1})
                        .account();
  // Oracle accounts are left out, so markets with an oracle get one added per test.
  return {{f.bids, testing::program_account(bids, OPENBOOK)},
          {f.asks, testing::program_account(asks, OPENBOOK)},
          {f.event_heap, testing::program_account(ob::testing::event_heap_account(), OPENBOOK)}};
}

Result<AmmPtr> build(const ob::testing::MarketFields& f, const AmmContext& context = {}) {
  auto built = amm_from_keyed_account(
      {MARKET, testing::program_account(ob::testing::market_account(f), OPENBOOK), std::nullopt},
      context);
  // Passes build errors through unchanged, and turns a null AMM, where the registry had no
  // constructor, into an error.
  if (!built) return built;
  if (!*built) return fail("no constructor");
  return built;
}

TEST(OpenBookV2Amm, BuildsFromTheMarketAccount) {
  const auto amm = build(fields());
  ASSERT_TRUE(amm) << amm.error().message();
  testing::expect_registry_answers(**amm);
  EXPECT_EQ((*amm)->label(), "OpenBook V2");
  EXPECT_EQ((*amm)->program_id(), OPENBOOK);
  EXPECT_EQ((*amm)->key(), MARKET);
  EXPECT_THAT((*amm)->get_reserve_mints(), ElementsAre(key("base"), key("quote")));
  const auto f = fields();
  EXPECT_THAT((*amm)->get_accounts_to_update(),
              ElementsAre(f.bids, f.asks, f.event_heap, f.base_vault, f.quote_vault,
                          solana::SYSVAR_CLOCK_ID));
  auto with_oracles = fields();
  with_oracles.oracle_a = ORACLE;
  with_oracles.oracle_b = key("oracle-b");
  // The two oracles add two keys to the six fixed ones.
  EXPECT_EQ((*build(with_oracles))->get_accounts_to_update().size(), 8u);

  auto data = ob::testing::market_account(fields());
  // A market account cut at 847 bytes fails in the body; one cut at 7 bytes fails before the
  // discriminator.
  for (const auto& [length, message] : {std::pair<std::size_t, const char*>{847, "Not enough data"},
                                        {7, "Not enough data for discriminator"}}) {
    auto cut = data;
    cut.resize(length);
    const auto e =
        amm_from_keyed_account({MARKET, testing::program_account(cut, OPENBOOK), std::nullopt}, {});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), message);
  }
}

TEST(OpenBookV2Amm, QuotesTheStoredBook) {
  const auto f = fields();
  auto amm = std::move(*build(f));
  const Pubkey base = f.base_mint, quote = f.quote_mint;
  // Before the first update the book is empty.
  const auto before = amm->quote(exact_in(1'000'000, base, quote));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->in_amount, 0u);
  EXPECT_EQ(before->out_amount, 0u);
  EXPECT_EQ(before->fee_amount, 0u);
  ASSERT_TRUE(amm->update(book(f)));

  struct Case {
    const char* name;
    std::uint64_t amount;
    bool sell;
    std::uint64_t in, out, fee;
  };
  // 999 base is under one 1,000-atom lot, so nothing is quoted.
  const Case cases[] = {
      // 2 lots of 1,000 base into the bid at 100: 200 quote, rebate 200 x 100 / 10^6 = 0.
      {"sell 2,500 base: two lots", 2'500, true, 2'000, 200, 0},
      {"sell below one lot", 999, true, 0, 0, 0},
      // 5 at 100, 10 at 90, and nothing more: 1,400 quote; rebate 1,400 x 100 / 10^6 = 0.
      {"sell beyond all bids", 100'000, true, 15'000, 1'400, 0},
      // Buy with 600 quote: 5 lots at 110 (550), then 50 / 120 = 0 lots.
      {"buy with 600 quote", 600, false, 550, 5'000, 0},
      // 5 x 110 + 10 x 120 = 1,750 quote for 15,000 base.
      {"buy every ask", 1'000'000'000, false, 1'750, 15'000, 0},
  };
  for (const auto& c : cases) {
    const auto q =
        amm->quote(c.sell ? exact_in(c.amount, base, quote) : exact_in(c.amount, quote, base));
    ASSERT_TRUE(q) << c.name << ": " << q.error().message();
    EXPECT_EQ(q->in_amount, c.in) << c.name;
    EXPECT_EQ(q->out_amount, c.out) << c.name;
    EXPECT_EQ(q->fee_amount, c.fee) << c.name;
    EXPECT_EQ(q->fee_mint, quote) << c.name;
  }

  // A taker fee of 0.1 %, rounded up: a sell gives up ceil(1.4) of its 1,400 quote; a buy's
  // budget is cut to 10^9 / 1.001 quote lots before the walk and it pays ceil(1.75) on its 1,750.
  // Maker rebates come out of that fee and do not change the taker's amounts.
  auto taker_fee = fields();
  // A taker fee of 1,000 against the existing 0.1 % comment; the maker fee of -500 is a rebate
  // taken out of that fee.
  taker_fee.taker_fee = 1'000;
  taker_fee.maker_fee = -500;
  auto r = std::move(*build(taker_fee));
  ASSERT_TRUE(r->update(book(taker_fee)));
  const auto sell = r->quote(exact_in(100'000, base, quote));
  EXPECT_EQ(sell->in_amount, 15'000u);
  EXPECT_EQ(sell->out_amount, 1'400u - 2u);
  EXPECT_EQ(sell->fee_amount, 2u);
  const auto buy = r->quote(exact_in(1'000'000'000, quote, base));
  EXPECT_EQ(buy->in_amount, 1'750u + 2u);
  EXPECT_EQ(buy->out_amount, 15'000u);
  EXPECT_EQ(buy->fee_amount, 2u);
  // 1,101 quote lots leave 1,099 before the fee: 5 lots at 110, then 4 at 120 (1,030 quote).
  const auto tight = r->quote(exact_in(1'101, quote, base));
  EXPECT_EQ(tight->out_amount, 9'000u);
  EXPECT_EQ(tight->in_amount, 1'030u + 2u);

  // 2^63 is one above the i64 maximum, so limits fails in to_i64.
  EXPECT_EQ(testing::error_of(amm->quote(exact_in(std::uint64_t{1} << 63, base, quote))),
            "out of range integral type conversion attempted");
  auto admin = fields();
  admin.open_orders_admin = key("admin");
  EXPECT_EQ(testing::error_of((*build(admin))->quote(exact_in(1'000, base, quote))),
            "Order are permissioned");
  auto no_lots = fields();
  no_lots.base_lot_size = 0;
  // A base lot of 0 fails in limits before any division.
  EXPECT_FALSE((*build(no_lots))->quote(exact_in(1'000, base, quote)));
}

TEST(OpenBookV2Amm, UpdatesBookAndOraclePrice) {
  auto f = fields();
  f.oracle_a = ORACLE;
  f.max_staleness_slots = 10;
  f.conf_filter = 0.1;
  f.base_decimals = 3;
  f.quote_decimals = 0;
  AmmContext context;
  // The slot is stored before building, and the AMM shares this atomic, so the later stores change
  // what update sees without a rebuild.
  context.clock_ref.slot->store(100);
  auto amm = std::move(*build(f, context));
  auto accounts = book(f);
  // A manual oracle at 0.1 quote per base unit: 100 quote atoms per base lot.
  std::vector<std::uint8_t> oracle(208);
  const std::uint8_t disc[] = {0xe0, 0xfb, 0xfe, 0x63, 0xb1, 0xae, 0x89, 0x04};
  std::copy(std::begin(disc), std::end(disc), oracle.begin());
  pools::testing::put_le(oracle, 72, 100.0);
  pools::testing::put_le<std::uint64_t>(oracle, 88, 95);
  accounts[ORACLE] = testing::program_account(oracle, OPENBOOK);
  ASSERT_TRUE(amm->update(accounts));
  // The oracle price accessor is only on OpenBookV2Amm; this pointer stays valid across updates
  // because the object is the same.
  const auto* openbook = dynamic_cast<const OpenBookV2Amm*>(amm.get());
  ASSERT_TRUE(openbook->oracle_price());
  EXPECT_NEAR(openbook->oracle_price()->to_f64(), 0.1, 1e-12);

  // Stale at slot 106: the update succeeds without a price.
  context.clock_ref.slot->store(106);
  ASSERT_TRUE(amm->update(accounts));
  EXPECT_FALSE(openbook->oracle_price());
  // An unreadable oracle fails the update and keeps the previous price.
  context.clock_ref.slot->store(100);
  // A price is restored first so that keeping it across the failed update can be seen.
  ASSERT_TRUE(amm->update(accounts));
  // The same bytes under another owner fail the oracle read.
  accounts[ORACLE] = testing::program_account(oracle, key("someone-else"));
  EXPECT_FALSE(amm->update(accounts));
  EXPECT_TRUE(openbook->oracle_price());
  // A missing oracle account counts as no price.
  accounts.erase(ORACLE);
  ASSERT_TRUE(amm->update(accounts));
  EXPECT_FALSE(openbook->oracle_price());

  // A book side that does not decode fails the update; one that is gone empties the book.
  auto broken = book(f);
  broken[f.asks].data.resize(100);
  EXPECT_EQ(testing::error_of(amm->update(broken)), "Not enough data");
  // The broken update kept the old book: 10,000 base is 10 lots, 5 at 100 and 5 at 90, giving 950.
  EXPECT_EQ(amm->quote(exact_in(10'000, f.base_mint, f.quote_mint))->out_amount, 950u);
  auto gone = book(f);
  gone.erase(f.bids);
  ASSERT_TRUE(amm->update(gone));
  // With bids gone the book is empty, so selling fills nothing.
  EXPECT_EQ(amm->quote(exact_in(10'000, f.base_mint, f.quote_mint))->out_amount, 0u);
}

TEST(OpenBookV2Amm, PegsOrdersToTheOraclePrice) {
  auto f = fields();
  f.oracle_a = ORACLE;
  f.base_decimals = 0;
  f.quote_decimals = 0;
  auto amm = std::move(*build(f));
  auto accounts = book(f);
  // Pegged bid 5 lots above the oracle's 0.1 quote per base atom (100 quote lots per base lot).
  accounts[f.bids].data = SideBookBuilder(OrderTreeKind::Bids)
                              .fixed({.price = 100, .quantity = 5, .owner = MAKER_1})
                              .pegged({.price = 5, .quantity = 1, .owner = MAKER_2})
                              .account();
  std::vector<std::uint8_t> oracle(208);
  const std::uint8_t disc[] = {0xe0, 0xfb, 0xfe, 0x63, 0xb1, 0xae, 0x89, 0x04};
  std::copy(std::begin(disc), std::end(disc), oracle.begin());
  pools::testing::put_le(oracle, 72, 0.1);
  accounts[ORACLE] = testing::program_account(oracle, OPENBOOK);
  ASSERT_TRUE(amm->update(accounts));
  // 1 lot at 105, then 1 at 100.
  EXPECT_EQ(amm->quote(exact_in(2'000, f.base_mint, f.quote_mint))->out_amount, 205u);
  accounts.erase(ORACLE);
  ASSERT_TRUE(amm->update(accounts));  // no oracle: the pegged order is invisible
  // Without the oracle only the fixed bid is left: 2 lots at 100.
  EXPECT_EQ(amm->quote(exact_in(2'000, f.base_mint, f.quote_mint))->out_amount, 200u);
}

TEST(OpenBookV2Amm, BuildsTheSwapLegWithMakers) {
  auto f = fields();
  f.oracle_a = ORACLE;
  // The admin blocks quotes, but the leg is still built, with the program id in the admin slot.
  f.open_orders_admin = key("admin");  // legs are still built
  auto amm = std::move(*build(f));
  ASSERT_TRUE(amm->update(book(f)));
  amm::SwapParams params;
  params.source_mint = f.base_mint;
  params.destination_mint = f.quote_mint;
  params.source_token_account = key("user-base");
  params.destination_token_account = key("user-quote");
  params.token_transfer_authority = key("authority-user");
  // 8 lots of 1,000 fill maker 1's 5 lots at 100, then 3 of maker 2's at 90, so the two makers
  // follow the fixed metas in that order.
  params.in_amount = 8'000;  // 5 lots to maker 1, 3 to maker 2
  params.aggregator_program_id = key("aggregator");
  const auto sell = amm->get_swap_and_account_metas(params);
  ASSERT_TRUE(sell) << sell.error().message();
  EXPECT_EQ(sell->swap, aggregator::make_swap<39>(std::uint8_t{1}));
  const auto w = AccountMeta::writable;
  const auto r = AccountMeta::readonly;
  // Oracle A is present; oracle B's slot and the admin slot both hold the program id.
  EXPECT_THAT(sell->account_metas,
              ElementsAre(r(OPENBOOK, false), w(key("authority-user"), false),
                          w(key("authority-user"), false), w(MARKET, false),
                          r(f.market_authority, false), w(f.bids, false), w(f.asks, false),
                          w(f.base_vault, false), w(f.quote_vault, false), w(f.event_heap, false),
                          w(key("user-base"), false), w(key("user-quote"), false), r(ORACLE, false),
                          r(OPENBOOK, false), r(solana::TOKEN_PROGRAM_ID, false),
                          r(solana::SYSTEM_PROGRAM_ID, false), r(OPENBOOK, false),
                          w(MAKER_1, false), w(MAKER_2, false), r(key("aggregator"), false)));

  std::swap(params.source_mint, params.destination_mint);
  std::swap(params.source_token_account, params.destination_token_account);
  // Zero quote lots fill nothing, so no makers are appended.
  params.in_amount = 0;
  const auto buy = amm->get_swap_and_account_metas(params);
  ASSERT_TRUE(buy);
  EXPECT_EQ(buy->swap, aggregator::make_swap<39>(std::uint8_t{0}));
  // The program id, 16 fixed accounts and the aggregator program make 18.
  EXPECT_EQ(buy->account_metas.size(), 18u);  // no makers
  // For a bid the destination is the user's base account, so index 10 still holds user-base after
  // the swap of source and destination.
  EXPECT_EQ(buy->account_metas[10].pubkey, key("user-base"));
  EXPECT_EQ(buy->account_metas[11].pubkey, key("user-quote"));
  // 2^63 fails in limits, as in quote.
  params.in_amount = std::uint64_t{1} << 63;
  EXPECT_FALSE(amm->get_swap_and_account_metas(params));
}

}  // namespace
}  // namespace kestrom::core
