/*
 * Checks the swap quote and the account decoder against the balanced_pool fixture, changing one
 * pool field at a time. The tests pin down when a pool may trade, which token the fee is taken in
 * and how large it is, how the price bounds apply, and how volatility refresh failures surface.
 * They also round-trip the decoder with the fixture's byte writer. A final test replays a file of
 * SDK-computed quotes over random pools and requires the same outputs, fees, prices, rates and
 * error names.
 */
#include "pools/cp_amm/swap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pools/cp_amm/test_fixtures.h"
#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::cp_amm {
namespace {

using testing::balanced_pool;

// Q64.64 1.0, the fixture's starting sqrt price, used to check which way each swap direction moves
// the price.
constexpr u128 ONE = u128{1} << 64;

// The vector file stores 128-bit values as decimal text, so they are parsed through U256 and
// narrowed. A value beyond 128 bits makes the narrowing fail.
u128 parse_u128(const std::string& text) {
  const auto wide = math::U256::from_dec_str(text).value();
  return wide.to_u128().value();
}

TEST(CpAmmSwap, TradesOnlyWhenEnabledAndActivated) {
  struct Case {
    std::uint8_t kind;
    std::uint8_t status;
    std::uint64_t slot;
    std::uint64_t time;
    std::optional<CpAmmError> error;
  };
  // The pool activates at point 1,000: a slot for kind 0, a unix second for kind 1.
  const Case cases[] = {
      {0, 0, 1'000, 0, std::nullopt},
      {0, 0, 999, 5'000, CpAmmError::PoolDisabled},
      {0, 1, 5'000, 5'000, CpAmmError::PoolDisabled},
      {1, 0, 0, 1'000, std::nullopt},
      {1, 0, 5'000, 999, CpAmmError::PoolDisabled},
      {1, 2, 5'000, 5'000, CpAmmError::PoolDisabled},
      // An unknown activation kind fails before the status is looked at.
      {2, 0, 5'000, 5'000, CpAmmError::InvalidActivationType},
      {2, 1, 5'000, 5'000, CpAmmError::InvalidActivationType},
  };
  // Each case starts from a fresh fixture, so the previous case's kind and status never carry
  // over.
  for (const Case& c : cases) {
    CpAmmPool pool = balanced_pool();
    pool.start_point = 1'000;
    pool.activation_kind = c.kind;
    pool.status = c.status;
    const auto quote = cp_amm_swap_quote(pool, 1'000'000, c.slot, c.time, true);
    if (c.error) {
      EXPECT_EQ(quote.error(), *c.error) << int(c.kind) << " " << int(c.status) << " " << c.slot;
    } else {
      EXPECT_TRUE(quote) << int(c.kind) << " " << c.slot << " " << c.time;
    }
  }
}

TEST(CpAmmSwap, FeeMintAndRateFollowTheCollectionMode) {
  CpAmmPool pool = balanced_pool();
  // Mode 0: the fee is taken from the output, in the output token.
  auto a_in = cp_amm_swap_quote(pool, 1'000'000, 0, 0, true).value();
  auto b_in = cp_amm_swap_quote(pool, 1'000'000, 0, 0, false).value();
  EXPECT_EQ(a_in.fee_mint, pool.mint_b);
  EXPECT_EQ(b_in.fee_mint, pool.mint_a);
  // The fixture's numerator of 2,500,000 divides down to 25 bps.
  EXPECT_EQ(a_in.fee_rate_bps, 25u);
  // 999,999 out of the curve (1,000,000 · 10^12 / (10^12 + 10^6), rounded down twice), then
  // a fee of ⌈2,499.9975⌉ = 2,500, of which the protocol's 20 % counts as fee too.
  EXPECT_EQ(a_in.amount_out, 997'499u);
  // The fixture has no partner share and the quote no referral, so the whole trading fee is
  // reported as the pool's fee.
  EXPECT_EQ(a_in.trading_fee, 2'500u);
  EXPECT_EQ(a_in.fee_amount, 2'500u);

  // Mode 1: always token B; from the input when token B is paid in.
  pool.fee_collection_mode = 1;
  a_in = cp_amm_swap_quote(pool, 1'000'000, 0, 0, true).value();
  // With mode 1, paying in token B takes the fee from the input, while paying in token A still
  // takes it from the token-B output.
  b_in = cp_amm_swap_quote(pool, 1'000'000, 0, 0, false).value();
  EXPECT_EQ(a_in.fee_mint, pool.mint_b);
  EXPECT_EQ(b_in.fee_mint, pool.mint_b);
  EXPECT_EQ(b_in.trading_fee, 2'500u);
  EXPECT_EQ(b_in.amount_out, 997'499u);  // 997,500 in: 997,499.005 out

  // Only modes 0 and 1 exist; mode 2 fails before any amount is computed.
  pool.fee_collection_mode = 2;
  EXPECT_EQ(cp_amm_swap_quote(pool, 1'000'000, 0, 0, true).error(),
            CpAmmError::InvalidCollectFeeMode);
}

TEST(CpAmmSwap, ReportedFeeLeavesOutThePartnerAndCapsTheRate) {
  CpAmmPool pool = balanced_pool();
  pool.fee_collection_mode = 1;
  pool.fees.schedule.start_fee_numerator = 100'000'000;  // 10 %
  pool.fees.protocol_share = 20;
  pool.fees.partner_share = 50;
  // Token B paid in under mode 1 puts the fee on the input: a 10 % fee of 1,000 is 100, split LP
  // 80, protocol 20, and the partner takes half of the protocol part.
  auto q = cp_amm_swap_quote(pool, 1'000, 0, 0, false).value();
  EXPECT_EQ(q.trading_fee, 100u);
  EXPECT_EQ(q.fee_amount, 90u);  // LP 80 + protocol 10; the partner's 10 is not the pool's fee

  // 90 % is requested but the rate caps at 50 %: 5,000 bps and a fee of 500 on 1,000.
  pool.fees.schedule.start_fee_numerator = 900'000'000;
  q = cp_amm_swap_quote(pool, 1'000, 0, 0, false).value();
  EXPECT_EQ(q.fee_rate_bps, 5'000u);
  EXPECT_EQ(q.trading_fee, 500u);

  // Amount 1: a fee of 1 and nothing left to swap.
  q = cp_amm_swap_quote(pool, 1, 0, 0, false).value();
  EXPECT_EQ(q.trading_fee, 1u);
  EXPECT_EQ(q.amount_out, 0u);
  EXPECT_EQ(q.new_sqrt_price, pool.sqrt_price);
  // With zero in and the fee on the token-B output, a zero output yields a zero fee.
  q = cp_amm_swap_quote(pool, 0, 0, 0, true).value();
  EXPECT_EQ(q.amount_out, 0u);
  EXPECT_EQ(q.fee_amount, 0u);
}

TEST(CpAmmSwap, ThePriceMayReachButNotPassItsBounds) {
  CpAmmPool pool = balanced_pool();
  // Measures where 1,000,000 moves the price in each direction, then puts the bounds exactly
  // there. The same amounts must pass, and one unit more must fail.
  const u128 down = cp_amm_swap_quote(pool, 1'000'000, 0, 0, true)->new_sqrt_price;
  const u128 up = cp_amm_swap_quote(pool, 1'000'000, 0, 0, false)->new_sqrt_price;
  ASSERT_LT(down, ONE);
  ASSERT_GT(up, ONE);
  pool.min_sqrt_price = down;
  pool.max_sqrt_price = up;
  EXPECT_TRUE(cp_amm_swap_quote(pool, 1'000'000, 0, 0, true));
  EXPECT_TRUE(cp_amm_swap_quote(pool, 1'000'000, 0, 0, false));
  EXPECT_EQ(cp_amm_swap_quote(pool, 1'000'001, 0, 0, true).error(),
            CpAmmError::PriceRangeViolation);
  EXPECT_EQ(cp_amm_swap_quote(pool, 1'000'001, 0, 0, false).error(),
            CpAmmError::PriceRangeViolation);
}

TEST(CpAmmSwap, VolatilityReferencesFailTheQuoteOnlyThroughTheirErrors) {
  CpAmmPool pool = balanced_pool();
  pool.fees.volatility.enabled = 1;
  pool.fees.volatility.last_update_time = 2'000;
  // A timestamp before last_update_time makes the refresh fail, so the quote fails.
  EXPECT_EQ(cp_amm_swap_quote(pool, 1'000, 0, 1'999, true).error(), CpAmmError::MathOverflow);
  const auto q = cp_amm_swap_quote(pool, 1'000'000, 0, 2'000, true).value();
  pool.fees.volatility.enabled = 0;
  // A successful refresh leaves the quote equal to the one with volatility disabled, even though
  // the disabled quote uses the earlier timestamp.
  EXPECT_EQ(q, cp_amm_swap_quote(pool, 1'000'000, 0, 1'999, true).value());
}

TEST(CpAmmPool, DecodesExactly1112BytesWithItsDiscriminator) {
  CpAmmPool pool = balanced_pool();
  // Non-default values in every field group catch a misplaced offset. The near-maximum accumulated
  // volatility fills all 16 of its bytes.
  pool.fees.schedule = {123, 1, 7, 60, 500};
  pool.fees.volatility.enabled = 1;
  pool.fees.volatility.accumulated_volatility = ~u128{0} - 5;
  pool.fees.volatility.last_update_time = 77;
  pool.start_point = 99;
  pool.activation_kind = 1;
  pool.status = 1;
  pool.fee_collection_mode = 1;
  auto data = testing::pool_account_data(pool);
  EXPECT_EQ(decode_damm_v2_pool(data).value(), pool);

  // Both one byte short and one byte long are refused, because the body size must be exact.
  for (const std::size_t size : {1'111, 1'113}) {
    auto resized = data;
    resized.resize(size);
    EXPECT_FALSE(decode_damm_v2_pool(resized)) << size;
  }
  // Seven bytes cannot hold the discriminator, so the check reports number 3001.
  data.resize(7);
  const auto short_account = decode_damm_v2_pool(data);
  ASSERT_FALSE(short_account);
  EXPECT_EQ(program_interfaces::anchor_error(short_account.error())->number, 3001u);
  data = testing::pool_account_data(pool);
  // A single flipped bit in the discriminator gives 3002.
  data[0] ^= 1;
  const auto foreign = decode_damm_v2_pool(data);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(program_interfaces::anchor_error(foreign.error())->number, 3002u);
}

TEST(CpAmmError, ShowsNameNumberAndMessage) {
  // Error numbers are fixed values; FeeInverseIsIncorrect is 6038.
  EXPECT_EQ(error_number(CpAmmError::InsufficientLiquidity), 6023u);
  EXPECT_EQ(error_number(CpAmmError::FeeInverseIsIncorrect), 6038u);
  EXPECT_EQ(to_error(CpAmmError::PriceRangeViolation).message(),
            "AnchorError occurred. Error Code: PriceRangeViolation. Error Number: 6015. "
            "Error Message: Trade is over price range.");
}

// Exact-in quotes computed with Meteora's own SDK over random pools (testdata/gen).
TEST(CpAmmSwap, MatchesTheSdkQuote) {
  const auto path = std::filesystem::path(KESTROM_SOURCE_DIR) / "pools" / "cp_amm" / "testdata" /
                    "sdk_vectors.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::size_t quoted = 0, refused = 0;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' are skipped and count toward neither total.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    int a_to_b, kind, collect, mode, enabled, protocol, partner;
    std::uint64_t amount, slot, time, start, start_fee, period_length, reduction;
    unsigned period_count, step, factor;
    std::string sqrt, liquidity, min, max, acc, outcome;
    // Each row lists the swap, the activation settings, the curve state and the fee settings in
    // this order. After the outcome word comes either an error name or four result fields.
    f >> a_to_b >> amount >> slot >> time >> kind >> start >> collect >> sqrt >> liquidity >> min >>
        max >> start_fee >> mode >> period_count >> period_length >> reduction >> enabled >> acc >>
        step >> factor >> protocol >> partner >> outcome;
    ASSERT_TRUE(f) << line;

    // Fields a row does not set keep the fixture's values, such as mints, the referral share and
    // the volatility windows.
    CpAmmPool pool = balanced_pool();
    pool.activation_kind = static_cast<std::uint8_t>(kind);
    pool.start_point = start;
    pool.fee_collection_mode = static_cast<std::uint8_t>(collect);
    pool.sqrt_price = parse_u128(sqrt);
    pool.liquidity = parse_u128(liquidity);
    pool.min_sqrt_price = parse_u128(min);
    pool.max_sqrt_price = parse_u128(max);
    pool.fees.schedule = {start_fee, static_cast<std::uint8_t>(mode),
                          static_cast<std::uint16_t>(period_count), period_length, reduction};
    pool.fees.volatility.enabled = static_cast<std::uint8_t>(enabled);
    pool.fees.volatility.accumulated_volatility = parse_u128(acc);
    pool.fees.volatility.price_step = static_cast<std::uint16_t>(step);
    pool.fees.volatility.volatility_fee_factor = factor;
    pool.fees.protocol_share = static_cast<std::uint8_t>(protocol);
    pool.fees.partner_share = static_cast<std::uint8_t>(partner);

    const auto q = cp_amm_swap_quote(pool, amount, slot, time, a_to_b == 1);
    // A refused row must fail with the same error name the SDK gave.
    if (outcome == "err") {
      std::string name;
      f >> name;
      ASSERT_FALSE(q) << line;
      EXPECT_EQ(error_name(q.error()), name) << line;
      ++refused;
      continue;
    }
    std::string out, fee, next, bps;
    f >> out >> fee >> next >> bps;
    ASSERT_TRUE(f) << line;
    ASSERT_TRUE(q) << line << ": " << error_name(q.error());
    // Results are compared as decimal text, matching how the file stores them.
    EXPECT_EQ(std::to_string(q->amount_out), out) << line;
    EXPECT_EQ(std::to_string(q->trading_fee), fee) << line;
    EXPECT_EQ(q->new_sqrt_price, parse_u128(next)) << line;
    // The rate is capped at 5,000 bps, so narrowing it to 64 bits loses nothing.
    EXPECT_EQ(std::to_string(static_cast<std::uint64_t>(q->fee_rate_bps)), bps) << line;
    ++quoted;
  }
  // All 600 rows must be read, so a truncated file fails even when every row read so far matched.
  EXPECT_EQ(quoted + refused, 600u);
  RecordProperty("quoted", std::to_string(quoted));
  RecordProperty("refused", std::to_string(refused));
}

}  // namespace
}  // namespace kestrom::pools::cp_amm
