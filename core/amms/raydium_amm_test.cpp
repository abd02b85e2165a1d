/*
 * Exercises RaydiumAmm end to end through a fixture that serialises a RaydiumPoolState into pool
 * account bytes and builds vault, market, open-orders and event-queue accounts around it. Each
 * test constructs a pool with from_keyed_account, feeds an AccountMap to update, then checks
 * reserves, quotes, the accounts to update and the swap account metas. Status 6 pools read only
 * the pool and its vaults; status 1 pools also read the market, open orders and event queue and
 * fold those holdings into the reserves. Error cases run on clones from clone_boxed, so the pool
 * they came from keeps its reserves and can be checked afterwards.
 */
#include "core/amms/raydium_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

#include "core/amms/registry.h"
#include "json/parse.h"
#include "pools/raydium_amm/sdk_vectors.h"
#include "pools/raydium_amm/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using pools::raydium_amm::RaydiumPoolState;
using pools::serum::SERUM_PROGRAM_ID;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fx = pools::raydium_amm::testing;
using fx::Bytes;
using fx::key;
using solana::AccountMeta;

// Every pool account in these tests is owned by this program, and program_id() is expected to
// return it.
const Pubkey kRaydium = program_interfaces::RAYDIUM_PROGRAM_ID;

// A pool with 1,000,000,000 coin and 2,000,000,000 pc in reserve once its withheld amounts are
// taken off, trading at 25 / 10,000.
class RaydiumAmmTest : public ::testing::Test {
 protected:
  const Pubkey pool_key = key("raydium pool");
  const Pubkey coin_mint = key("coin mint");
  const Pubkey pc_mint = key("pc mint");
  SerumMarketKeys market_keys{.serum_bids = key("bids"),
                              .serum_asks = key("asks"),
                              .serum_event_queue = key("event queue"),
                              .serum_coin_vault_account = key("market coin vault"),
                              .serum_pc_vault_account = key("market pc vault"),
                              .serum_vault_signer = key("vault signer")};
  // Status 6 gives a pool with no order-book side, so only the pool and vault accounts are read;
  // tests that want the market path set status to 1 before building. The withheld amounts are
  // taken off the vault balances when reserves are computed.
  RaydiumPoolState state{.status = 6,
                         .swap_fee_numerator = 25,
                         .swap_fee_denominator = 10'000,
                         .coin_withheld = 100,
                         .pc_withheld = 200,
                         .coin_vault = key("coin vault"),
                         .pc_vault = key("pc vault"),
                         .coin_mint = coin_mint,
                         .pc_mint = pc_mint,
                         .lp_mint = key("lp mint"),
                         .open_orders = key("open orders"),
                         .market = key("market"),
                         .market_program = SERUM_PROGRAM_ID};
  // Vault balances are the reserves plus the withheld amounts: 1,000,000,100 − 100 = 1,000,000,000
  // coin and 2,000,000,200 − 200 = 2,000,000,000 pc.
  std::uint64_t coin_vault_amount = 1'000'000'100;
  std::uint64_t pc_vault_amount = 2'000'000'200;

  // Builds the object form of the market keys; the extra routingGroup key checks that keys outside
  // the six are ignored.
  std::string params_text() const {
    return fmt::format(
        R"({{"serumBids":"{}","serumAsks":"{}","serumEventQueue":"{}",)"
        R"("serumCoinVaultAccount":"{}","serumPcVaultAccount":"{}","serumVaultSigner":"{}",)"
        R"("routingGroup":1}})",
        market_keys.serum_bids, market_keys.serum_asks, market_keys.serum_event_queue,
        market_keys.serum_coin_vault_account, market_keys.serum_pc_vault_account,
        market_keys.serum_vault_signer);
  }

  // Serialises state at call time, so changes made to state before this call reach the pool bytes;
  // with no params the keyed account carries none, which construction rejects with Missing
  // SerumMarketKeys.
  amm::KeyedAccount keyed_account(std::optional<std::string> params) const {
    amm::KeyedAccount keyed;
    keyed.key = pool_key;
    keyed.account.owner = kRaydium;
    keyed.account.data = fx::pool_account(state);
    if (params) keyed.params = json::parse(*params).value();
    return keyed;
  }

  // Downcasts the built Amm so tests can reach reserves() and pool_state(), which only RaydiumAmm
  // offers.
  std::unique_ptr<RaydiumAmm> make_pool() const {
    auto built = RaydiumAmm::from_keyed_account(keyed_account(params_text()), {});
    EXPECT_TRUE(built) << built.error().message();
    return std::unique_ptr<RaydiumAmm>(static_cast<RaydiumAmm*>(built->release()));
  }

  // Inserts or replaces an account; the owner defaults to the token program, which suits the
  // vaults, while market-side accounts pass the Serum program.
  static void put(amm::AccountMap& accounts, const Pubkey& k, Bytes data,
                  const Pubkey& owner = solana::TOKEN_PROGRAM_ID) {
    accounts[k] = solana::Account{.lamports = 1, .data = std::move(data), .owner = owner};
  }

  // The pool and its vaults.
  amm::AccountMap vault_accounts() const {
    amm::AccountMap accounts;
    put(accounts, pool_key, fx::pool_account(state), kRaydium);
    put(accounts, state.coin_vault, fx::token_account(coin_mint, coin_vault_amount));
    put(accounts, state.pc_vault, fx::token_account(pc_mint, pc_vault_amount));
    return accounts;
  }

  // The pool, its vaults and its market side: 50 coin and 70 pc on the book, and a queued maker
  // bid fill that paid 20 pc for 10 coin.
  amm::AccountMap market_accounts() const {
    amm::AccountMap accounts = vault_accounts();
    // The market account names the same event queue as market_keys; the "not the market's queue"
    // case below breaks that link.
    put(accounts, state.market, fx::market_account(market_keys.serum_event_queue),
        SERUM_PROGRAM_ID);
    put(accounts, state.open_orders, fx::open_orders_account(50, 70), SERUM_PROGRAM_ID);
    put(accounts, market_keys.serum_event_queue,
        fx::event_queue_account(
            8, 0, {{.flags = 0x0d, .released = 10, .paid = 20, .owner = state.open_orders}}),
        SERUM_PROGRAM_ID);
    return accounts;
  }

  static amm::QuoteParams quote_params(const Pubkey& in, const Pubkey& out, std::uint64_t amount,
                                       amm::SwapMode mode = amm::SwapMode::ExactIn) {
    return {.amount = amount, .input_mint = in, .output_mint = out, .swap_mode = mode};
  }
};

TEST_F(RaydiumAmmTest, ConstructionDecodesThePoolAndItsMarketKeys) {
  const auto pool = make_pool();
  EXPECT_EQ(pool->label(), "Raydium");
  EXPECT_EQ(pool->program_id(), kRaydium);
  EXPECT_EQ(pool->key(), pool_key);
  EXPECT_EQ(pool->get_reserve_mints(), (std::vector<Pubkey>{coin_mint, pc_mint}));
  // Construction reads no vaults, so no reserves exist and quoting fails until an update succeeds.
  EXPECT_EQ(pool->reserves(), std::nullopt);
  EXPECT_EQ(pool->quote(quote_params(coin_mint, pc_mint, 1000)).error().message(),
            "Missing reserves");
  // The Serum program is reported as a dependency even though this pool has status 6 and reads no
  // market.
  EXPECT_EQ(pool->dependent_programs(),
            (std::vector<std::pair<Pubkey, std::string>>{{SERUM_PROGRAM_ID, "serum"}}));
  EXPECT_TRUE(pool->is_trading_enabled());
  EXPECT_EQ(pool->underlying_liquidities(), std::nullopt);

  // The registry builds the same kind from an account of the program.
  auto built = amm_from_keyed_account(keyed_account(params_text()), {});
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_NE(*built, nullptr);
  EXPECT_EQ((*built)->label(), "Raydium");

  // The array form gives the keys in order.
  const std::string array = fmt::format(
      R"(["{}","{}","{}","{}","{}","{}"])", market_keys.serum_bids, market_keys.serum_asks,
      market_keys.serum_event_queue, market_keys.serum_coin_vault_account,
      market_keys.serum_pc_vault_account, market_keys.serum_vault_signer);
  // The array form must decode to exactly the same keys as the object form.
  EXPECT_EQ(read_serum_market_keys(json::parse(array).value()), market_keys);
}

TEST_F(RaydiumAmmTest, ConstructionErrors) {
  const std::string bids = market_keys.serum_bids.to_base58();
  struct Case {
    std::string_view name;
    std::optional<std::string> params;
    std::size_t data_len;
    std::string message_start;
  };
  // The pool account must be 752 bytes: one byte short fails while reading, one byte long leaves
  // data unread. Every params case keeps that length so only the params can fail.
  const std::vector<Case> cases = {
      {"short account", params_text(), 751, "Unexpected length of input"},
      {"long account", params_text(), 753, "Not all bytes read"},
      {"no params", std::nullopt, 752, "Missing SerumMarketKeys"},
      {"string params", R"("x")", 752,
       R"(invalid type: string "x", expected struct SerumMarketKeys)"},
      {"null params", "null", 752, "invalid type: null, expected struct SerumMarketKeys"},
      {"missing key", fmt::format(R"({{"serumBids":"{}"}})", bids), 752,
       "missing field `serumAsks`"},
      {"key twice", fmt::format(R"({{"serumBids":"{}","serumBids":"{}"}})", bids, bids), 752,
       "duplicate field `serumBids`"},
      {"short array", fmt::format(R"(["{}"])", bids), 752,
       "invalid length 1, expected struct SerumMarketKeys with 6 elements"},
      {"bad key", R"({"serumBids":"not a key!"})", 752, "Parse error"},
      {"number key", R"({"serumBids":5})", 752, "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto keyed = keyed_account(c.params);
    // resize truncates or zero-pads the serialised pool to the case's length.
    keyed.account.data.resize(c.data_len);
    const auto built = RaydiumAmm::from_keyed_account(keyed, {});
    ASSERT_FALSE(built) << c.name;
    // Only the start of the message is checked, so text after it does not affect the case.
    EXPECT_THAT(built.error().message(), StartsWith(c.message_start)) << c.name;
  }

  // An array of seven fails too.
  const std::string seven = fmt::format(R"(["{0}","{0}","{0}","{0}","{0}","{0}","{0}"])", bids);
  EXPECT_FALSE(RaydiumAmm::from_keyed_account(keyed_account(seven), {}));
}

TEST_F(RaydiumAmmTest, SwapOnlyPoolQuotesBothModesFromItsVaults) {
  auto pool = make_pool();
  // A status 6 pool asks for the pool and its two vaults only.
  EXPECT_EQ(pool->get_accounts_to_update(),
            (std::vector<Pubkey>{pool_key, state.coin_vault, state.pc_vault}));
  ASSERT_TRUE(pool->update(vault_accounts()));  // no market account needed
  EXPECT_EQ(pool->reserves(), (std::pair<u128, u128>{1'000'000'000, 2'000'000'000}));

  // Fee 1,000,000 × 25 / 10,000 = 2,500 leaves 997,500; out = 2,000,000,000 × 997,500 /
  // (1,000,000,000 + 997,500), floored to 1,993,011.
  const auto coin_to_pc = pool->quote(quote_params(coin_mint, pc_mint, 1'000'000));
  ASSERT_TRUE(coin_to_pc) << coin_to_pc.error().message();
  EXPECT_EQ(coin_to_pc->in_amount, 997'500u);
  EXPECT_EQ(coin_to_pc->out_amount, 1'993'011u);
  EXPECT_EQ(coin_to_pc->fee_amount, 2'500u);
  EXPECT_EQ(coin_to_pc->fee_mint, coin_mint);
  EXPECT_EQ(coin_to_pc->fee_pct.to_string(), "0.0025");

  // Any input other than the coin mint trades pc for coin.
  const auto pc_to_coin = pool->quote(quote_params(key("not a pool mint"), coin_mint, 2'000'000));
  ASSERT_TRUE(pc_to_coin);
  EXPECT_EQ(pc_to_coin->out_amount, 996'505u);
  EXPECT_EQ(pc_to_coin->fee_mint, key("not a pool mint"));

  // ceil(2 × 10^18 / 1,999,998,000) − 10^9 = 1,001 before the fee, ceil(1,001 / 0.9975) with it.
  const auto exact_out =
      pool->quote(quote_params(coin_mint, pc_mint, 2'000, amm::SwapMode::ExactOut));
  ASSERT_TRUE(exact_out) << exact_out.error().message();
  EXPECT_EQ(exact_out->out_amount, 2'000u);
  EXPECT_EQ(exact_out->in_amount, 1'004u);
  // fee_amount is the gap between the charged 1,004 and the 1,001 the curve needs.
  EXPECT_EQ(exact_out->fee_amount, 3u);
  EXPECT_EQ(exact_out->fee_mint, coin_mint);

  // Asking for all 1,000,000,000 coin would empty the coin reserve, so the quote is refused.
  EXPECT_EQ(pool->quote(quote_params(pc_mint, coin_mint, 1'000'000'000, amm::SwapMode::ExactOut))
                .error()
                .message(),
            "Swap failed");
  // A fee below one half of a unit is rounded to 0, so 1 coin still buys 1 pc.
  const auto one_unit = pool->quote(quote_params(coin_mint, pc_mint, 1));
  ASSERT_TRUE(one_unit) << one_unit.error().message();
  // Out is 2,000,000,000 × 1 / 1,000,000,001, which floors to 1.
  EXPECT_EQ(one_unit->out_amount, 1u);
  EXPECT_EQ(one_unit->fee_amount, 0u);
  // 1 pc buys nothing.
  EXPECT_EQ(pool->quote(quote_params(pc_mint, coin_mint, 1)).error().message(), "Swap failed");
}

// Raydium's SDK quotes (pools/raydium_amm/testdata) through pools built from account bytes: the
// swap fee from the pool account, the reserves from the vaults less the withheld amounts, in
// both directions.
TEST_F(RaydiumAmmTest, QuotesFromAccountBytesMatchTheSdk) {
  const auto vectors = pools::raydium_amm::testing::load_sdk_vectors(
      pools::raydium_amm::testing::sdk_vectors_file());
  // Exactly 600 vectors are expected, so a truncated or different data file fails here rather than
  // passing on fewer checks.
  ASSERT_EQ(vectors.size(), 600u);
  std::size_t quoted = 0, equal_to_sdk = 0, refused = 0, over_quotes = 0;
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const auto& v = vectors[i];
    SCOPED_TRACE(v.line);
    state.swap_fee_numerator = v.fee_numerator;
    state.swap_fee_denominator = v.fee_denominator;
    // Odd lines sell pc; a withheld amount sits on top of a reserve where the vault has room.
    const bool sell_coin = i % 2 == 0;
    const std::uint64_t coin = sell_coin ? v.source_reserve : v.destination_reserve;
    const std::uint64_t pc = sell_coin ? v.destination_reserve : v.source_reserve;
    // A withheld amount is added only where vault plus withheld stays within u64, so reserves near
    // UINT64_MAX are tested with nothing withheld.
    state.coin_withheld = coin < UINT64_MAX - 7 ? 7 : 0;
    state.pc_withheld = pc < UINT64_MAX - 9 ? 9 : 0;
    coin_vault_amount = coin + state.coin_withheld;
    pc_vault_amount = pc + state.pc_withheld;
    // A fresh pool per vector is needed because the fee is fixed when the pool is built, as
    // FeesAreFixedAtConstruction shows.
    auto pool = make_pool();
    ASSERT_TRUE(pool->update(vault_accounts()));
    const auto got = sell_coin ? pool->quote(quote_params(coin_mint, pc_mint, v.amount))
                               : pool->quote(quote_params(pc_mint, coin_mint, v.amount));
    // Vectors whose program output is 0 must be refused with Swap failed and are counted apart
    // from the quoted ones.
    if (v.program_out == 0) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "Swap failed");
      ++refused;
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->out_amount, v.program_out);
    EXPECT_EQ(got->fee_amount, v.program_fee);
    // An over-quote is an output above the program's, or above the SDK's where both charge the
    // same fee; the count must end at zero.
    if (got->out_amount > v.program_out ||
        (v.program_fee == v.sdk_fee && got->out_amount > v.sdk_out))
      ++over_quotes;
    if (v.program_fee == v.sdk_fee && got->out_amount == v.sdk_out) ++equal_to_sdk;
    ++quoted;
  }
  EXPECT_EQ(over_quotes, 0u);
  // Every vector is either quoted or refused, since any other failure stops the loop through an
  // ASSERT.
  EXPECT_EQ(quoted + refused, vectors.size());
  std::printf(
      "%zu vectors: %zu quoted (%zu equal to the SDK, the rest at the program's fee "
      "below one half), %zu refused, %zu over-quotes\n",
      vectors.size(), quoted, equal_to_sdk, refused, over_quotes);
}

TEST_F(RaydiumAmmTest, OrderBookPoolCountsItsMarketHoldings) {
  // Status 1 is set before building so the pool bytes and every update take the order-book path.
  state.status = 1;
  auto pool = make_pool();
  // A status 1 pool also asks for its market, open orders and event queue, after the pool and
  // vaults.
  EXPECT_EQ(pool->get_accounts_to_update(),
            (std::vector<Pubkey>{pool_key, state.coin_vault, state.pc_vault, state.market,
                                 state.open_orders, market_keys.serum_event_queue}));
  ASSERT_TRUE(pool->update(market_accounts()));
  // coin: vault + 50 on the book + 10 from the queued bid − 100 withheld; pc: + 70 − 20 − 200.
  EXPECT_EQ(pool->reserves(), (std::pair<u128, u128>{1'000'000'060, 2'000'000'050}));
  EXPECT_TRUE(pool->quote(quote_params(coin_mint, pc_mint, 1'000)));
  EXPECT_TRUE(pool->quote(quote_params(coin_mint, pc_mint, 1'000, amm::SwapMode::ExactOut)));

  struct Case {
    std::string_view name;
    std::function<void(amm::AccountMap&)> change;
    std::optional<std::pair<u128, u128>> reserves;
  };
  const Pubkey queue = market_keys.serum_event_queue;
  // In every case update still succeeds; a missing or malformed account clears the reserves, while
  // a queue that does not load keeps the open-orders totals without the queued fill: 1,000,000,100
  // + 50 − 100 = 1,000,000,050 coin and 2,000,000,200 + 70 − 200 = 2,000,000,070 pc.
  const std::vector<Case> cases = {
      {"missing open orders", [&](auto& m) { m.erase(state.open_orders); }, std::nullopt},
      {"open orders of another size",
       [&](auto& m) { m[state.open_orders].data = fx::framed(3208); }, std::nullopt},
      {"missing event queue", [&](auto& m) { m.erase(queue); }, std::nullopt},
      {"full event queue",
       [&](auto& m) {
         m[queue].data = fx::event_queue_account(1, 0, {{.flags = 0x0d, .owner = key("x")}});
       },
       std::nullopt},
      {"queue too short for its header", [&](auto& m) { m[queue].data = fx::framed(24); },
       std::nullopt},
      // A queue that does not load leaves the open-orders totals as they are.
      {"queue with wrong flags",
       [&](auto& m) { m[queue].data = fx::event_queue_account(8, 0, {}, 0, 3); },
       std::pair<u128, u128>{1'000'000'050, 2'000'000'070}},
      {"not the market's queue",
       [&](auto& m) { m[state.market].data = fx::market_account(key("another queue")); },
       std::pair<u128, u128>{1'000'000'050, 2'000'000'070}},
      {"frozen pc vault",
       [&](auto& m) { m[state.pc_vault].data = fx::token_account(pc_mint, pc_vault_amount, 2); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case updates its own clone, so a case that clears reserves leaks into neither the next
    // case nor pool.
    auto copy = pool->clone_boxed();
    auto accounts = market_accounts();
    c.change(accounts);
    ASSERT_TRUE(copy->update(accounts)) << c.name;
    EXPECT_EQ(static_cast<RaydiumAmm&>(*copy).reserves(), c.reserves) << c.name;
    if (!c.reserves) {
      EXPECT_EQ(copy->quote(quote_params(coin_mint, pc_mint, 1'000)).error().message(),
                "Missing reserves")
          << c.name;
    }
  }
  // The clones never touched the pool they were made from.
  EXPECT_EQ(pool->reserves(), (std::pair<u128, u128>{1'000'000'060, 2'000'000'050}));

  // The market account itself must be there and decode.
  auto accounts = market_accounts();
  // Unlike the open-orders and queue cases, a market account that does not decode fails the update
  // itself with the decoder's error.
  accounts[state.market].data = fx::market_account(queue, 515);
  EXPECT_EQ(pool->update(accounts).error().message(), "InvalidMarketFlags");
  // With the market account gone the update fails rather than merely clearing the reserves.
  accounts.erase(state.market);
  EXPECT_EQ(pool->update(accounts).error().message(), "Missing market state");
}

TEST_F(RaydiumAmmTest, PoolKeyAsEventQueueMeansNoQueueToRead) {
  // Builds a market whose event-queue key is the pool key, for calling read_raydium_market_state
  // directly.
  const auto market = pools::serum::serum_market_from_bytes_mut(
                          state.market, fx::market_account(pool_key), SERUM_PROGRAM_ID)
                          .value();
  amm::AccountMap accounts;
  put(accounts, state.open_orders, fx::open_orders_account(50, 70), SERUM_PROGRAM_ID);
  // market_keys still names the fixture's queue, which is not in the map, so the read fails.
  EXPECT_EQ(
      read_raydium_market_state(pool_key, state, market_keys, market, accounts).error().message(),
      "Missing event queue");
  // With the queue key equal to the pool key no queue is read, and the totals are the open-orders
  // amounts alone: 50 coin and 70 pc.
  market_keys.serum_event_queue = pool_key;
  EXPECT_EQ(read_raydium_market_state(pool_key, state, market_keys, market, accounts),
            (pools::raydium_amm::OrderBookTotals{.pc_total = 70, .coin_total = 50}));
  // Without the open-orders account the read fails even though no queue is needed.
  accounts.clear();
  EXPECT_EQ(
      read_raydium_market_state(pool_key, state, market_keys, market, accounts).error().message(),
      "Missing open orders");
}

TEST_F(RaydiumAmmTest, UpdateErrors) {
  auto pool = make_pool();
  ASSERT_TRUE(pool->update(vault_accounts()));
  // Every failed update below must leave these reserves in place.
  const auto before = pool->reserves();

  struct Case {
    std::string_view name;
    std::function<void(amm::AccountMap&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing pool", [&](auto& m) { m.erase(pool_key); },
       "Could not find address: " + pool_key.to_base58()},
      {"short pool", [&](auto& m) { m[pool_key].data.pop_back(); }, "Unexpected length of input"},
      {"missing coin vault", [&](auto& m) { m.erase(state.coin_vault); },
       "Could not find address: " + state.coin_vault.to_base58()},
      {"long pc vault", [&](auto& m) { m[state.pc_vault].data.push_back(0); },
       "An account's data contents was invalid"},
      {"uninitialised coin vault",
       [&](auto& m) { m[state.coin_vault].data = fx::token_account(coin_mint, 5, 0); },
       "An attempt to operate on an account that hasn't been initialized"},
      {"pc total beyond u64",
       [&](auto& m) {
         // The pool bytes are reserialised with status 1 so the market path runs; the pc vault
         // holds u64::MAX and the open orders add 1 pc, so the pc total passes u64::MAX.
         state.status = 1;
         m[pool_key].data = fx::pool_account(state);
         m[state.pc_vault].data = fx::token_account(pc_mint, ~0ull);
         put(m, state.market, fx::market_account(market_keys.serum_event_queue));
         put(m, state.open_orders, fx::open_orders_account(0, 1));
         put(m, market_keys.serum_event_queue, fx::event_queue_account(4, 0, {}));
         // Restores status 6 so cases after this one serialise a status 6 pool again.
         state.status = 6;
       },
       "over u64::MAX"},
      {"withheld above the coin total",
       [&](auto& m) { m[state.coin_vault].data = fx::token_account(coin_mint, 99); },
       "less than 0"},
  };
  for (const auto& c : cases) {
    auto copy = pool->clone_boxed();
    auto accounts = vault_accounts();
    c.change(accounts);
    const auto updated = copy->update(accounts);
    ASSERT_FALSE(updated) << c.name;
    EXPECT_EQ(updated.error().message(), c.message) << c.name;
    // A failed update leaves the reserves as they were, whichever step failed; in the last case 99
    // coin less 100 withheld would be −1.
    EXPECT_EQ(static_cast<RaydiumAmm&>(*copy).reserves(), before) << c.name;
  }

  // A frozen vault is no error, but leaves the pool unquotable.
  auto accounts = vault_accounts();
  // The vault gets the same state as the "frozen pc vault" case; the update succeeds but the
  // reserves are cleared.
  accounts[state.coin_vault].data = fx::token_account(coin_mint, coin_vault_amount, 2);
  ASSERT_TRUE(pool->update(accounts));
  EXPECT_EQ(pool->quote(quote_params(coin_mint, pc_mint, 1'000)).error().message(),
            "Missing reserves");
}

TEST_F(RaydiumAmmTest, TheLastDecodedStatusDrivesTheStateDependentAnswers) {
  auto pool = make_pool();
  ASSERT_TRUE(pool->update(vault_accounts()));
  const auto* entry = registry_entry_for_label("Raydium");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->constructor, &RaydiumAmm::from_keyed_account);

  struct Case {
    std::uint64_t status;
    bool changing;
    bool exact_out;
    std::size_t swap_accounts;
    std::string quote_error;
  };
  // Each row updates the same pool with bytes carrying a new status: status 1 uses 18 swap
  // accounts and changing accounts, status 6 uses 9 and allows ExactOut, and 7 and 0 update fine
  // but refuse to quote, with 0 keeping the 18-account count.
  for (const auto& c : std::vector<Case>{{1, true, false, 18, ""},
                                         {6, false, true, 9, ""},
                                         {7, false, false, 9, "status not 1 or 6 but 7"},
                                         {0, false, false, 18, "status not 1 or 6 but 0"}}) {
    state.status = c.status;
    // Only status 1 gets market accounts; for the other statuses update reads the pool and vaults
    // alone.
    auto accounts = c.status == 1 ? market_accounts() : vault_accounts();
    ASSERT_TRUE(pool->update(accounts)) << c.status;
    EXPECT_EQ(pool->has_changing_accounts(), c.changing) << c.status;
    EXPECT_EQ(pool->can_quote_exact_out(), c.exact_out) << c.status;
    EXPECT_EQ(pool->swap_accounts_len(), c.swap_accounts) << c.status;
    // The registry's fixed answers hold in every state.
    const auto& answers = entry->answers;
    // value_or lets an unset registry answer pass; a set one must agree with the pool in all four
    // states.
    EXPECT_EQ(answers.has_changing_accounts.value_or(c.changing), c.changing);
    EXPECT_EQ(answers.can_quote_exact_out.value_or(c.exact_out), c.exact_out);
    EXPECT_EQ(answers.swap_accounts_len.value_or(c.swap_accounts), c.swap_accounts);
    EXPECT_EQ(answers.needs_update_for_reserve_mints, pool->needs_update_for_reserve_mints());
    EXPECT_EQ(answers.is_one_way, pool->is_one_way());
    const auto quoted = pool->quote(quote_params(coin_mint, pc_mint, 1'000));
    if (c.quote_error.empty()) {
      EXPECT_TRUE(quoted) << c.status;
    } else {
      EXPECT_EQ(quoted.error().message(), c.quote_error);
    }
  }
}

TEST_F(RaydiumAmmTest, FeesAreFixedAtConstruction) {
  auto pool = make_pool();
  state.swap_fee_numerator = 500;
  auto accounts = vault_accounts();
  // The new numerator reaches the decoded pool_state, but the quote still charges the
  // construction-time 25 / 10,000: 1,000,000 × 25 / 10,000 = 2,500.
  ASSERT_TRUE(pool->update(accounts));
  EXPECT_EQ(pool->pool_state().swap_fee_numerator, 500u);
  const auto quoted = pool->quote(quote_params(coin_mint, pc_mint, 1'000'000));
  EXPECT_EQ(quoted->fee_amount, 2'500u);
  EXPECT_EQ(quoted->fee_pct.to_string(), "0.0025");
}

TEST_F(RaydiumAmmTest, SwapAccountsWithAndWithoutOrderBook) {
  amm::SwapParams params;
  params.source_mint = coin_mint;
  params.destination_mint = pc_mint;
  params.source_token_account = key("user source");
  params.destination_token_account = key("user destination");
  params.token_transfer_authority = key("user authority");
  // The program's well-known pool authority.
  const Pubkey authority =
      Pubkey::from_str_unchecked("5Q544fKrFoe6tsEbD7S8EmxGTJYAKtTVhAW5Q5pge4j1");

  // With status 1 the metas list the open orders, the Serum program, the market and all six market
  // keys.
  state.status = 1;
  const auto with_book = make_pool()->get_swap_and_account_metas(params);
  ASSERT_TRUE(with_book);
  EXPECT_EQ(aggregator::swap_variant(with_book->swap), 7);
  const std::vector<AccountMeta> expected = {
      AccountMeta::readonly(kRaydium),
      AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
      AccountMeta::writable(pool_key),
      AccountMeta::readonly(authority),
      AccountMeta::writable(state.open_orders),
      AccountMeta::writable(state.coin_vault),
      AccountMeta::writable(state.pc_vault),
      AccountMeta::readonly(SERUM_PROGRAM_ID),
      AccountMeta::writable(state.market),
      AccountMeta::writable(market_keys.serum_bids),
      AccountMeta::writable(market_keys.serum_asks),
      AccountMeta::writable(market_keys.serum_event_queue),
      AccountMeta::writable(market_keys.serum_coin_vault_account),
      AccountMeta::writable(market_keys.serum_pc_vault_account),
      AccountMeta::readonly(market_keys.serum_vault_signer),
      AccountMeta::writable(key("user source")),
      AccountMeta::writable(key("user destination")),
      AccountMeta::readonly(key("user authority")),
  };
  EXPECT_EQ(with_book->account_metas, expected);

  // Without an order book the pool stands in every market position; flags stay.
  state.status = 6;
  const auto without_book = make_pool()->get_swap_and_account_metas(params);
  ASSERT_TRUE(without_book);
  std::vector<AccountMeta> replaced = expected;
  // Positions 4 and 7–14 are the open orders, the Serum program, the market and its six keys; each
  // becomes the pool key while its readonly or writable flag is kept.
  for (std::size_t i : {4, 7, 8, 9, 10, 11, 12, 13, 14}) replaced[i].pubkey = pool_key;
  EXPECT_EQ(without_book->account_metas, replaced);
  std::set<Pubkey> distinct;
  for (const auto& meta : without_book->account_metas) distinct.insert(meta.pubkey);
  // The 18 metas less the nine replaced ones, with the pool key already present, leave 9 distinct
  // keys.
  EXPECT_EQ(distinct.size(), 9u);  // the program and eight accounts
}

}  // namespace
}  // namespace kestrom::core
