/*
 * Checks the pair decoder and the oracle readers against byte images from the test fixtures: a
 * round trip of a fully set pair, refusals by framework error number, each price source with
 * worked numbers, the reference-pool formula, the rescale to the mints' decimals and the 165-byte
 * token account rule. Results become strings or labels, so each case table holds one expected
 * column.
 */
#include "pools/obric_v2/pair.h"

#include <gtest/gtest.h>

#include <limits>

#include "pools/obric_v2/deployment.h"
#include "pools/obric_v2/errors.h"
#include "pools/obric_v2/test_fixtures.h"
#include "program-interfaces/anchor_account.h"
#include "solana/program_error.h"

namespace kestrom::pools::obric_v2 {
namespace {

using namespace testing;

// The program error's name, or the message of any other error.
std::string label(const Error& e) {
  // anchor_error yields the program error or null; comparing by its name keeps the tests off
  // message wording.
  const auto* a = program_interfaces::anchor_error(e);
  return a ? a->name : e.message();
}

// Renders a read as "price@time", e.g. "123456789@1000", or the error's label.
std::string outcome_of(const Result<OraclePrice>& r) {
  if (!r) return label(r.error());
  return std::to_string(r->price) + "@" + std::to_string(r->time);
}

// Gives 0 for a non-program error, so an assertion on the number fails instead of dereferencing
// null.
std::uint32_t number_of(const Error& e) {
  const auto* a = program_interfaces::anchor_error(e);
  return a ? a->number : 0;
}

Pubkey key(std::uint8_t n) {
  std::array<std::uint8_t, 32> b{};
  b.fill(n);
  return Pubkey(b);
}

// Every field gets a distinct nonzero value, so a shifted or skipped field breaks the equality;
// the concentration has a bit above 64 to check both halves of the u128, the multiplier four
// different bytes to check their order, and mode 3 is the highest mode accepted.
SSTradingPair sample_pair() {
  SSTradingPair p;
  p.price_account_x = key(1);
  p.price_account_y = key(2);
  p.vault_x = key(3);
  p.vault_y = key(4);
  p.reference_account = key(5);
  p.reference_vault_a = key(6);
  p.mint_x = key(7);
  p.mint_y = key(8);
  p.concentration = (u128{1} << 90) + 3;
  p.target_x = 11;
  p.price_x = 12;
  p.price_y = 13;
  p.fee_ppm = 14;
  p.oracle_ref_x = 15;
  p.oracle_ref_y = 16;
  p.max_age_x = 17;
  p.max_age_y = 18;
  p.oracle_decimals = 6;
  p.oracle_mode = OracleMode::RawPriceAccount;
  p.decimals_x = 9;
  p.decimals_y = 6;
  p.reference_vault_b = key(9);
  p.reference_multiplier = 0xfedcba98;
  p.rebalance_only = true;
  p.deviation_steps = {1, 2, 3, 4};
  p.surcharge_steps = {5, 6, 7, 8};
  return p;
}

TEST(ObricPair, DecodesAndRefuses) {
  const auto p = sample_pair();
  const auto decoded = decode_ss_trading_pair(pair_image(p));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(*decoded, p);

  // Each corruption touches one thing: the length, the mode byte at 479, the rebalance_only byte
  // at 617 (only 0 or 1 is a bool), the discriminator's last byte. A 7-byte body cannot hold the
  // 8-byte discriminator and gets 3001.
  auto short_by_one = pair_image(p);
  short_by_one.pop_back();
  auto mode_4 = pair_image(p);
  mode_4[479] = 4;
  auto bool_2 = pair_image(p);
  bool_2[617] = 2;
  auto foreign = pair_image(p);
  foreign[7] ^= 1;
  const std::pair<Bytes, std::uint32_t> cases[] = {
      {short_by_one, 3003}, {mode_4, 3003}, {bool_2, 3003}, {foreign, 3002}, {Bytes(7), 3001}};
  for (const auto& [data, number] : cases) {
    const auto r = decode_ss_trading_pair(data);
    ASSERT_FALSE(r) << number;
    EXPECT_EQ(number_of(r.error()), number) << r.error().message();
  }
  // The refused variant index appears in full_message; a wrong discriminator's message names the
  // expected type.
  EXPECT_NE(
      decode_ss_trading_pair(mode_4).error().full_message().find("Unexpected variant index: 4"),
      std::string::npos);
  EXPECT_NE(decode_ss_trading_pair(foreign).error().message().find("SSTradingPair"),
            std::string::npos);
}

TEST(ObricOracle, PriceFeedAccounts) {
  const Pubkey& feed_owner = price_feed_oracle_program_id();
  struct Case {
    const char* name;
    Bytes data;
    std::string expect;
  };
  // One byte under the 91-byte feed gives 3003; a flipped first discriminator byte gives 3002
  // naming PriceFeed.
  auto short_feed = price_feed_image(1, -8, 1);
  short_feed.pop_back();
  auto foreign = price_feed_image(1, -8, 1);
  foreign[0] ^= 1;
  // Feeds reach 8 decimals by integer division: at -10, 123,456,789 / 100 = 1,234,567; at -128
  // even the largest price divides to 0 without failing; an exponent above -8 is refused.
  const Case cases[] = {
      {"exponent -8 as is", price_feed_image(123'456'789, -8, 1'000), "123456789@1000"},
      {"exponent -10 divided by 100", price_feed_image(123'456'789, -10, 5), "1234567@5"},
      {"exponent -128", price_feed_image(std::numeric_limits<std::int64_t>::max(), -128, 5), "0@5"},
      {"exponent -7 refused", price_feed_image(123, -7, 5), "PythError"},
      {"negative price", price_feed_image(-1, -8, 5), "NegativePrice"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome_of(read_oracle_price(c.data, feed_owner)), c.expect) << c.name;
  EXPECT_EQ(number_of(read_oracle_price(short_feed, feed_owner).error()), 3003u);
  const auto wrong = read_oracle_price(foreign, feed_owner);
  EXPECT_EQ(number_of(wrong.error()), 3002u);
  EXPECT_NE(wrong.error().message().find("PriceFeed"), std::string::npos);
  // Owned by any other program, a price feed is read as a Pyth account, which it is not.
  EXPECT_EQ(number_of(read_oracle_price(price_feed_image(1, -8, 1), key(42)).error()),
            obric_error_number(ObricErrorCode::PythError));
}

TEST(ObricOracle, PythPriceAccounts) {
  const Pubkey owner = key(42);
  constexpr std::uint32_t HALTED = 2;
  struct Case {
    const char* name;
    Bytes data;
    std::string expect;
  };
  auto truncated = pyth_price_image(-8, 5, 1);
  truncated.pop_back();
  // Pyth prices scale both ways: 1,500,000 at -6 times 100 and 15,000,000,099 at -10 over 100 (the
  // 99 dropped) both give 150,000,000. 10^12 at exponent 0 times 10^8 exceeds u64 and is refused;
  // a zero price survives any exponent; HALTED returns the previous price and time.
  const Case cases[] = {
      {"trading at -8", pyth_price_image(-8, 150'000'000, 77), "150000000@77"},
      {"trading at -6, times 100", pyth_price_image(-6, 1'500'000, 77), "150000000@77"},
      {"trading at -10, divided by 100", pyth_price_image(-10, 15'000'000'099, 77), "150000000@77"},
      {"not trading: previous price and time", pyth_price_image(-8, 1, 77, HALTED, 42, 60),
       "42@60"},
      {"overflowing the rescale", pyth_price_image(0, 1'000'000'000'000, 1), "PythError"},
      {"exponent difference overflowing",
       pyth_price_image(std::numeric_limits<std::int32_t>::max(), 1, 1), "PythError"},
      {"zero at a huge exponent", pyth_price_image(std::numeric_limits<std::int32_t>::min(), 0, 3),
       "0@3"},
      {"negative", pyth_price_image(-8, -5, 1), "NegativePrice"},
      {"not a price account", truncated, "PythError"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome_of(read_oracle_price(c.data, owner)), c.expect) << c.name;
}

TEST(ObricOracle, PricesByMode) {
  const Pubkey feed_owner = price_feed_oracle_program_id();
  const auto feed_x = price_feed_image(200'000'000, -8, 100);
  const auto feed_y = price_feed_image(100'000'000, -8, 101);
  const auto mode0 = [&](std::uint8_t decimals) {
    SSTradingPair p;
    p.oracle_mode = OracleMode::TwoPriceAccounts;
    p.oracle_decimals = decimals;
    OracleAccounts a;
    a.price_x = {feed_x, feed_owner};
    a.price_y = {feed_y, feed_owner};
    return read_oracle_prices(p, a);
  };
  // 8 keeps 200,000,000, 6 divides by 100 to 2,000,000, and 9 asks for more than the feed's 8
  // decimals.
  EXPECT_EQ(*mode0(8), (OraclePrices{200'000'000, 100'000'000, 100, 101}));
  EXPECT_EQ(*mode0(6), (OraclePrices{2'000'000, 1'000'000, 100, 101}));
  EXPECT_EQ(label(mode0(9).error()), "PriceLacksPrecision");

  // Mode 3: two raw records inside the price account; 8 bytes must fit from each offset.
  const auto raw = raw_price_image(64, 8, 777, 1'000, 56, 555, 1'001);
  const auto mode3 = [&](std::uint64_t at_x, std::uint64_t at_y) {
    SSTradingPair p;
    p.oracle_mode = OracleMode::RawPriceAccount;
    p.oracle_ref_x = at_x;
    p.oracle_ref_y = at_y;
    OracleAccounts a;
    a.price_x = {raw, key(1)};
    return read_oracle_prices(p, a);
  };
  // 56 + 8 = 64 fits the 64-byte account exactly; each offset in the loop overruns, ~0 being the
  // one where offset + 8 wraps in 64 bits.
  EXPECT_EQ(*mode3(8, 56), (OraclePrices{777, 555, 1'000, 1'001}));
  for (const std::uint64_t past : {57ull, 64ull, 1ull << 40, ~0ull})
    EXPECT_EQ(label(mode3(8, past).error()), "InvalidPriceAccount") << past;

  // Mode 2: the pair's own prices, aged from the references.
  SSTradingPair fixed;
  fixed.oracle_mode = OracleMode::FixedPrices;
  fixed.price_x = 3;
  fixed.price_y = 4;
  fixed.oracle_ref_x = 5;
  fixed.oracle_ref_y = 6;
  // Mode 2 reads no account, so empty accounts suffice; the references come back as the times.
  EXPECT_EQ(*read_oracle_prices(fixed, {}), (OraclePrices{3, 4, 5, 6}));
}

TEST(ObricOracle, ReferencePoolMode) {
  // X is priced from the reference pool's balances: (A - 100) x px x 3 / (B - 50) / 10^8.
  const auto raw = raw_price_image(32, 0, 200'000'000, 1'000, 16, 9'000, 1'001);
  const auto run = [&](std::uint64_t a, std::uint64_t b, std::size_t reference_len = 752,
                       std::uint64_t at_x = 0) {
    SSTradingPair p;
    p.oracle_mode = OracleMode::ReferencePool;
    p.oracle_ref_x = at_x;
    p.oracle_ref_y = 16;
    p.reference_multiplier = 3;
    auto reference = reference_image(100, 50);
    reference.resize(reference_len);
    const auto vault_a = token_account_image(a);
    const auto vault_b = token_account_image(b);
    OracleAccounts accounts;
    accounts.price_x = {raw, key(1)};
    accounts.reference_account = reference;
    accounts.reference_vault_a = vault_a;
    accounts.reference_vault_b = vault_b;
    return read_oracle_prices(p, accounts);
  };
  // Traced: (1,000,000,100 - 100) x 200,000,000 x 3 / (550 - 50) / 10^8 = 12,000,000 at time
  // 1,000; y is the raw record at offset 16, 9,000 at 1,001.
  EXPECT_EQ(*run(1'000'000'100, 550), (OraclePrices{12'000'000, 9'000, 1'000, 1'001}));
  EXPECT_EQ(label(run(1'000'000'100, 50).error()), "NumOverflowing");  // B at its offset
  // A below its offset of 100 is refused.
  EXPECT_EQ(label(run(99, 550).error()), "NumOverflowing");
  // A reference account one byte under 752 is refused, as is an x record at 25 overrunning the
  // 32-byte price account.
  EXPECT_EQ(label(run(1'000, 550, 751).error()), "InvalidPriceAccount");
  EXPECT_EQ(label(run(1'000, 550, 752, 25).error()), "InvalidPriceAccount");
  // x beyond 64 bits.
  EXPECT_EQ(label(run(std::numeric_limits<std::uint64_t>::max(), 51).error()), "NumOverflowing");
}

TEST(ObricOracle, ScalesToTheMintDecimals) {
  struct Case {
    std::uint8_t dx, dy;
    std::uint64_t x, y;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> expect;
  };
  // The mint with fewer decimals has its price multiplied by 10 to the gap: 9 and 6 give y x
  // 1,000. 10^19 still fits u64, 10^20 does not, and max x 10 overflows.
  const Case cases[] = {
      {9, 6, 5, 7, {{5, 7'000}}},
      {6, 9, 5, 7, {{5'000, 7}}},
      {6, 6, 5, 7, {{5, 7}}},
      {19, 0, 5, 1, {{5, 10'000'000'000'000'000'000ull}}},
      {20, 0, 5, 1, std::nullopt},
      {0, 1, std::numeric_limits<std::uint64_t>::max(), 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SSTradingPair p;
    p.decimals_x = c.dx;
    p.decimals_y = c.dy;
    const auto r = scale_prices(p, c.x, c.y);
    if (!c.expect) {
      ASSERT_FALSE(r);
      EXPECT_EQ(label(r.error()), "NumOverflowing");
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(std::pair(p.price_x, p.price_y), *c.expect);
  }
}

TEST(ObricOracle, TokenAccountsOf165Bytes) {
  // A frozen account is accepted; one byte over or under 165 both fail with InvalidAccountData.
  EXPECT_EQ(unpack_token_account_165(token_account_image(5))->amount, 5u);
  EXPECT_EQ(unpack_token_account_165(token_account_image(5, solana::AccountState::Frozen))->amount,
            5u);
  auto longer = token_account_image(5);
  longer.push_back(0);
  for (const auto& data : {longer, Bytes(164)})
    EXPECT_NE(
        unpack_token_account_165(data).error().message().find(solana::INVALID_ACCOUNT_DATA_MESSAGE),
        std::string::npos);
  EXPECT_NE(unpack_token_account_165(token_account_image(5, solana::AccountState::Uninitialized))
                .error()
                .message()
                .find(solana::UNINITIALIZED_ACCOUNT_MESSAGE),
            std::string::npos);
}

}  // namespace
}  // namespace kestrom::pools::obric_v2
