/*
 * Checks both duration formats against fixed nanosecond counts, including unit boundaries,
 * interior zero digits and rounding that carries into the whole part.
 */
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

TEST(DurationTextTest, FixedDecimalsRoundHalfUpAndCarry) {
  using std::chrono::nanoseconds;
  // 999'995'000 rounds to 100 hundredths of a millisecond, which carries: 999 becomes 1000 and the
  // unit stays ms.
  const std::pair<long, const char*> cases[] = {
      {250, "250.00ns"},
      {1'234, "1.23µs"},
      {2'414'999'999, "2.41s"},
      {2'415'000'000, "2.42s"},
      {999'995'000, "1000.00ms"},
      {15'000'000, "15.00ms"},
      {0, "0.00ns"},
  };
  for (const auto& [ns, text] : cases)
    EXPECT_EQ(duration_text_fixed(nanoseconds(ns), 2), text) << ns;
  // With no decimals, 500 of 1000 rounds half up, so 1.5µs prints as 2µs.
  EXPECT_EQ(duration_text_fixed(nanoseconds(1'500), 0), "2µs");
}

}  // namespace
}  // namespace kestrom
