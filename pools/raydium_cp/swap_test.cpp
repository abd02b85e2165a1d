/*
 * Replays the exact-in quotes in testdata/sdk_vectors.txt through tradable_reserve and
 * swap_base_input, and checks that the curve output, trade fee and creator fee equal the SDK's.
 * Each vector line sets the swap direction, the creator-fee settings, both tokens' vault and fee
 * balances, and the SDK's results. The vector is either skipped (no creator-fee side), expected to
 * be refused, or compared field by field. The run must read exactly 600 vectors, with no output
 * above the SDK's and more than 300 exact matches.
 */
#include "pools/raydium_cp/swap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pools/raydium_cp/state.h"

namespace kestrom::pools::raydium_cp {
namespace {

// The SDK's exact-in quotes (testdata/gen/gen.js) through the reserve and swap functions; the
// transfer fees are taken as the SDK computed them (the adapter test computes them itself).
TEST(RaydiumCpSwap, MatchesTheSdkCalculator) {
  std::ifstream in(std::filesystem::path(KESTROM_SOURCE_DIR) / "pools" / "raydium_cp" / "testdata" /
                   "sdk_vectors.txt");
  ASSERT_TRUE(in);
  // invalid_side counts vectors whose creator-fee side yields no answer. over_quotes feeds only
  // the final check and the printed summary.
  std::size_t vectors = 0, matched = 0, refused = 0, invalid_side = 0, over_quotes = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank and '#' lines are not vectors and do not count toward the 600.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    int zero_for_one, enable, side;
    std::uint64_t amount, epoch, trade_rate, creator_rate, input_fee;
    std::uint64_t vault[2], protocol[2], fund[2], creator[2];
    std::string fee_0, fee_1, trade_fee, creator_fee, curve_out, output_fee, out;
    f >> zero_for_one >> amount >> epoch >> trade_rate >> creator_rate >> enable >> side >>
        vault[0] >> protocol[0] >> fund[0] >> creator[0] >> vault[1] >> protocol[1] >> fund[1] >>
        creator[1] >> fee_0 >> fee_1 >> input_fee >> trade_fee >> creator_fee >> curve_out >>
        output_fee >> out;
    // A line with fewer or malformed fields fails the whole test rather than being skipped.
    ASSERT_TRUE(f) << line;
    ++vectors;
    PoolState pool;
    pool.creator_fee_on = static_cast<std::uint8_t>(side);
    pool.enable_creator_fee = enable == 1;
    // An empty answer is accepted only for a side value above 2; such vectors are counted and
    // never swapped.
    const auto on_input = pool.is_creator_fee_on_input(zero_for_one == 1);
    if (!on_input) {
      EXPECT_GT(side, 2) << line;
      ++invalid_side;
      continue;
    }
    // i picks the input token: index 0 when zero_for_one is 1, so the [i] balances are the input
    // side and the [1 - i] balances the output side.
    const std::size_t i = zero_for_one ? 0 : 1;
    const auto input_reserve = tradable_reserve(vault[i], protocol[i], fund[i], creator[i]);
    const auto output_reserve =
        tradable_reserve(vault[1 - i], protocol[1 - i], fund[1 - i], creator[1 - i]);
    ASSERT_TRUE(input_reserve && output_reserve) << line;
    // The curve sees the amount net of the SDK's input transfer fee, so the vector data must keep
    // input_fee at or below amount for the unsigned subtraction.
    const auto r = swap_base_input(amount - input_fee, *input_reserve, *output_reserve, trade_rate,
                                   pool.creator_fee_rate(creator_rate), *on_input);
    // A curve output of "-" or "0" means the SDK refused or paid nothing; here the swap must fail
    // with exactly "Swap failed".
    if (curve_out == "-" || curve_out == "0") {
      ASSERT_FALSE(r) << line;
      EXPECT_EQ(r.error().message(), "Swap failed");
      ++refused;
      continue;
    }
    ASSERT_TRUE(r) << line << ": " << r.error().message();
    EXPECT_EQ(std::to_string(r->destination_amount_swapped), curve_out) << line;
    EXPECT_EQ(std::to_string(r->trade_fee), trade_fee) << line;
    EXPECT_EQ(std::to_string(r->creator_fee), creator_fee) << line;
    // Paying out more than the SDK quoted is counted separately, so the summary shows it even when
    // the string comparisons already failed.
    if (r->destination_amount_swapped > std::stoull(curve_out)) ++over_quotes;
    ++matched;
  }
  EXPECT_EQ(vectors, 600u);
  EXPECT_EQ(over_quotes, 0u);
  EXPECT_GT(matched, 300u);
  std::printf(
      "%zu vectors: %zu equal to the SDK, %zu refused (fees above the amount or output, "
      "or nothing paid out), %zu with an invalid creator-fee side; %zu over-quotes\n",
      vectors, matched, refused, invalid_side, over_quotes);
}

}  // namespace
}  // namespace kestrom::pools::raydium_cp
