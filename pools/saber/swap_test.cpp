#include "pools/saber/swap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace kestrom::pools::saber {
namespace {

using math::U192;

std::vector<std::vector<std::string>> load_sdk_vectors() {
  const auto path = std::filesystem::path(KESTROM_SOURCE_DIR) / "pools" / "saber" / "testdata" /
                    "sdk_vectors.txt";
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::vector<std::string>> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string head;
    words >> head;
    if (head != "swap") continue;
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    out.push_back(std::move(fields));
  }
  return out;
}

std::uint64_t u64_of(const std::string& s) {
  return std::stoull(s);
}

struct Vector {
  std::uint64_t amp, source, destination, amount;
  SaberFees fees;
  std::optional<std::string> d, y;
  // The SDK's estimate: before fees, fee, admin fee, out.
  std::optional<std::array<std::uint64_t, 4>> estimate;
};

std::vector<Vector> sdk_vectors() {
  std::vector<Vector> out;
  for (const auto& f : load_sdk_vectors()) {
    const auto opt = [&](std::size_t i) -> std::optional<std::string> {
      if (f[i] == "error") return std::nullopt;
      return f[i];
    };
    Vector v{.amp = u64_of(f[0]),
             .source = u64_of(f[1]),
             .destination = u64_of(f[2]),
             .amount = u64_of(f[3]),
             .fees = {.admin_trade_fee_numerator = u64_of(f[6]),
                      .admin_trade_fee_denominator = u64_of(f[7]),
                      .trade_fee_numerator = u64_of(f[4]),
                      .trade_fee_denominator = u64_of(f[5])},
             .d = opt(8),
             .y = opt(9),
             .estimate = std::nullopt};
    if (f[10] != "error") v.estimate = {u64_of(f[10]), u64_of(f[11]), u64_of(f[12]), u64_of(f[13])};
    out.push_back(v);
  }
  return out;
}

// The SDK stops the invariant after 20 rounds, the program after 256: with the SDK's cap the
// invariant must be the SDK's in every case.
TEST(SaberSdkVectors, InvariantStepsAreTheSdks) {
  const auto vectors = sdk_vectors();
  ASSERT_EQ(vectors.size(), 600u);
  int compared = 0, refused = 0;
  for (const auto& v : vectors) {
    if (!v.d) continue;
    const auto d = saber_compute_d(v.amp, v.source, v.destination, 20);
    if (!d) {
      // The program doubles each reserve in u64; the SDK's big integers do not overflow.
      constexpr std::uint64_t half = ~std::uint64_t{0} / 2;
      EXPECT_TRUE(v.source > half || v.destination > half) << v.source << " " << v.destination;
      ++refused;
      continue;
    }
    EXPECT_EQ(d->to_string(), *v.d) << v.amp << " " << v.source << " " << v.destination;
    ++compared;
  }
  EXPECT_EQ(compared, 595);
  EXPECT_EQ(refused, 1);
}

// Where the SDK's 20 rounds settled (its D is the program's), the new balance is the SDK's or one
// below it: the program divides D³ by x·n and then by Ann·n, the SDK once by the product, which
// can round one unit higher. Where the new balances agree, the output before fees is the SDK's,
// the program's fee is that amount times the rate rounded down and the SDK's the same rounded
// half up; the user gets the rest.
TEST(SaberSdkVectors, SwapsAreTheSdksUpToItsRoundings) {
  int balances = 0, balances_equal = 0, estimates = 0, outs_equal = 0;
  for (const auto& v : sdk_vectors()) {
    SCOPED_TRACE(::testing::Message() << "amp " << v.amp << " reserves " << v.source << " / "
                                      << v.destination << " amount " << v.amount);
    const auto d = saber_compute_d(v.amp, v.source, v.destination);
    if (!v.d || !d || d->to_string() != *v.d || !v.y) continue;
    const auto y = saber_compute_y(v.amp, v.source + v.amount, *d);
    if (!y) continue;  // above u64: the program refuses, the SDK's big integers go on
    ++balances;
    const std::uint64_t sdk_y = std::stoull(*v.y);
    EXPECT_TRUE(*y == sdk_y || *y + 1 == sdk_y) << *y << " vs " << sdk_y;
    if (*y != sdk_y) continue;
    ++balances_equal;
    const auto r = saber_swap_to(v.amp, v.amount, v.source, v.destination, v.fees);
    if (!v.estimate) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    ++estimates;
    const auto [before, sdk_fee, sdk_admin_fee, sdk_out] = *v.estimate;
    EXPECT_EQ(r->amount_swapped + r->fee, before);
    const unsigned __int128 product =
        static_cast<unsigned __int128>(before) * v.fees.trade_fee_numerator;
    const std::uint64_t den = v.fees.trade_fee_denominator;
    EXPECT_EQ(r->fee, static_cast<std::uint64_t>(product / den));
    const bool rounds_up = 2 * (product % den) >= den;
    EXPECT_EQ(sdk_fee, r->fee + (rounds_up ? 1 : 0));
    EXPECT_EQ(r->amount_swapped, before - r->fee);
    if (r->amount_swapped == sdk_out) ++outs_equal;
    (void)sdk_admin_fee;
  }
  EXPECT_EQ(balances, 343);
  EXPECT_EQ(balances_equal, 337);
  EXPECT_EQ(estimates, 337);
  EXPECT_EQ(outs_equal, 247) << "outputs equal to the SDK's";
}

SaberSwapInfo ramp(std::uint64_t initial, std::uint64_t target, std::int64_t start,
                   std::int64_t stop) {
  SaberSwapInfo info;
  info.amp_initial = initial;
  info.amp_target = target;
  info.ramp_start = start;
  info.ramp_stop = stop;
  return info;
}

TEST(SaberRampAmp, MovesLinearlyTowardTheTarget) {
  struct Case {
    SaberSwapInfo info;
    std::int64_t now;
    std::optional<std::uint64_t> amp;
  };
  const auto up = ramp(100, 200, 1'000, 2'000);
  const auto down = ramp(200, 100, 1'000, 2'000);
  constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
  const Case cases[] = {
      {up, 1'500, 150},
      {up, 1'999, 199},
      {up, 2'000, 200},
      {up, 5'000, 200},
      {up, 999, std::nullopt},
      {down, 1'001, 200},  // the step 0.1 rounds down
      {down, 1'500, 150},
      {ramp(100, 300, 0, 0), 0, 300},                     // no ramp: the target
      {ramp(100, 300, 0, 0), I64_MIN, std::nullopt},      // before the epoch, with no range
      {ramp(100, 200, 2'000, 1'000), 500, std::nullopt},  // a stop before the start
      {ramp(100, 200, I64_MIN, 10), 0, std::nullopt},     // the range overflows
  };
  for (const auto& c : cases)
    EXPECT_EQ(ramp_amp(c.info, c.now), c.amp)
        << c.info.amp_initial << "->" << c.info.amp_target << " at " << c.now;
}

TEST(SaberSwapTo, PaysTheOutputLessTheFloorOfTheTradeFee) {
  const SaberFees fees{.admin_trade_fee_numerator = 50,
                       .admin_trade_fee_denominator = 100,
                       .trade_fee_numerator = 4,
                       .trade_fee_denominator = 10'000};
  EXPECT_EQ(saber_compute_d(100, 1'000'000, 1'000'000)->to_string(), "2000000");
  // y = 990,000 and dy = 10,000: no unit is kept back, the fee is 4 and half of it the admin's.
  EXPECT_EQ(saber_swap_to(100, 10'000, 1'000'000, 1'000'000, fees),
            (SaberSwapResult{.amount_swapped = 9'996, .fee = 4, .admin_fee = 2}));
  // A fee below one unit rounds to nothing.
  EXPECT_EQ(saber_swap_to(100, 100, 1'000'000, 1'000'000, fees)->fee, 0u);
  // An empty pool pays nothing; a one-sided pool divides by zero.
  EXPECT_EQ(saber_swap_to(100, 100, 0, 0, fees), (SaberSwapResult{}));
  EXPECT_FALSE(saber_swap_to(100, 100, 0, 1'000, fees));
  EXPECT_FALSE(saber_swap_to(100, 100, 1'000, 0, fees));

  auto bad = fees;
  bad.trade_fee_denominator = 0;
  EXPECT_FALSE(saber_swap_to(100, 10'000, 1'000'000, 1'000'000, bad));
  bad = fees;
  bad.admin_trade_fee_denominator = 0;
  EXPECT_FALSE(saber_swap_to(100, 10'000, 1'000'000, 1'000'000, bad));
  EXPECT_FALSE(saber_swap_to(0, 10'000, 1'000'000, 1'000'000, fees));   // amp 0
  EXPECT_FALSE(saber_swap_to(100, ~std::uint64_t{0}, 1, 1'000, fees));  // source overflows
}

TEST(SaberSwapInfoDecode, ReadsTheFieldsAndRefusesBadFlags) {
  std::vector<std::uint8_t> data(SWAP_INFO_LEN);
  const auto put64 = [&](std::size_t at, std::uint64_t v) { std::memcpy(&data[at], &v, 8); };
  data[0] = 1;
  data[2] = 254;
  put64(3, 100);
  put64(11, 200);
  put64(19, static_cast<std::uint64_t>(std::int64_t{-5}));
  put64(27, 77);
  for (std::size_t k = 0; k < 7; ++k) std::fill_n(&data[107 + 32 * k], 32, std::uint8_t(k + 1));
  for (std::size_t w = 0; w < 8; ++w) put64(331 + 8 * w, w + 10);
  const auto info = decode_saber_swap_info(data);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(info->initialized);
  EXPECT_FALSE(info->paused);
  EXPECT_EQ(info->nonce, 254);
  EXPECT_EQ(info->amp_initial, 100u);
  EXPECT_EQ(info->amp_target, 200u);
  EXPECT_EQ(info->ramp_start, -5);
  EXPECT_EQ(info->ramp_stop, 77);
  const auto key = [](std::uint8_t b) {
    std::array<std::uint8_t, 32> bytes;
    bytes.fill(b);
    return Pubkey(bytes);
  };
  EXPECT_EQ(info->reserve_a, key(1));
  EXPECT_EQ(info->reserve_b, key(2));
  EXPECT_EQ(info->lp_mint, key(3));
  EXPECT_EQ(info->mint_a, key(4));
  EXPECT_EQ(info->mint_b, key(5));
  EXPECT_EQ(info->admin_fee_account_a, key(6));
  EXPECT_EQ(info->admin_fee_account_b, key(7));
  EXPECT_EQ(info->fees, (SaberFees{10, 11, 12, 13, 14, 15, 16, 17}));

  for (std::size_t flag_byte : {0, 1}) {
    auto bad = data;
    bad[flag_byte] = 2;
    EXPECT_EQ(decode_saber_swap_info(bad).error().message(),
              "An account's data contents was invalid");
  }
  EXPECT_FALSE(decode_saber_swap_info(std::span(data).first(SWAP_INFO_LEN - 1)));
}

}  // namespace
}  // namespace kestrom::pools::saber
