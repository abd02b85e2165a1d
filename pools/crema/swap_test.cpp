/*
 * Tests the Crema swap walk by repeating it step by step by hand. Also covers the tick-crossing
 * arithmetic, the tick-array bitmap search, array-index and address derivation, and the byte
 * layouts of pool and tick-array records. The swap cases use a pool at tick 0 with two nested
 * ranges. They compare simulate_swap with ByHand, which calls crema_swap_step once per range with
 * the liquidity expected in that range.
 */
#include "pools/crema/swap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pools/crema/errors.h"

namespace kestrom::pools::crema {
namespace {

constexpr u128 L1 = 1'000'000'000;
constexpr u128 L2 = 3'000'000'000;
constexpr std::uint16_t FEE = 3'000;

// The sqrt price comes from the index, so the walk's step targets equal the sqrt_price_from_tick
// values used by the hand walks.
CremaTick tick_at(std::int32_t index, i128 net, bool initialized = true) {
  CremaTick t;
  t.initialized = initialized;
  t.index = index;
  t.sqrt_price = sqrt_price_from_tick(index);
  t.liquidity_net = net;
  return t;
}

// Tick 0, liquidity L1 from −100 to 100 and L2 from −200 to 200.
CremaPair pair_at_zero() {
  CremaPair pair;
  pair.pool.current_sqrt_price = sqrt_price_from_tick(0);
  pair.pool.current_tick_index = 0;
  // Both positions contain tick 0, so the active liquidity is their sum. Crossing −100 or 100
  // removes L1 and leaves L2.
  pair.pool.liquidity = L1 + L2;
  pair.pool.tick_spacing = 1;
  pair.pool.fee_rate = FEE;
  // Ticks are in ascending order. Lower ends carry +liquidity and upper ends carry −liquidity.
  pair.ticks = {tick_at(-200, L2), tick_at(-100, L1), tick_at(100, -static_cast<i128>(L1)),
                tick_at(200, -static_cast<i128>(L2))};
  return pair;
}

// The walk re-done by hand: steps to each price with the liquidity of its range.
struct ByHand {
  u128 price;
  std::uint64_t rest, in = 0, out = 0, fee = 0;
  // This is always exact input. rest and in both count the fee, the same way simulate_swap deducts
  // spent and adds the fee into amount_in.
  void step(u128 target, u128 liquidity) {
    const auto s = *crema_swap_step(price, target, rest, liquidity, FEE, true);
    rest -= s.amount_in + s.fee_amount;
    in += s.amount_in + s.fee_amount;
    out += s.amount_out;
    fee += s.fee_amount;
    price = s.next_sqrt_price;
  }
};

TEST(CremaSwap, WalksAndCrossesTicks) {
  const CremaPair pair = pair_at_zero();
  EXPECT_EQ(*simulate_swap(pair, true, true, 0), CremaSimulation{});

  // Within the first range.
  auto r = simulate_swap(pair, true, true, 10'000);
  ASSERT_TRUE(r);
  // An input of 10,000 ends before tick −100, so one step at L1+L2 is the whole swap and the full
  // 10,000 is consumed.
  const auto one = *crema_swap_step(pair.pool.current_sqrt_price, sqrt_price_from_tick(-100),
                                    10'000, L1 + L2, FEE, true);
  EXPECT_EQ(*r, (CremaSimulation{one.next_sqrt_price, 10'000, one.amount_out, one.fee_amount}));

  // Across −100: the second range with L2 alone.
  const std::uint64_t amount = 30'000'000;
  r = simulate_swap(pair, true, true, amount);
  ASSERT_TRUE(r);
  ByHand hand{pair.pool.current_sqrt_price, amount};
  hand.step(sqrt_price_from_tick(-100), L1 + L2);
  hand.step(sqrt_price_from_tick(-200), L2);
  EXPECT_EQ(hand.rest, 0u);
  EXPECT_EQ(*r, (CremaSimulation{hand.price, hand.in, hand.out, hand.fee}));

  // B to A the other way; running out of ticks leaves part of the amount.
  r = simulate_swap(pair, false, true, 1'000'000'000'000);
  ASSERT_TRUE(r);
  EXPECT_LT(r->amount_in, 1'000'000'000'000u);
  EXPECT_EQ(r->next_sqrt_price, sqrt_price_from_tick(200));
  ByHand up{pair.pool.current_sqrt_price, 1'000'000'000'000};
  up.step(sqrt_price_from_tick(100), L1 + L2);
  up.step(sqrt_price_from_tick(200), L2);
  EXPECT_EQ(r->amount_in, up.in);
  EXPECT_EQ(r->amount_out, up.out);

  // No tick in the direction: nothing.
  CremaPair none = pair;
  // The only tick is above the current index, so selling A finds no ticks and returns zeros.
  none.ticks = {tick_at(100, -static_cast<i128>(L1))};
  EXPECT_EQ(*simulate_swap(none, true, true, 1'000), CremaSimulation{});
}

TEST(CremaSwap, TicksAtThePriceAndUninitializedTicks) {
  // A tick at exactly the current price (selling A): crossed first with nothing swapped, then
  // the walk goes on below it without its liquidity.
  CremaPair pair = pair_at_zero();
  // The extra 500,000,000 belongs to a tick at index 0. Selling selects it first and crosses it
  // with nothing swapped, so the following step runs at L1+L2.
  pair.pool.liquidity = L1 + L2 + 500'000'000;
  pair.ticks.insert(pair.ticks.begin() + 2, tick_at(0, 500'000'000));
  const auto r = simulate_swap(pair, true, true, 10'000);
  ASSERT_TRUE(r);
  const auto one = *crema_swap_step(pair.pool.current_sqrt_price, sqrt_price_from_tick(-100),
                                    10'000, L1 + L2, FEE, true);
  EXPECT_EQ(r->amount_out, one.amount_out);
  EXPECT_EQ(r->next_sqrt_price, one.next_sqrt_price);

  // An uninitialized tick stops a step at its price and keeps the liquidity.
  CremaPair split = pair_at_zero();
  // An uninitialized tick with a non-zero net: its net must be ignored, so both sub-steps use
  // L1+L2.
  split.ticks.insert(split.ticks.begin() + 2, tick_at(-50, 123, false));
  const std::uint64_t amount = 30'000'000;
  const auto s = simulate_swap(split, true, true, amount);
  ASSERT_TRUE(s);
  ByHand hand{split.pool.current_sqrt_price, amount};
  hand.step(sqrt_price_from_tick(-50), L1 + L2);
  hand.step(sqrt_price_from_tick(-100), L1 + L2);
  hand.step(sqrt_price_from_tick(-200), L2);
  EXPECT_EQ(*s, (CremaSimulation{hand.price, hand.in, hand.out, hand.fee}));

  // A crossing that would take the liquidity below zero.
  CremaPair broken = pair_at_zero();
  // Crossing −100 downward with net L1+L2+1 would subtract more than the pool's L1+L2.
  broken.ticks[1].liquidity_net = static_cast<i128>(L1 + L2 + 1);
  EXPECT_EQ(simulate_swap(broken, true, true, amount).error().message(), "failed to update");
  // 2^127 reinterpreted as i128 is the lowest value, which has no negation.
  broken.ticks[1].liquidity_net = static_cast<i128>(u128{1} << 127);
  EXPECT_EQ(simulate_swap(broken, true, true, amount).error().message(), "failed to update");
}

TEST(CremaSwap, CrossingFlipsOutsideGrowth) {
  CremaPoolState pool;
  pool.liquidity = 1'000;
  pool.fee_growth_global_a = 50;
  pool.fee_growth_global_b = 60;
  pool.rewarders[1].mint = Pubkey::from_seed_text("reward-mint");
  pool.rewarders[1].growth_global = 70;
  pool.rewarders[2].growth_global = 80;  // no mint: the slot is not used
  CremaTick tick = tick_at(5, 400);
  tick.fee_growth_outside_a = 10;
  tick.fee_growth_outside_b = 61;
  tick.reward_growths_outside = {1, 2, 3};
  // 1,000 − 400 = 600. Fee a flips to 50 − 10 = 40, and fee b flips to 60 − 61, which wraps. Only
  // slot 1 has a mint, so it becomes 70 − 2 = 68 while slots 0 and 2 keep 1 and 3.
  EXPECT_EQ(cross_tick(tick, pool, true), u128{600});
  EXPECT_EQ(tick.fee_growth_outside_a, 40u);
  EXPECT_EQ(tick.fee_growth_outside_b, ~u128{0});  // wraps
  EXPECT_EQ(tick.reward_growths_outside, (std::array<u128, 3>{1, 68, 3}));
  // Going up adds 400 to the unchanged pool liquidity of 1,000, and fee a flips back to 50 − 40 =
  // 10.
  EXPECT_EQ(cross_tick(tick, pool, false), u128{1'400});
  EXPECT_EQ(tick.fee_growth_outside_a, 10u);

  CremaTick too_much = tick_at(5, 1'001);
  EXPECT_EQ(cross_tick(too_much, pool, true), std::nullopt);
  // The refused crossing left the default growth untouched.
  EXPECT_EQ(too_much.fee_growth_outside_a, 0u);
  pool.liquidity = ~u128{0};
  // Upward, 1,001 added to the maximum liquidity overflows.
  EXPECT_EQ(cross_tick(too_much, pool, false), std::nullopt);

  // The lowest net liquidity has no negation: crossing it downwards is refused whatever the
  // pool holds, upwards it subtracts 2^127.
  const i128 lowest = static_cast<i128>(u128{1} << 127);
  CremaTick extreme = tick_at(5, lowest);
  for (const u128 liquidity : {u128{0}, u128{1} << 127, ~u128{0}}) {
    pool.liquidity = liquidity;
    EXPECT_EQ(cross_tick(extreme, pool, true), std::nullopt);
    EXPECT_EQ(extreme.fee_growth_outside_a, 0u);
  }
  // The loop left the pool at 2^128−1. Subtracting 2^127 leaves 2^127−1.
  EXPECT_EQ(cross_tick(extreme, pool, false), (u128{1} << 127) - 1);
}

TEST(CremaState, TickArrayMapAndAddresses) {
  TickArrayBitmap map{};
  // Array n is bit n%8 of byte n/8. Byte 0 marks arrays 0 and 2, and byte 867 bit 7 marks 867·8+7
  // = 6,943, the highest index accepted.
  map[0] = 0b0000'0101;
  map[867] = 0b1000'0000;
  EXPECT_EQ(*tick_array_bit_is_set(map, 2), true);
  EXPECT_EQ(*tick_array_bit_is_set(map, 1), false);
  EXPECT_EQ(*tick_array_bit_is_set(map, 6'943), true);
  EXPECT_EQ(tick_array_bit_is_set(map, 6'944).error().message(), "Invalid tick array bit");
  // The search excludes its start. true looks toward lower indices (6,943 → 2, 2 → 0, 0 → none)
  // and false toward higher (2 → 6,943).
  EXPECT_EQ(**next_set_tick_array_bit(map, 6'943, true), 2u);
  EXPECT_EQ(*next_set_tick_array_bit(map, 6'943, false), std::nullopt);
  EXPECT_EQ(**next_set_tick_array_bit(map, 2, false), 6'943u);
  EXPECT_EQ(**next_set_tick_array_bit(map, 2, true), 0u);
  EXPECT_EQ(*next_set_tick_array_bit(map, 0, true), std::nullopt);
  EXPECT_EQ(next_set_tick_array_bit(map, 6'944, true).error().message(), "Invalid tick array bit");

  // The expected values follow (tick + 443,636 − 443,636 mod spacing) / (64·spacing). At spacing
  // 10, 443,636 mod 10 is 6.
  EXPECT_EQ(tick_array_index(0, 1), 443'636 / 64);
  EXPECT_EQ(tick_array_index(-443'632, 8), 0);
  EXPECT_EQ(tick_array_index(443'636, 1), 2 * 443'636 / 64);  // beyond the map: 13,863
  EXPECT_EQ(tick_array_index(-1, 10), (-1 - 6 + 443'636) / 640);

  const Pubkey pool = Pubkey::from_seed_text("crema-pool"), program = Pubkey::from_seed_text("p");
  // The array index is seeded as two little-endian bytes, so 0x0201 becomes {0x01, 0x02}, and 1
  // and 256 seed differently.
  const std::uint8_t le[2] = {0x01, 0x02};
  EXPECT_EQ(tick_array_address(pool, 0x0201, program),
            Pubkey::find_program_address({solana::seed_bytes("tick_array"), pool.as_span(),
                                          std::span<const std::uint8_t>(le)},
                                         program)
                .first);
  EXPECT_NE(tick_array_address(pool, 1, program), tick_array_address(pool, 256, program));
  EXPECT_EQ(
      tick_array_map_address(pool, program),
      Pubkey::find_program_address({solana::seed_bytes("tick_array_map"), pool.as_span()}, program)
          .first);
}

TEST(CremaState, RecordsRoundTripAtTheirOffsets) {
  CremaPoolState p;
  p.config = Pubkey::from_seed_text("config");
  p.token_a = Pubkey::from_seed_text("a");
  p.tick_spacing = 8;
  p.fee_rate = 3'000;
  p.current_tick_index = -1'234;
  p.rewarders[2].growth_global = 99;
  p.is_pause = true;
  // Eight zero bytes stand in the discriminator slot, so the offsets checked below count from the
  // start of the account.
  std::vector<std::uint8_t> data(8, 0);
  const auto body = encode_crema_pool(p);
  data.insert(data.end(), body.begin(), body.end());
  EXPECT_EQ(data.size(), 8u + 740u);
  std::int32_t tick;
  std::memcpy(&tick, data.data() + 206, 4);
  EXPECT_EQ(tick, -1'234);
  EXPECT_EQ(data[172], 3'000 & 0xff);
  const auto back = decode_crema_pool(data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rewarders[2].growth_global, 99u);
  EXPECT_TRUE(back->is_pause);
  EXPECT_EQ(decode_crema_pool(std::vector<std::uint8_t>(7)).error().message(),
            "Not enough data for discriminator");
  // A record one byte short fails to decode.
  EXPECT_FALSE(decode_crema_pool(std::vector<std::uint8_t>(data.begin(), data.end() - 1)));

  CremaTickArray a;
  a.array_index = 7;
  a.ticks[3] = tick_at(-5, -42);
  std::vector<std::uint8_t> array_data(8, 0);
  const auto array_body = encode_crema_tick_array(a);
  array_data.insert(array_data.end(), array_body.begin(), array_body.end());
  // A tick array is a 36-byte header followed by 64 ticks of 133 bytes each.
  EXPECT_EQ(array_data.size(), 8u + 36u + 64u * 133u);
  array_data[8 + 36 + 3 * 133] = 0x03;  // only the lowest bit of the flag counts
  const auto decoded = decode_crema_tick_array(array_data);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->ticks[3].initialized);
  EXPECT_EQ(decoded->ticks[3].liquidity_net, -42);
  // The decoded tick carries the price of its index.
  EXPECT_EQ(decoded->ticks[3].sqrt_price, sqrt_price_from_tick(-5));
  EXPECT_FALSE(decoded->ticks[4].initialized);
}

}  // namespace
}  // namespace kestrom::pools::crema
