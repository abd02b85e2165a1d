#include "swap-api/server/admission.h"

#include <cstddef>

#include <gtest/gtest.h>


namespace kestrom::api {
namespace {

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

TEST(Admission, WhoTakesWhoPassesAndWhoWaits) {
  // A budget of 224 MiB whose large takers leave 28 MiB, as the handlers' one.
  constexpr std::size_t LARGE = 196 * MiB;
  constexpr std::size_t ALL = 224 * MiB;
  struct Case {
    const char* what;
    AdmissionCounts counts;
    std::size_t bytes;
    Admission expected;
  };
  const Case cases[] = {
      {"nobody waits and it fits", {10 * MiB, LARGE, LARGE, 0, 0}, 100 * MiB, Admission::Take},
      {"nobody waits but it does not fit", {100 * MiB, LARGE, LARGE, 0, 0}, 97 * MiB,
       Admission::Wait},
      {"a small one passes a large waiter", {192 * MiB, ALL, LARGE, 0, 192 * MiB}, 64 * KiB,
       Admission::Take},
      {"a small one takes the reserve", {200 * MiB, ALL, LARGE, 0, 192 * MiB}, 64 * KiB,
       Admission::Take},
      {"a small one still needs room", {ALL - KiB, ALL, LARGE, 0, 0}, 2 * KiB, Admission::Wait},
      // A 12 MiB request runs (192 MiB) and the next waits: a GET /markets (469 KB) fits beside
      // the waiter, as do eight of them, the ninth not.
      {"fits beside the large waiter", {192 * MiB, LARGE, LARGE, 0, 192 * MiB}, 469 * KiB,
       Admission::Pass},
      {"fits beside it with those that passed", {192 * MiB + 7 * 469 * KiB, LARGE, LARGE,
                                                 7 * 469 * KiB, 192 * MiB},
       469 * KiB, Admission::Pass},
      {"would keep the waiter from its turn", {192 * MiB + 8 * 469 * KiB, LARGE, LARGE,
                                               8 * 469 * KiB, 192 * MiB},
       469 * KiB, Admission::Wait},
      // Room is free now, but taking it would leave the waiter short once the running work ends.
      {"fits now, not beside the waiter", {0, LARGE, LARGE, 0, 150 * MiB}, 50 * MiB,
       Admission::Wait},
      {"the largest waiter ahead counts", {0, LARGE, LARGE, 0, 190 * MiB}, 7 * MiB,
       Admission::Wait},
      {"held past its limit", {LARGE + MiB, LARGE, LARGE, 0, 0}, 1, Admission::Wait},
      // Fits exactly: takes the last byte of its class's limit, and one more does not fit.
      {"fills its limit exactly", {96 * MiB, LARGE, LARGE, 0, 0}, 100 * MiB, Admission::Take},
      {"one byte past its limit", {96 * MiB, LARGE, LARGE, 0, 0}, 100 * MiB + 1, Admission::Wait},
      {"a small one fills the reserve exactly", {ALL - 64 * KiB, ALL, LARGE, 0, 192 * MiB},
       64 * KiB, Admission::Take},
      {"fills its limit exactly beside the waiter", {146 * MiB, LARGE, LARGE, 0, 146 * MiB},
       50 * MiB, Admission::Pass},
      // 100 MiB run beside 40 MiB that passed a 150 MiB waiter: the waiter needs 150 of the 196
      // MiB once the 100 end, of which those that passed still hold 40, which leaves 6 beside it.
      {"fills what the waiter and those that passed leave exactly",
       {140 * MiB, LARGE, LARGE, 40 * MiB, 150 * MiB}, 6 * MiB, Admission::Pass},
      {"a byte past what the waiter and those that passed leave",
       {140 * MiB, LARGE, LARGE, 40 * MiB, 150 * MiB}, 6 * MiB + 1, Admission::Wait},
      {"fits beside the waiter alone, not with those that passed",
       {140 * MiB, LARGE, LARGE, 40 * MiB, 150 * MiB}, 10 * MiB, Admission::Wait},
      // Those that passed a smaller waiter, with a larger one now ahead: together past the large
      // limit, so nothing but small ones fits beside them.
      {"those that passed and the waiter are past the large limit",
       {60 * MiB, LARGE, LARGE, 50 * MiB, 190 * MiB}, 1 * MiB, Admission::Wait},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(admit(c.counts, c.bytes), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kestrom::api
