// Bin prices, fee rates and swaps in one bin against Meteora's own @meteora-ag/dlmm SDK
// (testdata/gen): Q64 prices across the id range for bin steps 1 to 400, total fee rates with
// random factors, exponents, volatilities and weights (the cap included), and single-bin swaps
// with reserves, limit orders and amounts up to 2^64 in both directions, the fee on the input or
// on the output. The SDK's integers are unbounded: where a bin's output leaves 64 bits the
// chain's checked arithmetic fails, and so does ours (MathOverflow or TypeCastFailed); those
// lines are counted apart, not compared.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "pools/common/vectors_testing.h"
#include "pools/meteora_dlmm/errors.h"
#include "pools/meteora_dlmm/swap.h"
#include "pools/meteora_dlmm/test_fixtures.h"

namespace kestrom::pools::meteora_dlmm {
namespace {

using pools::testing::load_vector_lines;

std::filesystem::path vectors_path() {
  return pools::testing::source_root() / "pools/meteora_dlmm/testdata/sdk_vectors.txt";
}

u128 u128_of(const std::string& text) {
  u128 v = 0;
  for (const char c : text) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}
std::string dec(u128 v) {
  return math::U256(v).to_string();
}

LbPair pair_of(const std::vector<std::string>& f, std::size_t at) {
  LbPair p;
  p.bin_step = static_cast<std::uint16_t>(std::stoul(f[at]));
  p.base_fee_factor = static_cast<std::uint16_t>(std::stoul(f[at + 1]));
  p.base_fee_exponent = static_cast<std::uint8_t>(std::stoul(f[at + 2]));
  p.volatility = static_cast<std::uint32_t>(std::stoul(f[at + 3]));
  p.variable_fee_weight = static_cast<std::uint32_t>(std::stoul(f[at + 4]));
  return p;
}

TEST(DlmmSdkVectors, PricesFeesAndSingleBinSwaps) {
  std::size_t compared = 0, matched = 0, beyond_u64 = 0;
  for (const auto& f : load_vector_lines(vectors_path(), "price")) {
    const auto price = bin_id_price(std::stoi(f[0]), static_cast<std::uint16_t>(std::stoul(f[1])));
    ++compared;
    if (price && dec(*price) == f[2])
      ++matched;
    else
      ADD_FAILURE() << "price " << f[0] << " " << f[1];
  }
  for (const auto& f : load_vector_lines(vectors_path(), "fee")) {
    LbPair p;
    p.base_fee_factor = static_cast<std::uint16_t>(std::stoul(f[0]));
    p.bin_step = static_cast<std::uint16_t>(std::stoul(f[1]));
    p.base_fee_exponent = static_cast<std::uint8_t>(std::stoul(f[2]));
    p.volatility = static_cast<std::uint32_t>(std::stoul(f[3]));
    p.variable_fee_weight = static_cast<std::uint32_t>(std::stoul(f[4]));
    const auto rate = total_fee_rate(p);
    ++compared;
    if (rate && dec(*rate) == f[5])
      ++matched;
    else
      ADD_FAILURE() << "fee line " << compared;
  }
  for (const auto& f : load_vector_lines(vectors_path(), "bin")) {
    Bin bin{std::stoull(f[0]), std::stoull(f[1]), u128_of(f[2])};
    bin.limit_order_ask_side = f[17] == "1";
    bin.processed_order_remaining = std::stoull(f[18]);
    bin.open_order_amount = std::stoull(f[19]);
    LbPair p = pair_of(f, 3);
    p.protocol_fee_share = static_cast<std::uint16_t>(std::stoul(f[8]));
    const SwapRules rules{.fee_on_input = f[15] == "1", .limit_orders = f[16] == "1"};
    const auto r = swap_in_bin(bin, std::stoull(f[10]), bin.price, f[9] == "1", p, rules);
    if (!r && (is_liquidity_bin_error(r.error(), LiquidityBinErrorCode::MathOverflow) ||
               is_liquidity_bin_error(r.error(), LiquidityBinErrorCode::TypeCastFailed))) {
      ++beyond_u64;
      continue;
    }
    ++compared;
    if (r && std::to_string(r->amount_in_with_fees) == f[11] &&
        std::to_string(r->amount_out) == f[12] && std::to_string(r->fee) == f[13] &&
        std::to_string(r->protocol_fee) == f[14])
      ++matched;
    else
      ADD_FAILURE() << "bin line " << compared << ": "
                    << (r ? "different amounts" : r.error().message());
  }
  std::printf("Meteora DLMM SDK vectors: %zu compared, %zu matched exactly, %zu beyond 64 bits\n",
              compared, matched, beyond_u64);
  EXPECT_EQ(compared + beyond_u64, 1'200u);
  EXPECT_LT(beyond_u64, 100u);
  EXPECT_EQ(matched, compared);
}

}  // namespace
}  // namespace kestrom::pools::meteora_dlmm
