/*
 * End-to-end test of geyser mode against a node double and a fake geyser server. Two counting
 * pools watch accounts a and b, whose states seed the account map. A driver thread runs
 * start_geyser_updates and spawns its tasks onto an io_context served by two worker threads. The
 * test checks that a streamed change reaches the pool and the context slot, that an account added
 * at run time is subscribed on every open stream and fetched into the account map, and that a stop
 * ends the driver without error.
 */
#include "core/account_updates/start_geyser_updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/async_rw_lock.h"
#include "core/geyser/testing/fake_geyser_server.h"
#include "core/router/router_setup.h"
#include "core/testing/counting_pool.h"
#include "solana/rpc/testing/node_double.h"

namespace kestrom::core {
namespace {

using kestrom::testing::CountingPool;
using kestrom::testing::FakeGeyserServer;
using kestrom::testing::PoolLog;
using solana::Account;
using solana::Pubkey;
using Calls = std::vector<FakeGeyserServer::CallRecord>;

Pubkey key(const std::string& name) {
  return Pubkey::from_seed_text("geyser mode " + name);
}
Account data_account(std::uint8_t version) {
  // The first data byte is the version, which CountingPool exposes as `version` once it sees an
  // update.
  return Account{1, {version, 0, 0, 0}, key("owner"), false, 0};
}

// Polls `done` every 5 ms, at most 20 s.
template <class F>
bool eventually(F done) {
  // 4000 polls of 5 ms each give the 20 s limit.
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check after the final sleep, so a condition that turns true during that sleep still
  // counts.
  return done();
}

TEST(StartGeyserUpdates, StreamedChangesReachThePoolsAndAddedAccountsAreFetchedAndSubscribed) {
  const Pubkey a = key("a"), b = key("b"), c = key("c");
  auto node = solana::rpc::testing::NodeDouble::start().value();
  node->put_account(a, data_account(1));
  node->put_account(b, data_account(1));
  node->put_account(c, data_account(9));
  FakeGeyserServer geyser;

  Router router;
  auto log = std::make_shared<PoolLog>();
  std::vector<amm::SharedAmm> pools{
      std::make_shared<const CountingPool>(key("p"), std::vector<Pubkey>{a}, router.clock_ref, log,
                                           std::nullopt),
      std::make_shared<const CountingPool>(key("q"), std::vector<Pubkey>{b}, router.clock_ref, log,
                                           std::nullopt)};
  kestrom::testing::install_pools(router, std::move(pools));
  // Seeds the current states of a and b, so only accounts added later need a fetch.
  router.key_to_account_map = std::make_shared<AsyncRwLock<amm::AccountMap>>(
      amm::AccountMap{{a, data_account(1)}, {b, data_account(1)}});
  router.rpc_client = solana::rpc::RpcClient::new_http(node->url());
  router.yellowstone_grpc_config =
      YellowstoneGrpcConfig{geyser.endpoint(), "token", false, CompressionEncoding::Gzip};

  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::vector<std::thread> workers;
  // Two workers keep the spawned tasks running while the main thread blocks on future.get() in the
  // checks below.
  for (int i = 0; i < 2; ++i) workers.emplace_back([&] { io.run(); });
  GeyserStreamOptions options;
  options.retry_delay = std::chrono::milliseconds(20);
  std::optional<Result<void>> driver_result;
  // jthread hands the lambda its stop_token, which request_stop() below triggers.
  std::jthread driver([&](std::stop_token stop) {
    driver_result = start_geyser_updates(
        router,
        [&](std::string_view, boost::asio::awaitable<void> task) {
          boost::asio::co_spawn(io, std::move(task), boost::asio::detached);
        },
        stop, options);
  });

  // Two keys over six streams: streams 0 to 2, one key each after stream 0.
  ASSERT_TRUE(geyser.wait_for([](const Calls& calls) {
    return calls.size() == 3 &&
           std::ranges::all_of(calls, [](const auto& call) { return !call.requests.empty(); });
  }));
  // Looks up a pool by key; a version of -1 means the pool never received an update.
  auto version_of = [&](const std::string& name) {
    auto pool = router.amm_key_to_amm_map->map.get(key(name));
    return dynamic_cast<const CountingPool&>(**pool).version;
  };
  // Sends a new state for `a` at slot 2000; the map's context slot must then report that slot.
  ASSERT_EQ(geyser.send_account(a, data_account(5), 2'000, 1), 1u);
  EXPECT_TRUE(eventually([&] { return version_of("p") == 5; }));
  EXPECT_TRUE(eventually([&] { return router.amm_key_to_amm_map->context_slot() == 2'000; }));
  EXPECT_EQ(version_of("q"), -1);  // b never changed

  // An account added at run time: every stream subscribes it and its state is fetched.
  ASSERT_TRUE(eventually([&] { return router.subscription_command_sender.receiver_count() == 4; }));
  router.subscription_command_sender.send(AddAccounts{{c}});
  // An open call whose latest client entry is c's base58 key has subscribed c; all three must do
  // so.
  EXPECT_TRUE(geyser.wait_for([&](const Calls& calls) {
    return std::ranges::count_if(calls, [&](const auto& call) {
             return call.open && !call.client.empty() && call.client.back() == c.to_base58();
           }) == 3;
  }));
  // The map is read through its async lock by a coroutine on `io`; use_future lets this thread
  // block on the result.
  EXPECT_TRUE(eventually([&] {
    return boost::asio::co_spawn(
               io,
               [&]() -> boost::asio::awaitable<bool> {
                 auto accounts = co_await router.key_to_account_map->read();
                 auto it = accounts->find(c);
                 co_return it != accounts->end() && it->second == data_account(9);
               },
               boost::asio::use_future)
        .get();
  }));
  // Every stream must present the configured token.
  for (const auto& call : geyser.calls()) EXPECT_EQ(call.x_token, "token");

  // Shutdown order: stop the driver first, then release the work guard and stop `io` so that the
  // workers' run() calls return and can be joined.
  driver.request_stop();
  driver.join();
  ASSERT_TRUE(driver_result);
  EXPECT_TRUE(*driver_result);  // a stop is no failure
  work.reset();
  io.stop();
  for (auto& worker : workers) worker.join();
}

}  // namespace
}  // namespace kestrom::core
