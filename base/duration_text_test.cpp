#include "base/duration_text.h"

#include <gtest/gtest.h>

namespace kestrom {
namespace {

TEST(DurationTextTest, PicksTheLargestWholeUnitAndKeepsEveryFractionalDigit) {
  using std::chrono::nanoseconds;
  const std::pair<long, const char*> cases[] = {
      {0, "0ns"},
      {999, "999ns"},
      {1'000, "1µs"},
      {1'500, "1.5µs"},
      {1'234'567, "1.234567ms"},
      {12'000'345, "12.000345ms"},
      {5'000'000'000, "5s"},
      {61'000'000'001, "61.000000001s"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(duration_text(nanoseconds(ns)), text) << ns;
}

}  // namespace
}  // namespace kestrom
