/*
 * Tests read_oracle_reading, the staleness and confidence checks and market_oracle_price against
 * account images built byte by byte. Each helper writes one oracle kind's fields at fixed offsets
 * into a zeroed buffer of that kind's size. read() pairs the image with an owner, and the owner
 * and bytes together decide how the account is read. Readings are checked in whole tokens and
 * market prices in native quote per native base. Failures are matched by error number wherever a
 * case has one.
 */
#include "pools/openbook_v2/oracle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "base/log.h"
#include "pools/common/byte_image.h"
#include "pools/openbook_v2/errors.h"
#include "pools/openbook_v2/openbook_builder.h"
#include "pools/pyth/price_account.h"
#include "program-interfaces/dex_program_ids.h"

namespace kestrom::pools::openbook_v2 {
namespace {

using pools::testing::put_le;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace pi = program_interfaces;

// Used as the key of every oracle account built here; the key only shows up in log text.
const solana::Pubkey ANYONE = testing::owner(99);

// Defaults give a trading price of 10,000 × 10^-2 = 100 with confidence 100 × 10^-2 = 1 at slot
// 500. The previous values (90 ± 0.9 at slot 400) are what a non-trading status reads instead.
struct PythFields {
  std::int32_t exponent = -2;
  std::uint32_t status = 1;
  std::int64_t price = 10'000;
  std::uint64_t conf = 100;
  std::uint64_t slot = 500;
  std::int64_t prev_price = 9'000;
  std::uint64_t prev_conf = 90;
  std::uint64_t prev_slot = 400;
};

// The rest of the buffer stays zero. Resizing or changing a byte of the result is how the error
// cases build short or wrong-version accounts.
std::vector<std::uint8_t> pyth_account(const PythFields& f) {
  std::vector<std::uint8_t> d(pyth::PRICE_ACCOUNT_LEN);
  put_le<std::uint32_t>(d, 0, pyth::PYTH_MAGIC);
  // The word at offset 4 is what the "Pyth version 1" case overwrites with 1 to get a refusal.
  put_le<std::uint32_t>(d, 4, 2);
  put_le<std::uint32_t>(d, 8, 3);
  put_le(d, 20, f.exponent);
  put_le(d, 176, f.prev_slot);
  put_le(d, 184, f.prev_price);
  put_le(d, 192, f.prev_conf);
  put_le(d, 208, f.price);
  put_le(d, 216, f.conf);
  put_le(d, 224, f.status);
  put_le(d, 232, f.slot);
  return d;
}

// 208 bytes is the smallest size that reads; the 207-byte case fails. Price and deviation are
// written as raw doubles, so a negative price goes in unchanged.
std::vector<std::uint8_t> manual_account(double price, double deviation, std::uint64_t slot) {
  std::vector<std::uint8_t> d(208);
  const std::uint8_t disc[] = {0xe0, 0xfb, 0xfe, 0x63, 0xb1, 0xae, 0x89, 0x04};
  std::copy(std::begin(disc), std::end(disc), d.begin());
  put_le(d, 72, price);
  put_le(d, 88, slot);
  put_le(d, 96, deviation);
  return d;
}

// A 3,851-byte aggregator whose latest confirmed round holds mantissa / 10^scale, with a fixed
// deviation and round slot 777. successes, min_results and the bypass byte drive the "not
// populated with a valid round" check, which a nonzero bypass skips.
std::vector<std::uint8_t> switchboard_account(__int128 mantissa, std::uint32_t scale,
                                              std::uint8_t bypass, std::uint32_t successes,
                                              std::uint32_t min_results) {
  std::vector<std::uint8_t> d(3851);
  const std::uint8_t disc[] = {0xd9, 0xe6, 0x41, 0x65, 0xc9, 0xa2, 0x1b, 0x7d};
  std::copy(std::begin(disc), std::end(disc), d.begin());
  put_le(d, 42, successes);
  put_le<std::uint64_t>(d, 50, 777);
  put_le(d, 66, mantissa);
  put_le(d, 82, scale);
  put_le<__int128>(d, 86, 5);  // deviation 0.05 at scale 2
  put_le<std::uint32_t>(d, 102, 2);
  d[2204] = bypass;
  put_le(d, 2433, min_results);
  return d;
}

// Only the two decimals bytes and the sqrt price are set. The 1,544-byte size matters, because one
// byte fewer is refused.
std::vector<std::uint8_t> clmm_pool(unsigned __int128 sqrt_price_x64, std::uint8_t d0,
                                    std::uint8_t d1) {
  std::vector<std::uint8_t> d(1544);
  d[233] = d0;
  d[234] = d1;
  put_le(d, 253, sqrt_price_x64);
  return d;
}

// The default owner is neither the OpenBook nor the CLMM program, so only the Pyth and Switchboard
// images read under it. ManualOracle and CLMM images need those programs as owner.
Result<OracleReading> read(const std::vector<std::uint8_t>& data,
                           solana::Pubkey owner = testing::owner(98)) {
  return read_oracle_reading({ANYONE, owner, data});
}

TEST(OpenBookOracle, ReadsTheFourOracleKinds) {
  const auto trading = read(pyth_account({}));
  ASSERT_TRUE(trading) << trading.error().message();
  EXPECT_EQ(trading->kind, OracleKind::Pyth);
  EXPECT_DOUBLE_EQ(trading->price, 100.0);
  EXPECT_DOUBLE_EQ(trading->deviation, 1.0);
  EXPECT_EQ(trading->last_update_slot, 500u);
  // Not trading: the previous price, confidence and slot.
  const auto halted = read(pyth_account({.status = 0}));
  EXPECT_DOUBLE_EQ(halted->price, 90.0);
  EXPECT_DOUBLE_EQ(halted->deviation, 0.9);
  EXPECT_EQ(halted->last_update_slot, 400u);

  // Read with the OpenBook program as owner. The same bytes under another owner fail with 3007.
  const auto manual = read(manual_account(2.5, 0.1, 0), pi::OPENBOOK_V2_PROGRAM_ID);
  ASSERT_TRUE(manual);
  EXPECT_EQ(manual->kind, OracleKind::ManualOracle);
  EXPECT_EQ(manual->price, 2.5);
  EXPECT_EQ(manual->last_update_slot, UINT64_MAX);  // slot 0: never stale
  EXPECT_EQ(read(manual_account(-1, 0, 3), pi::OPENBOOK_V2_PROGRAM_ID)->price, -1);  // unchecked

  const auto sb = read(switchboard_account(12345, 2, 0, 3, 3));
  ASSERT_TRUE(sb) << sb.error().message();
  EXPECT_EQ(sb->kind, OracleKind::SwitchboardV2);
  EXPECT_DOUBLE_EQ(sb->price, 123.45);
  EXPECT_DOUBLE_EQ(sb->deviation, 0.05);
  EXPECT_EQ(sb->last_update_slot, 777u);
  // Two successes against a minimum of three would fail (error 6000), but a nonzero bypass byte
  // lets the read through.
  EXPECT_TRUE(read(switchboard_account(12345, 2, 1, 2, 3)));  // the count check bypassed

  // sqrt price 2^64 * 2 = price 4; decimals 9 - 6 = 3: 4,000.
  const auto clmm =
      read(clmm_pool(static_cast<unsigned __int128>(2) << 64, 9, 6), pi::RAYDIUM_CLMM_PROGRAM_ID);
  ASSERT_TRUE(clmm) << clmm.error().message();
  EXPECT_EQ(clmm->kind, OracleKind::RaydiumClmm);
  EXPECT_DOUBLE_EQ(clmm->price, 4'000.0);
  EXPECT_EQ(clmm->deviation, 0);
  EXPECT_EQ(clmm->last_update_slot, UINT64_MAX);
}

TEST(OpenBookOracle, RefusesUnreadableOracleAccounts) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    solana::Pubkey owner;
    std::uint32_t number;  // 0: an error of its own text
  };
  // 3,311 bytes is one short of the size pyth_account builds if PRICE_ACCOUNT_LEN is 3,312; the
  // case only needs it to be refused.
  auto short_pyth = pyth_account({});
  short_pyth.resize(3311);
  auto v1_pyth = pyth_account({});
  v1_pyth[4] = 1;
  auto short_manual = manual_account(1, 0, 1);
  short_manual.resize(207);
  // A 3,852-byte aggregator is refused, so the size check is exact and not just a minimum.
  auto long_sb = switchboard_account(1, 0, 1, 0, 0);
  long_sb.push_back(0);
  const Case cases[] = {
      {"seven bytes", std::vector<std::uint8_t>(7), testing::owner(1), 6022},
      {"unknown kind", std::vector<std::uint8_t>(300, 7), testing::owner(1), 6022},
      {"negative Pyth price", pyth_account({.price = -1}), testing::owner(1), 2506},
      {"Pyth exponent 13", pyth_account({.exponent = 13}), testing::owner(1), 0},
      {"short Pyth account", short_pyth, testing::owner(1), 0},
      {"Pyth version 1", v1_pyth, testing::owner(1), 0},
      {"manual oracle of another program", manual_account(1, 0, 1), testing::owner(1), 3007},
      {"short manual oracle", short_manual, pi::OPENBOOK_V2_PROGRAM_ID, 0},
      {"too few Switchboard results", switchboard_account(1, 0, 0, 2, 3), testing::owner(1), 6000},
      {"Switchboard scale 29", switchboard_account(1, 29, 1, 0, 0), testing::owner(1), 6000},
      {"Switchboard mantissa of 97 bits", switchboard_account(__int128{1} << 96, 0, 1, 0, 0),
       testing::owner(1), 6000},
      {"negative Switchboard price", switchboard_account(-1, 0, 1, 0, 0), testing::owner(1), 2506},
      {"Switchboard account of 3,852 bytes", long_sb, testing::owner(1), 0},
      {"CLMM pool of 1,543 bytes", std::vector<std::uint8_t>(1543), pi::RAYDIUM_CLMM_PROGRAM_ID, 0},
      {"CLMM price beyond 64 integer bits", clmm_pool(~static_cast<unsigned __int128>(0), 6, 6),
       pi::RAYDIUM_CLMM_PROGRAM_ID, 0},
      {"CLMM decimals 0 and 13", clmm_pool(1, 0, 13), pi::RAYDIUM_CLMM_PROGRAM_ID, 0},
  };
  // Every case must fail. The error number is checked only when the case names one, and cases with
  // 0 are checked for failure alone.
  for (const auto& c : cases) {
    const auto r = read(c.data, c.owner);
    ASSERT_FALSE(r) << c.name;
    if (c.number != 0) {
      EXPECT_TRUE(has_error_number(r.error(), c.number)) << c.name << ": " << r.error().message();
    }
  }
  // Beyond the number, the message text is pinned down, both with its prefix and as the plain
  // message for the undetermined type.
  const auto sb = read(switchboard_account(1, 0, 0, 2, 3));
  EXPECT_EQ(sb.error().full_message(),
            "SomeError: Aggregator is not currently populated with a valid round");
  EXPECT_EQ(read(std::vector<std::uint8_t>(7)).error().message(),
            "oracle type cannot be determined");
}

TEST(OpenBookOracle, StalenessAndConfidence) {
  // A price of 100 with deviation 1 (relative 0.01), last updated at slot 1,000.
  const OracleReading r{100, 1, 1'000, OracleKind::Pyth};
  // A negative maximum turns the staleness check off, even at the highest slot.
  EXPECT_FALSE(oracle_is_stale(r, -1, UINT64_MAX));
  // 1,010 is 10 slots after 1,000, which is still within a limit of 10; 1,011 is the first stale
  // slot.
  EXPECT_FALSE(oracle_is_stale(r, 10, 1'010));
  EXPECT_TRUE(oracle_is_stale(r, 10, 1'011));
  // UINT64_MAX as the last update slot, which ManualOracle slot 0 and CLMM readings carry, stays
  // fresh under any limit.
  EXPECT_FALSE(oracle_is_stale({1, 0, UINT64_MAX, OracleKind::ManualOracle}, 5, UINT64_MAX));

  log::LogCapture logs("kestrom_pools::openbook_v2");
  // 1 / 100 = 0.01 equals the filter, so the check passes and logs nothing. 1.01 / 100 = 0.0101 is
  // over the filter, so it fails and logs the line below.
  EXPECT_TRUE(oracle_confidence_ok(r, ANYONE, 0.01));
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_FALSE(oracle_confidence_ok({100, 1.01, 0, OracleKind::Pyth}, ANYONE, 0.01));
  EXPECT_THAT(logs.messages("kestrom_pools::openbook_v2"),
              ElementsAre("Oracle confidence not good enough: pubkey " + ANYONE.to_base58() +
                          ", price: 100, deviation: 1.01, conf_filter: 0.01"));
  // A NaN price makes the comparison false, so the check fails.
  EXPECT_FALSE(oracle_confidence_ok({NAN, 1, 0, OracleKind::Pyth}, ANYONE, 0.01));

  const OracleReading a{100, 3, 0, OracleKind::Pyth};  // 0.03
  const OracleReading b{50, 2, 0, OracleKind::Pyth};   // 0.04
  logs.clear();
  // Relative deviations 0.03 and 0.04 combine to 0.05, and its square, 0.0025, appears in the log.
  // That is within 0.06 but over 0.049.
  EXPECT_TRUE(combined_confidence_ok(a, b, 0.06));
  EXPECT_FALSE(combined_confidence_ok(a, b, 0.049));
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_THAT(logs.lines()[0].message,
              HasSubstr("Combined confidence too high: computed^2: 0.0025"));
  // A zero price gives 0/0 as the relative deviation, and the resulting NaN fails the check.
  EXPECT_FALSE(combined_confidence_ok({0, 0, 0, OracleKind::Pyth}, b, 0.06));  // 0/0
}

TEST(OpenBookOracle, MarketOraclePrice) {
  const auto a_key = testing::owner(40);
  const auto b_key = testing::owner(41);
  const auto pyth_100 = pyth_account({});                            // 100 +- 1, slot 500
  const auto pyth_50 = pyth_account({.price = 5'000, .conf = 200});  // 50 +- 2
  // Passing a default Pubkey as oracle_b leaves the market with only oracle A. staleness and
  // filter go straight into the market's max_staleness_slots and conf_filter.
  auto market = [&](bool with_b, std::int64_t staleness, double filter) {
    return testing::market({.base_decimals = 9,
                            .quote_decimals = 6,
                            .oracle_a = a_key,
                            .oracle_b = with_b ? b_key : solana::Pubkey(),
                            .conf_filter = filter,
                            .max_staleness_slots = staleness});
  };
  const OracleAccount a{a_key, ANYONE, pyth_100};
  const OracleAccount b{b_key, ANYONE, pyth_50};
  // One oracle, decimals 9 and 6: 100 x 10^-3.
  const auto one = market_oracle_price(market(false, -1, 0.01), a, std::nullopt, 10'000);
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(*one, Fix48::from_f64(100.0 * 1e-3));
  // The Pyth reading is from slot 500, so a limit of 100 allows up to slot 600 and refuses 601.
  EXPECT_FALSE(*market_oracle_price(market(false, 100, 0.01), a, std::nullopt, 601));  // stale
  EXPECT_TRUE(*market_oracle_price(market(false, 100, 0.01), a, std::nullopt, 600));
  // A filter of 0.009 is below the reading's relative deviation of 0.01, so the market gets no
  // price, though the result is still not an error.
  EXPECT_FALSE(*market_oracle_price(market(false, -1, 0.009), a, std::nullopt, 0));  // doubtful
  // Two oracles: 100 / 50, relative deviations 0.01 and 0.04.
  const auto two = market_oracle_price(market(true, -1, 0.05), a, b, 0);
  EXPECT_EQ(*two, Fix48::from_f64(2.0 * 1e-3));
  // Oracle B alone has a relative deviation of 0.04, and the two combined come to about 0.041, so
  // a filter of 0.04 gives no price.
  EXPECT_FALSE(*market_oracle_price(market(true, -1, 0.04), a, b, 0));
  // No oracle A, or an oracle whose account was not given: no price.
  const auto only_b = testing::market({.oracle_b = b_key});
  // A market with oracle B but no oracle A has no price, even when both accounts are given.
  EXPECT_FALSE(*market_oracle_price(only_b, a, b, 0));
  EXPECT_FALSE(*market_oracle_price(market(false, -1, 0.05), std::nullopt, std::nullopt, 0));
  EXPECT_FALSE(*market_oracle_price(market(true, -1, 0.05), a, std::nullopt, 0));
  // An unreadable oracle is an error.
  const std::vector<std::uint8_t> junk(100, 1);
  // An account that is given but unreadable makes the whole result an error, unlike a missing
  // account, which only gives no price.
  EXPECT_FALSE(
      market_oracle_price(market(true, -1, 0.05), a, OracleAccount{b_key, ANYONE, junk}, 0));
  // A decimals difference beyond 12 is an error.
  const auto wide = testing::market({.base_decimals = 0, .quote_decimals = 13, .oracle_a = a_key});
  // 13 - 0 = 13 is outside power_of_ten's range of -12 to 12.
  EXPECT_FALSE(market_oracle_price(wide, a, std::nullopt, 0));
}

}  // namespace
}  // namespace kestrom::pools::openbook_v2
