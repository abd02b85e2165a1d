/*
 * Checks MinRate's deadline against a fixed start, so every expected time is exact. A table of
 * cases feeds adds at offsets from the start, an optional shift for time held back, and compares
 * deadline() with the expected offset. A second test shows a pause shorter than the grace being
 * raised to it.
 */
#include "swap-api/server/min_rate.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrom::api {
namespace {

using namespace std::chrono_literals;
using Clock = MinRate::Clock;

TEST(MinRate, DeadlineFollowsTheBytesWithinTheGraceAndTheCap) {
  // 240 bytes/s after a 5 s grace; ahead of the pace excuses at most 30 s of silence. Times are
  // from the transfer's start.
  struct Add {
    Clock::duration at;
    std::size_t bytes;
  };
  struct Case {
    std::string name;
    std::size_t rate;
    std::vector<Add> adds;
    std::optional<Clock::duration> held;      // held back by the server after the adds
    std::optional<Clock::duration> deadline;  // none: never
  };
  // Traced at 240 bytes/s: 2400 bytes are 10 s of pace, so the deadline is 10 s; 1,000,000 bytes
  // at 1 s cap at 1 + 30 = 31 s, and each later 240 bytes add 1 s, giving 32 s then 33 s; a 7 s
  // hold moves 10 s to 17 s.
  const std::vector<Case> cases = {
      {"nothing moved: the grace", 240, {}, {}, 5s},
      {"less than the grace earns", 240, {{1s, 240}}, {}, 5s},
      {"at the rate", 240, {{1s, 2400}}, {}, 10s},
      {"bytes add up", 240, {{1s, 2400}, {8s, 2400}}, {}, 20s},
      {"a fast start buys the cap at most", 240, {{1s, 1'000'000}}, {}, 31s},
      {"a trickle after it adds only its own bytes",
       240,
       {{1s, 1'000'000}, {20s, 240}, {25s, 240}},
       {},
       33s},
      {"held back: the clock moves on", 240, {{1s, 2400}}, 7s, 17s},
      {"held back before the grace ends", 240, {}, 2s, 7s},
      {"a rate of 0 checks nothing", 0, {{1s, 1}}, {}, std::nullopt},
  };
  const Clock::time_point start = Clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MinRate rate(c.rate, 5s, 30s, start);
    for (const Add& add : c.adds) rate.add(add.bytes, start + add.at);
    if (c.held) rate.shift(*c.held);
    const Clock::time_point expected = c.deadline ? start + *c.deadline : Clock::time_point::max();
    EXPECT_EQ(rate.deadline(), expected);
  }
}

TEST(MinRate, TheCapIsNeverShorterThanTheGrace) {
  const Clock::time_point start = Clock::now();
  // The 1 s pause is raised to the 5 s grace, so a large add at the start caps at 0 + 5 s, and
  // another at 4 s caps at 4 + 5 = 9 s.
  MinRate rate(240, 5s, 1s, start);
  rate.add(1'000'000, start);
  EXPECT_EQ(rate.deadline(), start + 5s);
  rate.add(1'000'000, start + 4s);
  EXPECT_EQ(rate.deadline(), start + 9s);
}

}  // namespace
}  // namespace kestrom::api
