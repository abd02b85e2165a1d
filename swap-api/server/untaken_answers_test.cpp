#include "swap-api/server/untaken_answers.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrom::api {
namespace {

using namespace std::chrono_literals;
using Clock = UntakenAnswers::Clock;

// A registry's holders, each noting when it is asked to give way.
struct Holders {
  UntakenAnswers registry;
  std::vector<std::string> asked;
  std::vector<std::unique_ptr<UntakenAnswers::Holder>> holders;

  UntakenAnswers::Holder& add(std::string name) {
    holders.push_back(std::make_unique<UntakenAnswers::Holder>(
        registry, [this, name] { asked.push_back(name); }));
    return *holders.back();
  }
};

TEST(UntakenAnswers, ThoseHoldingTheMostForTheLongestGiveWayUntilTheExcessIsCovered) {
  Holders h;
  const Clock::time_point now = Clock::now();
  h.add("newcomer").built(8'000'000, now - 500ms);  // large, but too young to be asked
  h.add("slow reader").built(3'000'000, now - 60s);  // 180 MB·s
  h.add("never reads").built(4'000'000, now - 30s);  // 120 MB·s
  h.add("a little, long").built(100'000, now - 100s);  // 10 MB·s
  EXPECT_EQ(h.registry.relieve(5'000'000, now), 7'000'000u);
  EXPECT_EQ(h.asked, (std::vector<std::string>{"slow reader", "never reads"}));
  // Enough is on its way: nobody else is asked.
  EXPECT_EQ(h.registry.relieve(7'000'000, now), 0u);
  EXPECT_EQ(h.asked.size(), 2u);
  // Once they have gone, nothing of them is left counted.
  h.holders[1].reset();
  h.holders[2].reset();
  EXPECT_EQ(h.registry.on_its_way(), 0u);
  EXPECT_EQ(h.registry.holders(), 2u);
  EXPECT_EQ(h.registry.relieve(100'000, now), 100'000u);
  EXPECT_EQ(h.asked.back(), "a little, long");
}

TEST(UntakenAnswers, AClientThatTakesItsAnswersAsTheyComeHoldsYoungBytes) {
  // Two connections that each had 100 answers of 1 MB over 100 s: one took each as it came, one
  // took none. Only the second is old enough to give way.
  Holders h;
  const Clock::time_point start = Clock::now() - 100s;
  UntakenAnswers::Holder& reader = h.add("reads");
  UntakenAnswers::Holder& stalled = h.add("stalled");
  for (int i = 0; i < 100; ++i) {
    const Clock::time_point at = start + std::chrono::seconds(i);
    reader.built(1'000'000, at);
    reader.taken(1'000'000);
    stalled.built(1'000'000, at);
  }
  reader.built(1'000'000, Clock::now());
  EXPECT_EQ(h.registry.relieve(1, Clock::now()), 100'000'000u);
  EXPECT_EQ(h.asked, (std::vector<std::string>{"stalled"}));
  // Taking what it holds makes its bytes young again: the age is that of the oldest untaken byte.
  stalled.taken(99'000'000);
  EXPECT_EQ(stalled.bytes(), 1'000'000u);
  EXPECT_EQ(h.registry.on_its_way(), 100'000'000u);
  stalled.taken_all();
  EXPECT_EQ(h.registry.on_its_way(), 0u);
}

TEST(UntakenAnswers, NobodyIsAskedWhileNoneHoldsForLongEnough) {
  Holders h;
  const Clock::time_point now = Clock::now();
  h.add("young").built(1'000'000, now);
  EXPECT_EQ(h.registry.relieve(1'000'000, now + 500ms), 0u);
  EXPECT_TRUE(h.asked.empty());
  EXPECT_EQ(h.registry.relieve(1'000'000, now + 2s), 1'000'000u);
  EXPECT_EQ(h.asked.size(), 1u);
}

}  // namespace
}  // namespace kestrom::api
