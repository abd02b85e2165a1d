// Tick, price and swap arithmetic against Raydium's own raydium-sdk-v2 (testdata/gen): ticks
// across the range and at both ends, random prices, next prices and delta amounts with liquidity
// up to 2^128, and swaps over random pools (spacings 1 to 200, ticks near both ends, liquidity
// up to 2^128, fee rates 0 to 999,999, protocol and fund shares) in both modes; and swaps over
// pools with dynamic fees, fees collected on one token and limit orders. The swap walks the
// arrays our bitmap searches find; the SDK was handed every initialised array in order.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "pools/raydium_clmm/swap.h"
#include "pools/raydium_clmm/test_fixtures.h"

namespace kestrom::pools::raydium_clmm {
namespace {

using pools::testing::load_vector_lines;
using testing::i128_of;
using testing::u128_of;

std::string dec(u128 v) {
  return U256(v).to_string();
}

// The pool and fee fields that open every swap line.
struct SwapHead {
  std::uint16_t spacing = 0;
  std::int32_t current = 0;
  u128 price = 0, liquidity = 0;
  AmmConfig config;
};

SwapHead read_head(const std::vector<std::string>& f, std::size_t& i) {
  SwapHead h;
  h.spacing = static_cast<std::uint16_t>(std::stoi(f[i++]));
  h.current = std::stoi(f[i++]);
  h.price = u128_of(f[i++]);
  h.liquidity = u128_of(f[i++]);
  h.config.trade_fee_rate = static_cast<std::uint32_t>(std::stoul(f[i++]));
  h.config.protocol_fee_rate = static_cast<std::uint32_t>(std::stoul(f[i++]));
  h.config.fund_fee_rate = static_cast<std::uint32_t>(std::stoul(f[i++]));
  return h;
}

TEST(RaydiumClmmSdkVectors, TickAndPriceMath) {
  const auto path = testing::vectors_path();
  std::size_t compared = 0;
  for (const auto& f : load_vector_lines(path, "tick")) {
    const auto r = clmm_sqrt_price_at_tick(std::stoi(f[0]));
    ASSERT_TRUE(r) << f[0];
    EXPECT_EQ(dec(*r), f[1]) << "tick " << f[0];
    ++compared;
  }
  for (const auto& f : load_vector_lines(path, "price")) {
    const auto r = clmm_tick_at_sqrt_price(u128_of(f[0]));
    ASSERT_TRUE(r) << f[0];
    EXPECT_EQ(*r, std::stoi(f[1])) << "price " << f[0];
    ++compared;
  }
  for (const char* kind : {"next0", "next1"}) {
    for (const auto& f : load_vector_lines(path, kind)) {
      const u128 p = u128_of(f[0]), l = u128_of(f[1]);
      const std::uint64_t amount = std::stoull(f[2]);
      const bool add = f[3] == "1";
      const auto r = kind[4] == '0' ? clmm_next_sqrt_price_from_amount_0(p, l, amount, add)
                                    : clmm_next_sqrt_price_from_amount_1(p, l, amount, add);
      // The SDK computes in unbounded integers; a price beyond 128 bits fails here.
      if (f[4] == "ERR" || U256::from_dec_str(f[4])->bits() > 128) {
        EXPECT_FALSE(r) << kind << " " << f[0] << " " << f[1] << " " << f[2];
      } else {
        ASSERT_TRUE(r) << kind << " " << f[0] << " " << f[1] << " " << f[2] << ": "
                       << r.error().message();
        EXPECT_EQ(dec(*r), f[4]) << kind << " " << f[0] << " " << f[1] << " " << f[2];
      }
      ++compared;
    }
  }
  for (const char* kind : {"delta0", "delta1"}) {
    for (const auto& f : load_vector_lines(path, kind)) {
      const u128 a = u128_of(f[0]), b = u128_of(f[1]), l = u128_of(f[2]);
      const bool up = f[3] == "1";
      const auto r =
          kind[5] == '0' ? clmm_delta_amount_0(a, b, l, up) : clmm_delta_amount_1(a, b, l, up);
      if (f[4] == "MAX") {
        EXPECT_EQ(testing::code_of(r), RaydiumClmmErrorCode::MaxTokenOverflow)
            << kind << " " << f[0];
      } else if (f[4] == "ERR") {
        EXPECT_FALSE(r);
      } else {
        ASSERT_TRUE(r) << kind << " " << f[0] << ": " << r.error().message();
        EXPECT_EQ(std::to_string(*r), f[4]) << kind << " " << f[0] << " " << f[1] << " " << f[2];
      }
      ++compared;
    }
  }
  std::printf("%zu tick, price and amount vectors compared\n", compared);
  EXPECT_GT(compared, 6000u);
}

TEST(RaydiumClmmSdkVectors, Swaps) {
  const auto lines = load_vector_lines(testing::vectors_path(), "swap");
  ASSERT_EQ(lines.size(), 1400u);
  std::size_t matched = 0, both_failed = 0, ran_out = 0;
  for (const auto& f : lines) {
    std::size_t i = 0;
    const SwapHead h = read_head(f, i);
    const bool zero_for_one = f[i++] == "1", exact_in = f[i++] == "1";
    const std::uint64_t amount = std::stoull(f[i++]);
    const std::size_t n = std::stoul(f[i++]);
    std::vector<testing::TickLiquidity> ticks;
    for (std::size_t k = 0; k < n; ++k, i += 3)
      ticks.push_back({std::stoi(f[i]), i128_of(f[i + 1]), u128_of(f[i + 2])});
    const std::string& outcome = f[i];
    const std::string line = "swap #" + std::to_string(&f - lines.data());

    const testing::PoolFixture fx(h.spacing, h.current, h.price, h.liquidity, ticks);
    const auto queue = fx.queue(zero_for_one);
    const u128 limit = zero_for_one ? CLMM_MIN_SQRT_PRICE + 1 : CLMM_MAX_SQRT_PRICE - 1;
    const auto r =
        clmm_swap(h.config, fx.pool, RaydiumClmmSwapState::of_pool(fx.pool, zero_for_one), queue,
                  &fx.extension, amount, limit, zero_for_one, exact_in, 0);
    if (outcome == "partial") {
      // The SDK stops when its arrays run out; the program fails when no initialised array is
      // left in the bitmaps, or at once when there is none at all; a u64 amount may overflow
      // on the way, where the SDK's amounts are unbounded.
      ASSERT_FALSE(r) << line;
      const auto code = testing::code_of(r);
      if (queue.empty()) {
        EXPECT_EQ(code, RaydiumClmmErrorCode::InvalidTickArrayBoundary) << line;
      } else {
        EXPECT_TRUE(code == RaydiumClmmErrorCode::LiquidityInsufficient ||
                    code == RaydiumClmmErrorCode::CalculateOverflow)
            << line << ": " << r.error().message();
      }
      ++ran_out;
      continue;
    }
    if (outcome == "error") {
      EXPECT_FALSE(r) << line << " SDK: " << f[i + 1];
      if (!r) ++both_failed;
      continue;
    }
    ASSERT_EQ(outcome, "ok") << line;
    const U256 calculated = *U256::from_dec_str(f[i + 2]);
    if (calculated.bits() > 64) {
      // The SDK's amounts are unbounded; the program's are u64.
      EXPECT_EQ(testing::code_of(r), RaydiumClmmErrorCode::CalculateOverflow) << line;
      ++both_failed;
      continue;
    }
    ASSERT_TRUE(r) << line << ": " << r.error().message();
    const std::uint64_t specified = exact_in == zero_for_one ? r->amount_0 : r->amount_1;
    const std::uint64_t other = exact_in == zero_for_one ? r->amount_1 : r->amount_0;
    const auto& s = r->state;
    const u128 fee_total = u128{s.fee_amount} + s.protocol_fee + s.fund_fee;
    const bool same = amount - specified == std::stoull(f[i + 1]) &&
                      U256(u128{other}) == calculated && dec(fee_total) == f[i + 3] &&
                      dec(s.sqrt_price_x64) == f[i + 4] && dec(s.liquidity) == f[i + 5] &&
                      s.tick == std::stoi(f[i + 6]);
    EXPECT_TRUE(same) << line << "\n ours: remaining " << amount - specified << " other " << other
                      << " fee " << dec(fee_total) << " price " << dec(s.sqrt_price_x64)
                      << " liquidity " << dec(s.liquidity) << " tick " << s.tick;
    if (same) ++matched;
  }
  std::printf(
      "%zu swaps compared: %zu matched exactly, %zu failed on both sides, %zu ran out of "
      "liquidity on both sides\n",
      lines.size(), matched, both_failed, ran_out);
  EXPECT_EQ(matched + both_failed + ran_out, lines.size());
  EXPECT_GT(matched, 700u);
}

// How each feature swap came out against the SDK. A quote above the SDK's (more out for the
// same input, or less in for the same output) or a quote where the SDK refuses fails the test;
// so does any other difference.
struct FeatureCounts {
  std::size_t equal = 0, under = 0, over = 0, differ = 0, refused = 0, quoted_where_refused = 0,
              both_refused = 0, ran_out = 0;
  std::map<std::string, std::size_t> fills;  // how the swaps left the orders they reached
};

TEST(RaydiumClmmSdkVectors, FeatureSwaps) {
  const auto lines = load_vector_lines(testing::feature_vectors_path(), "fswap");
  ASSERT_EQ(lines.size(), 2060u);
  std::map<std::string, FeatureCounts> by_feature;
  for (const auto& f : lines) {
    std::size_t i = 0;
    const std::string& feature = f[i++];
    FeatureCounts& counts = by_feature[feature];
    const SwapHead h = read_head(f, i);
    const auto fee_on = static_cast<std::uint8_t>(std::stoi(f[i++]));
    RaydiumClmmDynamicFee dynamic;
    dynamic.filter_period = static_cast<std::uint16_t>(std::stoul(f[i++]));
    dynamic.decay_period = static_cast<std::uint16_t>(std::stoul(f[i++]));
    dynamic.reduction_factor = static_cast<std::uint16_t>(std::stoul(f[i++]));
    dynamic.dynamic_fee_control = static_cast<std::uint32_t>(std::stoul(f[i++]));
    dynamic.max_volatility_accumulator = static_cast<std::uint32_t>(std::stoul(f[i++]));
    dynamic.tick_spacing_index_reference = std::stoi(f[i++]);
    dynamic.volatility_reference = static_cast<std::uint32_t>(std::stoul(f[i++]));
    dynamic.volatility_accumulator = static_cast<std::uint32_t>(std::stoul(f[i++]));
    dynamic.last_update_timestamp = std::stoull(f[i++]);
    const std::int64_t now = std::stoll(f[i++]);
    const bool zero_for_one = f[i++] == "1", exact_in = f[i++] == "1";
    const std::uint64_t amount = std::stoull(f[i++]);
    const std::size_t n = std::stoul(f[i++]);
    std::vector<testing::TickLiquidity> ticks;
    for (std::size_t k = 0; k < n; ++k, i += 5)
      ticks.push_back({std::stoi(f[i]), i128_of(f[i + 1]), u128_of(f[i + 2]), std::stoull(f[i + 3]),
                       std::stoull(f[i + 4])});
    const std::string& outcome = f[i];
    const std::string line = feature + " swap #" + std::to_string(&f - lines.data());

    testing::PoolFixture fx(h.spacing, h.current, h.price, h.liquidity, ticks);
    fx.pool.fee_on = fee_on;
    fx.pool.dynamic_fee = dynamic;
    const auto queue = fx.queue(zero_for_one);
    const u128 limit = zero_for_one ? CLMM_MIN_SQRT_PRICE + 1 : CLMM_MAX_SQRT_PRICE - 1;
    const auto r =
        clmm_swap(h.config, fx.pool, RaydiumClmmSwapState::of_pool(fx.pool, zero_for_one), queue,
                  &fx.extension, amount, limit, zero_for_one, exact_in, now);
    if (outcome == "partial") {
      // The SDK ran out of arrays without filling the amount: the program fails.
      EXPECT_FALSE(r) << line;
      ++(r ? counts.quoted_where_refused : counts.ran_out);
      continue;
    }
    if (outcome == "error") {
      EXPECT_FALSE(r) << line << " SDK: " << f[i + 1];
      ++(r ? counts.quoted_where_refused : counts.both_refused);
      continue;
    }
    ASSERT_EQ(outcome, "ok") << line;
    const U256 calculated = *U256::from_dec_str(f[i + 2]);
    if (calculated.bits() > 64) {
      // The SDK's amounts are unbounded; the program's are u64.
      EXPECT_EQ(testing::code_of(r), RaydiumClmmErrorCode::CalculateOverflow) << line;
      ++(r ? counts.quoted_where_refused : counts.both_refused);
      continue;
    }
    if (!r) {
      ADD_FAILURE() << line << ": refused where the SDK quotes: " << r.error().message();
      ++counts.refused;
      continue;
    }
    ++counts.fills[f[i + 7]];
    const std::uint64_t specified = exact_in == zero_for_one ? r->amount_0 : r->amount_1;
    const std::uint64_t other = exact_in == zero_for_one ? r->amount_1 : r->amount_0;
    const std::uint64_t sdk_other = calculated.low_u64();
    const auto& s = r->state;
    const u128 fee_total = u128{s.fee_amount} + s.protocol_fee + s.fund_fee;
    const bool same = amount - specified == std::stoull(f[i + 1]) && other == sdk_other &&
                      dec(fee_total) == f[i + 3] && dec(s.sqrt_price_x64) == f[i + 4] &&
                      dec(s.liquidity) == f[i + 5] && s.tick == std::stoi(f[i + 6]);
    EXPECT_TRUE(same) << line << "\n ours: remaining " << amount - specified << " other " << other
                      << " fee " << dec(fee_total) << " price " << dec(s.sqrt_price_x64)
                      << " liquidity " << dec(s.liquidity) << " tick " << s.tick;
    if (same) {
      ++counts.equal;
    } else if (other == sdk_other) {
      ++counts.differ;
    } else if (exact_in == (other > sdk_other)) {
      ++counts.over;
    } else {
      ++counts.under;
    }
  }
  for (const auto& [feature, c] : by_feature) {
    std::printf(
        "%-8s equal %zu, under %zu, over %zu, other differences %zu, refused where the SDK "
        "quotes %zu, quoted where the SDK refuses %zu, refused on both sides %zu, ran out on "
        "both sides %zu; orders left",
        feature.c_str(), c.equal, c.under, c.over, c.differ, c.refused, c.quoted_where_refused,
        c.both_refused, c.ran_out);
    for (const auto& [how, count] : c.fills) std::printf(" %s %zu", how.c_str(), count);
    std::printf("\n");
    EXPECT_EQ(c.over, 0u) << feature;
    EXPECT_EQ(c.quoted_where_refused, 0u) << feature;
    EXPECT_GE(c.equal, 100u) << feature;
  }
  // Orders both partly and wholly filled are among the cases.
  const auto filled = [&](const char* how) {
    return by_feature["orders"].fills[how] + by_feature["mixed"].fills[how];
  };
  EXPECT_GE(filled("part"), 100u);
  EXPECT_GE(filled("whole"), 100u);
}

// The newer pool and tick fields at the offsets of the SDK's own account layouts (its buffers
// carry no discriminator: the bodies are read directly).
TEST(RaydiumClmmSdkVectors, NewerFieldsAtTheSdksOffsets) {
  const auto path = testing::feature_vectors_path();
  const auto pool_lines = load_vector_lines(path, "poolbytes");
  const auto array_lines = load_vector_lines(path, "arraybytes");
  ASSERT_EQ(pool_lines.size(), 4u);
  ASSERT_EQ(array_lines.size(), 4u);
  for (const auto& f : pool_lines) {
    const auto bytes = pools::testing::from_hex(f[0]);
    ASSERT_EQ(bytes.size(), 8 + RaydiumClmmPoolState::BODY_SIZE);
    const auto s = RaydiumClmmPoolState::from_body(
        std::span(bytes).subspan(8).first<RaydiumClmmPoolState::BODY_SIZE>());
    const RaydiumClmmDynamicFee& d = s.dynamic_fee;
    EXPECT_EQ(s.fee_on, std::stoul(f[1]));
    EXPECT_EQ(d.filter_period, std::stoul(f[2]));
    EXPECT_EQ(d.decay_period, std::stoul(f[3]));
    EXPECT_EQ(d.reduction_factor, std::stoul(f[4]));
    EXPECT_EQ(d.dynamic_fee_control, std::stoul(f[5]));
    EXPECT_EQ(d.max_volatility_accumulator, std::stoul(f[6]));
    EXPECT_EQ(d.tick_spacing_index_reference, std::stoi(f[7]));
    EXPECT_EQ(d.volatility_reference, std::stoul(f[8]));
    EXPECT_EQ(d.volatility_accumulator, std::stoul(f[9]));
    EXPECT_EQ(d.last_update_timestamp, std::stoull(f[10]));
    EXPECT_EQ(s.status, std::stoul(f[11]));
    EXPECT_EQ(s.open_time, std::stoull(f[12]));
  }
  for (const auto& f : array_lines) {
    const auto bytes = pools::testing::from_hex(f[0]);
    ASSERT_EQ(bytes.size(), 8 + TickArrayState::BODY_SIZE);
    const auto a =
        TickArrayState::from_body(std::span(bytes).subspan(8).first<TickArrayState::BODY_SIZE>());
    EXPECT_EQ(a.start_index, std::stoi(f[1]));
    for (std::size_t i = 2; i + 2 < f.size(); i += 3) {
      const RaydiumClmmTick& t = a.ticks[std::stoul(f[i])];
      EXPECT_EQ(t.orders_amount, std::stoull(f[i + 1]));
      EXPECT_EQ(t.part_filled_orders_remaining, std::stoull(f[i + 2]));
    }
  }
}

}  // namespace
}  // namespace kestrom::pools::raydium_clmm
