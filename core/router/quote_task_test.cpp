/*
 * Tests quote_task through a Harness that collects each reply under a mutex and whose receiver can
 * be switched off, with a dispatcher written for each test in place of the quoter. The tests cover
 * the label exclusions, the simpler-route preference and the running count on every path. A
 * QuotePool whose four jobs block inside the dispatcher shows the health check a full pool.
 */
#include "core/router/quote_task.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "core/router/health.h"

namespace kestrom::core {
namespace {

using ::testing::UnorderedElementsAre;

Pubkey key(const std::string& name) {
  return Pubkey::from_seed_text("quote task " + name);
}
const Pubkey A = key("A"), B = key("B"), C = key("C");

RoutePlanStep step(const Pubkey& in, const Pubkey& out) {
  RoutePlanStep s;
  s.swap_info.input_mint = in;
  s.swap_info.output_mint = out;
  return s;
}

QuoteResponse response(std::uint64_t out_amount, RoutePlan plan) {
  QuoteResponse r;
  r.input_mint = A;
  r.output_mint = B;
  r.in_amount = 1'000'000;
  r.out_amount = out_amount;
  r.route_plan = std::move(plan);
  return r;
}

// A job whose reply lands in `replies`, with a receiver that may be gone.
struct Harness {
  // Every job made by one Harness shares this counter, so the test reads the combined running
  // count.
  std::shared_ptr<std::atomic<std::uint64_t>> running =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // Jobs posted to a QuotePool reply from pool threads, so appends to `replies` are serialized.
  std::mutex replies_mutex;
  std::vector<Result<QuoteResponse>> replies;
  // A plain bool is enough because the tests only flip it between jobs run on the test thread.
  bool receiver_alive = true;
  std::shared_ptr<AmmKeyToAmmMap> amms = std::make_shared<AmmKeyToAmmMap>();

  QuoteJob job(QuoteRequest request = {}, bool stable = false) {
    QuoteJob j;
    j.request = std::move(request);
    j.running_quote_count = running;
    j.amm_key_to_amm_map = amms;
    j.is_stable_pair = stable;
    // The reply captures `this`, so the Harness must outlive every job it makes.
    j.reply = [this](Result<QuoteResponse> r) {
      if (!receiver_alive) return false;
      std::lock_guard lock(replies_mutex);
      replies.push_back(std::move(r));
      return true;
    };
    return j;
  }
};

TEST(QuoteTask, ExclusionsFollowThePairAndTheSlippage) {
  using Selection = std::optional<DexesSelection<std::string>>;
  struct Case {
    bool stable;
    std::uint16_t slippage_bps;
    Selection given;
    Selection expected;
  };
  const auto exclude = [](LabelSet s) {
    return DexesSelection<std::string>::exclude(std::move(s));
  };
  const auto include = [](LabelSet s) {
    return DexesSelection<std::string>::include(std::move(s));
  };
  // At 499 bps nothing is excluded and at 500 OpenBook V2 is. An existing exclude list gains both
  // labels, while an include selection is kept as given even when it names an excluded label.
  const Case cases[] = {
      {false, 499, std::nullopt, std::nullopt},
      {false, 500, std::nullopt, exclude({"OpenBook V2"})},
      {true, 50, std::nullopt, exclude({"Lifinity V2"})},
      {true, 500, exclude({"Raydium"}), exclude({"Raydium", "Lifinity V2", "OpenBook V2"})},
      {true, 500, include({"Lifinity V2"}), include({"Lifinity V2"})},
  };
  for (const Case& c : cases) {
    Harness h;
    QuoteRequest request;
    request.slippage_bps = c.slippage_bps;
    request.dexes_selection = c.given;
    std::optional<QuoteRequest> seen;
    quote_task(h.job(request, c.stable),
               [&](const QuoteRequest& r, QuoteAlgorithm, const QuoteInputs&) {
                 // The dispatcher records the request as it arrives, which is after the exclusions
                 // have been applied.
                 seen = r;
                 return Result<QuoteResponse>(response(1, {}));
               });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->dexes_selection, c.expected) << c.stable << " " << c.slippage_bps;
  }
}

TEST(QuoteTask, PrefersANearlyAsGoodSimpleRouteOnlyWhenAsked) {
  // The best route splits A->B over two pools; the simple one is a single hop.
  const RoutePlan split = {step(A, B), step(A, B)};
  const RoutePlan chain = {step(A, C), step(C, B)};
  struct Case {
    std::optional<bool> prefer;
    RoutePlan best_plan;
    std::uint64_t simple_out;  // the best pays 1,000,000
    bool simple_fails;
    bool simple_used;
  };
  // Against 1,000,000, the value 999,001 is 9.99 bps lower and is taken. 999,000 is exactly 10 bps
  // lower and is not, so the comparison is strict.
  const Case cases[] = {
      {true, split, 999'001, false, true},   // within 10 bps
      {true, split, 999'000, false, false},  // exactly 99.9 %: not taken
      {true, split, 999'500, true, false},   // the simple quote fails
      {true, chain, 999'900, false, false},  // a chain is not complex
      {std::nullopt, split, 999'900, false, false}, {false, split, 999'900, false, false},
  };
  for (const Case& c : cases) {
    Harness h;
    QuoteRequest request;
    request.prefer_simple_routing = c.prefer;
    std::vector<QuoteAlgorithm> algorithms;
    quote_task(h.job(request),
               [&](const QuoteRequest&, QuoteAlgorithm algorithm,
                   const QuoteInputs&) -> Result<QuoteResponse> {
                 algorithms.push_back(algorithm);
                 if (algorithm == QuoteAlgorithm::SimpleBellmanFord) {
                   // A failed simple search keeps the best route unchanged.
                   if (c.simple_fails) return fail("no route");
                   return response(c.simple_out, {step(A, B)});
                 }
                 return response(1'000'000, c.best_plan);
               });
    ASSERT_EQ(h.replies.size(), 1u);
    ASSERT_TRUE(h.replies[0].has_value());
    EXPECT_EQ(h.replies[0]->simpler_route_used.value_or(false), c.simple_used) << c.simple_out;
    EXPECT_EQ(h.replies[0]->out_amount, c.simple_used ? c.simple_out : 1'000'000u);
    // The simple search runs only when the preference is set and the best plan is the split.
    const bool asked_again = c.prefer.value_or(false) && c.best_plan == split;
    EXPECT_EQ(algorithms.size(), asked_again ? 2u : 1u);
  }
}

TEST(QuoteTask, TheRunningCountComesDownOnEveryPath) {
  // Debug messages of the router target are captured, so the failed-send message can be checked.
  log::LogCapture capture{std::string(ROUTER_LOG_TARGET)};
  Harness h;
  // The count is back at 0 by the time the reply is sent.
  std::uint64_t running_at_reply = 99;
  QuoteJob job = h.job();
  job.reply = [&](Result<QuoteResponse>) {
    running_at_reply = h.running->load();
    return true;
  };
  quote_task(std::move(job), [&](const QuoteRequest&, QuoteAlgorithm, const QuoteInputs&) {
    // Inside the dispatcher this job is the only one running.
    EXPECT_EQ(h.running->load(), 1u);
    return Result<QuoteResponse>(response(1, {}));
  });
  // A 0 here shows the count came down before the reply was sent.
  EXPECT_EQ(running_at_reply, 0u);

  // The requester is gone.
  h.receiver_alive = false;
  // With the receiver gone, the reply returns false, which produces exactly one debug message.
  quote_task(h.job(), [](const QuoteRequest&, QuoteAlgorithm, const QuoteInputs&) {
    return Result<QuoteResponse>(fail("no route"));
  });
  EXPECT_EQ(h.running->load(), 0u);
  EXPECT_THAT(capture.messages(std::string(ROUTER_LOG_TARGET), log::Level::Debug),
              ::testing::ElementsAre("Quote response result could not be sent"));

  // The dispatcher throws: no reply, the count still comes down.
  h.receiver_alive = true;
  quote_task(h.job(),
             [](const QuoteRequest&, QuoteAlgorithm, const QuoteInputs&) -> Result<QuoteResponse> {
               // The thrown exception is swallowed by quote_task, so the test itself keeps
               // running.
               throw std::runtime_error("quoter bug");
             });
  EXPECT_EQ(h.running->load(), 0u);
  // Neither the abandoned-receiver job nor the throwing job adds a reply, so the list stays empty.
  EXPECT_TRUE(h.replies.empty());
}

TEST(QuotePool, AFullPoolOfRunningJobsIsWhatHealthSees) {
  Harness h;
  std::mutex mutex;
  std::condition_variable cv;
  // `started` and `release` are guarded by `mutex`, and `cv` signals changes to both.
  std::size_t started = 0;
  bool release = false;
  {
    QuotePool pool(4);
    for (int i = 0; i < 4; ++i) {
      // Each job is captured by value in a mutable lambda so it can be moved into quote_task on
      // its pool thread.
      pool.post([&, job = h.job()]() mutable {
        quote_task(std::move(job), [&](const QuoteRequest&, QuoteAlgorithm, const QuoteInputs&) {
          std::unique_lock lock(mutex);
          ++started;
          cv.notify_all();
          // Each job blocks inside the dispatcher and so holds its pool thread until released,
          // keeping the running count at its peak.
          cv.wait(lock, [&] { return release; });
          return Result<QuoteResponse>(response(1, {}));
        });
      });
    }
    {
      std::unique_lock lock(mutex);
      // Waiting until all four jobs are inside the dispatcher guarantees each has already
      // incremented the count.
      cv.wait(lock, [&] { return started == 4; });
    }
    EXPECT_EQ(h.running->load(), 4u);
    // With the pool full and `now` at 11, a last posting at 0 gives 0 + 10 < 11, which is
    // unhealthy, while 1 gives 11 >= 11, which is healthy.
    EXPECT_FALSE(is_router_healthy(h.running->load(), pool.thread_count(), 0, 11));
    EXPECT_TRUE(is_router_healthy(h.running->load(), pool.thread_count(), 1, 11));
    {
      std::lock_guard lock(mutex);
      // Setting `release` under the lock keeps a job from checking it and then missing the notify.
      release = true;
    }
    cv.notify_all();
  }  // the pool joins its threads before what the jobs reference goes
  // The pool's destructor has joined its threads, so all four jobs have lowered the count and
  // replied.
  EXPECT_EQ(h.running->load(), 0u);
  EXPECT_EQ(h.replies.size(), 4u);
}

}  // namespace
}  // namespace kestrom::core
