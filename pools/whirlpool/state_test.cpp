/*
 * Checks that the pool and oracle decoders take each field from its own offset by encoding known
 * values with the test fixtures and decoding them back. It also checks the errors for short or
 * mismatched data, and the names, numbers and messages that Whirlpool error codes carry.
 */
#include "pools/whirlpool/state.h"

#include <gtest/gtest.h>

#include "pools/common/discriminated_account.h"
#include "pools/whirlpool/errors.h"
#include "pools/whirlpool/test_fixtures.h"

namespace kestrom::pools::whirlpool {
namespace {

// Keys derived from text, so each named field gets a distinct key that is the same on every run.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(name);
}

TEST(WhirlpoolState, PoolFieldsComeFromTheirOffsets) {
  // Every field distinct, so that a field read from a neighbour's offset shows.
  WhirlpoolState s;
  s.config = key("config");
  s.bump = 254;
  s.tick_spacing = 64;
  // 1088 differs from the tick spacing 64, so the decoded pool must report itself adaptive.
  s.fee_tier_number = 1088;
  s.fee_rate = 3000;
  s.protocol_fee_rate = 1300;
  s.liquidity = (u128{0x1234} << 100) | 5;
  s.sqrt_price = (u128{7} << 64) | 9;
  s.current_tick = -38012;
  s.protocol_fees_a = 11;
  s.protocol_fees_b = 12;
  s.token_mint_a = key("mint-a");
  s.token_vault_a = key("vault-a");
  s.fee_growth_a = u128{13} << 70;
  s.token_mint_b = key("mint-b");
  s.token_vault_b = key("vault-b");
  s.fee_growth_b = u128{14} << 70;
  s.rewards_updated_at = 1'700'000'123;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    s.rewards[i] = {key("reward-mint-" + n), key("reward-vault-" + n), key("reward-auth-" + n),
                    u128{100 + i} << 64, u128{200 + i} << 80};
  }
  auto data = testing::pool_account_data(s);
  ASSERT_EQ(data.size(), 653u);
  const auto decoded = deserialize_account_data<WhirlpoolState>(data);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, s);
  EXPECT_TRUE(decoded->is_adaptive());

  // One byte short of 653: the body reader runs out of data inside the last field.
  data.pop_back();
  EXPECT_EQ(deserialize_account_data<WhirlpoolState>(data).error().message(),
            "failed to fill whole buffer");
  // The data is still one byte short here, yet the discriminator check runs before the body is
  // read, so its error is the one reported.
  data[0] ^= 1;
  EXPECT_EQ(deserialize_account_data<WhirlpoolState>(data).error().message(),
            "AccountDiscriminatorMismatch");
  // Seven bytes cannot hold the 8-byte discriminator, which is checked before anything else.
  data.resize(7);
  EXPECT_EQ(deserialize_account_data<WhirlpoolState>(data).error().message(),
            "Not enough data for discriminator");
}

TEST(WhirlpoolState, OracleFieldsComeFromTheirOffsets) {
  WhirlpoolOracle o;
  o.pool = key("pool");
  o.trading_opens_at = 1'700'000'001;
  // In field order: hold 30, decay 600, reduction 5000, weight 4000, ceiling 350,000, group size
  // 64, large swap 256; the variables likewise, with a negative base tick group to check the
  // signed read.
  o.params = {30, 600, 5000, 4000, 350'000, 64, 256};
  o.vars = {1'700'000'002, 1'700'000'003, 12'345, -594, 67'890};
  auto data = testing::oracle_account_data(o);
  EXPECT_EQ(deserialize_account_data<WhirlpoolOracle>(data).value(), o);
  // 253 is one byte short of the 254-byte oracle account.
  data.resize(253);
  EXPECT_EQ(deserialize_account_data<WhirlpoolOracle>(data).error().message(), "Not enough data");
}

TEST(WhirlpoolErrors, CodesCarryNameNumberAndMessage) {
  const Error e = whirlpool_error(WhirlpoolErrorCode::PartialFillError);
  EXPECT_EQ(e.message(), "Trade resulted in partial fill");
  ASSERT_NE(WhirlpoolError::of(e), nullptr);
  EXPECT_EQ(WhirlpoolError::of(e)->name(), "PartialFillError");
  EXPECT_EQ(WhirlpoolError::of(e)->number(), 6057u);
  // The number, message and name are looked up from the code itself, without building an Error.
  EXPECT_EQ(whirlpool_error_number(WhirlpoolErrorCode::TickArrayIndexOutofBounds), 6003u);
  EXPECT_EQ(whirlpool_error_message(WhirlpoolErrorCode::InvalidEnum),
            "Enum value could not be converted");
  EXPECT_EQ(whirlpool_error_name(WhirlpoolErrorCode::TradeIsNotEnabled), "TradeIsNotEnabled");
  EXPECT_EQ(whirlpool_error_message(WhirlpoolErrorCode::TradeIsNotEnabled),
            "Trade is not enabled yet");
  EXPECT_EQ(whirlpool_error_number(WhirlpoolErrorCode::TradeIsNotEnabled), 6064u);
  // An error not built from a Whirlpool code yields no WhirlpoolError.
  EXPECT_EQ(WhirlpoolError::of(Error("other")), nullptr);
}

}  // namespace
}  // namespace kestrom::pools::whirlpool
