// Ladders computed with Phoenix's own SDK over random market accounts (testdata/gen): random
// tree capacities, live and freed nodes, shuffled free lists, extreme prices and sizes, orders
// expiring by slot or time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pools/common/vectors_testing.h"
#include "pools/phoenix/phoenix_market.h"

namespace kestrom::pools::phoenix {
namespace {

// Parses one side of a ladder written as comma-separated "a:b" pairs into levels of the two
// numbers, with "-" standing for an empty side; "10:3,9:4" gives {10, 3} then {9, 4}. std::stoull
// throws on a malformed number, which fails the test.
std::vector<LadderLevel> levels(const std::string& text) {
  std::vector<LadderLevel> out;
  if (text == "-") return out;
  std::istringstream in(text);
  std::string level;
  while (std::getline(in, level, ',')) {
    const auto colon = level.find(':');
    out.push_back({std::stoull(level.substr(0, colon)), std::stoull(level.substr(colon + 1))});
  }
  return out;
}

TEST(PhoenixMarket, MatchesTheSdkLadders) {
  const auto path = std::filesystem::path(KESTROM_SOURCE_DIR) / "pools" / "phoenix" / "testdata" /
                    "sdk_vectors.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::size_t compared = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::uint64_t slot, fee, per_unit;
    std::int64_t time;
    std::string hex, bar, bids, asks;
    // A record holds the slot, time, taker fee, base lots per base unit and the account in hex,
    // then the bids and the asks, each after a separator token that is read into bar and dropped.
    f >> slot >> time >> fee >> per_unit >> hex >> bar >> bids >> bar >> asks;
    ASSERT_TRUE(f) << line;
    const auto data = testing::from_hex(hex);
    const std::span<const std::uint8_t> all(data);
    // The size parameters sit at bytes [16, 40) of the account; the market is loaded from the
    // bytes past the header.
    const auto params = read_phoenix_size_params(all.subspan(16, 24));
    ASSERT_TRUE(params);
    const auto market = load_phoenix_market(*params, all.subspan(PHOENIX_HEADER_LEN));
    ASSERT_TRUE(market) << market.error().message();
    EXPECT_EQ(market->taker_fee_bps, fee);
    EXPECT_EQ(market->base_lots_per_base_unit, per_unit);
    const auto ladder = market->ladder_with_expiration(UINT64_MAX, slot, time);
    ASSERT_TRUE(ladder) << ladder.error().message();
    EXPECT_EQ(ladder->bids, levels(bids)) << "line " << compared + 2;
    EXPECT_EQ(ladder->asks, levels(asks)) << "line " << compared + 2;
    ++compared;
  }
  // All 120 records must be compared, so a shortened file fails.
  EXPECT_EQ(compared, 120u);
}

}  // namespace
}  // namespace kestrom::pools::phoenix
