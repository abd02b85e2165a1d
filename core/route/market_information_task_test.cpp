/*
 * Tests the market-information refresh against a fake slippage service whose `GetPoolInfo` answers
 * are scripted in advance. Each test builds a store, runs one refresh or the coroutine, and
 * compares the store's contents, the captured log lines and the calls the service recorded.
 * Answers are queued with script_pool_info before the refresh that consumes them, and they are
 * taken in that order.
 */
#include "core/route/market_information_task.h"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "base/log.h"
#include "core/swap_transaction/qwex_channel.h"
#include "core/testing/fake_slippage_server.h"
#include "protos/qwex.pb.h"

namespace kestrom::core {
namespace {

using solana::Pubkey;
using ::testing::ElementsAre;
using testing::FakeSlippageServer;
using ::testing::StartsWith;
using namespace std::chrono_literals;

const Pubkey POOL_A = Pubkey::from_seed_text("market-information:pool A");
const Pubkey POOL_B = Pubkey::from_seed_text("market-information:pool B");
const Pubkey POOL_C = Pubkey::from_seed_text("market-information:pool C");
const Pubkey MINT_1 = Pubkey::from_seed_text("market-information:mint 1");
const Pubkey MINT_2 = Pubkey::from_seed_text("market-information:mint 2");

// One pool entry of a scripted answer; a field left empty is not set on the message, so the
// service sends it as absent.
struct Info {
  std::string pool;
  std::optional<std::string> base_mint;
  std::optional<std::uint32_t> p50;
  std::optional<bool> most_reliable;
};

qwex::GetPoolInfoResponse answer(const std::vector<Info>& infos) {
  qwex::GetPoolInfoResponse out;
  for (const Info& info : infos) {
    qwex::PoolInfo* p = out.add_pool_infos();
    p->set_pool_address(info.pool);
    if (info.base_mint) p->set_base_mint_address(*info.base_mint);
    if (info.p50) p->set_p50_slippage_bps(*info.p50);
    if (info.most_reliable) p->set_is_most_reliable_pool_for_base_mint(*info.most_reliable);
    p->set_p99_slippage_bps(999);  // not kept
  }
  return out;
}

// A start() result of zero fails the test, but the server is still returned so the test can go on.
std::unique_ptr<FakeSlippageServer> start_service() {
  auto server = std::make_unique<FakeSlippageServer>();
  EXPECT_NE(server->start(), 0);
  return server;
}

// The store's content, for whole comparisons.
struct Content {
  std::map<std::string, MarketInformation> pools;
  std::map<std::string, std::string> most_reliable;
};
// The store can only be queried by key, so this reads back just the given pools and mints and
// leaves out keys that have no entry. Two stores can then be compared with plain map equality.
Content content(const MarketInformationStore& store, std::span<const Pubkey> pools,
                std::span<const Pubkey> mints) {
  Content out;
  for (const Pubkey& pool : pools) {
    if (auto info = store.market_information.get(pool)) out.pools[pool.to_base58()] = *info;
  }
  for (const Pubkey& mint : mints) {
    if (auto pool = store.most_reliable_pool_map.get(mint)) {
      out.most_reliable[mint.to_base58()] = pool->to_base58();
    }
  }
  return out;
}

const std::vector<Pubkey> ALL_POOLS = {POOL_A, POOL_B, POOL_C};
const std::vector<Pubkey> ALL_MINTS = {MINT_1, MINT_2};

TEST(MarketInformation, FoldsTheServicesAnswerIntoBothMaps) {
  auto service = start_service();
  const std::string a = POOL_A.to_base58(), b = POOL_B.to_base58(), c = POOL_C.to_base58();
  const std::string m1 = MINT_1.to_base58(), m2 = MINT_2.to_base58();
  // Traced in order: A links mint 1 to A. "not-a-key!" and the mint "0OIl" each log one error; C
  // is still stored, but without a link. B's second entry replaces its first and moves mint 1 to
  // B. A's last entry sets no flag, so it adds no link.
  service->script_pool_info(answer({
      {a, m1, 12, true},
      {b, m2, 30, false},
      {"not-a-key!", m2, 5, true},
      {c, "0OIl", 7, true},
      {b, m1, std::nullopt, true},  // the later most reliable pool of mint 1
      {POOL_A.to_base58(), m2, std::nullopt, std::nullopt},
  }));
  MarketInformationStore store;
  log::LogCapture capture;
  refresh_market_information(service->url(), store);

  const Content got = content(store, ALL_POOLS, ALL_MINTS);
  EXPECT_EQ(got.pools, (std::map<std::string, MarketInformation>{
                           {a, {a, m2, std::nullopt, std::nullopt}},
                           {b, {b, m1, std::nullopt, true}},
                           {c, {c, "0OIl", 7, true}},
                       }));
  // Pool A's replacement takes no link away: the maps are only ever written.
  EXPECT_EQ(got.most_reliable, (std::map<std::string, std::string>{{m1, b}}));

  // The parse errors appear in the order of the entries that caused them.
  EXPECT_THAT(capture.messages(MARKET_INFORMATION_LOG_TARGET, log::Level::Error),
              ElementsAre("Could not parse market address Invalid Base58 string",
                          "Could not parse base mint address Invalid Base58 string"));
  // One line when the request starts and one with its duration.
  const auto info = capture.messages(MARKET_INFORMATION_LOG_TARGET, log::Level::Info);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], "Get market information request");
  EXPECT_THAT(info[1], StartsWith("Get market information request took "));

  // The call carried its 5 s deadline (rounded up on the wire).
  const auto calls = service->pool_info_calls();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(calls[0].time_left.has_value());
  EXPECT_LE(*calls[0].time_left, 5'100ms);
  // The upper bound allows for the rounding up; the lower bound leaves room for a slow test
  // machine.
  EXPECT_GT(*calls[0].time_left, 2'500ms);
}

TEST(MarketInformation, AFailedCallIsLoggedWithItsCodeAndKeepsTheMaps) {
  auto service = start_service();
  MarketInformationStore store;
  store.market_information.insert(POOL_A, {POOL_A.to_base58(), std::nullopt, 3, std::nullopt});
  const Content before = content(store, ALL_POOLS, ALL_MINTS);

  // The two scripted replies are consumed one per case, in order.
  service->script_pool_info(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down for repairs"));
  service->script_pool_info(FakeSlippageServer::Hang{});
  const struct {
    std::chrono::milliseconds deadline;
    std::string error;
  } cases[] = {
      {5'000ms,
       "Cannot fetch market information from QWEX: The service is currently "
       "unavailable : down for repairs"},
      {300ms,
       "Cannot fetch market information from QWEX: Deadline expired before operation "
       "could complete : Deadline Exceeded"},
  };
  // The store is shared across cases, so each case also checks that no earlier failure changed it.
  for (const auto& c : cases) {
    log::LogCapture capture;
    refresh_market_information(service->url(), store, {.deadline = c.deadline});
    // The error goes to the client's log target, not to the market-information target.
    EXPECT_THAT(capture.messages(QWEX_CLIENT_LOG_TARGET, log::Level::Error), ElementsAre(c.error));
    // The error, then how long the call took.
    const auto lines = capture.lines();
    // The three lines are the request line, the error and the timing line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].message, c.error);
    EXPECT_THAT(lines[2].message, StartsWith("Get market information request took "));
    EXPECT_EQ(content(store, ALL_POOLS, ALL_MINTS).pools, before.pools);
  }
}

TEST(MarketInformation, AnUnreachableServiceOrABadAddressSkipsTheRefreshSilently) {
  auto service = start_service();
  const std::string closed = service->url();
  service->stop();
  // The cases are a closed port, a malformed URL and an unsupported scheme; none of them may log
  // anything or write to the store.
  for (const std::string& url : {closed, std::string("not a url"), std::string("ftp://host:1")}) {
    MarketInformationStore store;
    log::LogCapture capture;
    refresh_market_information(url, store);
    EXPECT_TRUE(capture.lines().empty()) << url;
    EXPECT_TRUE(content(store, ALL_POOLS, ALL_MINTS).pools.empty());
  }
}

TEST(MarketInformation, TheTaskRefreshesAtOnceAndOnlyWithAnAddress) {
  namespace asio = boost::asio;
  auto service = start_service();
  service->script_pool_info(answer({{POOL_A.to_base58(), MINT_1.to_base58(), 9, true}}));
  auto store = std::make_shared<MarketInformationStore>();

  asio::io_context io;
  EXPECT_FALSE(spawn_market_information(io.get_executor(), std::nullopt, store));
  // Zero handlers run shows that nothing was queued; restart() is needed because poll() left the
  // context stopped.
  EXPECT_EQ(io.poll(), 0u);
  io.restart();

  // The first refresh does not wait for the interval.
  asio::cancellation_signal stop;
  // With a one-hour interval, a filled store within the polling window can only come from the
  // immediate first refresh.
  asio::co_spawn(io, get_market_information(service->url(), store, {.interval = 1h}),
                 asio::bind_cancellation_slot(stop.slot(), [](const std::exception_ptr&) {}));
  std::thread runner([&] { io.run(); });
  // Polls for up to about 10 s (1000 × 10 ms).
  for (int i = 0; i < 1000 && !store->most_reliable_pool_map.get(MINT_1); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // The signal is emitted from a handler on the io thread, the thread that runs the coroutine.
  asio::post(io, [&] { stop.emit(asio::cancellation_type::terminal); });
  runner.join();  // the task ends once it is cancelled
  EXPECT_EQ(store->most_reliable_pool_map.get(MINT_1), POOL_A);
  // A single call confirms that the interval was never reached.
  EXPECT_EQ(service->pool_info_calls().size(), 1u);

  io.restart();
  // The context is not run again, so only the return value is checked here.
  EXPECT_TRUE(spawn_market_information(io.get_executor(), service->url(), store));
}

}  // namespace
}  // namespace kestrom::core
