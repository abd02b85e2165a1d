/*
 * Tests the slippage client against an in-process fake service, whose scripted answers, errors and
 * hangs decide each call's outcome; log captures check what the client writes. Most tests await
 * one call on a fresh io_context through get_slippage. Others run two coroutines on one thread, or
 * destroy the context while a call is still waiting. wait_for_calls_to_end makes sure the
 * completion thread has finished a call before the test checks its effects.
 */
#include "core/swap_transaction/qwex_client.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "core/swap_transaction/dynamic_slippage.h"
#include "core/swap_transaction/qwex_channel.h"
#include "core/testing/fake_slippage_server.h"
#include "protos/qwex.pb.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using ::testing::ElementsAre;
using testing::FakeSlippageServer;
using namespace std::chrono_literals;

namespace asio = boost::asio;
using Answer = std::optional<qwex::GetSlippageResponse>;

const solana::Pubkey USDC =
    solana::Pubkey::from_str_unchecked("EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v");

// One call awaited on an io_context of its own, run until it ends.
Answer get_slippage(std::optional<std::string> url, const solana::Pubkey& input_mint,
                    const solana::Pubkey& output_mint,
                    std::chrono::milliseconds deadline = QWEX_GET_SLIPPAGE_DEADLINE) {
  // Each call gets a fresh context. run returns only after the answer is posted, because the
  // client's wait holds tracked outstanding work on this context's executor.
  asio::io_context io;
  Answer answer;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        answer = co_await qwex_get_slippage(std::move(url), input_mint, output_mint, deadline);
      },
      asio::detached);
  io.run();
  return answer;
}

// Waits (at most 10 s) until every call has been completed by the completion thread.
void wait_for_calls_to_end() {
  // 1000 polls of 10 ms bound the wait to 10 s; the assert after the loop fails the test if a call
  // is still open.
  for (int i = 0; i < 1000 && qwex_get_slippage_calls_in_flight() > 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(qwex_get_slippage_calls_in_flight(), 0u);
}

TEST(QwexGetSlippage, SendsThePairAndDecodesTheAnswer) {
  FakeSlippageServer service;
  ASSERT_NE(service.start(), 0);
  qwex::GetSlippageResponse scripted;
  scripted.set_slippage_bps(75);
  scripted.set_swap_category("bluechip");
  (*scripted.mutable_logging_info()->mutable_info())["ema_est_slippage"] = "+42";
  // Answers are scripted one per call: the first call below expects this response, and the second
  // expects the empty one scripted next.
  service.script_slippage(scripted);
  service.script_slippage(qwex::GetSlippageResponse());

  log::LogCapture capture;
  const auto answer = get_slippage(service.url(), solana::WSOL_MINT, USDC);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->slippage_bps(), 75u);
  EXPECT_EQ(answer->swap_category(), "bluechip");
  // The signed text "+42" is expected to read as 42 bps.
  EXPECT_EQ(logging_info_bps("ema_est_slippage", &*answer), 42);

  // An empty message: present, every field absent.
  const auto empty = get_slippage(service.url(), USDC, solana::WSOL_MINT);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_slippage_bps());
  EXPECT_FALSE(empty->has_swap_category());
  EXPECT_FALSE(empty->has_logging_info());
  // A missing entry is expected to give 65535, for either key.
  EXPECT_EQ(logging_info_bps("failed_txn_est_slippage", &*empty), 65535);
  EXPECT_EQ(logging_info_bps("ema_est_slippage", &*empty), 65535);

  const auto requests = service.slippage_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].input_mint(), solana::WSOL_MINT.to_base58());
  EXPECT_EQ(requests[0].output_mint(), USDC.to_base58());
  EXPECT_EQ(requests[1].input_mint(), USDC.to_base58());
  // The call carries its deadline: at most the two seconds.
  const auto calls = service.slippage_calls();
  ASSERT_TRUE(calls[0].time_left);
  // The default deadline is 2 000 ms, and any time spent before the service reads it can only
  // lower what is left.
  EXPECT_LE(*calls[0].time_left, 2'000ms);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(QwexGetSlippage, AFailedCallLogsOneErrorLine) {
  FakeSlippageServer service;
  ASSERT_NE(service.start(), 0);
  // The hang makes the first call run into its 300 ms deadline, which gives DEADLINE_EXCEEDED; the
  // second call gets the scripted UNAVAILABLE status.
  service.script_slippage(FakeSlippageServer::Hang{});
  service.script_slippage(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down for repairs"));

  log::LogCapture capture;
  EXPECT_FALSE(get_slippage(service.url(), solana::WSOL_MINT, USDC, 300ms));
  EXPECT_FALSE(get_slippage(service.url(), solana::WSOL_MINT, USDC, 300ms));
  EXPECT_THAT(capture.messages(QWEX_CLIENT_LOG_TARGET, log::Level::Error),
              ElementsAre("Cannot fetch slippage from QWEX: Deadline expired before operation "
                          "could complete : Deadline Exceeded",
                          "Cannot fetch slippage from QWEX: The service is currently "
                          "unavailable : down for repairs"));
  // Exactly the two error lines: neither path logs anything else.
  EXPECT_EQ(capture.lines().size(), 2u);
}

TEST(QwexGetSlippage, NoUrlABadUrlOrNoServiceGiveNoAnswerSilently) {
  FakeSlippageServer service;
  ASSERT_NE(service.start(), 0);
  log::LogCapture capture;
  EXPECT_FALSE(get_slippage(std::nullopt, solana::WSOL_MINT, USDC));
  EXPECT_FALSE(get_slippage(std::string("not a url"), solana::WSOL_MINT, USDC));
  const std::string gone = service.url();
  service.stop();
  // With the service stopped, the connection wait either fails or runs out its 300 ms; neither
  // path logs.
  EXPECT_FALSE(get_slippage(gone, solana::WSOL_MINT, USDC, 300ms));
  EXPECT_TRUE(service.slippage_requests().empty());
  EXPECT_TRUE(capture.lines().empty());
}

TEST(QwexGetSlippage, TheCallersThreadServesOthersWhileTheServiceHoldsTheAnswer) {
  FakeSlippageServer service;
  ASSERT_NE(service.start(), 0);
  service.script_slippage(FakeSlippageServer::Hang{});

  // One thread runs both coroutines: the second can only finish first if the first's wait for
  // the service leaves the thread free.
  asio::io_context io;
  std::vector<std::string> order;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const Answer answer =
            co_await qwex_get_slippage(service.url(), solana::WSOL_MINT, USDC, 500ms);
        order.push_back(answer ? "slippage answered" : "slippage gave up");
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Polls every 5 ms until the service holds the first call. Each poll needs this thread, so
        // the loop can only end while the first coroutine is suspended.
        while (service.slippage_requests().empty()) {
          asio::steady_timer timer(co_await asio::this_coro::executor, 5ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        order.push_back("other request served");
      },
      asio::detached);
  io.run();
  // The first call gives up when its 500 ms deadline passes against the hang, after the other
  // coroutine has already finished.
  EXPECT_THAT(order, ElementsAre("other request served", "slippage gave up"));
}

TEST(QwexGetSlippage, AnAnswerAfterTheCallersContextIsGoneIsDropped) {
  FakeSlippageServer service;
  ASSERT_NE(service.start(), 0);
  // The first call hangs; the 9 bps response is for the call made after this context is gone.
  service.script_slippage(FakeSlippageServer::Hang{});
  qwex::GetSlippageResponse late;
  late.set_slippage_bps(9);
  service.script_slippage(late);

  bool resumed = false;
  {
    // Destroying this context at the end of the block shuts down its slippage wait service. That
    // drops the waiting handler, and the coroutine with it.
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await qwex_get_slippage(service.url(), solana::WSOL_MINT, USDC, 300ms);
          resumed = true;
        },
        asio::detached);
    // Run until the service holds the call, then let the context go with the caller waiting.
    while (service.slippage_requests().empty()) io.run_one_for(5ms);
  }
  // The hung call ends at its 300 ms deadline on the completion thread and finds no waiter for its
  // answer.
  wait_for_calls_to_end();
  EXPECT_FALSE(resumed);

  // The client still serves callers on other contexts.
  const Answer answer = get_slippage(service.url(), solana::WSOL_MINT, USDC);
  ASSERT_TRUE(answer);
  // A new context gets its own wait service, so the next scripted answer reaches it.
  EXPECT_EQ(answer->slippage_bps(), 9u);
}

}  // namespace
}  // namespace kestrom::core
