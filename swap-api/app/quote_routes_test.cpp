// GET /quote and POST /quote-multiple-output-mints served on 127.0.0.1 over the router of the
// test market file, asked with the curl command and compared with the same quotes made
// in-process through the router.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include <prometheus/registry.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async_rw_lock.h"
#include "base/testing/run_awaitable.h"
#include "base/log.h"
#include "core/metrics/thread_pool_metrics.h"
#include "core/price_tracker.h"
#include "core/router/get_quote.h"
#include "core/router/router_setup.h"
#include "core/slippage/dynamic_slippage_range_picker.h"
#include "core/testing/market_file_router.h"
#include "swap-api/app/testing/served_api.h"
#include "swap-api/handlers/quote_handlers.h"
#include "swap-api/server/app_error.h"
#include "swap-api/server/testing/h2_client.h"
#include "swap-api/types/quote_query.h"
#include "swap-api/types/quote_response_json.h"

// g++ 12: a false positive of -Wmismatched-new-delete on coroutine frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrom::api {
namespace {

using kestrom::testing::run_awaitable;
using solana::Pubkey;
using testing::CurlResult;
using testing::json_body_of;
using testing::serve_api;
using testing::ServedApi;
using ::testing::StartsWith;

const Pubkey UNKNOWN_1 = Pubkey::from_seed_text("quote routes unknown 1");
const Pubkey UNKNOWN_2 = Pubkey::from_seed_text("quote routes unknown 2");

class QuoteRoutesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kestrom::testing::MarketFileRouterOptions options;
    options.quote_threads = 2;
    auto file = kestrom::testing::market_file_router(std::move(options));
    ASSERT_TRUE(file) << file.error().full_message();
    file_ = new kestrom::testing::MarketFileRouter(std::move(*file));
    core::Router& router = file_->router;
    std::vector<Pubkey> mints;
    for (const amm::SharedAmm& pool : file_->pools) {
      for (const Pubkey& mint : pool->get_reserve_mints()) mints.push_back(mint);
    }
    // The mints' decimals as the node holds them (6 for a mint it lacks); one mint priced, so
    // that the answers carry a dollar value.
    auto client = solana::rpc::RpcClient::new_http(file_->node->url());
    auto repository = run_awaitable(core::fetch_mints_into_repository(*client, mints));
    ASSERT_TRUE(repository) << repository.error().full_message();
    core::DecimalsMap decimals = (*repository)->decimals_map();
    for (const Pubkey& mint : mints) decimals.try_emplace(mint, 6);
    router.price_tracker = std::make_shared<core::PriceTracker>(decimals);
    router.price_tracker->prices.insert(mints.front(), math::Decimal::from_u64(2));
    router.dynamic_slippage_range_picker =
        std::make_shared<core::DynamicSlippageRangePicker>(core::TokenCategories{});
    router.amm_key_to_amm_map->record_context_slot(777);
    main_ = new ServedApi(serve_api(router));
    core::Router circular = router;
    circular.allow_circular_arbitrage = true;
    circular_ = new ServedApi(serve_api(circular));
  }

  static void TearDownTestSuite() {
    delete main_;
    delete circular_;
    file_->router.thread_pool->join();
    delete file_;
  }

  static inline kestrom::testing::MarketFileRouter* file_ = nullptr;
  static inline ServedApi* main_ = nullptr;
  static inline ServedApi* circular_ = nullptr;
};

std::string quote_target(const Pubkey& in, const Pubkey& out, std::uint64_t amount,
                         std::string_view mode) {
  return fmt::format("/quote?inputMint={}&outputMint={}&amount={}&swapMode={}", in, out, amount,
                     mode);
}

// Every ordered pair of every pool's first two mints, two amounts, both modes: the served answer
// is the in-process answer of the same query (the time taken aside), success or failure alike.
TEST_F(QuoteRoutesTest, AnswersWhatTheRouterQuotesInProcess) {
  int quoted = 0, refused = 0;
  std::set<std::string> seen;
  for (const amm::SharedAmm& pool : file_->pools) {
    const std::vector<Pubkey> mints = pool->get_reserve_mints();
    if (mints.size() < 2) continue;
    for (const auto& [in, out] : {std::pair(mints[0], mints[1]), std::pair(mints[1], mints[0])}) {
      for (const std::uint64_t amount : {1'000ull, 250'000'000ull}) {
        for (const std::string_view mode : {"ExactIn", "ExactOut"}) {
          const std::string target = quote_target(in, out, amount, mode);
          if (!seen.insert(target).second) continue;
          SCOPED_TRACE(target + " (" + std::string(pool->label()) + ")");
          auto form = quote_query_form_from_query(target.substr(target.find('?') + 1));
          ASSERT_TRUE(form);
          auto request = quote_request_from_query(std::move(*form));
          ASSERT_TRUE(request);
          Result<core::QuoteResponse> expected =
              run_awaitable(core::get_quote(file_->router, std::move(*request)));
          const CurlResult served = main_->get(target);
          if (!expected) {
            ++refused;
            const HttpAnswer answer = app_error_into_response(expected.error());
            EXPECT_EQ(served.status, answer.status);
            EXPECT_EQ(served.body, answer.body);
            continue;
          }
          ++quoted;
          ASSERT_EQ(served.status, 200u) << served.body;
          auto answer = quote_response_deserialize(served.body);
          ASSERT_TRUE(answer) << answer.error().full_message() << "\n" << served.body;
          EXPECT_GE(answer->time_taken, 0.0);
          answer->time_taken = expected->time_taken;
          EXPECT_EQ(quote_response_text(*answer), quote_response_text(*expected));
          EXPECT_EQ(answer->context_slot, 777u);
          EXPECT_FALSE(answer->route_plan.empty());
        }
      }
    }
  }
  std::cout << "quoted " << quoted << ", refused " << refused << "\n";
  EXPECT_GE(quoted, 8);
}

TEST_F(QuoteRoutesTest, RefusesCircularUntradableAndUnreadableQueries) {
  const Pubkey tradable = file_->pools.front()->get_reserve_mints().front();
  struct Case {
    const ServedApi* server;
    std::string query;
    unsigned status;
    std::string error_code;  // empty: none in the answer
    std::string error;
  };
  const std::vector<Case> cases = {
      // Equal mints are refused before the tradability check, even for an unknown mint.
      {main_, fmt::format("inputMint={0}&outputMint={0}&amount=5", UNKNOWN_1), 400,
       "CIRCULAR_ARBITRAGE_IS_DISABLED", "Input and output mints are not allowed to be equal"},
      {main_, fmt::format("inputMint={0}&outputMint={0}&amount=5", tradable), 400,
       "CIRCULAR_ARBITRAGE_IS_DISABLED", "Input and output mints are not allowed to be equal"},
      // With circular quotes allowed, equal mints go on to the tradability check.
      {circular_, fmt::format("inputMint={0}&outputMint={0}&amount=5", UNKNOWN_1), 400,
       "TOKEN_NOT_TRADABLE", fmt::format("The token {} is not tradable", UNKNOWN_1)},
      // Neither mint tradable: the input mint is named.
      {main_, fmt::format("inputMint={}&outputMint={}&amount=5", UNKNOWN_1, UNKNOWN_2), 400,
       "TOKEN_NOT_TRADABLE", fmt::format("The token {} is not tradable", UNKNOWN_1)},
      {main_, fmt::format("inputMint={}&outputMint={}&amount=5", tradable, UNKNOWN_2), 400,
       "TOKEN_NOT_TRADABLE", fmt::format("The token {} is not tradable", UNKNOWN_2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const CurlResult served = c.server->get("/quote?" + c.query);
    EXPECT_EQ(served.status, c.status) << served.body;
    const json::Value body = json_body_of(served);
    ASSERT_NE(body.find("error"), nullptr) << served.body;
    EXPECT_EQ(body.find("error")->string(), c.error);
    ASSERT_NE(body.find("errorCode"), nullptr) << served.body;
    EXPECT_EQ(body.find("errorCode")->string(), c.error_code);
  }

  // A missing amount is a request error; a repeated key is a query the extractor cannot read.
  CurlResult served =
      main_->get(fmt::format("/quote?inputMint={}&outputMint={}", tradable, UNKNOWN_2));
  EXPECT_EQ(served.status, 400u);
  const json::Value missing_amount = json_body_of(served);
  EXPECT_NE(missing_amount.find("error"), nullptr) << served.body;
  served = main_->get(fmt::format("/quote?inputMint={0}&inputMint={0}&outputMint={1}&amount=1",
                                  tradable, UNKNOWN_2));
  EXPECT_EQ(served.status, 400u);
  EXPECT_THAT(served.body, StartsWith("Failed to deserialize query string: "));
}

// The `environment` header marks a non-production caller on the request the quote job sees.
TEST_F(QuoteRoutesTest, TheEnvironmentHeaderMarksNonProductionCallers) {
  const std::vector<Pubkey> mints = file_->pools.front()->get_reserve_mints();
  const std::string query =
      fmt::format("inputMint={}&outputMint={}&amount=1000", mints[0], mints[1]);
  const std::vector<std::pair<std::optional<std::string_view>, bool>> cases = {
      {std::nullopt, false},
      {"production", false},
      {"Production", true},
      {"staging", true},
      {"", true},
      {"staging", false},
      {"prodÃ©", false},
      {"a	b", true},
  };
  for (const auto& [environment, expected] : cases) {
    SCOPED_TRACE(environment ? std::string(*environment) : "absent");
    auto seen = std::make_shared<std::optional<bool>>();
    const core::QuoteDispatcher recording = [seen](const core::QuoteRequest& request,
                                                   core::QuoteAlgorithm, const core::QuoteInputs&) {
      *seen = request.is_canary_or_preprod;
      return Result<core::QuoteResponse>(fail("recorded"));
    };
    std::optional<std::string> header;
    if (environment) header.emplace(*environment);
    const HttpAnswer answer = kestrom::testing::run_awaitable(
        get_quote_handler(file_->router, std::move(header), query, recording));
    EXPECT_EQ(answer.status, 500u);
    ASSERT_TRUE(seen->has_value());
    EXPECT_EQ(**seen, expected);
  }
}

TEST_F(QuoteRoutesTest, QuotesSeveralOutputMintsAsTheRouterDoes) {
  const std::vector<Pubkey> first = file_->pools.front()->get_reserve_mints();
  const Pubkey input = first[0];
  std::vector<std::string> outputs;
  for (const amm::SharedAmm& pool : file_->pools) {
    for (const Pubkey& mint : pool->get_reserve_mints()) {
      if (mint != input) outputs.push_back(mint.to_base58());
    }
  }
  outputs.push_back(UNKNOWN_2.to_base58());
  for (const std::string_view mode : {"ExactIn", "ExactOut"}) {
    SCOPED_TRACE(mode);
    std::string list;
    for (const std::string& mint : outputs) list += (list.empty() ? "\"" : ",\"") + mint + "\"";
    const std::string body =
        fmt::format(R"({{"inputMint":"{}","outputMints":[{}],"amount":"1000000","swapMode":"{}"}})",
                    input, list, mode);
    core::QuoteMultipleOutputMintsRequest request;
    request.input_mint = input;
    request.output_mints = outputs;
    request.amount = 1'000'000;
    request.swap_mode = mode == "ExactIn" ? amm::SwapMode::ExactIn : amm::SwapMode::ExactOut;
    auto expected = run_awaitable(core::get_quote_multiple_output_mints(file_->router, request));
    ASSERT_TRUE(expected) << expected.error().full_message();

    const CurlResult served = main_->post("/quote-multiple-output-mints", body);
    ASSERT_EQ(served.status, 200u) << served.body;
    const json::Value answer = json_body_of(served);
    ASSERT_NE(answer.find("contextSlot"), nullptr);
    EXPECT_EQ(answer.find("contextSlot")->number().u64(), 777u);
    const json::Value* quotes = answer.find("quotes");
    ASSERT_NE(quotes, nullptr);
    EXPECT_EQ(quotes->members().size(), expected->quotes.size());
    int found = 0;
    for (const auto& [mint, quote] : expected->quotes) {
      SCOPED_TRACE(mint);
      const json::Value* entry = quotes->find(mint);
      ASSERT_NE(entry, nullptr);
      const json::Value* amount = entry->find(mode == "ExactIn" ? "outAmount" : "inAmount");
      ASSERT_NE(amount, nullptr);
      if (quote.amount) {
        ++found;
        EXPECT_EQ(amount->string(), std::to_string(*quote.amount));
      } else {
        EXPECT_TRUE(amount->is_null());
      }
    }
    if (mode == "ExactIn") {
      EXPECT_GT(found, 0);
    }
  }

  // One malformed output mint fails the whole request before a job is posted.
  CurlResult served =
      main_->post("/quote-multiple-output-mints",
                  fmt::format(R"({{"inputMint":"{}","outputMints":["{}","0OIl"],"amount":"5"}})",
                              input, outputs.front()));
  EXPECT_EQ(served.status, 500u);
  const json::Value not_base58 = json_body_of(served);
  ASSERT_NE(not_base58.find("error"), nullptr) << served.body;
  EXPECT_EQ(not_base58.find("error")->string(), "Invalid Base58 string");
  served =
      main_->post("/quote-multiple-output-mints",
                  fmt::format(R"({{"inputMint":"{}","outputMints":["{}","abc"],"amount":"5"}})",
                              input, outputs.front()));
  EXPECT_EQ(served.status, 500u);
  const json::Value wrong_size = json_body_of(served);
  ASSERT_NE(wrong_size.find("error"), nullptr) << served.body;
  EXPECT_EQ(wrong_size.find("error")->string(), "String is the wrong size");
  // The body is JSON or nothing.
  served = main_->post("/quote-multiple-output-mints", "{}", "text/plain");
  EXPECT_EQ(served.status, 415u);
}

// Counts the requests cancelled before their answer.
class CancelledRequests : public RequestObserver {
 public:
  void started(std::string_view, std::string_view) override {}
  void finished(std::string_view, std::string_view, unsigned status,
                std::chrono::duration<double>, std::size_t) override {
    if (status == CLIENT_CLOSED_REQUEST_STATUS) ++count;
  }
  std::atomic<int> count{0};
};

// HTTP/2 quote requests queued behind a quote pool whose threads are all busy, then reset: their
// handlers are cancelled, and when the threads come free the queued jobs are dropped without
// starting; the connection goes on serving.
TEST_F(QuoteRoutesTest, RequestsResetWhileTheirJobsWaitCostNoQuote) {
  log::LogCapture capture{std::string(core::ROUTER_LOG_TARGET)};
  // Static: a job this test posts may outlive it, on a failure.
  static prometheus::Registry registry;
  core::Router router = file_->router;
  router.thread_pool_metrics = std::make_shared<metrics::ThreadPoolMetrics>(registry);
  const std::shared_ptr<metrics::ThreadPoolMetrics> pool = router.thread_pool_metrics;
  auto state = std::make_shared<ApiState>();
  state->router = router;
  auto cancelled = std::make_shared<CancelledRequests>();
  auto server = HttpServer::start(api_route_table(state, false, false, false, cancelled),
                                  "127.0.0.1", 0, 2);
  ASSERT_TRUE(server) << server.error().message();

  // Every quote thread held until released, at the latest when the test ends however it ends.
  // The state is shared with the held jobs, which may still be leaving it after the test.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t holding = 0;
    bool open = false;
    void open_all() {
      {
        std::lock_guard lock(mutex);
        open = true;
      }
      cv.notify_all();
    }
  };
  auto gate = std::make_shared<Gate>();
  struct OpenAtExit {
    std::shared_ptr<Gate> gate;
    ~OpenAtExit() { gate->open_all(); }
  } open_at_exit{gate};
  const std::size_t threads = router.thread_pool->thread_count();
  for (std::size_t i = 0; i < threads; ++i) {
    router.thread_pool->post([gate] {
      std::unique_lock lock(gate->mutex);
      ++gate->holding;
      gate->cv.notify_all();
      gate->cv.wait(lock, [&] { return gate->open; });
    });
  }
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return gate->holding == threads; }));
  }

  const std::vector<Pubkey> mints = file_->pools.front()->get_reserve_mints();
  const std::string quote = quote_target(mints[0], mints[1], 1000, "ExactIn");
  const std::string multiple = fmt::format(
      R"({{"inputMint":"{}","outputMints":["{}"],"amount":"1000"}})", mints[0], mints[1]);
  testing::H2Client client((*server)->port());
  ASSERT_TRUE(client.connected());
  constexpr int EACH = 4;
  std::vector<std::int32_t> ids;
  for (int i = 0; i < EACH; ++i) {
    ids.push_back(client.submit("GET", quote));
    ids.push_back(client.submit("POST", "/quote-multiple-output-mints", true,
                                {{"content-type", "application/json"}}, multiple));
  }
  ASSERT_TRUE(client.run_until([&] { return pool->waiting() == 2u * EACH; })) << pool->waiting();
  pool->reset_max_wait();
  for (const std::int32_t id : ids) client.reset(id);
  ASSERT_TRUE(client.run_until([&] { return cancelled->count == 2 * EACH; }))
      << cancelled->count;

  gate->open_all();
  ASSERT_TRUE(client.run_until([&] { return pool->waiting() == 0 && pool->active() == 0; }));
  EXPECT_EQ(pool->max_wait_us(), 0u);  // no queued job started
  EXPECT_THAT(capture.messages(std::string(core::ROUTER_LOG_TARGET), log::Level::Debug),
              ::testing::Not(::testing::Contains(::testing::HasSubstr("could not be sent"))));

  // The connection still quotes.
  const std::int32_t answered = client.submit("GET", quote);
  ASSERT_TRUE(client.run_until([&] { return client.streams().at(answered).closed; }));
  EXPECT_EQ(client.streams().at(answered).status, 200u) << client.streams().at(answered).body;
}

}  // namespace
}  // namespace kestrom::api
