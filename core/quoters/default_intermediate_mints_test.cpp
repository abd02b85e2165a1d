#include "core/quoters/default_intermediate_mints.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "core/price_tracker.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

// Threads that ask first at the same moment see one set, built once (run under ThreadSanitizer
// too). This test comes first so that its threads make the first use in a whole-binary run.
TEST(DefaultIntermediateMints, ConcurrentFirstUseSeesOneSet) {
  constexpr int THREADS = 8;
  std::array<const PubkeySet*, THREADS> seen{};
  std::array<std::size_t, THREADS> sizes{};
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      seen[i] = &default_intermediate_mints();
      sizes[i] = seen[i]->size();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < THREADS; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(sizes[i], 27u);
  }
}

TEST(DefaultIntermediateMints, HoldsWrappedSolAndTheListedMints) {
  const PubkeySet& mints = default_intermediate_mints();
  EXPECT_EQ(mints.size(), 27u);  // all distinct
  EXPECT_TRUE(mints.contains(solana::WSOL_MINT));
  EXPECT_TRUE(mints.contains(USDC_MINT));
  EXPECT_EQ(&default_intermediate_mints(), &mints);
}

}  // namespace
}  // namespace kestrom::core
