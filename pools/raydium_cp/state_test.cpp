#include "pools/raydium_cp/state.h"

#include <gtest/gtest.h>

#include "pools/common/discriminated_account.h"
#include "pools/raydium_cp/swap.h"
#include "pools/raydium_cp/test_fixtures.h"

namespace kestrom::pools::raydium_cp {
namespace {

template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

using Bytes = std::vector<std::uint8_t>;

Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(name);
}

TEST(RaydiumCpState, PoolFieldsComeFromTheirOffsets) {
  // Every field distinct, so that a field read from a neighbour's offset shows.
  PoolState s;
  s.amm_config = key("config");
  s.pool_creator = key("creator");
  s.token_0_vault = key("vault-0");
  s.token_1_vault = key("vault-1");
  s.lp_mint = key("lp");
  s.token_0_mint = key("mint-0");
  s.token_1_mint = key("mint-1");
  s.token_0_program = key("program-0");
  s.token_1_program = key("program-1");
  s.observation_key = key("observation");
  s.auth_bump = 253;
  s.status = 4;
  s.lp_mint_decimals = 9;
  s.mint_0_decimals = 6;
  s.mint_1_decimals = 8;
  s.lp_supply = 0x1111'2222'3333'4444;
  s.protocol_fees_token_0 = 101;
  s.protocol_fees_token_1 = 102;
  s.fund_fees_token_0 = 201;
  s.fund_fees_token_1 = 202;
  s.open_time = 1'700'000'000;
  s.recent_epoch = 650;
  const auto decoded = deserialize_account_data<PoolState>(testing::pool_account_data(s));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, s);
  EXPECT_TRUE(decoded->is_swap_disabled());
}

TEST(RaydiumCpState, StatusBitFourAloneStopsSwaps) {
  for (std::uint8_t status = 0; status < 16; ++status) {
    PoolState s;
    s.status = status;
    EXPECT_EQ(s.is_swap_disabled(), (status & 4) != 0) << int(status);
  }
}

TEST(RaydiumCpState, AmmConfigDecodesFieldByField) {
  AmmConfig c;
  c.bump = 250;
  c.disable_create_pool = true;
  c.index = 3;
  c.trade_fee_rate = 2500;
  c.protocol_fee_rate = 120'000;
  c.fund_fee_rate = 40'000;
  c.create_pool_fee = 150'000'000;
  c.protocol_owner = key("protocol-owner");
  c.fund_owner = key("fund-owner");
  c.padding[15] = 7;
  const Bytes data = testing::amm_config_data(c);
  EXPECT_EQ(deserialize_account_data<AmmConfig>(data).value(), c);

  struct Case {
    std::size_t length;
    std::uint8_t flag;
    std::string want;
  };
  const Case cases[] = {
      {7, 0, "Not enough data for discriminator"},
      {8, 0, "Unexpected length of input"},
      {9, 0, "Unexpected length of input"},
      {10, 2, "Invalid bool representation: 2"},  // the flag is read before the rest
      {235, 1, "Unexpected length of input"},
      {236, 2, "Invalid bool representation: 2"},
  };
  for (const auto& k : cases) {
    Bytes d(data.begin(), data.begin() + std::min(k.length, data.size()));
    if (d.size() > 9) d[9] = k.flag;
    const auto r = deserialize_account_data<AmmConfig>(d);
    ASSERT_FALSE(r) << k.length;
    EXPECT_EQ(error_of(r), k.want) << k.length;
  }
  Bytes longer = data;
  longer.resize(300, 0xff);
  EXPECT_EQ(deserialize_account_data<AmmConfig>(longer).value(), c);
}

TEST(RaydiumCpSwap, TradableReserveWithholdsProtocolAndFundFees) {
  EXPECT_EQ(tradable_reserve(1'000, 100, 50).value(), 850u);
  EXPECT_EQ(tradable_reserve(150, 100, 50).value(), 0u);
  EXPECT_EQ(error_of(tradable_reserve(149, 100, 50)), "Vault amount underflow");
  EXPECT_EQ(error_of(tradable_reserve(UINT64_MAX, UINT64_MAX, 1)), "Vault amount underflow");
}

TEST(RaydiumCpSwap, SwapBaseInputTakesTheFeeFromTheInput) {
  struct Case {
    std::uint64_t amount, input_reserve, output_reserve, rate;
    SwapBaseInput want;
  };
  const Case cases[] = {
      {1'000'000, 10'000'000, 20'000'000, 2500, {997'500, 1'814'048, 2'500}},
      // A non-zero fee is at least one unit.
      {7, 1'000, 1'000, 2500, {6, 5, 1}},
      // The curve accepts less than it is offered when a smaller input buys the same output.
      {150, 1'000, 10, 0, {112, 1, 0}},
  };
  for (const auto& c : cases) {
    const auto r = swap_base_input(c.amount, c.input_reserve, c.output_reserve, c.rate);
    ASSERT_TRUE(r) << c.amount << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.amount;
  }
  // A fee above the amount, an empty input reserve and a step that pays nothing all fail.
  EXPECT_EQ(error_of(swap_base_input(10, 1'000, 1'000, 1'000'001)), "Swap failed");
  EXPECT_EQ(error_of(swap_base_input(10, 0, 1'000, 0)), "Swap failed");
  EXPECT_EQ(error_of(swap_base_input(1, 1'000'000, 1'000, 0)), "Swap failed");
  EXPECT_EQ(trade_fee_pct(2500).to_string(), "0.0025");
}

}  // namespace
}  // namespace kestrom::pools::raydium_cp
