/*
 * Table tests of the gross-up's results and error messages at the edges of 64 bits, of the
 * 10-basis-point fee with its floor, and of the error texts and attached details.
 */
#include "pools/stakedex/fees.h"

#include <gtest/gtest.h>

#include <limits>

#include "pools/stakedex/errors.h"

namespace kestrom::pools::stakedex {
namespace {

TEST(StakedexFees, GrossUp) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t amount, part, whole;
    std::optional<std::uint64_t> result;
    const char* error;
  };
  // A part of 0 adds nothing. A part equal to the whole would divide by zero and gives "Math
  // error", and a part above it gives the 100% message. The largest share overflows for kMax but
  // grosses up a zero amount to 0.
  const Case cases[] = {
      {100, 1, 4, 33, nullptr},
      {100, 0, 4, 0, nullptr},
      {100, 4, 4, std::nullopt, "Math error"},
      {100, 5, 4, std::nullopt, "100% withdrawal fees"},
      {kMax, 1, 2, kMax, nullptr},               // amount * 1 / 1
      {kMax, 2, 3, std::nullopt, "Math error"},  // twice the amount leaves 64 bits
      {kMax, kMax - 1, kMax, std::nullopt, "Math error"},
      {0, kMax - 1, kMax, 0, nullptr},
  };
  for (const auto& c : cases) {
    const auto r = fee_gross_up(c.amount, c.part, c.whole);
    if (c.result) {
      ASSERT_TRUE(r) << c.amount << " " << c.part << " " << c.whole;
      EXPECT_EQ(*r, *c.result);
    } else {
      ASSERT_FALSE(r);
      // Failures are compared by message text, so rewording a message in fee_gross_up breaks this
      // test.
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(StakedexFees, TenBasisPointsWithAFloorOfOne) {
  using P = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(stakedex_fee_10bp(999), P(1, 998));
  EXPECT_EQ(stakedex_fee_10bp(2'500), P(2, 2'498));
  EXPECT_EQ(stakedex_fee_10bp(1), P(1, 0));
  EXPECT_EQ(stakedex_fee_10bp(1'000), P(1, 999));
  // floor((2^64 − 1) / 1,000) = 18,446,744,073,709,551, and the second value is the maximum less
  // that fee.
  EXPECT_EQ(stakedex_fee_10bp(std::numeric_limits<std::uint64_t>::max()),
            P(18'446'744'073'709'551, 18'428'297'329'635'842'064ull));
}

TEST(StakedexErrors, DisplayAndDebugTexts) {
  EXPECT_EQ(display_text(StakedexError::Deposit),
            "Stake pool cannot accept stake deposits at this time");
  EXPECT_EQ(display_text(StakedexError::Withdraw),
            "Stake pool cannot accept stake withdrawal at this time");
  EXPECT_EQ(display_text(StakedexError::NoRouteFound), "No route found between pools");
  EXPECT_EQ(debug_text(StakedexError::Deposit), "Deposit(CannotAcceptStakeDeposits)");
  EXPECT_EQ(debug_text(StakedexError::Withdraw), "Withdraw(CannotAcceptStakeWithdrawals)");
  EXPECT_EQ(debug_text(StakedexError::NoRouteFound), "NoRouteFound");

  // Checks that the typed detail survives wrapping: the Error carries StakedexErrorDetail with the
  // same enumerator, and the SOL refusal carries its own detail type.
  const Error e = to_error(StakedexError::NoRouteFound);
  EXPECT_EQ(e.message(), "No route found between pools");
  ASSERT_NE(e.detail<StakedexErrorDetail>(), nullptr);
  EXPECT_EQ(e.detail<StakedexErrorDetail>()->error, StakedexError::NoRouteFound);
  const Error sol = cannot_accept_sol_deposits();
  EXPECT_EQ(sol.message(), "Stake pool cannot accept SOL deposits at this time");
  EXPECT_NE(sol.detail<CannotAcceptSolDeposits>(), nullptr);
}

}  // namespace
}  // namespace kestrom::pools::stakedex
