/*
 * Tests the Router's shared state: copies of a Router see the same pool map, counters, stream
 * slots and clock cells but keep their own copied options. update_clock writes all five clock
 * fields where every copy reads them, and the pool map's context slot only rises. The last test
 * runs reader threads, each holding a copy of the router and quoting every pool, while the main
 * thread publishes cloned and updated pools by replacing map entries. VersionedAmm turns any
 * half-applied update into a failed quote.
 */
#include "core/router/router.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

// The same name gives the same key, so tests rebuild a key from its name instead of storing it.
Pubkey key(const std::string& name) {
  return Pubkey::from_seed_text("router " + name);
}

TEST(Router, CopiesShareTheStateAndKeepTheSameOptions) {
  Router router;
  router.update_thread_count = 4;
  router.allow_circular_arbitrage = true;
  router.filter_markets_with_mints = PubkeySet{key("mint")};
  // The copy is made after the options are set and before any state is touched, so the checks
  // below show that later writes through `router` reach `copy` through shared state.
  const Router copy = router;

  kestrom::testing::TestAmmConfig config;
  config.key = key("pool");
  router.amm_key_to_amm_map->map.insert(config.key, kestrom::testing::TestAmm::shared(config));
  router.running_quote_count->fetch_add(1);
  // Index 2 lies within the six stream slots a default Router has, as the geyser_stream_count
  // check below shows.
  router.geyser_stream_slots->at(2).store(77);
  EXPECT_TRUE(copy.amm_key_to_amm_map->map.contains(config.key));
  EXPECT_EQ(copy.running_quote_count->load(), 1u);
  EXPECT_EQ(copy.geyser_stream_slots->at(2).load(), 77u);
  EXPECT_EQ(copy.update_thread_count, 4u);
  EXPECT_TRUE(copy.allow_circular_arbitrage);
  EXPECT_EQ(copy.filter_markets_with_mints, router.filter_markets_with_mints);
  // These are defaults the test never set: six stream slots and no indexed route maps.
  EXPECT_EQ(copy.geyser_stream_count, 6u);
  EXPECT_FALSE(copy.indexed_route_maps);
}

TEST(Router, UpdateClockStoresAllFiveValuesForEveryCopy) {
  // Both routers are const: update_clock stores into shared atomics that every copy reads.
  const Router router;
  const Router copy = router;
  router.update_clock(solana::Clock{.slot = 300,
                                    .epoch_start_timestamp = -5,
                                    .epoch = 7,
                                    .leader_schedule_epoch = 8,
                                    .unix_timestamp = 1'700'000'000});
  EXPECT_EQ(copy.clock_ref.slot->load(), 300u);
  // A negative epoch start comes back unchanged, so the field is signed.
  EXPECT_EQ(copy.clock_ref.epoch_start_timestamp->load(), -5);
  EXPECT_EQ(copy.clock_ref.epoch->load(), 7u);
  EXPECT_EQ(copy.clock_ref.leader_schedule_epoch->load(), 8u);
  EXPECT_EQ(copy.clock_ref.unix_timestamp->load(), 1'700'000'000);
}

TEST(Router, TheContextSlotNeverGoesBack) {
  AmmKeyToAmmMap pools;
  // A step that fetched nothing reports slot 0; an older answer reports a lower slot.
  for (const auto& [recorded, expected] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 0}, {120, 120}, {0, 120}, {119, 120}, {120, 120}, {121, 121}}) {
    // The context slot keeps the larger of the stored and the recorded slot: after 120, recording
    // 0 or 119 leaves 120, and 121 raises it.
    pools.record_context_slot(recorded);
    EXPECT_EQ(pools.context_slot(), expected) << recorded;
  }
}

// A pool whose state is many words that must all hold the same version: a quote that saw a
// pool half-way through an update would find them apart.
class VersionedAmm final : public kestrom::testing::TestAmm {
 public:
  // The more words update writes one by one, the longer the span in which a reader of that same
  // object could find them unequal.
  static constexpr std::size_t WORDS = 64;

  explicit VersionedAmm(kestrom::testing::TestAmmConfig config) : TestAmm(std::move(config)) {}

  // Takes the first eight bytes of this pool's account as the version and writes it to every word;
  // with fewer bytes the update fails and words_ stay as they were.
  Result<void> update(const amm::AccountMap& accounts) override {
    auto data = KESTROM_TRY(amm::get_account_data(accounts, key()));
    std::uint64_t version = 0;
    if (data.size() < sizeof version) return fail("Not enough data");
    std::memcpy(&version, data.data(), sizeof version);
    for (auto& word : words_) word = version;
    return {};
  }
  // Fails when any word differs from the first; otherwise the version becomes out_amount, so
  // readers can check that versions never go back.
  Result<amm::Quote> quote(const amm::QuoteParams&) const override {
    for (auto word : words_) {
      if (word != words_[0]) return fail("torn pool");
    }
    amm::Quote q;
    q.out_amount = words_[0];
    return q;
  }
  // The clone copies all words, so it starts at the published version and only the clone is
  // written by update.
  amm::AmmPtr clone_boxed() const override { return std::make_unique<VersionedAmm>(*this); }

 private:
  std::array<std::uint64_t, WORDS> words_{};
};

// Quote jobs read the pools while an updater publishes new versions of the same pools: every
// quote sees one whole version, versions only grow, and (under ThreadSanitizer) nothing races.
TEST(Router, QuotesSeeWholePoolsWhileUpdatesArePublished) {
  constexpr std::size_t POOLS = 8;
  constexpr std::uint64_t VERSIONS = 300;
  constexpr int READERS = 3;

  Router router;
  std::vector<Pubkey> keys;
  for (std::size_t i = 0; i < POOLS; ++i) {
    kestrom::testing::TestAmmConfig config;
    config.key = key("versioned " + std::to_string(i));
    keys.push_back(config.key);
    // Every pool starts at version 0, since words_ is zero-initialized.
    router.amm_key_to_amm_map->map.insert(config.key, std::make_shared<const VersionedAmm>(config));
  }

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<std::uint64_t> quotes{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < READERS; ++r) {
    // Each reader captures `router` by value: a copy that shares the pool map with the updater
    // below.
    readers.emplace_back([router, &keys, &done, &failures, &quotes] {
      // Holds the last out_amount seen per pool; a smaller one later would mean a version went
      // back.
      std::vector<std::uint64_t> seen(keys.size(), 0);
      std::uint64_t last_slot = 0;
      auto read_all = [&] {
        for (std::size_t i = 0; i < keys.size(); ++i) {
          const auto pool = router.amm_key_to_amm_map->map.get(keys[i]);
          // A pool missing from the map becomes a failed quote, so it is counted like a torn one.
          const auto quote = pool ? (*pool)->quote({}) : Result<amm::Quote>(fail("missing pool"));
          if (!quote || quote->out_amount < seen[i]) {
            failures.fetch_add(1);
            continue;
          }
          seen[i] = quote->out_amount;
          quotes.fetch_add(1, std::memory_order_relaxed);
        }
        const std::uint64_t slot = router.amm_key_to_amm_map->context_slot();
        if (slot < last_slot) failures.fetch_add(1);
        last_slot = slot;
        (void)router.clock_ref.slot->load();
      };
      while (!done.load()) read_all();
      // One more round after done is seen, so each reader reads the final versions at least once;
      // this gives the lower bound on quotes checked below.
      read_all();
    });
  }

  // The updater: clone, update the clone, publish it by replacing the entry.
  const Router updater = router;
  // For each version, all eight accounts carry it in their first eight bytes; then every pool is
  // cloned, the clone updated and its entry replaced, while the published object is never written.
  for (std::uint64_t version = 1; version <= VERSIONS; ++version) {
    amm::AccountMap accounts;
    for (const auto& k : keys) {
      solana::Account account;
      account.data.resize(8);
      std::memcpy(account.data.data(), &version, sizeof version);
      accounts.emplace(k, std::move(account));
    }
    for (const auto& k : keys) {
      const auto current = updater.amm_key_to_amm_map->map.get(k);
      ASSERT_TRUE(current);
      amm::AmmPtr next = (*current)->clone_boxed();
      ASSERT_TRUE(next->update(accounts));
      updater.amm_key_to_amm_map->map.insert(k, amm::SharedAmm(std::move(next)));
    }
    // The slot is 1000 plus the version, so after 300 versions the final context slot is 1300.
    updater.update_clock(solana::Clock{.slot = 1000 + version});
    updater.amm_key_to_amm_map->record_context_slot(1000 + version);
  }
  done.store(true);
  for (auto& reader : readers) reader.join();

  EXPECT_EQ(failures.load(), 0);
  // Three readers each complete at least a final round over eight pools, so there are at least 24
  // quotes.
  EXPECT_GE(quotes.load(), READERS * POOLS);
  for (const auto& k : keys) {
    // With all readers joined, the map shared with `updater` shows version 300 in every pool.
    EXPECT_EQ((*router.amm_key_to_amm_map->map.get(k))->quote({})->out_amount, VERSIONS);
  }
  EXPECT_EQ(router.amm_key_to_amm_map->context_slot(), 1000 + VERSIONS);
}

}  // namespace
}  // namespace kestrom::core
