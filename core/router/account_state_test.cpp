/*
 * Tests the account store through a Fixture whose clock moves only when a test advances it, so the
 * ten-second log throttles can be checked to the millisecond. Cases cover the seed state, write
 * versions and arrival order of streamed updates, and dropping stale updates. They also cover
 * committing and reverting on confirmation, ignoring other commitments, and the old-confirmation
 * log threshold. The rest cover how snapshots meet confirmed and buffered state, and draining an
 * absent account.
 */
#include "core/router/account_state.h"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"

namespace kestrom::core {
namespace {

using namespace std::chrono_literals;
using solana::Account;
using solana::Pubkey;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Pubkey K = Pubkey::from_seed_text("account state K");
const Pubkey L = Pubkey::from_seed_text("account state L");

// lamports and data both take the tag, so accounts built from different tags compare unequal.
Account account(std::uint8_t tag) {
  Account a;
  a.lamports = tag;
  a.data = {tag, tag};
  return a;
}

StreamedAccountUpdate streamed(const Pubkey& key, std::uint8_t tag, std::uint64_t slot,
                               std::uint64_t write_version) {
  return {key, account(tag), slot, write_version};
}

SlotStatus confirmed(std::uint64_t slot) {
  return {slot, CommitmentLevel::Confirmed};
}

// The shape of every confirmed entry: write version CONFIRMED_WRITE_VERSION and from_confirmed
// set.
AccountWithMetadata confirmed_entry(std::uint8_t tag, std::uint64_t slot) {
  return {account(tag), slot, CONFIRMED_WRITE_VERSION, true};
}

// A store with a hand-driven clock.
struct Fixture {
  // Declared before state so it is initialised before state's constructor reads the clock; it
  // starts one hour past the clock's epoch.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  AccountState state;

  // The lambda reads now at each call, so a test moves time by changing now.
  explicit Fixture(const std::unordered_map<Pubkey, Account>& accounts = {})
      : state(accounts, [this] { return now; }) {}

  // Returns a copy, so it stays valid after later calls change the buffer.
  std::optional<AccountWithMetadata> buffered(const Pubkey& key) const {
    auto it = state.buffer().find(key);
    if (it == state.buffer().end()) return std::nullopt;
    return it->second;
  }
  std::optional<AccountWithMetadata> confirmed_state(const Pubkey& key) const {
    auto it = state.key_to_confirmed_account().find(key);
    if (it == state.key_to_confirmed_account().end()) return std::nullopt;
    return it->second;
  }
};

TEST(AccountState, CreationConfirmsTheAccountMapAtSlotZero) {
  Fixture f({{K, account(1)}});
  // The seed entry is confirmed at slot 0 and not buffered.
  EXPECT_EQ(f.confirmed_state(K), confirmed_entry(1, 0));
  EXPECT_TRUE(f.state.buffer().empty());
  // With nothing buffered, drain returns none.
  EXPECT_FALSE(f.state.drain_account_buffer());
}

TEST(AccountState, WriteVersionsDecideWithinASlot) {
  struct Case {
    const char* name;
    std::uint64_t second_write_version;
    std::uint8_t buffered_tag;
  };
  // The first update has write version 7; only 8 replaces it, while 7 and 6 leave tag 1 in both
  // the buffer and slot 100's pending set.
  for (const Case& c : {Case{"higher wins", 8, 2}, Case{"equal is ignored", 7, 1},
                        Case{"lower is ignored", 6, 1}}) {
    Fixture f;
    f.state.handle_account_update(streamed(K, 1, 100, 7));
    f.state.handle_account_update(streamed(K, 2, 100, c.second_write_version));
    ASSERT_TRUE(f.buffered(K)) << c.name;
    EXPECT_EQ(f.buffered(K)->account, account(c.buffered_tag)) << c.name;
    EXPECT_EQ(f.state.slot_to_pending_accounts().at(100).at(K).account, account(c.buffered_tag))
        << c.name;
  }
  // Across slots the latest arrival is buffered, even one of a lower slot.
  Fixture f;
  // Slot 101 then slot 100 go into separate pending sets; the buffer ends with the later arrival
  // at slot 100, while max_slot stays 101.
  f.state.handle_account_update(streamed(K, 1, 101, 1));
  f.state.handle_account_update(streamed(K, 2, 100, 1));
  EXPECT_EQ(f.buffered(K), (AccountWithMetadata{account(2), 100, 1, false}));
  EXPECT_EQ(f.state.max_slot(), 101u);
}

TEST(AccountState, AnUpdateAtOrBelowTheConfirmedSlotIsStaleAndLoggedOncePerTenSeconds) {
  log::LogCapture capture{std::string(ACCOUNT_STATE_LOG_TARGET)};
  Fixture f;
  // Confirms K at slot 100, making updates at slot 100 or below stale.
  f.state.apply_confirmed_snapshots({{{{K, account(1)}}, 100}});
  // Empties the buffer so the later check shows that no stale update was buffered.
  f.state.drain_account_buffer();
  capture.clear();

  // 11 s since creation opens the throttle for the first line.
  f.now += 11s;
  f.state.handle_account_update(streamed(K, 2, 100, 5));
  f.state.handle_account_update(streamed(K, 3, 99, 5));  // within 10 s of the first line
  f.now += 10s;
  f.state.handle_account_update(streamed(K, 4, 100, 6));  // exactly 10 s: still quiet
  f.now += 1ms;
  // 10 s + 1 ms since the first line is strictly more than the interval, so this update logs the
  // second line.
  f.state.handle_account_update(streamed(K, 5, 100, 7));
  EXPECT_FALSE(f.state.drain_account_buffer());
  EXPECT_TRUE(f.state.slot_to_pending_accounts().empty());
  // max_slot counts stale updates too.
  EXPECT_EQ(f.state.max_slot(), 100u);
  // Only two of the four stale updates log; the slot-99 one was throttled, so both lines read 100
  // >= 100.
  EXPECT_THAT(capture.messages(std::string(ACCOUNT_STATE_LOG_TARGET), log::Level::Debug),
              ElementsAre("Account is more stale than confirmed state: 100 >= 100",
                          "Account is more stale than confirmed state: 100 >= 100"));

  // A fresh store stays quiet for its first ten seconds.
  capture.clear();
  Fixture quiet;
  quiet.state.apply_confirmed_snapshots({{{{K, account(1)}}, 100}});
  // No time has passed since creation, so the throttle is still closed.
  quiet.state.handle_account_update(streamed(K, 2, 100, 5));
  EXPECT_THAT(capture.messages(std::string(ACCOUNT_STATE_LOG_TARGET), log::Level::Debug),
              IsEmpty());
}

TEST(AccountState, AConfirmedSlotCommitsItsUpdatesAndRevertsThoseOfAbandonedSlots) {
  // K and L confirmed at creation; M has no confirmed state.
  const Pubkey M = Pubkey::from_seed_text("account state M");
  Fixture f({{K, account(1)}, {L, account(2)}});
  f.state.handle_account_update(streamed(K, 11, 101, 1));  // only in an abandoned slot
  f.state.handle_account_update(streamed(L, 12, 101, 1));
  f.state.handle_account_update(streamed(L, 13, 103, 1));  // L also above the confirmed slot
  f.state.handle_account_update(streamed(M, 14, 101, 1));
  f.state.handle_account_update(streamed(M, 15, 102, 1));  // M in the confirmed slot
  // Draining here leaves in the buffer only what the confirmation adds.
  ASSERT_TRUE(f.state.drain_account_buffer());

  // Slot 101 < 102 puts K, L and M in the revert set; slot 102 takes M out and commits it; slot
  // 103 takes L out and stays pending; only K is reverted.
  f.state.handle_account_update(confirmed(102));
  // K reverts to its confirmed state; L keeps its slot-103 change pending; M is committed.
  EXPECT_EQ(f.buffered(K), confirmed_entry(1, 0));
  EXPECT_FALSE(f.buffered(L));
  EXPECT_FALSE(f.buffered(M)) << "a commit does not buffer again";
  EXPECT_EQ(f.confirmed_state(M), confirmed_entry(15, 102));
  // L's confirmed state is untouched because its higher change is still pending.
  EXPECT_EQ(f.confirmed_state(L), confirmed_entry(2, 0));
  ASSERT_EQ(f.state.slot_to_pending_accounts().size(), 1u);
  EXPECT_TRUE(f.state.slot_to_pending_accounts().contains(103));

  // Processed and finalized notifications change nothing.
  f.state.drain_account_buffer();
  // Both return right after the debug line.
  f.state.handle_account_update(SlotStatus{104, CommitmentLevel::Processed});
  f.state.handle_account_update(SlotStatus{104, CommitmentLevel::Finalized});
  EXPECT_FALSE(f.state.drain_account_buffer());
  EXPECT_EQ(f.state.slot_to_pending_accounts().size(), 1u);
}

TEST(AccountState, AnAccountWithoutConfirmedStateIsNotReverted) {
  Fixture f;
  f.state.handle_account_update(streamed(K, 1, 101, 1));
  f.state.drain_account_buffer();
  // K sits in an abandoned slot but has no confirmed entry, so reverting buffers nothing; slot 101
  // is still dropped.
  f.state.handle_account_update(confirmed(102));
  EXPECT_FALSE(f.state.drain_account_buffer());
  EXPECT_TRUE(f.state.slot_to_pending_accounts().empty());
}

TEST(AccountState, AConfirmationFarBelowTheSnapshotsIsLoggedFromSixSlotsOn) {
  log::LogCapture capture{std::string(ACCOUNT_STATE_LOG_TARGET)};
  const std::string target(ACCOUNT_STATE_LOG_TARGET);
  Fixture f;
  // A snapshot with no accounts still raises max_confirmed_snapshot_slot to 206.
  f.state.apply_confirmed_snapshots({{{}, 206}});
  // Opens the throttle, so only the slot test decides whether a line is logged.
  f.now += 11s;
  f.state.handle_account_update(confirmed(201));  // S + 5: no line
  EXPECT_THAT(capture.messages(target, log::Level::Info), IsEmpty());
  // A pending update at 199 shows that the walk still runs after the line is logged.
  f.state.handle_account_update(streamed(K, 1, 199, 1));
  f.state.handle_account_update(confirmed(200));  // S + 6: the line, then the usual walk
  f.state.handle_account_update(confirmed(200));  // throttled
  EXPECT_THAT(capture.messages(target, log::Level::Info),
              ElementsAre("Slot confirmation observed is much older than "
                          "max_confirmed_snapshot_slot: 206, slot: 200"));
  // Slot 199 was below 200 and was dropped; K has no confirmed state, so nothing is reverted.
  EXPECT_TRUE(f.state.slot_to_pending_accounts().empty());
  EXPECT_THAT(capture.messages(target, log::Level::Debug),
              ::testing::Contains("Received 200 confirmed"));
}

TEST(AccountState, SnapshotsNeverGoBackAndKeepNewerBufferedChanges) {
  struct Case {
    const char* name;
    std::uint64_t confirmed_slot;  // of K's confirmed entry before the snapshot
    std::optional<std::uint64_t> buffered_slot;
    std::uint64_t snapshot_slot;
    std::uint64_t expected_confirmed_slot;
    std::optional<std::uint64_t> expected_buffered_slot;
  };
  // Slots are K's confirmed slot, a streamed change's slot and the snapshot's slot; a confirmed
  // slot of 0 leaves K at its seed entry.
  const Case cases[] = {
      {"older snapshot leaves both maps", 95, std::nullopt, 90, 95, std::nullopt},
      {"newer buffered change is kept", 0, 97, 95, 95, 97},
      {"older buffered change is replaced", 0, 93, 95, 95, 95},
      {"equal slot replaces", 95, std::nullopt, 95, 95, 95},
  };
  for (const Case& c : cases) {
    Fixture f({{K, account(1)}});
    if (c.confirmed_slot != 0)
      f.state.apply_confirmed_snapshots({{{{K, account(2)}}, c.confirmed_slot}});
    f.state.drain_account_buffer();
    // The streamed change passes the staleness check because every case that sets one keeps the
    // confirmed slot at 0.
    if (c.buffered_slot) f.state.handle_account_update(streamed(K, 3, *c.buffered_slot, 1));
    // 90 < 95 leaves both maps; 95 <= 95 replaces the confirmed entry and, with the buffer empty,
    // buffers it.
    f.state.apply_confirmed_snapshots({{{{K, account(4)}}, c.snapshot_slot}});
    EXPECT_EQ(f.confirmed_state(K)->slot, c.expected_confirmed_slot) << c.name;
    if (c.expected_buffered_slot) {
      ASSERT_TRUE(f.buffered(K)) << c.name;
      EXPECT_EQ(f.buffered(K)->slot, *c.expected_buffered_slot) << c.name;
    } else {
      EXPECT_FALSE(f.buffered(K)) << c.name;
    }
  }
}

TEST(AccountState, AMissingAccountIsKeptAsAbsentAndDrainsOnce) {
  log::LogCapture capture{std::string(ACCOUNT_STATE_LOG_TARGET)};
  Fixture f({{K, account(1)}});
  // L has no confirmed entry, so this update at 300 is buffered.
  f.state.handle_account_update(streamed(L, 5, 300, 1));
  // The first snapshot records K as absent at 120; the second confirms L at 110 but keeps the
  // buffered slot-300 change since 300 > 110; max_confirmed_snapshot_slot takes the larger, 120.
  f.state.apply_confirmed_snapshots({{{{K, std::nullopt}}, 120}, {{{L, account(6)}}, 110}});
  EXPECT_EQ(f.state.max_confirmed_snapshot_slot(), 120u);
  EXPECT_EQ(f.confirmed_state(K),
            (AccountWithMetadata{std::nullopt, 120, CONFIRMED_WRITE_VERSION, true}));

  auto drained = f.state.drain_account_buffer();
  ASSERT_TRUE(drained);
  // max_slot comes from the streamed update, not from the snapshots.
  EXPECT_EQ(drained->max_slot, 300u);
  EXPECT_EQ(drained->accounts.size(), 2u);
  EXPECT_FALSE(drained->accounts.at(K).account);
  EXPECT_EQ(drained->accounts.at(L).slot, 300u);
  // The first drain emptied the buffer.
  EXPECT_FALSE(f.state.drain_account_buffer());
  // Only the first drain logs; the empty one returns before its debug line.
  EXPECT_THAT(capture.messages(std::string(ACCOUNT_STATE_LOG_TARGET), log::Level::Debug),
              ElementsAre("key_to_account_with_metadata_buffer.len(): 2"));
}

}  // namespace
}  // namespace kestrom::core
