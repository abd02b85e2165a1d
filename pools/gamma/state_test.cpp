/*
 * Round-trip and rejection tests for the pool and fee-configuration decoders. Each test builds
 * account bytes from a known value with the shared fixtures, decodes them, and compares the
 * result, then alters the length, a flag byte or a discriminator byte and checks which error comes
 * back. The discriminator test also captures the log output to check that the account is dumped
 * only at debug level.
 */
#include "pools/gamma/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "pools/gamma/test_fixtures.h"
#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::gamma {
namespace {

// Every field gets a distinct non-zero value, so a wrong offset or width shows up as a mismatch in
// the comparison.
GammaPoolState sample_pool() {
  GammaPoolState s;
  s.amm_config = Pubkey::from_seed_text("gamma:config");
  s.token_0_vault = Pubkey::from_seed_text("gamma:vault-0");
  s.token_1_vault = Pubkey::from_seed_text("gamma:vault-1");
  // A value with both its high and its low 64-bit halves set, which catches a decoder that reads
  // only half of the u128.
  s.reference_price = (u128{7} << 100) + 3;
  s.phase_start = 11;
  s.reference_band = 12;
  s.leg_share = 13;
  s.token_0_mint = Pubkey::from_seed_text("gamma:mint-0");
  s.token_1_mint = Pubkey::from_seed_text("gamma:mint-1");
  s.observation_key = Pubkey::from_seed_text("gamma:observation");
  s.auth_bump = 254;
  // 4 is bit 2, STATUS_SWAP_DISABLED, so is_swap_disabled() must return true.
  s.status = 4;
  s.open_time = 14;
  s.volatility_fee_cap = 15;
  s.volatility_factor = 16;
  s.token_0_reserve = 17;
  s.token_1_reserve = 18;
  s.leg_minimum_rate = 19;
  s.deviation_fee_multiplier = 20;
  s.phase_length = 21;
  s.deviation_fee_cap = 22;
  s.time_fee_per_second = 23;
  s.time_fee_cap = 24;
  s.lower_price_bound = 25;
  s.upper_price_bound = 26;
  return s;
}

TEST(GammaPoolState, DecodesAccountsOf637BytesOrMore) {
  const GammaPoolState s = sample_pool();
  EXPECT_EQ(decode_gamma_pool_state(testing::pool_state_data(s)).value(), s);
  // 700 bytes decode the same, because only the 637-byte prefix is read.
  EXPECT_EQ(decode_gamma_pool_state(testing::pool_state_data(s, 700)).value(), s);
  EXPECT_TRUE(s.is_swap_disabled());
  // 636 passes the discriminator and fails the size check; 7 and 0 fail the earlier check, which
  // runs before the discriminator is compared.
  for (const std::size_t size : {636, 7, 0}) {
    const auto r = decode_gamma_pool_state(testing::pool_state_data(s, size));
    ASSERT_FALSE(r) << size;
    EXPECT_EQ(r.error().message(), "Unexpected length of input") << size;
  }
}

TEST(GammaPoolState, AForeignDiscriminatorIsLoggedAtDebugLevelOnly) {
  log::LogCapture capture(LOG_TARGET);
  auto data = testing::pool_state_data(sample_pool());
  // Changing only the first byte makes the logged data differ from the expected discriminator at
  // exactly one position.
  data[0] = 1;
  const auto r = decode_gamma_pool_state(data);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Invalid discriminator");
  const auto lines = capture.lines(LOG_TARGET);
  // Exactly two lines, both at debug level: the altered account in full, then the expected
  // discriminator.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, log::Level::Debug);
  EXPECT_THAT(lines[0].message, ::testing::StartsWith("data: [1, 237, 227, 245, "));
  EXPECT_THAT(lines[0].message, ::testing::EndsWith(", 0]"));
  EXPECT_EQ(lines[1].level, log::Level::Debug);
  EXPECT_EQ(lines[1].message, "expected discriminator: [247, 237, 227, 245, 215, 195, 222, 70]");
}

TEST(GammaAmmConfig, ReadsTheRatesAndRefusesOddAccounts) {
  AmmConfig c;
  c.bump = 3;
  c.disable_create_pool = true;
  c.index = 9;
  c.trade_fee_rate = 2'500;
  c.protocol_fee_rate = 120'000;
  c.fund_fee_rate = 40'000;
  auto data = testing::amm_config_data(c);
  EXPECT_EQ(decode_amm_config(data).value(), c);
  data.push_back(0);
  EXPECT_EQ(decode_amm_config(data).value(), c);

  // Returns the framework error number, or 0 when decoding succeeds or the error is not an account
  // error.
  const auto number = [](std::vector<std::uint8_t> bytes) {
    const auto r = decode_amm_config(bytes);
    const auto* e = r ? nullptr : program_interfaces::anchor_error(r.error());
    return e ? e->number : 0u;
  };
  data = testing::amm_config_data(c);
  auto short_data = data;
  short_data.resize(227);
  EXPECT_EQ(number(short_data), 3003u);
  auto bad_flag = data;
  // Byte 8 is the bump and byte 9 the disable_create_pool flag, so 2 is an invalid boolean.
  bad_flag[9] = 2;
  EXPECT_EQ(number(bad_flag), 3003u);
  EXPECT_EQ(number({1, 2, 3}), 3001u);
  auto foreign = data;
  // Flipping a bit inside the first eight bytes changes the discriminator.
  foreign[3] ^= 1;
  EXPECT_EQ(number(foreign), 3002u);
}

}  // namespace
}  // namespace kestrom::pools::gamma
