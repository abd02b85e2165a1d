/*
 * Checks the Helium curve against exact payouts, the windowed breaker's sliding total and its two
 * refusals, and the byte layout both decoders read. The curve tests build amounts in whole tokens
 * at six decimal places and pass k as k × 10^6. The breaker tests run one absolute-limit state
 * through a table of times and amounts, then a fractional limit. The decoding test sets single
 * bytes at each field's offset and checks that a bad variant index or a short body is refused.
 */
#include "pools/helium_treasury/treasury.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrom::pools::helium_treasury {
namespace {

// Scales whole tokens to base units (× 10^6) before reading them at six places; the product stays
// within 64 bits for every amount used here.
Precise tokens(std::uint64_t whole) {
  return *to_precise(whole * 1'000'000, 6);
}

TEST(HeliumCurve, RedemptionPayout) {
  const Precise reserve = tokens(1'000);
  const Precise supply = tokens(1'000'000);
  // k = 0: a thousandth of the supply takes a thousandth of the reserve.
  const auto flat = helium_treasury_curve(Precise{}, tokens(1'000), reserve, supply);
  ASSERT_TRUE(flat);
  // The raw value carries a small excess in its last digits, which the conversion back to six
  // places drops, leaving 1,000,000 base units, one whole token.
  EXPECT_EQ(flat->value.to_string(), "1000000000000001024");
  EXPECT_EQ(*from_precise(*flat, 6, false), 1'000'000u);
  // k = 1 (10^12 with 12 places, scaled by 10^6).
  const Precise k_one{U192(u128{1'000'000'000'000}).wrapping_mul(U192(u128{1'000'000}))};
  const auto squared = helium_treasury_curve(k_one, tokens(1'000), reserve, supply);
  ASSERT_TRUE(squared);
  // With k = 1 the exponent is 2: 1,000 × (1 − 0.999²) = 1,000 × 0.001999 = 1.999 tokens, or
  // 1,999,000 base units.
  EXPECT_EQ(squared->value.to_string(), "1999000000000001024");
  EXPECT_EQ(*from_precise(*squared, 6, false), 1'999'000u);

  // Redeeming the whole supply makes (S − A) / S zero, so the payout is exactly the reserve.
  EXPECT_EQ(*helium_treasury_curve(k_one, supply, reserve, supply), reserve);
  // An amount above the supply makes S − A negative, and the curve gives nothing.
  EXPECT_FALSE(helium_treasury_curve(k_one, tokens(1'000'001), reserve, supply));
  EXPECT_FALSE(helium_treasury_curve(k_one, tokens(1), Precise{}, supply));  // ln 0
}

// Absolute limit of 1,000 over a 100-second window, with 600 already counted at time 1,000. At
// 1,050 half the window is left, so 300 is carried and 700 more reaches the limit exactly.
TEST(HeliumBreaker, SlidingWindowLimit) {
  WindowedBreakerState breaker{.window_length = 100,
                               .limit_kind = 1,
                               .limit_value = 1'000,
                               .window_total = 600,
                               .window_time = 1'000};
  struct Case {
    std::int64_t now;
    std::uint64_t amount;
    std::optional<std::uint64_t> total;  // nothing: CircuitBreakerTriggered
  };
  const Case cases[] = {
      {1'000, 400, 1'000},                                // elapsed 0 carries the whole 600
      {1'000, 401, std::nullopt},   {1'050, 700, 1'000},  // half the window left: 300 carried
      {1'100, 1'000, 1'000},                              // the window has passed: nothing carried
      {5'000, 1'001, std::nullopt},
  };
  for (const auto& c : cases) {
    // The balance is 0 in every case, yet the passing cases pass: with an absolute limit the
    // balance does not block a payout.
    const auto r = helium_windowed_breaker_check(breaker, c.amount, 0, c.now);
    if (c.total) {
      ASSERT_TRUE(r) << c.now << " " << c.amount;
      // A passing check returns the carried total plus the amount, stamped with the current time.
      EXPECT_EQ(*r, (BreakerWindow{*c.total, c.now}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "CircuitBreakerTriggered");
    }
  }
  // A time before the stored window time is an arithmetic failure, not a full carry.
  EXPECT_EQ(helium_windowed_breaker_check(breaker, 1, 0, 999).error().message(), "ArithmeticError");
  // With a zero window length the check fails as arithmetic even long after the stored time.
  breaker.window_length = 0;
  EXPECT_EQ(helium_windowed_breaker_check(breaker, 1, 0, 2'000).error().message(),
            "ArithmeticError");

  // A fraction of 2^64 − 1 is the whole balance: at the limit passes, one more fails.
  const WindowedBreakerState fraction{
      .window_length = 10, .limit_kind = 0, .limit_value = UINT64_MAX, .window_time = 0};
  EXPECT_TRUE(helium_windowed_breaker_check(fraction, 5'000, 5'000, 20));
  EXPECT_EQ(helium_windowed_breaker_check(fraction, 5'001, 5'000, 20).error().message(),
            "CircuitBreakerTriggered");
}

// The treasury body is 154 bytes: mints at 0 and 32, the treasury at 96, the curve's variant byte
// at 128, k as a little-endian 128-bit value from 129 and the freeze time as eight bytes from 145.
TEST(HeliumRecords, DecodeAndRefuse) {
  std::vector<std::uint8_t> body(154, 0);
  body[0] = 1;       // reserve mint
  body[32] = 2;      // supply mint
  body[96] = 4;      // treasury
  body[129] = 42;    // k
  body[145] = 0xff;  // freeze time −1 (all bytes 0xff)
  std::fill(body.begin() + 145, body.begin() + 153, 0xff);
  const auto state = decode_helium_treasury_state(body);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->reserve_mint.as_span()[0], 1);
  EXPECT_EQ(state->supply_mint.as_span()[0], 2);
  EXPECT_EQ(state->treasury.as_span()[0], 4);
  EXPECT_EQ(state->k, u128{42});
  EXPECT_EQ(state->freeze_unix_time, -1);
  // Only variant 0 is accepted as a curve.
  body[128] = 1;  // no such curve
  EXPECT_EQ(decode_helium_treasury_state(body).error().message(), "Unexpected variant index: 1");
  body[128] = 0;
  // One byte short is refused, so the decoder needs the full 154 bytes.
  body.resize(153);
  EXPECT_EQ(decode_helium_treasury_state(body).error().message(), "failed to fill whole buffer");

  // The breaker body puts the window length at 96, the limit kind at 104 and the limit value from
  // 105.
  std::vector<std::uint8_t> breaker(130, 0);
  breaker[96] = 100;  // window length
  breaker[104] = 1;   // absolute limit
  breaker[105] = 7;
  const auto b = decode_helium_secondary_state(breaker);
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->window_length, 100u);
  EXPECT_EQ(b->limit_kind, 1);
  EXPECT_EQ(b->limit_value, 7u);
  // Limit kinds above 1 are refused as unknown variants.
  breaker[104] = 2;
  EXPECT_EQ(decode_helium_secondary_state(breaker).error().message(),
            "Unexpected variant index: 2");
}

}  // namespace
}  // namespace kestrom::pools::helium_treasury
