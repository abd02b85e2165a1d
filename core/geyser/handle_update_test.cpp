/*
 * Tests the geyser update handling: account conversion and its refusals, the slot status table,
 * pings and ignored kinds with their log lines, batches with pings and violations, the lag check
 * on stream 0, and the backpressure rate limit. Messages come from FakeGeyserServer builders. The
 * slot arrays are vectors of atomics passed as spans, and log captures check the exact texts.
 */
#include "core/geyser/handle_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/log.h"
#include "core/geyser/geyser_client.h"
#include "core/geyser/testing/fake_geyser_server.h"
#include "protos/geyser.pb.h"

namespace kestrom::core {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FakeGeyserServer;

const solana::Pubkey KEY = solana::Pubkey::from_seed_text("key");
const solana::Pubkey OWNER = solana::Pubkey::from_seed_text("owner");

// Atomics can't be copied, so the vector is sized first and each entry is then assigned in place.
std::vector<std::atomic<std::uint64_t>> slots_of(std::initializer_list<std::uint64_t> values) {
  std::vector<std::atomic<std::uint64_t>> slots(values.size());
  std::size_t i = 0;
  for (auto v : values) slots[i++] = v;
  return slots;
}

TEST(KeyedAccountFromUpdate, TakesEveryFieldAndRefusesProtocolViolations) {
  // Every field holds a non-default value, so a field the conversion dropped would make the
  // equality fail.
  solana::Account account{7, {1, 2, 3}, OWNER, true, 9};
  auto update = FakeGeyserServer::account_update(KEY, account, 55, 12);
  auto keyed = keyed_account_from_update(std::move(*update.mutable_account()));
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->key, KEY);
  EXPECT_EQ(keyed->account, account);
  EXPECT_EQ(keyed->slot, 55u);
  EXPECT_EQ(keyed->write_version, 12u);

  // A default message has no account info, which is the first refusal.
  geyser::SubscribeUpdateAccount missing;
  EXPECT_EQ(keyed_account_from_update(std::move(missing)).error().message(), "should be defined");
  auto short_owner = FakeGeyserServer::account_update(KEY, account, 1, 1);
  // A 3-byte owner fails before the key is ever looked at.
  short_owner.mutable_account()->mutable_account()->set_owner("abc");
  EXPECT_EQ(keyed_account_from_update(std::move(*short_owner.mutable_account())).error().message(),
            "valid pubkey");
  auto short_key = FakeGeyserServer::account_update(KEY, account, 1, 1);
  // The owner is still valid here, so the refusal comes from the key being one byte too long.
  short_key.mutable_account()->mutable_account()->set_pubkey(std::string(33, 'k'));
  EXPECT_EQ(keyed_account_from_update(std::move(*short_key.mutable_account())).error().message(),
            "valid pubkey");
}

TEST(HandleGeyserUpdate, SlotStatusesByValue) {
  struct Case {
    int status;
    std::optional<CommitmentLevel> forwarded;
    bool stored;
  };
  // Covers both edges of the dropped range: 3 and 6 give nothing, while 7 is treated like 0.
  const Case cases[] = {
      {0, CommitmentLevel::Processed, true},
      {1, CommitmentLevel::Confirmed, false},
      {2, CommitmentLevel::Finalized, false},
      {3, std::nullopt, false},
      {6, std::nullopt, false},
      {7, CommitmentLevel::Processed, true},
  };
  for (const Case& c : cases) {
    // Fresh slots for each case. Index 2 is used so that `stored` shows the write landed in the
    // stream's own entry.
    auto slots = slots_of({0, 0, 0});
    // An empty time point keeps the lag check out of this test.
    std::optional<Clock::time_point> no_check;
    auto handled = handle_geyser_update(2, FakeGeyserServer::slot_update(500, c.status), slots,
                                        no_check, Clock::now());
    ASSERT_TRUE(handled);
    EXPECT_FALSE(handled->ping);
    EXPECT_EQ(slots[2].load(), c.stored ? 500u : 0u) << c.status;
    if (!c.forwarded) {
      EXPECT_FALSE(handled->update) << c.status;
      continue;
    }
    ASSERT_TRUE(handled->update) << c.status;
    const auto& slot = std::get<SlotStatus>(*handled->update);
    EXPECT_EQ(slot.slot, 500u);
    EXPECT_EQ(slot.commitment, *c.forwarded);
  }
}

TEST(HandleGeyserUpdate, PingsAndIgnoredKinds) {
  log::LogCapture logs(GEYSER_CLIENT_LOG_TARGET);
  auto slots = slots_of({0});
  std::optional<Clock::time_point> no_check;
  // The default time point is never read because the lag check is disabled.
  auto ping = handle_geyser_update(0, FakeGeyserServer::ping_update(), slots, no_check, {});
  ASSERT_TRUE(ping);
  EXPECT_TRUE(ping->ping);
  EXPECT_FALSE(ping->update);

  // The pong and the transaction each hit the default branch and log once; the empty message after
  // them logs nothing, so exactly three lines are expected.
  geyser::SubscribeUpdate pong;
  pong.mutable_pong()->set_id(1);
  geyser::SubscribeUpdate transaction;
  transaction.mutable_transaction();
  for (auto* update : {&pong, &transaction}) {
    auto handled = handle_geyser_update(0, std::move(*update), slots, no_check, {});
    ASSERT_TRUE(handled);
    EXPECT_FALSE(handled->update);
    EXPECT_FALSE(handled->ping);
  }
  auto empty = handle_geyser_update(0, geyser::SubscribeUpdate(), slots, no_check, {});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->update);
  EXPECT_THAT(
      logs.messages(GEYSER_CLIENT_LOG_TARGET),
      ::testing::ElementsAre("Received geyser ping: SubscribeUpdatePing",
                             "Unhandled UpdateOneof message", "Unhandled UpdateOneof message"));
}

TEST(HandleGeyserBatch, PingsFoldIntoOneAnswerAndAViolationEndsTheBatch) {
  auto slots = slots_of({0});
  std::optional<Clock::time_point> no_check;
  const solana::Account account{7, {1}, OWNER, false, 0};
  // A 5-byte pubkey makes this answer a protocol violation.
  geyser::SubscribeUpdate broken = FakeGeyserServer::account_update(KEY, account, 12, 1);
  broken.mutable_account()->mutable_account()->set_pubkey("short");
  struct Case {
    const char* name;
    std::vector<geyser::SubscribeUpdate> answers;
    std::size_t updates;
    bool ping;
    bool violation;
  };
  // First case: 5 answers give 2 updates (slot 10 and the account) and one ping flag. Second: a
  // confirmed status is forwarded with no ping. Third: slot 10 is kept, the broken answer stops
  // the batch, and the ping after it is never seen.
  const Case cases[] = {
      {"three pings among updates answer once",
       {FakeGeyserServer::ping_update(), FakeGeyserServer::slot_update(10, 0),
        FakeGeyserServer::ping_update(), FakeGeyserServer::ping_update(),
        FakeGeyserServer::account_update(KEY, account, 11, 2)},
       2, true, false},
      {"no ping, no answer", {FakeGeyserServer::slot_update(10, 1)}, 1, false, false},
      {"a violation keeps what came before and drops the rest, pings after it included",
       {FakeGeyserServer::slot_update(10, 0), broken, FakeGeyserServer::ping_update(),
        FakeGeyserServer::slot_update(11, 0)},
       1, false, true},
  };
  // Each case is copied because the batch moves out of its answers and `cases` is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    auto handled = handle_geyser_batch(0, c.answers, slots, no_check, {});
    EXPECT_EQ(handled.updates.size(), c.updates);
    EXPECT_EQ(handled.ping, c.ping);
    EXPECT_EQ(handled.violation.has_value(), c.violation);
    if (handled.violation) {
      EXPECT_EQ(handled.violation->message(), "valid pubkey");
    }
  }
}

TEST(HandleGeyserUpdate, LagCheckOnStreamZero) {
  struct Case {
    std::initializer_list<std::uint64_t> slots;  // entry 0 is overwritten by the update
    std::chrono::seconds since_check;
    std::vector<std::string> warnings;
    bool restarted;
  };
  // Entry 0 becomes 100. {100, 96, 94, 100} has a spread of 6 and warns with slow_idx 2. A minimum
  // of 95 gives a spread of 5, so no warning, but the check still restarts. {100, 94, 94} reports
  // index 1, the first minimum. At exactly 5 s no check runs, even though the spread of 10 would
  // warn.
  const Case cases[] = {
      {{0, 96, 94, 100},
       std::chrono::seconds(6),
       {"Chunked geyser slots are lagging min: 94, max: 100, slow_idx: 2"},
       true},
      {{0, 96, 95, 100}, std::chrono::seconds(6), {}, true},
      {{0, 94, 94},
       std::chrono::seconds(6),
       {"Chunked geyser slots are lagging min: 94, max: 100, slow_idx: 1"},
       true},
      {{0, 90, 90, 100}, std::chrono::seconds(5), {}, false},  // not strictly more than 5 s
  };
  for (const Case& c : cases) {
    log::LogCapture logs(GEYSER_CLIENT_LOG_TARGET);
    auto slots = slots_of(c.slots);
    const auto now = Clock::now();
    std::optional<Clock::time_point> last_check = now - c.since_check;
    auto handled =
        handle_geyser_update(0, FakeGeyserServer::slot_update(100, 0), slots, last_check, now);
    ASSERT_TRUE(handled);
    EXPECT_EQ(logs.messages(GEYSER_CLIENT_LOG_TARGET, log::Level::Warn), c.warnings);
    // A restarted check sets `last_check` to `now`; otherwise it keeps its old value.
    EXPECT_EQ(*last_check == now, c.restarted);
  }
}

TEST(Backpressure, FullBatchesWarnAtMostOncePerTenSeconds) {
  const auto created = Clock::now();
  auto last = created;
  // 2 s after the start is too soon for a full batch.
  EXPECT_FALSE(
      backpressure_warning_due(GEYSER_BATCH_SIZE, created + std::chrono::seconds(2), last));
  // Not a full batch, so no warning even after 11 s, and `last` stays put.
  EXPECT_FALSE(backpressure_warning_due(9'999, created + std::chrono::seconds(11), last));
  EXPECT_TRUE(
      backpressure_warning_due(GEYSER_BATCH_SIZE, created + std::chrono::seconds(11), last));
  EXPECT_EQ(last, created + std::chrono::seconds(11));
  // Exactly 10 s after the last warning is not strictly more than the interval; 1 ms later is.
  EXPECT_FALSE(
      backpressure_warning_due(GEYSER_BATCH_SIZE, created + std::chrono::seconds(21), last));
  EXPECT_TRUE(backpressure_warning_due(GEYSER_BATCH_SIZE,
                                       created + std::chrono::milliseconds(21'001), last));
}

}  // namespace
}  // namespace kestrom::core
