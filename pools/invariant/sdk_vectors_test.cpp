// The Invariant arithmetic against Invariant's own SDK (testdata/gen): square-root prices of
// ticks across the range, deltas, next prices, swap steps in both modes and directions with fee
// rates up to 100 % and zero liquidity, and the push test, all on random inputs.

#include <gtest/gtest.h>

#include "pools/common/vectors_testing.h"
#include "pools/invariant/math.h"
#include "pools/invariant/tick_math.h"

namespace kestrom::pools::invariant {
namespace {

using pools::testing::load_vector_lines;

std::filesystem::path vectors() {
  return pools::testing::source_root() / "pools/invariant/testdata/sdk_vectors.txt";
}
u128 u128_of(const std::string& s) {
  return Value::from_dec_str(s)->low_u128();
}
std::uint64_t u64_of(const std::string& s) {
  return std::stoull(s);
}
std::string dec(u128 v) {
  return Value(v).to_string();
}
// Y amounts above this cannot be brought to the price scale in 128 bits: the program refuses
// them where the SDK's unbounded numbers go on.
constexpr std::uint64_t LARGEST_SCALED = static_cast<std::uint64_t>(~u128{0} / PRICE_ONE);
constexpr std::string_view SCALE_OVERFLOW = "checked_from_scale: (multiplier * base) overflow";

std::string amount_text(const std::optional<TokenAmount>& a) {
  return a ? std::to_string(a->v) : "none";
}

TEST(InvariantSdkVectors, PricesDeltasAndNextPrices) {
  std::size_t compared = 0, refused = 0;
  for (const auto& f : load_vector_lines(vectors(), "price")) {
    const auto p = price_sqrt_at_tick(std::stoi(f[0]));
    ASSERT_TRUE(p) << f[0];
    EXPECT_EQ(dec(p->v), f[1]) << "tick " << f[0];
    ++compared;
  }
  for (const char* kind : {"dx", "dy"}) {
    for (const auto& f : load_vector_lines(vectors(), kind)) {
      const Price a{u128_of(f[0])}, b{u128_of(f[1])};
      const Liquidity l{u128_of(f[2])};
      const bool up = f[3] == "1";
      const auto r = kind[1] == 'x' ? get_delta_x(a, b, l, up) : get_delta_y(a, b, l, up);
      EXPECT_EQ(amount_text(r), f[4]) << kind << " " << f[0] << " " << f[1] << " " << f[2];
      ++compared;
    }
  }
  for (const char* kind : {"xup", "ydown"}) {
    for (const auto& f : load_vector_lines(vectors(), kind)) {
      const Price p{u128_of(f[0])};
      const Liquidity l{u128_of(f[1])};
      const TokenAmount amount{u64_of(f[2])};
      const bool add = f[3] == "1";
      const auto r = kind[0] == 'x' ? get_next_sqrt_price_x_up(p, l, amount, add)
                                    : get_next_sqrt_price_y_down(p, l, amount, add);
      if (kind[0] == 'y' && amount.v > LARGEST_SCALED) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().cause(), SCALE_OVERFLOW);
        ++refused;
        continue;
      }
      ASSERT_TRUE(r) << kind << " " << f[0] << ": " << r.error().cause();
      EXPECT_EQ(dec(r->v), f[4]) << kind << " " << f[0] << " " << f[1] << " " << f[2];
      ++compared;
    }
  }
  EXPECT_GT(compared, 3'000u);
  std::printf("compared %zu prices, deltas and next prices; %zu Y amounts beyond the scale\n",
              compared, refused);
}

TEST(InvariantSdkVectors, SwapStepsAndThePushTest) {
  std::size_t compared = 0, refused = 0, negative_fees = 0, overdrawn = 0;
  for (const auto& f : load_vector_lines(vectors(), "step")) {
    const auto r =
        compute_swap_step(Price{u128_of(f[0])}, Price{u128_of(f[1])}, Liquidity{u128_of(f[2])},
                          TokenAmount{u64_of(f[3])}, f[4] == "1", FixedPoint{u128_of(f[5])});
    // A Y amount beyond the scale that does not reach the target.
    if (!r && r.error().cause() == SCALE_OVERFLOW && u64_of(f[3]) > LARGEST_SCALED) {
      ++refused;
      continue;
    }
    // An input that stops short but rounds up to more than the amount: the SDK answers a
    // negative fee, the program's checked subtraction refuses the step.
    if (f[9].starts_with('-')) {
      ASSERT_FALSE(r) << "step " << f[0] << " " << f[1];
      EXPECT_EQ(r.error().cause(), "sub underflow");
      ++negative_fees;
      continue;
    }
    ASSERT_TRUE(r) << "step " << f[0] << " " << f[1] << ": " << r.error().cause();
    EXPECT_EQ(dec(r->next_price_sqrt.v), f[6]) << "step " << f[0] << " " << f[1] << " " << f[3];
    EXPECT_EQ(std::to_string(r->amount_in.v), f[7]) << "step " << f[0] << " " << f[1];
    EXPECT_EQ(std::to_string(r->amount_out.v), f[8]) << "step " << f[0] << " " << f[1];
    EXPECT_EQ(std::to_string(r->fee_amount.v), f[9]) << "step " << f[0] << " " << f[1];
    ++compared;
  }
  for (const auto& f : load_vector_lines(vectors(), "enough")) {
    const auto r = is_enough_amount_to_push_price(
        TokenAmount{u64_of(f[0])}, Price{u128_of(f[1])}, Liquidity{u128_of(f[2])},
        FixedPoint{u128_of(f[3])}, f[4] == "1", f[5] == "1");
    // Taking out more than the range holds: the SDK's price goes below zero (and so moves), the
    // program's checked arithmetic refuses.
    if (!r && f[4] == "0" &&
        (r.error().cause() == "checked_sub: (self - rhs) subtraction underflow" ||
         r.error().cause() == "big_liquidity -/+ price_sqrt * amount")) {
      EXPECT_EQ(f[6], "1");
      ++overdrawn;
      continue;
    }
    ASSERT_TRUE(r) << "enough " << f[0] << ": " << r.error().cause();
    EXPECT_EQ(*r, f[6] == "1") << "enough " << f[0] << " " << f[1] << " " << f[2];
    ++compared;
  }
  EXPECT_GT(compared, 1'500u);
  std::printf(
      "compared %zu swap steps and push tests; refused as the program does: %zu Y amounts beyond "
      "the scale, %zu steps for a fee below zero, %zu outputs beyond the range\n",
      compared, refused, negative_fees, overdrawn);
}

}  // namespace
}  // namespace kestrom::pools::invariant
