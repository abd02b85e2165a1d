#include "core/swap_transaction/qwex_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

const solana::Pubkey USDC =
    solana::Pubkey::from_str_unchecked("EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v");

TEST(QwexGetSlippage, SendsThePairAndDecodesTheAnswer) {
  FakeSlippageServer service;
  ASSERT_NE(service.start(), 0);
  qwex::GetSlippageResponse scripted;
  scripted.set_slippage_bps(75);
  scripted.set_swap_category("bluechip");
  (*scripted.mutable_logging_info()->mutable_info())["ema_est_slippage"] = "+42";
  service.script_slippage(scripted);
  service.script_slippage(qwex::GetSlippageResponse());

  log::LogCapture capture;
  const auto answer = qwex_get_slippage(service.url(), solana::WSOL_MINT, USDC);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->slippage_bps(), 75u);
  EXPECT_EQ(answer->swap_category(), "bluechip");
  EXPECT_EQ(logging_info_bps("ema_est_slippage", &*answer), 42);

  // An empty message: present, every field absent.
  const auto empty = qwex_get_slippage(service.url(), USDC, solana::WSOL_MINT);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_slippage_bps());
  EXPECT_FALSE(empty->has_swap_category());
  EXPECT_FALSE(empty->has_logging_info());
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
  EXPECT_LE(*calls[0].time_left, 2'000ms);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(QwexGetSlippage, AFailedCallLogsOneErrorLine) {
  FakeSlippageServer service;
  ASSERT_NE(service.start(), 0);
  service.script_slippage(FakeSlippageServer::Hang{});
  service.script_slippage(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down for repairs"));

  log::LogCapture capture;
  EXPECT_FALSE(qwex_get_slippage(service.url(), solana::WSOL_MINT, USDC, 300ms));
  EXPECT_FALSE(qwex_get_slippage(service.url(), solana::WSOL_MINT, USDC, 300ms));
  EXPECT_THAT(capture.messages(QWEX_CLIENT_LOG_TARGET, log::Level::Error),
              ElementsAre("Cannot fetch slippage from QWEX: Deadline expired before operation "
                          "could complete : Deadline Exceeded",
                          "Cannot fetch slippage from QWEX: The service is currently "
                          "unavailable : down for repairs"));
  EXPECT_EQ(capture.lines().size(), 2u);
}

TEST(QwexGetSlippage, NoUrlABadUrlOrNoServiceGiveNoAnswerSilently) {
  FakeSlippageServer service;
  ASSERT_NE(service.start(), 0);
  log::LogCapture capture;
  EXPECT_FALSE(qwex_get_slippage(std::nullopt, solana::WSOL_MINT, USDC));
  EXPECT_FALSE(qwex_get_slippage(std::string("not a url"), solana::WSOL_MINT, USDC));
  const std::string gone = service.url();
  service.stop();
  EXPECT_FALSE(qwex_get_slippage(gone, solana::WSOL_MINT, USDC, 300ms));
  EXPECT_TRUE(service.slippage_requests().empty());
  EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace kestrom::core
