/*
 * Tests the price tracker's max-output search, price updates, pair and USD lookups, price impact
 * and background task. A Graph of LinearAmm pools, with their metadata and route segments, feeds
 * compute_max_output and update_prices. PriceTrackerTest holds a tracker that knows only USDC's 6
 * decimals and captures the tracker's log target. The task tests run price_tracker_task on an
 * io_context with a one-thread blocking pool. Their FakeRpc records every fetch and stops the
 * context from its on_call hook after a chosen number of calls.
 */
#include "core/price_tracker.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/log.h"
#include "core/price_tracker_task.h"
#include "core/testing/linear_amm.h"
#include "core/testing/test_amm.h"
#include "core/testing/token_accounts.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace asio = boost::asio;
using math::Decimal;
using ::testing::ElementsAre;
using testing::key;
using testing::LinearAmm;
using ::testing::Pair;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

const Pubkey A = key("A"), B = key("B"), M = key("M"), N = key("N"), W = key("W"), V = key("V"),
             Y = key("Y"), Z = key("Z");

Decimal dec(std::string_view text) {
  return Decimal::from_str(text).value();
}

// Pools of linear rates between mints, with their metadata and token graph.
struct Graph {
  std::shared_ptr<AmmMap> amms = std::make_shared<AmmMap>();
  std::shared_ptr<AmmMetadataMap> metadata = std::make_shared<AmmMetadataMap>();
  std::shared_ptr<TokenRouteSegments> segments = std::make_shared<TokenRouteSegments>();

  // A pool paying num/den of y per x (and of x per y). A Simple-group pool counts as two of the
  // three pools a price route may use.
  void link(Pubkey x, Pubkey y, std::uint64_t num, std::uint64_t den = 1,
            RoutingGroup group = RoutingGroup::Full) {
    // The pool key is built from the two mint names, so each pair gets one key.
    amm::SharedAmm pool = LinearAmm::shared(
        {.key = key(fmt::format("{}-{}", x, y)), .mints = {x, y}, .num = num, .den = den});
    amms->insert(pool->key(), pool);
    metadata->insert(pool->key(), build_amm_metadata(*pool, group));
    std::vector<amm::SharedAmm> one = {pool};
    // The pool also goes into the route segments; without this, the searches could not reach it.
    insert_amms_into_token_route_segments(*segments, one, true);
  }
};

// USDC reaches Z through A (meant for the intermediate set) at 0.5x and through B (outside it) at
// 1.5x; Y only through B. The USDC-B pool costs two, so W, one pool past Y, is out of reach.
Graph two_way_graph() {
  Graph g;
  g.link(USDC_MINT, A, 1);
  g.link(A, Z, 1, 2);
  g.link(USDC_MINT, B, 1, 1, RoutingGroup::Simple);
  g.link(B, Z, 3, 2);
  g.link(B, Y, 5);
  g.link(Y, W, 1);
  return g;
}

TEST(ComputeMaxOutputTest, RestrictedAmountsWinAndTheUnrestrictedSearchFillsTheRest) {
  const Graph g = two_way_graph();
  const PubkeySet intermediate = {A, Z};
  log::LogCapture capture(PRICE_TRACKER_LOG_TARGET);
  // Debug logging is on only around the search and is reset to info afterwards, so the captured
  // debug lines come from this call alone.
  log::set_filter("kestrom_core::price_tracker=debug");

  const MaxOutput max_output = compute_max_output(*g.amms, *g.metadata, *g.segments, intermediate);
  log::set_filter("info");
  // Restricted to {A, Z}, Z gets 10,000,000 × 1/2 = 5,000,000. Unrestricted, it would get
  // 10,000,000 × 3/2 = 15,000,000 through B, but the restricted amount is kept. Y's 10,000,000 × 5
  // = 50,000,000 comes from the unrestricted search, and W is absent.
  EXPECT_THAT(max_output,
              UnorderedElementsAre(Pair(USDC_MINT, 10'000'000), Pair(A, 10'000'000),
                                   Pair(B, 10'000'000), Pair(Z, 5'000'000), Pair(Y, 50'000'000)));
  // Per-mint debug lines are expected only for A and Z, the mints of the intermediate set.
  EXPECT_THAT(
      capture.messages(PRICE_TRACKER_LOG_TARGET, log::Level::Debug),
      UnorderedElementsAre(
          "max_output.len(): 4, max_output_unrestricted.len(): 5",
          fmt::format(
              "mint: {}, price_difference: 0, output: 10000000, output_unrestricted: 10000000", A),
          fmt::format(
              "mint: {}, price_difference: -2, output: 5000000, output_unrestricted: 15000000",
              Z)));
}

class PriceTrackerTest : public ::testing::Test {
 protected:
  // Each test starts with only USDC's 6 decimals known and no prices.
  PriceTracker tracker{DecimalsMap{{USDC_MINT, 6}}};
  log::LogCapture capture{PRICE_TRACKER_LOG_TARGET};

  std::optional<std::string> price_text(const Pubkey& mint) const {
    auto price = tracker.prices.get(mint);
    if (!price) return std::nullopt;
    return price->to_string();
  }
  std::vector<std::string> messages(log::Level level) const {
    return capture.messages(PRICE_TRACKER_LOG_TARGET, level);
  }
};

TEST_F(PriceTrackerTest, PricesAreTenDollarsOverTheWholeTokensObtained) {
  const Pubkey two_tokens = key("two-tokens"), no_output = key("no-output"),
               too_many_decimals = key("29-decimals"), unpriced = key("unpriced"),
               unreachable = key("unreachable");
  add_mint_decimals(tracker,
                    {{two_tokens, 9}, {no_output, 6}, {too_many_decimals, 29}, {unreachable, 6}});
  tracker.prices.insert(no_output, Decimal::from_u64(3));
  tracker.prices.insert(unreachable, Decimal::from_u64(7));  // keeps its last price

  // Amounts are per REFERENCE_AMOUNT of USDC: 2,000,000,000 at 9 decimals is 2 whole tokens, so
  // $10 / 2 = 5. USDC's own reference amount prices it at 1.
  const PubkeySet missing = update_prices(
      tracker, PriceSource{PriceSource::Precomputed{{{two_tokens, 2'000'000'000},
                                                     {USDC_MINT, REFERENCE_AMOUNT},
                                                     {no_output, 0},
                                                     {too_many_decimals, 1},
                                                     {unpriced, 5}},
                                                    std::chrono::steady_clock::now()}});

  EXPECT_THAT(missing, UnorderedElementsAre(unpriced));
  EXPECT_EQ(price_text(two_tokens), "5");
  EXPECT_EQ(price_text(USDC_MINT), "1");
  // A failed calculation removes the earlier price of 3 instead of keeping it.
  EXPECT_EQ(price_text(no_output), std::nullopt);
  EXPECT_EQ(price_text(too_many_decimals), std::nullopt);
  // A mint absent from the output keeps its earlier price.
  EXPECT_EQ(price_text(unreachable), "7");
  EXPECT_THAT(
      messages(log::Level::Warn),
      UnorderedElementsAre(
          fmt::format("Failed to calculate ui price for mint {} with amount 0: div err", no_output),
          fmt::format("Failed to calculate ui price for mint {} with amount 1: pow err",
                      too_many_decimals),
          fmt::format("Missing decimals for mints: {{{}}}", unpriced)));
  EXPECT_THAT(messages(log::Level::Info),
              ElementsAre(StartsWith("Price tracker updated 3 prices in ")));
}

TEST_F(PriceTrackerTest, ComputesPricesFromTheGraphAndReportsMintsWithoutDecimals) {
  const Graph g = two_way_graph();
  const PubkeySet intermediate = {A};
  add_mint_decimals(tracker, {{Z, 6}, {Y, 9}});

  const PubkeySet missing =
      update_prices(tracker, PriceSource{PriceSource::Compute{g.amms.get(), g.metadata.get(),
                                                              g.segments.get(), &intermediate}});

  // A and B are reached but have no decimals, so they come back as missing; W is unreachable and
  // is not reported.
  EXPECT_THAT(missing, UnorderedElementsAre(A, B));
  EXPECT_EQ(price_text(USDC_MINT), "1");
  EXPECT_EQ(tracker.prices.get(Z), dec("2"));    // 5 whole tokens for 10 dollars
  EXPECT_EQ(tracker.prices.get(Y), dec("200"));  // 0.05 whole tokens
}

TEST_F(PriceTrackerTest, PairCalculatorNeedsBothDecimalsButNoPrices) {
  add_mint_decimals(tracker, {{M, 9}, {USDC_MINT, 6}});  // replaces USDC's 6 with 6
  tracker.prices.insert(USDC_MINT, Decimal::ONE);

  // M has decimals but no price, so the calculator has an empty output price and both decimal
  // counts.
  EXPECT_EQ(pair_price_impact_calculator(tracker, USDC_MINT, M),
            (PairPriceImpactCalculator{Decimal::ONE, std::nullopt, 6, 9}));
  // N has no decimals, so there is no calculator with N on either side.
  EXPECT_EQ(pair_price_impact_calculator(tracker, USDC_MINT, N), std::nullopt);
  EXPECT_EQ(pair_price_impact_calculator(tracker, N, USDC_MINT), std::nullopt);

  const PriceLookup& lookup = tracker;
  EXPECT_EQ(lookup.price_and_decimals(USDC_MINT), (PriceAndDecimals{6, Decimal::ONE}));
  EXPECT_EQ(lookup.price_and_decimals(M), std::nullopt);  // decimals without a price
  EXPECT_EQ(lookup.pair_price_impact(USDC_MINT, N, 100, 50), std::nullopt);
  // With no output price the impact is 1, as in the price_impact case table.
  EXPECT_EQ(lookup.pair_price_impact(USDC_MINT, M, 100, 50)->to_string(), "1");  // no output price
}

TEST_F(PriceTrackerTest, AmountForUsdValueRoundsDown) {
  add_mint_decimals(tracker, {{M, 9}, {N, 6}});
  tracker.prices.insert(M, Decimal::from_u64(5));
  tracker.prices.insert(N, Decimal::from_u64(3));
  tracker.prices.insert(USDC_MINT, Decimal::ONE);

  EXPECT_EQ(tracker.amount_for_usd_value(M, Decimal::TEN), 2'000'000'000u);
  // $1 at a price of 3 is 0.333333… whole tokens; at 6 decimals it truncates to 333,333. 10^19
  // dollars of USDC at 6 decimals is past u64, so the result is empty.
  EXPECT_EQ(tracker.amount_for_usd_value(N, Decimal::ONE), 333'333u);
  EXPECT_EQ(tracker.amount_for_usd_value(USDC_MINT, dec("10000000000000000000")),
            std::nullopt);  // past u64
  EXPECT_EQ(tracker.amount_for_usd_value(USDC_MINT, dec("-1")), std::nullopt);
  EXPECT_EQ(tracker.amount_for_usd_value(Z, Decimal::ONE), std::nullopt);  // nothing known
}

TEST(PriceImpactTest, ComparesTheExecutedRateWithTheTrackedOne) {
  struct Case {
    std::optional<std::string_view> input_price, output_price;
    std::uint8_t input_decimals, output_decimals;
    std::uint64_t in_amount, out_amount;
    std::string_view impact;  // as text: "1.0" marks an impact that could not be computed
  };
  // In the first case, 100 in for 50 out executes at 2 input per output against a market of 1.9 /
  // 1, and (2 − 1.9) / 2 = 0.05. A better executed rate than the market stops at 0.
  const Case cases[] = {
      {"1", "1.9", 6, 6, 100, 50, "0.05"},      // executed 2, market 1.9
      {"1", "2.5", 6, 6, 100, 50, "0"},         // better than the market
      {"1", "2", 6, 6, 100, 50, "0"},           // exactly the market rate
      {"1", std::nullopt, 6, 6, 100, 50, "1"},  // no output price
      {std::nullopt, "1", 6, 6, 100, 50, "1"},  // no input price
      {"1", "1.9", 6, 6, 100, 0, "1.0"},        // no output
      {"1", "1.9", 29, 6, 100, 50, "1.0"},      // decimals past the decimal's range
      {"0", "1.9", 6, 6, 100, 50, "1.0"},       // a zero input price
  };
  for (const Case& c : cases) {
    const PairPriceImpactCalculator calculator{
        c.input_price ? std::optional(dec(*c.input_price)) : std::nullopt,
        c.output_price ? std::optional(dec(*c.output_price)) : std::nullopt, c.input_decimals,
        c.output_decimals};
    // The failure message names both prices and the output amount, so the failing case can be
    // identified.
    EXPECT_EQ(price_impact(calculator, c.in_amount, c.out_amount).to_string(), c.impact)
        << c.input_price.value_or("-") << " " << c.output_price.value_or("-") << " "
        << c.out_amount;
  }
}

TEST(SwapUsdValueTest, ValuesTheAmountOfTheChosenSide) {
  const PairPriceImpactCalculator calculator{dec("1.5"), std::nullopt, 6, 9};
  // 2,000,000 at 6 decimals is 2 whole input tokens, and 2 × 1.5 = 3.
  EXPECT_EQ(swap_usd_value(calculator, 2'000'000, true), dec("3"));
  EXPECT_EQ(swap_usd_value(calculator, 2'000'000, false), std::nullopt);  // no output price
  // The output side has 9 decimals: 3,000,000,000 is 3 tokens, and 3 × 2 = 6.
  EXPECT_EQ(swap_usd_value({dec("1.5"), dec("2"), 6, 9}, 3'000'000'000, false), dec("6"));
  // Decimals past the Decimal range, and a product past Decimal::MAX, both give no value.
  EXPECT_EQ(swap_usd_value({dec("1.5"), std::nullopt, 29, 9}, 1, true), std::nullopt);
  EXPECT_EQ(swap_usd_value({Decimal::MAX, std::nullopt, 6, 9}, 2, true), std::nullopt);
}

// Answers every fetch with the accounts it holds for the requested keys, or with `failure`.
class FakeRpc final : public BatchedAccountFetcher {
 public:
  struct Call {
    std::vector<Pubkey> keys;
    std::size_t batch_size = 0;
    std::optional<std::chrono::milliseconds> pause;
    std::chrono::steady_clock::time_point at;
  };

  asio::awaitable<Result<BatchedAccounts>> get_multiple_accounts_batched(
      std::vector<Pubkey> keys, std::size_t batch_size,
      std::optional<std::chrono::milliseconds> pause) override {
    // The call is recorded with its time before the hook runs, so on_call sees a count that
    // includes this call and tests can check tick timing.
    calls.push_back(Call{keys, batch_size, pause, std::chrono::steady_clock::now()});
    if (on_call) on_call(calls.size());
    // A set failure answers every call with that error, whatever the keys.
    if (failure) co_return fail(*failure);
    BatchedAccounts out;
    for (const Pubkey& k : keys) {
      // Keys without a stored account are left out of the answer rather than failing it.
      if (auto it = accounts.find(k); it != accounts.end()) out.accounts.emplace(k, it->second);
    }
    co_return out;
  }

  std::unordered_map<Pubkey, solana::Account> accounts;
  std::optional<std::string> failure;
  // Receives the 1-based count of calls made so far.
  std::function<void(std::size_t)> on_call;
  std::vector<Call> calls;
};

class PriceTrackerTaskTest : public ::testing::Test {
 protected:
  PriceTrackerTaskTest() {
    // M gives 2 per USDC: once its 6 decimals load, 10 USDC yields 20 M and M is priced $10 / 20 =
    // 0.5.
    graph.link(USDC_MINT, M, 2);
    graph.link(USDC_MINT, N, 4);
    // M's account is a mint; N's is not, so N never gets decimals.
    rpc->accounts.emplace(M,
                          testing::program_account(testing::mint_data(), solana::TOKEN_PROGRAM_ID));
    rpc->accounts.emplace(
        N, testing::program_account(testing::mint_data(), solana::SYSTEM_PROGRAM_ID));
  }

  // The blocking pool may still be finishing a piece of the task that holds an executor of `io`:
  // join it before `io` goes.
  ~PriceTrackerTaskTest() override { blocking.join(); }

  void start(std::chrono::steady_clock::duration period) {
    started = std::chrono::steady_clock::now();
    // The handles share ownership with the fixture, so the test can read the tracker and the fake
    // after the run.
    PriceTrackerTaskHandles handles{tracker,        graph.amms, graph.metadata,
                                    graph.segments, picker,     rpc};
    asio::co_spawn(io, price_tracker_task(std::move(handles), period, blocking.get_executor()),
                   asio::detached);
  }

  asio::thread_pool blocking{1};
  asio::io_context io;
  Graph graph;
  std::shared_ptr<PriceTracker> tracker =
      std::make_shared<PriceTracker>(DecimalsMap{{USDC_MINT, 6}});
  std::shared_ptr<DynamicSlippageRangePicker> picker =
      std::make_shared<DynamicSlippageRangePicker>(TokenCategories{});
  std::shared_ptr<FakeRpc> rpc = std::make_shared<FakeRpc>();
  log::LogCapture capture{PRICE_TRACKER_LOG_TARGET};
  std::chrono::steady_clock::time_point started;
};

TEST_F(PriceTrackerTaskTest, TheFirstTickRunsAtOnceAndLoadsTheMissingDecimals) {
  // Stopping io on the first fetch ends the run during the first tick; the one-hour period rules
  // out a second tick within the 30-second bound.
  rpc->on_call = [&](std::size_t) { io.stop(); };
  start(std::chrono::hours(1));
  io.run_for(std::chrono::seconds(30));

  ASSERT_EQ(rpc->calls.size(), 1u);
  EXPECT_THAT(rpc->calls[0].keys, UnorderedElementsAre(M, N));
  // The fetch uses the 5000-key chunk size and asks for no pause.
  EXPECT_EQ(rpc->calls[0].batch_size, 5000u);
  EXPECT_EQ(rpc->calls[0].pause, std::nullopt);
  EXPECT_EQ(tracker->prices.get(USDC_MINT), Decimal::ONE);
  EXPECT_EQ(tracker->decimals.get(M), 6);
  EXPECT_EQ(tracker->decimals.get(N), std::nullopt);  // not a token mint
  EXPECT_EQ(tracker->prices.get(M), std::nullopt);    // priced from the next tick on
}

TEST_F(PriceTrackerTaskTest, TicksEveryPeriodPricingNewlyLoadedMints) {
  constexpr auto period = std::chrono::milliseconds(40);
  std::vector<std::optional<Decimal>> m_price_at_call;
  // Records M's price at each fetch: none at the first, then 0.5 once the first fetch has loaded
  // M's decimals and the next tick has priced it.
  rpc->on_call = [&](std::size_t n) {
    m_price_at_call.push_back(tracker->prices.get(M));
    if (n == 3) io.stop();
  };
  start(period);
  io.run_for(std::chrono::seconds(30));

  ASSERT_EQ(rpc->calls.size(), 3u);
  for (std::size_t tick = 0; tick < 3; ++tick) {
    // The fetch of tick n comes no earlier than start + n × period.
    EXPECT_GE(rpc->calls[tick].at - started, tick * period) << tick;
  }
  // Only N, still without decimals, is fetched again; M is not asked for a second time.
  EXPECT_THAT(rpc->calls[1].keys, ElementsAre(N));
  EXPECT_THAT(m_price_at_call, ElementsAre(std::nullopt, dec("0.5"), dec("0.5")));
  const std::string missing_n = fmt::format("Missing decimals for mints: {{{}}}", N);
  // The first tick's warning names M and N together, so only ticks two and three match the message
  // naming N alone.
  EXPECT_EQ(
      std::ranges::count(capture.messages(PRICE_TRACKER_LOG_TARGET, log::Level::Warn), missing_n),
      2);
}

TEST_F(PriceTrackerTaskTest, AFailedFetchIsLoggedAndAddsNothing) {
  rpc->failure = "connection refused";
  // One run meets the failing fetch; the other has no mints and returns before fetching.
  asio::co_spawn(io, load_more_mints(*tracker, *rpc, PubkeySet{M}), asio::detached);
  asio::co_spawn(io, load_more_mints(*tracker, *rpc, PubkeySet{}), asio::detached);
  io.run();

  EXPECT_EQ(rpc->calls.size(), 1u);  // nothing is fetched for no mints
  EXPECT_EQ(tracker->decimals.get(M), std::nullopt);
  // The failure is logged once, and nothing is inserted into the decimals.
  EXPECT_THAT(capture.messages(PRICE_TRACKER_LOG_TARGET, log::Level::Warn),
              ElementsAre("Failed to load more mints: connection refused"));
}

}  // namespace
}  // namespace kestrom::core
