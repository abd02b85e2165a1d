/*
 * Checks the CP account decoders and the swap arithmetic against hand-built and SDK-encoded data.
 * Pool and config values are encoded by the fixtures, decoded through deserialize_account_data and
 * compared field for field. A second source is a hex file of accounts laid out with the SDK's
 * offsets. Truncated and corrupted config bodies pin the exact error text and which check fires
 * first. Table-driven cases trace the fee rounding, the curve output and each failure path of
 * swap_base_input.
 */
#include "pools/raydium_cp/state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "pools/common/discriminated_account.h"
#include "pools/raydium_cp/swap.h"
#include "pools/raydium_cp/test_fixtures.h"

namespace kestrom::pools::raydium_cp {
namespace {

// Turns a result into "ok" or its error message, so failures are compared as plain strings.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().message();
}

using Bytes = std::vector<std::uint8_t>;

// A deterministic key per name, so distinct names give distinct keys.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(name);
}

// Every field gets a distinct value so that a field read from a neighbouring offset would not
// compare equal.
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
  s.creator_fee_on = 2;
  s.enable_creator_fee = true;
  s.creator_fees_token_0 = 301;
  s.creator_fees_token_1 = 302;
  const auto decoded = deserialize_account_data<PoolState>(testing::pool_account_data(s));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, s);
  // Status 4 is the swap-disabled bit, so the decoded pool reports swaps off.
  EXPECT_TRUE(decoded->is_swap_disabled());
}

TEST(RaydiumCpState, StatusBitFourAloneStopsSwaps) {
  // Covers every combination of the low four status bits; only the bit of value 4 may decide the
  // answer.
  for (std::uint8_t status = 0; status < 16; ++status) {
    PoolState s;
    s.status = status;
    EXPECT_EQ(s.is_swap_disabled(), (status & 4) != 0) << int(status);
  }
}

// Reads two hex digits per byte; a trailing odd digit is dropped because the loop needs both.
Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(
        static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Accounts encoded with the layouts Raydium's SDK publishes (testdata/gen/layouts.js): the
// creator-fee side, switch and withheld fees of the pool and the configuration's creator fee rate
// come from the SDK's offsets.
TEST(RaydiumCpState, DecodesAccountsEncodedWithTheSdkLayouts) {
  // Each entry is a name token followed by its hex; a lone "#" token starts a comment, and the
  // rest of that line is discarded.
  std::ifstream in(std::filesystem::path(KESTROM_SOURCE_DIR) / "pools" / "raydium_cp" / "testdata" /
                   "sdk_layouts.txt");
  ASSERT_TRUE(in);
  std::map<std::string, Bytes> accounts;
  for (std::string name, hex; in >> name;) {
    if (name == "#") {
      std::getline(in, hex);
      continue;
    }
    in >> hex;
    accounts[name] = from_hex(hex);
  }
  // A key whose 32 bytes all equal b, matching how the file fills its keys.
  const auto k = [](std::uint8_t b) {
    Pubkey::Bytes bytes;
    bytes.fill(b);
    return Pubkey(bytes);
  };
  const auto pool = deserialize_account_data<PoolState>(accounts["pool"]);
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_EQ(pool->amm_config, k(1));
  EXPECT_EQ(pool->observation_key, k(10));
  EXPECT_EQ(pool->auth_bump, 254);
  EXPECT_EQ(pool->status, 4);
  EXPECT_EQ(pool->lp_supply, 1111222233334444u);
  EXPECT_EQ(pool->fund_fees_token_1, 202u);
  EXPECT_EQ(pool->open_time, 1'700'000'000u);
  EXPECT_EQ(pool->recent_epoch, 650u);
  EXPECT_EQ(pool->creator_fee_on, 2);
  EXPECT_TRUE(pool->enable_creator_fee);
  EXPECT_EQ(pool->creator_fees_token_0, 301u);
  // An all-ones value shows that the full eight bytes are read at the right offset.
  EXPECT_EQ(pool->creator_fees_token_1, UINT64_MAX);

  const auto config = deserialize_account_data<AmmConfig>(accounts["config"]);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->trade_fee_rate, 2500u);
  EXPECT_EQ(config->fund_owner, k(12));
  EXPECT_EQ(config->creator_fee_rate, 5000u);
  EXPECT_EQ(config->creator_fee_share_rate, 300'000u);
}

// The creator fee comes from the input when the input token is a fee token, else from the output.
TEST(RaydiumCpState, CreatorFeeSideAndSwitch) {
  PoolState s;
  // Each array holds the expected answer for zero_for_one true, then false; sides 3 and 255 are
  // both invalid.
  const std::optional<bool> both[] = {true, true}, only_0[] = {true, false},
                            only_1[] = {false, true}, invalid[] = {std::nullopt, std::nullopt};
  const std::pair<std::uint8_t, const std::optional<bool>*> cases[] = {
      {0, both}, {1, only_0}, {2, only_1}, {3, invalid}, {255, invalid}};
  for (const auto& [side, want] : cases) {
    s.creator_fee_on = side;
    EXPECT_EQ(s.is_creator_fee_on_input(true), want[0]) << int(side);
    EXPECT_EQ(s.is_creator_fee_on_input(false), want[1]) << int(side);
  }
  // The switch is still off from default construction, so the configured rate is masked to 0.
  EXPECT_EQ(s.creator_fee_rate(5000), 0u);
  s.enable_creator_fee = true;
  EXPECT_EQ(s.creator_fee_rate(5000), 5000u);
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
  c.creator_fee_rate = 5000;
  c.creator_fee_share_rate = 300'000;
  // A nonzero last padding word shows that the padding is read through to the end of the body.
  c.padding[13] = 7;
  const Bytes data = testing::amm_config_data(c);
  EXPECT_EQ(deserialize_account_data<AmmConfig>(data).value(), c);

  struct Case {
    std::size_t length;
    std::uint8_t flag;
    std::string want;
  };
  // Data is an 8-byte discriminator followed by the body, so d[9] is body byte 1, the
  // disable_create_pool flag. A length of 235 leaves a body one byte short; 236 is a full body
  // with a bad flag.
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
  // Trailing bytes past the 228-byte body are ignored whatever they hold.
  Bytes longer = data;
  longer.resize(300, 0xff);
  EXPECT_EQ(deserialize_account_data<AmmConfig>(longer).value(), c);
}

TEST(RaydiumCpSwap, TradableReserveWithholdsProtocolFundAndCreatorFees) {
  // 100 + 50 + 25 = 175 is withheld: 1,000 leaves 825, exactly 175 leaves 0, and 174 fails.
  EXPECT_EQ(tradable_reserve(1'000, 100, 50, 25).value(), 825u);
  EXPECT_EQ(tradable_reserve(175, 100, 50, 25).value(), 0u);
  EXPECT_EQ(error_of(tradable_reserve(174, 100, 50, 25)), "Vault amount underflow");
  // The withheld sum overflows 64 bits here, which reports the same underflow error.
  EXPECT_EQ(error_of(tradable_reserve(UINT64_MAX, UINT64_MAX, 1, 0)), "Vault amount underflow");
  EXPECT_EQ(error_of(tradable_reserve(UINT64_MAX, UINT64_MAX - 1, 1, 1)), "Vault amount underflow");
}

TEST(RaydiumCpSwap, SwapBaseInputTakesTheFeesAsTheProgramDoes) {
  struct Case {
    std::string_view name;
    std::uint64_t amount, input_reserve, output_reserve, trade_rate, creator_rate;
    bool creator_on_input;
    Result<SwapBaseInput> want;
  };
  // First case: fee ceil(1,000,000 × 2,500 / 10^6) = 2,500, net 997,500, out = 20,000,000 ×
  // 997,500 / 10,997,500 rounded down = 1,814,048. "Pays nothing": 1,000 × 1 / 1,000,001 rounds to
  // 0.
  const Case cases[] = {
      {"trade fee only", 1'000'000, 10'000'000, 20'000'000, 2500, 0, true,
       SwapBaseInput{997'500, 1'814'048, 2'500, 0}},
      // ceil(7 × 2,500 / 10^6) = 1.
      {"fee rounded up", 7, 1'000, 1'000, 2500, 0, true, SwapBaseInput{6, 5, 1, 0}},
      {"creator fee from the input", 1'000'000, 10'000'000, 20'000'000, 2500, 5000, true,
       SwapBaseInput{992'500, 1'805'776, 2'500, 5'000}},
      // ceil(1,814,048 × 5,000 / 10^6) = 9,071 comes off the output.
      {"creator fee from the output", 1'000'000, 10'000'000, 20'000'000, 2500, 5000, false,
       SwapBaseInput{997'500, 1'804'977, 2'500, 9'071}},
      // The output is all but one unit of a tiny pool.
      {"tiny pool", 1'000'000, 1, 2, 0, 0, true, SwapBaseInput{1'000'000, 1, 0, 0}},
      {"fee above the amount", 10, 1'000, 1'000, 1'000'001, 0, true, fail("Swap failed")},
      {"fees together above the amount", 10, 1'000, 1'000, 600'000, 500'000, true,
       fail("Swap failed")},
      {"creator fee above the output", 1'000, 1'000, 1'000, 0, 1'000'001, false,
       fail("Swap failed")},
      {"creator fee of the whole output", 1'000, 1'000, 1'000, 0, 1'000'000, false,
       fail("Swap failed")},
      {"empty input reserve", 10, 0, 1'000, 0, 0, true, fail("Swap failed")},
      {"empty output reserve", 10, 1'000, 0, 0, 0, true, fail("Swap failed")},
      {"pays nothing", 1, 1'000'000, 1'000, 0, 0, true, fail("Swap failed")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(swap_base_input(c.amount, c.input_reserve, c.output_reserve, c.trade_rate,
                              c.creator_rate, c.creator_on_input),
              c.want)
        << c.name;
  }
  // 2,500 / 10^6 = 0.0025; with the 5,000 creator rate, 7,500 / 10^6 = 0.0075.
  EXPECT_EQ(fee_pct(2500, 0).to_string(), "0.0025");
  EXPECT_EQ(fee_pct(2500, 5000).to_string(), "0.0075");
}

}  // namespace
}  // namespace kestrom::pools::raydium_cp
