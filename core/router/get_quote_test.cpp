/*
 * Exercises both quote operations against a small router of linear pools on a real two-thread
 * quote pool, mostly with injected dispatchers that answer fixed amounts, record what the job saw,
 * throw, or block a pool thread. The blocking dispatchers, together with io_context runs,
 * cancellation signals and a held write lock, place a request at a chosen stage: before its job is
 * posted, queued behind busy threads, or running. Most tests then check that the running-quote
 * count, the pool's waiting and active gauges and the last-quote timestamp end where the
 * operation's contract puts them.
 */
#include "core/router/get_quote.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>

#include <prometheus/registry.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async_rw_lock.h"
#include "base/log.h"
#include "base/testing/run_awaitable.h"
#include "core/metrics/thread_pool_metrics.h"
#include "core/price_tracker.h"
#include "core/quoters/default_intermediate_mints.h"
#include "core/router/health.h"
#include "core/router/router_setup.h"
#include "core/router_error.h"
#include "core/slippage/dynamic_slippage_range_picker.h"
#include "core/testing/linear_amm.h"

namespace kestrom::core {
namespace {

using kestrom::testing::run_awaitable;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The shared prefix keeps these seeds apart from other tests' seeds. The same name always gives
// the same key, so pool keys built from mint texts are repeatable.
Pubkey key(const std::string& name) {
  return Pubkey::from_seed_text("get quote " + name);
}
// B and D are stablecoins, A a bluechip; U has no category.
const Pubkey A = key("A"), B = key("B"), D = key("D"), U = key("U"), NO_DECIMALS = key("N");

// The order matters: stable comes before bluechip. The stable pair B-D sees only {B, D}, while A-B
// sees A, B and D (see the exclusions test). The same list goes to both the router's categories
// and the range picker, and get_quote reads the picker's copy.
TokenCategories categories() {
  TokenCategories c;
  c.categories = {{.name = "stable", .mints = {B, D}}, {.name = "bluechip", .mints = {A}}};
  return c;
}

// A router over linear pools A-B, B-D, A-U, A-N, with whole-token decimals (0) and prices
// A = 2, B = 3 dollars, on a 2-thread quote pool.
struct RouterFixture {
  Router router;
  prometheus::Registry registry;

  RouterFixture() {
    std::vector<amm::SharedAmm> pools;
    const std::vector<std::pair<Pubkey, Pubkey>> pairs = {{A, B}, {B, D}, {A, U}, {A, NO_DECIMALS}};
    for (const auto& [x, y] : pairs) {
      pools.push_back(kestrom::testing::LinearAmm::shared(
          {.key = key("pool " + x.to_base58() + y.to_base58()), .mints = {x, y}}));
    }
    // The A-N pool makes NO_DECIMALS tradable, so its request gets past the tradability check and
    // fails only at the calculator.
    RouterIndexes indexes = compute_router_indexes(std::move(pools), false, {});
    router.amm_key_to_amm_map = indexes.amm_key_to_amm_map;
    router.amm_key_to_amm_metadata_map = indexes.amm_key_to_amm_metadata_map;
    router.token_route_segments = indexes.token_route_segments;
    router.account_key_to_amm_keys_map = indexes.account_key_to_amm_keys_map;
    router.amm_key_to_account_keys_map = indexes.amm_key_to_account_keys_map;
    // NO_DECIMALS is left out of the decimals map on purpose, which is what makes the pair
    // calculator fail for A-N.
    router.price_tracker =
        std::make_shared<PriceTracker>(DecimalsMap{{A, 0}, {B, 0}, {D, 0}, {U, 0}});
    // Only A and B have prices. Every expected dollar value is therefore worked out from B's price
    // of 3.
    router.price_tracker->prices.insert(A, math::Decimal::from_u64(2));
    router.price_tracker->prices.insert(B, math::Decimal::from_u64(3));
    router.token_categories = std::make_shared<AsyncRwLock<TokenCategories>>(categories());
    router.dynamic_slippage_range_picker =
        std::make_shared<DynamicSlippageRangePicker>(categories());
    // Two threads. The queued-jobs test fills exactly these two with blocking jobs.
    router.thread_pool = std::make_shared<QuotePool>(2);
    router.thread_pool_metrics = std::make_shared<metrics::ThreadPoolMetrics>(registry);
    // Every answer's context_slot is expected to echo this value.
    router.amm_key_to_amm_map->record_context_slot(4242);
  }
  // Waits for the pool before the router's members are destroyed, because jobs may still be
  // finishing after an answer or a cancellation.
  ~RouterFixture() { router.thread_pool->join(); }
};

QuoteRequest request(const Pubkey& in, const Pubkey& out, std::uint64_t amount,
                     SwapMode mode = SwapMode::ExactIn) {
  QuoteRequest r;
  r.input_mint = in;
  r.output_mint = out;
  r.amount = amount;
  r.swap_mode = mode;
  // 50 bps is the default. The exclusions test raises it to 500 to get a different dex exclusion.
  r.slippage_bps = 50;
  return r;
}

// Answers fixed amounts, with one further route plan of its own amounts.
QuoteDispatcher fixed_answer(std::uint64_t in_amount, std::uint64_t out_amount) {
  // The one other route plan doubles both amounts, so each expected other value is twice the
  // quote-side value whenever that side is used. For example, out 10 B gives 30 and out 20 B gives
  // 60.
  return [=](const QuoteRequest& req, QuoteAlgorithm, const QuoteInputs&) {
    QuoteResponse r;
    r.input_mint = req.input_mint;
    r.output_mint = req.output_mint;
    r.swap_mode = req.swap_mode;
    r.in_amount = in_amount;
    r.out_amount = out_amount;
    OtherQuoteAmount other;
    other.in_amount = in_amount * 2;
    other.out_amount = out_amount * 2;
    r.other_route_plans = std::vector<OtherQuoteAmount>{other};
    return Result<QuoteResponse>(r);
  };
}

// An absent value prints as "none", so a case can tell a missing value from a computed one.
std::string text(const std::optional<math::Decimal>& value) {
  return value ? value->to_string() : "none";
}

TEST(GetQuote, CompletesTheAnswerWithSlotTimeAndTheLeadingMintsValue) {
  // B (stable) leads A (bluechip): the value is taken on B's side when the quote gives B's
  // amount (ExactIn into B, ExactOut from B), else the request amount's value stands.
  struct Case {
    Pubkey in, out;
    SwapMode mode;
    std::string value, other_value;
  };
  // Each case traces completed_swap_usd_value. A→B ExactIn outputs the leading B, so out 10×3 = 30
  // and 20×3 = 60. B→A ExactIn matches neither branch, so the request's 100 B×3 = 300 stands. A→B
  // ExactOut also matches neither and gives 300. B→A ExactOut takes in 5×3 = 15 and 10×3 = 30.
  const Case cases[] = {
      {A, B, SwapMode::ExactIn, "30", "60"},     // out 10 B at 3
      {B, A, SwapMode::ExactIn, "300", "300"},   // request: 100 B at 3
      {A, B, SwapMode::ExactOut, "300", "300"},  // request: 100 B wanted at 3
      {B, A, SwapMode::ExactOut, "15", "30"},    // in 5 B at 3
  };
  for (const Case& c : cases) {
    // A fresh fixture per case keeps the timestamp, counts and gauges from carrying over between
    // cases.
    RouterFixture f;
    const std::uint64_t before = unix_timestamp_now();
    auto quote =
        run_awaitable(get_quote(f.router, request(c.in, c.out, 100, c.mode), fixed_answer(5, 10)));
    ASSERT_TRUE(quote) << quote.error().message();
    EXPECT_EQ(quote->context_slot, 4242u);
    EXPECT_GT(quote->time_taken, 0.0);
    EXPECT_EQ(text(quote->swap_usd_value), c.value);
    EXPECT_EQ(text(quote->other_route_plans->front().swap_usd_value), c.other_value);
    // The timestamp is stored right after the post, so it is at least the time taken before the
    // call.
    EXPECT_GE(f.router.last_quote_unix_timestamp->load(), before);
    // After the answer, the running count and both pool gauges must be back to zero.
    EXPECT_EQ(f.router.running_quote_count->load(), 0u);
    EXPECT_EQ(f.router.thread_pool_metrics->waiting(), 0u);
    EXPECT_EQ(f.router.thread_pool_metrics->active(), 0u);
  }
}

TEST(GetQuote, QuotesThroughTheRealDispatcher) {
  RouterFixture f;
  // The linear pool passes amounts through one to one, so 1,000 A gives 1,000 B. The value is
  // taken on B's side because this is ExactIn into the leading mint.
  auto quote = run_awaitable(get_quote(f.router, request(A, B, 1'000)));
  ASSERT_TRUE(quote) << quote.error().message();
  EXPECT_EQ(quote->out_amount, 1'000u);
  EXPECT_EQ(quote->context_slot, 4242u);
  EXPECT_EQ(text(quote->swap_usd_value), "3000");  // 1,000 B at 3
}

TEST(GetQuote, RefusesBeforePostingAJob) {
  RouterFixture f;
  const Pubkey unknown = key("unknown");
  // The three refusals follow get_quote's order of checks: an unknown mint fails tradability, A-N
  // fails at the calculator, and an unknown quote type fails when the algorithm is resolved.
  auto quote = run_awaitable(get_quote(f.router, request(unknown, B, 1)));
  ASSERT_FALSE(quote);
  const RouterError* error = as_router_error(quote.error());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(api_error_code(*error), "TOKEN_NOT_TRADABLE");

  quote = run_awaitable(get_quote(f.router, request(A, NO_DECIMALS, 1)));
  ASSERT_FALSE(quote);
  EXPECT_EQ(quote.error().message(),
            "Failed to get pair price impact calculator due to missing token decimals");

  QuoteRequest bad_type = request(A, B, 1);
  bad_type.quote_type = "dijkstra";
  quote = run_awaitable(get_quote(f.router, bad_type));
  ASSERT_FALSE(quote);
  EXPECT_EQ(quote.error().message(), "Unknown quoteType");

  // Nothing was posted or counted.
  EXPECT_EQ(f.router.last_quote_unix_timestamp->load(), 0u);
  EXPECT_EQ(f.router.thread_pool_metrics->waiting(), 0u);
}

TEST(GetQuote, TheJobSeesThePairsExclusionsAndIntermediateTokens) {
  RouterFixture f;
  std::mutex mutex;
  std::vector<std::pair<std::optional<DexesSelection<std::string>>, PubkeySet>> seen;
  // The recorder runs on pool threads, so its log is guarded. It fails on purpose so the test only
  // has to look at the job's inputs.
  auto recording = [&](const QuoteRequest& req, QuoteAlgorithm, const QuoteInputs& inputs) {
    std::lock_guard lock(mutex);
    seen.emplace_back(req.dexes_selection, *inputs.intermediate_tokens);
    return Result<QuoteResponse>(fail("no route"));
  };
  // A stable pair: "Lifinity V2" out; the categories up to the stable one.
  auto quote = run_awaitable(get_quote(f.router, request(B, D, 1), recording));
  ASSERT_FALSE(quote);
  EXPECT_EQ(quote.error().message(), "no route");
  // Not a stable pair, 500 bps: "OpenBook V2" out; every categorised mint.
  QuoteRequest wide = request(A, B, 1);
  wide.slippage_bps = 500;
  (void)run_awaitable(get_quote(f.router, wide, recording));
  // Category-based tokens off: the built-in set.
  QuoteRequest builtin = request(A, U, 1);
  builtin.token_category_based_intermediate_tokens = false;
  (void)run_awaitable(get_quote(f.router, builtin, recording));

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, DexesSelection<std::string>::exclude({"Lifinity V2"}));
  EXPECT_THAT(seen[0].second, UnorderedElementsAre(B, D));
  EXPECT_EQ(seen[1].first, DexesSelection<std::string>::exclude({"OpenBook V2"}));
  EXPECT_THAT(seen[1].second, UnorderedElementsAre(A, B, D));
  // A-U at 50 bps with category-based tokens turned off gets no dex selection and the built-in
  // intermediate set.
  EXPECT_FALSE(seen[2].first);
  EXPECT_EQ(seen[2].second, default_intermediate_mints());
}

TEST(GetQuote, AJobEndingWithoutAReplyClosesTheChannel) {
  RouterFixture f;
  // The throwing dispatcher ends the job without a reply. Its last sender copy then closes the
  // channel, and the requester sees "channel closed".
  auto quote = run_awaitable(get_quote(
      f.router, request(A, B, 1),
      [](const QuoteRequest&, QuoteAlgorithm, const QuoteInputs&) -> Result<QuoteResponse> {
        throw std::runtime_error("quoter bug");
      }));
  ASSERT_FALSE(quote);
  EXPECT_EQ(quote.error().message(), "channel closed");
  // The counts are back at rest even though the job ended by an exception.
  EXPECT_EQ(f.router.running_quote_count->load(), 0u);
  EXPECT_EQ(f.router.thread_pool_metrics->active(), 0u);
}

TEST(GetQuote, ARequesterGoneMidJobLeavesTheCountsAtRest) {
  log::LogCapture capture{std::string(ROUTER_LOG_TARGET)};
  RouterFixture f;
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false, release = false;
  // Holds its pool thread until released, so the job is running rather than queued when the
  // requester goes away.
  auto blocking = [&](const QuoteRequest&, QuoteAlgorithm, const QuoteInputs&) {
    std::unique_lock lock(mutex);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return Result<QuoteResponse>(fail("no route"));
  };
  {
    auto io = std::make_unique<boost::asio::io_context>();
    boost::asio::co_spawn(
        *io,
        [&]() -> boost::asio::awaitable<void> {
          (void)co_await get_quote(f.router, request(A, B, 1), blocking);
          ADD_FAILURE() << "the requester was dropped before the answer";
        },
        boost::asio::detached);
    // Runs the requester in 5 ms slices until the dispatcher reports it has started. Only then is
    // the runtime destroyed.
    for (;;) {
      io->run_for(std::chrono::milliseconds(5));
      std::lock_guard lock(mutex);
      if (started) break;
    }
    io.reset();  // the awaiting task goes with its runtime
  }
  // The job is still running, so its running-quote count is still held.
  EXPECT_EQ(f.router.running_quote_count->load(), 1u);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  // Joining waits for the released job to finish. Its reply is refused because the receiver died
  // with the io_context, and that refusal is logged.
  f.router.thread_pool->join();
  EXPECT_EQ(f.router.running_quote_count->load(), 0u);
  EXPECT_THAT(capture.messages(std::string(ROUTER_LOG_TARGET), log::Level::Debug),
              ::testing::Contains("Quote response result could not be sent"));
}

// One request of each quote operation, by name: a quote of A-B through `dispatch`, and A against
// B for several output mints.
std::vector<std::pair<std::string, std::function<boost::asio::awaitable<void>(Router&)>>>
both_operations(QuoteDispatcher dispatch) {
  // One output mint is enough to reach the pool, and the same request serves both cancellation
  // tests.
  QuoteMultipleOutputMintsRequest multiple;
  multiple.input_mint = A;
  multiple.amount = 7;
  multiple.output_mints = std::vector<std::string>{B.to_base58()};
  return {
      {"get_quote",
       [dispatch](Router& router) -> boost::asio::awaitable<void> {
         (void)co_await get_quote(router, request(A, B, 1), dispatch);
       }},
      {"get_quote_multiple_output_mints",
       [multiple](Router& router) -> boost::asio::awaitable<void> {
         (void)co_await get_quote_multiple_output_mints(router, multiple);
       }},
  };
}

// A request cancelled while it waits for the intermediate tokens (held by a writer) never
// reaches the pool, and the waiting count stays as it was.
TEST(GetQuote, ARequestCancelledBeforeItsJobIsPostedIsNotCountedAsWaiting) {
  for (const auto& [name, make] : both_operations(fixed_answer(1, 1))) {
    RouterFixture f;
    // Holding the write lock makes each operation's read of the intermediate tokens suspend.
    // Without it, the cancellation below would land after the post.
    auto writer = f.router.dynamic_slippage_range_picker->intermediate_tokens.try_write();
    ASSERT_TRUE(writer);
    boost::asio::io_context io;
    boost::asio::cancellation_signal cancel;
    bool ended = false;
    boost::asio::co_spawn(io, make(f.router),
                          boost::asio::bind_cancellation_slot(
                              cancel.slot(), [&](std::exception_ptr) { ended = true; }));
    // poll runs the request up to its suspended read and returns without blocking.
    io.poll();
    ASSERT_FALSE(ended) << name;
    // Terminal cancellation ends the coroutine while it is still waiting on the lock. The waiting
    // gauge stays at zero because on_task_queued is called only after the read.
    cancel.emit(boost::asio::cancellation_type::terminal);
    io.run();
    EXPECT_TRUE(ended) << name;
    EXPECT_EQ(f.router.thread_pool_metrics->waiting(), 0u) << name;
    EXPECT_EQ(f.router.thread_pool_metrics->active(), 0u) << name;
  }
}

// Both pool threads busy, requests queue behind them and are cancelled there: when the threads
// come free the queued jobs are dropped. None quotes, none starts (no wait is recorded), none
// tries to reply, and the counts and gauges come back to rest.
TEST(GetQuote, QueuedJobsOfCancelledRequestsAreDroppedUnrun) {
  log::LogCapture capture{std::string(ROUTER_LOG_TARGET)};
  std::atomic<int> dispatched{0};
  const QuoteDispatcher counting = [&](const QuoteRequest& req, QuoteAlgorithm algorithm,
                                       const QuoteInputs& inputs) {
    ++dispatched;
    return fixed_answer(1, 1)(req, algorithm, inputs);
  };
  constexpr int QUEUED = 6;
  for (const auto& [name, make] : both_operations(counting)) {
    SCOPED_TRACE(name);
    dispatched = 0;
    std::mutex mutex;
    std::condition_variable cv;
    int started = 0;
    bool release = false;
    const auto release_blockers = [&] {
      {
        std::lock_guard lock(mutex);
        release = true;
      }
      cv.notify_all();
    };
    RouterFixture f;
    // However the case ends, the blockers go before the pool is joined.
    struct AtExit {
      std::function<void()> run;
      ~AtExit() { run(); }
    } released_at_exit{release_blockers};
    auto blocking = [&](const QuoteRequest& req, QuoteAlgorithm algorithm,
                        const QuoteInputs& inputs) {
      std::unique_lock lock(mutex);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
      return fixed_answer(1, 1)(req, algorithm, inputs);
    };
    // A 30-second bound turns a hang into a failed ASSERT.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto run_until = [&](boost::asio::io_context& io, const std::function<bool()>& done) {
      while (!done() && std::chrono::steady_clock::now() < deadline) {
        io.run_for(std::chrono::milliseconds(2));
      }
      return done();
    };

    boost::asio::io_context io;
    int blockers_answered = 0;
    // Two blocking quotes take both pool threads, so every later job waits in the queue.
    for (int i = 0; i < 2; ++i) {
      boost::asio::co_spawn(
          io,
          [&]() -> boost::asio::awaitable<void> {
            if (co_await get_quote(f.router, request(A, B, 1), blocking)) ++blockers_answered;
          },
          boost::asio::detached);
    }
    ASSERT_TRUE(run_until(io, [&] {
      std::lock_guard lock(mutex);
      return started == 2;
    }));

    std::vector<boost::asio::cancellation_signal> cancels(QUEUED);
    int ended = 0;
    for (auto& cancel : cancels) {
      boost::asio::co_spawn(io, make(f.router),
                            boost::asio::bind_cancellation_slot(
                                cancel.slot(), [&](std::exception_ptr) { ++ended; }));
    }
    // Six waiting jobs means every request got past its lock read and posted its job.
    ASSERT_TRUE(run_until(io, [&] {
      return f.router.thread_pool_metrics->waiting() == static_cast<std::uint64_t>(QUEUED);
    }));
    // Zeroing the maximum wait means any queued job that starts would record a wait. The later
    // check for zero proves none started.
    f.router.thread_pool_metrics->reset_max_wait();
    // Cancelling while the jobs are queued destroys each receiver. When the threads come free,
    // each job sees receiver_gone and is dropped.
    for (auto& cancel : cancels) cancel.emit(boost::asio::cancellation_type::terminal);
    ASSERT_TRUE(run_until(io, [&] { return ended == QUEUED; }));

    // Released only after all six requesters have ended, so the queued jobs can run only after
    // their receivers are gone.
    release_blockers();
    ASSERT_TRUE(run_until(io, [&] { return blockers_answered == 2; }));
    f.router.thread_pool->join();

    // No queued job reached the dispatcher. Counting blocked quotes does not affect this number,
    // because the blockers use their own dispatcher.
    EXPECT_EQ(dispatched.load(), 0);
    EXPECT_EQ(f.router.thread_pool_metrics->max_wait_us(), 0u);
    EXPECT_EQ(f.router.thread_pool_metrics->waiting(), 0u);
    EXPECT_EQ(f.router.thread_pool_metrics->active(), 0u);
    EXPECT_EQ(f.router.running_quote_count->load(), 0u);
  }
  // Neither the dropped jobs nor the answered blockers tried to send into a closed channel.
  EXPECT_THAT(capture.messages(std::string(ROUTER_LOG_TARGET), log::Level::Debug),
              ::testing::Not(::testing::Contains(::testing::HasSubstr("could not be sent"))));
}

TEST(GetQuoteMultipleOutputMints, QuotesEveryOutputMintOnThePool) {
  RouterFixture f;
  QuoteMultipleOutputMintsRequest req;
  req.input_mint = A;
  req.amount = 7;
  req.output_mints = std::vector<std::string>{B.to_base58(), U.to_base58()};
  auto quotes = run_awaitable(get_quote_multiple_output_mints(f.router, req));
  ASSERT_TRUE(quotes) << quotes.error().message();
  EXPECT_EQ(quotes->context_slot, 4242u);
  // The linear pool answers the input amount, 7, for each output mint.
  EXPECT_EQ(quotes->quotes.at(B.to_base58()).amount, std::optional<std::uint64_t>(7));
  EXPECT_EQ(quotes->quotes.at(U.to_base58()).amount, std::optional<std::uint64_t>(7));
  EXPECT_EQ(f.router.thread_pool_metrics->waiting(), 0u);
  // The multiple-output operation never touches the last-quote timestamp.
  EXPECT_EQ(f.router.last_quote_unix_timestamp->load(), 0u);

  // An output mint that is not a key: refused before anything is counted.
  req.output_mints->push_back("not-a-key");
  quotes = run_awaitable(get_quote_multiple_output_mints(f.router, req));
  ASSERT_FALSE(quotes);
  EXPECT_EQ(quotes.error().message(), "Invalid Base58 string");
  EXPECT_EQ(f.router.thread_pool_metrics->waiting(), 0u);
}

}  // namespace
}  // namespace kestrom::core
