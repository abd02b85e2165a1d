#include "pools/plasma/plasma.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrom::pools::plasma {
namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// A pool at 1,000,000 / 1,000,000 at the start of slot 10, now at `base` / `quote`, 0.3 % fee.
PlasmaPoolState pool(std::uint64_t base, std::uint64_t quote) {
  return PlasmaPoolState{.fee_bps = 30,
                         .initialized = 1,
                         .snapshot_slot = 10,
                         .snapshot_base_reserve = 1'000'000,
                         .snapshot_quote_reserve = 1'000'000,
                         .base_reserve = base,
                         .quote_reserve = quote};
}

struct Case {
  const char* name;
  bool buy;
  PlasmaPoolState state;
  std::uint64_t slot;
  std::uint64_t amount;
  std::uint64_t out, fee, base_after, quote_after;
};

TEST(Plasma, SwapsFillAtTheSnapshotPriceThenAlongTheCurve) {
  const Case cases[] = {
      // A later slot: the snapshot becomes the reserves and the trade is a plain curve trade.
      {"later slot, buy", true, pool(1'000'000, 1'000'000), 11, 10'000, 9'871, 30, 990'129,
       1'009'970},
      {"later slot, sell", false, pool(1'000'000, 1'000'000), 11, 10'000, 9'871, 29, 1'010'000,
       990'100},
      // Within the slot, after a sell moved the price of base below the snapshot's: q = 9,950.
      {"buy back below q", true, pool(1'010'000, 990'100), 10, 5'000, 4'985, 15, 1'005'015,
       995'085},
      {"buy back past q", true, pool(1'010'000, 990'100), 10, 20'000, 19'841, 60, 990'159,
       1'010'040},
      {"sell further away", false, pool(1'010'000, 990'100), 10, 10'000, 9'677, 29, 1'020'000,
       980'394},
      // After a buy moved it above: a sell back fills at the snapshot price up to q = 9,950.
      {"sell back below q", false, pool(990'100, 1'010'000), 10, 5'000, 4'985, 15, 995'100,
       1'005'000},
      {"sell back past q", false, pool(990'100, 1'010'000), 10, 20'000, 19'842, 58, 1'010'100,
       990'100},
      {"nothing in", true, pool(1'010'000, 990'100), 10, 0, 0, 0, 1'010'000, 990'100},
      {"nothing in, sell", false, pool(1'010'000, 990'100), 10, 0, 0, 0, 1'010'000, 990'100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlasmaPoolState s = c.state;
    const auto r = c.buy ? plasma_quote_fee_on_input(s, c.slot, c.amount)
                         : plasma_quote_fee_on_output(s, c.slot, c.amount);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out_amount, c.out);
    EXPECT_EQ(r->fee_amount, c.fee);
    EXPECT_EQ(s.base_reserve, c.base_after);
    EXPECT_EQ(s.quote_reserve, c.quote_after);
  }
}

TEST(Plasma, ALaterSlotTakesTheReservesAsItsSnapshot) {
  PlasmaPoolState s = pool(1'010'000, 990'100);
  ASSERT_TRUE(plasma_quote_fee_on_input(s, 12, 0));
  EXPECT_EQ(s.snapshot_slot, 12u);
  EXPECT_EQ(s.snapshot_base_reserve, 1'010'000u);
  EXPECT_EQ(s.snapshot_quote_reserve, 990'100u);
  // An earlier slot leaves the snapshot alone.
  s = pool(1'010'000, 990'100);
  ASSERT_TRUE(plasma_quote_fee_on_input(s, 3, 0));
  EXPECT_EQ(s.snapshot_slot, 10u);
}

TEST(Plasma, Errors) {
  struct ErrorCase {
    const char* name;
    bool buy;
    PlasmaPoolState state;
    std::uint64_t amount;
    std::string error;
  };
  auto uninitialised = pool(1'000, 1'000);
  uninitialised.initialized = 0;
  auto fee_above_all = pool(1'000'000, 1'000'000);
  fee_above_all.fee_bps = 20'000;
  auto no_snapshot_base = pool(1'010'000, 990'100);
  no_snapshot_base.snapshot_base_reserve = 0;
  no_snapshot_base.snapshot_quote_reserve = 5;
  // A malformed rate of 160,000 bps makes the fee of 2^60 exactly 2^64: it must not wrap to 0.
  auto fee_of_two_to_the_64 = pool(1'000'000, 1'000'000);
  fee_of_two_to_the_64.fee_bps = 160'000;
  // One base unit into 1 / 2^61 moves 2^60 quote out of the curve, whose fee is 2^64 again.
  auto curve_fee_of_two_to_the_64 = fee_of_two_to_the_64;
  curve_fee_of_two_to_the_64.base_reserve = curve_fee_of_two_to_the_64.snapshot_base_reserve = 1;
  curve_fee_of_two_to_the_64.quote_reserve = curve_fee_of_two_to_the_64.snapshot_quote_reserve =
      std::uint64_t{1} << 61;
  auto empty_base = pool(0, 1'000);
  empty_base.snapshot_base_reserve = 0;
  empty_base.snapshot_quote_reserve = 0;
  const ErrorCase cases[] = {
      {"uninitialised buy", true, uninitialised, 0, "Pool is uninitialized"},
      {"uninitialised sell", false, uninitialised, 10, "Pool is uninitialized"},
      {"fee above the amount", true, fee_above_all, 100, "Difference underflowed"},
      {"fee above the output", false, fee_above_all, 10'000, "Difference underflowed"},
      {"fee of 2^64 on the input", true, fee_of_two_to_the_64, std::uint64_t{1} << 60,
       "Difference underflowed"},
      {"fee of 2^64 on the output", false, curve_fee_of_two_to_the_64, 1, "Difference underflowed"},
      {"base reserve would pass u64", false, pool(U64_MAX - 5, 1'000), 6,
       "SwapExactIn amount too large"},
      {"snapshot base of zero", true, no_snapshot_base, 100, "Calculation overflowed"},
      {"no base to pay out", true, empty_base, 100, "Calculation overflowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlasmaPoolState s = c.state;
    const auto r = c.buy ? plasma_quote_fee_on_input(s, 10, c.amount)
                         : plasma_quote_fee_on_output(s, 10, c.amount);
    if (r) {
      ADD_FAILURE() << "quoted " << r->out_amount << " with a fee of " << r->fee_amount;
      continue;
    }
    EXPECT_EQ(r.error().message(), c.error);
  }
}

}  // namespace
}  // namespace kestrom::pools::plasma
