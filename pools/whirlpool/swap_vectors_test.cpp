// Swaps against quotes of Orca's own whirlpools-core SDK (testdata/gen): random pools with ticks
// at both ends of the range, liquidity up to 2^127, fee rates 0 to 65,535, spacings 1 to 32,896,
// static and adaptive fees. The lines with a Token-2022 transfer fee are compared by the adapter's
// tests, which own the transfer-fee arithmetic.

#include <gtest/gtest.h>

#include <cstdio>

#include "pools/whirlpool/errors.h"
#include "pools/whirlpool/swap.h"
#include "pools/whirlpool/test_fixtures.h"

namespace kestrom::pools::whirlpool {
namespace {

using testing::SwapVector;

TEST(WhirlpoolSwapVectors, MatchTheSdk) {
  const auto vectors = testing::load_swap_vectors();
  ASSERT_EQ(vectors.size(), 1500u);
  std::size_t compared = 0, matched = 0, both_failed = 0, limit_at_price = 0;
  for (const SwapVector& v : vectors) {
    if (v.fee_a || v.fee_b) continue;
    ++compared;
    const auto sequence = testing::sequence_of(v.arrays);
    const u128 limit = v.sells_a ? MIN_SQRT_PRICE : MAX_SQRT_PRICE;
    const auto r = whirlpool_swap(v.pool, sequence, v.amount, limit, v.exact_in, v.sells_a,
                                  v.timestamp, v.adaptive ? &*v.adaptive : nullptr);
    if (!v.ok) {
      if (v.error == "Invalid sqrt price limit direction" && v.pool.sqrt_price == limit) {
        // The program accepts a limit equal to the price and swaps nothing; the SDK refuses it.
        ASSERT_TRUE(r) << v.line << r.error().message();
        EXPECT_EQ(r->amount_a + r->amount_b, 0u) << v.line;
        ++limit_at_price;
        continue;
      }
      ASSERT_FALSE(r) << v.line;
      ++both_failed;
      const auto* code = WhirlpoolError::of(r.error());
      ASSERT_NE(code, nullptr) << v.line << r.error().message();
      // The SDK's errors that name one program error.
      if (v.error == "Invalid timestamp") {
        EXPECT_EQ(code->code, WhirlpoolErrorCode::InvalidTimestamp) << v.line;
      } else if (v.error == "Zero tradable amount") {
        EXPECT_EQ(code->code, WhirlpoolErrorCode::ZeroTradableAmount) << v.line;
      } else if (v.error == "Invalid tick array sequence") {
        // The walk ran past the last array.
        EXPECT_EQ(code->code, WhirlpoolErrorCode::TickArraySequenceInvalidIndex) << v.line;
      }
      continue;
    }
    ASSERT_TRUE(r) << v.line << ": " << r.error().message();
    const std::uint64_t in = v.sells_a ? r->amount_a : r->amount_b;
    const std::uint64_t out = v.sells_a ? r->amount_b : r->amount_a;
    const std::uint64_t fee = r->lp_fee + r->protocol_fee;
    bool same = out == v.out && fee == v.trade_fee;
    if (!v.exact_in) same = same && in == v.in;
    EXPECT_TRUE(same) << v.line << "\n ours: in " << in << " out " << out << " fee " << fee;
    if (same) ++matched;
  }
  std::printf(
      "%zu compared: %zu matched, %zu failed on both sides, %zu with the limit at the price\n",
      compared, matched, both_failed, limit_at_price);
  EXPECT_EQ(matched + both_failed + limit_at_price, compared);
  EXPECT_GT(matched, 500u);
}

}  // namespace
}  // namespace kestrom::pools::whirlpool
