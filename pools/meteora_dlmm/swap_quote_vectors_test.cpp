// Exact-in swaps over several bin arrays against Meteora's own @meteora-ag/dlmm SDK
// (testdata/gen/swap_quotes.js): pairs, bin arrays and extensions written by the SDK's account
// coder, decoded here from the same bytes, and walked over the bin arrays that the pair's bitmap
// and the extension name in the swap's direction. Liquidity near bin 0, across the hand-over
// between the pair's bitmap and the extension, far out in the extension and deep at prices where
// a bin's reserve costs more than any 64-bit input; both collect-fee modes (the fee taken from the
// output when a Y-only pair sells X), limit orders partly and wholly filled, and pairs whose bins
// keep reward data where orders would be; inputs from 1 to every bin's worth, ending exactly at an
// array's last bin or one unit past it, and with the walk given fewer arrays than it needs. The
// SDK's refusals map onto the chain's errors: no liquidity left is
// CannotFindNonZeroLiquidityBinArrayId with the extension and BitmapExtensionAccountIsNotProvided
// without it; an array the walk needs but was not given is InvalidBinArray; an output of 0, which
// the SDK answers, is InsufficientOutAmount; outputs that add up to 2^64 or more, which the SDK's
// unbounded integers carry on with, fail the chain's checked sum with MathOverflow.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pools/common/discriminated_account.h"
#include "pools/common/vectors_testing.h"
#include "pools/meteora_dlmm/errors.h"
#include "pools/meteora_dlmm/swap.h"

namespace kestrom::pools::meteora_dlmm {
namespace {

using Code = LiquidityBinErrorCode;
using solana::Pubkey;

struct Quote {
  bool swap_for_y = false;
  std::uint64_t amount = 0;
  std::size_t given = 0;
  std::string outcome;  // ok, zero, overflow, exhausted or withheld
  std::uint64_t in = 0, out = 0, fee = 0;
  std::size_t used = 0;  // bin arrays the SDK walked through
  std::string features;  // what the quote met, comma-separated
};

struct Scenario {
  int number = 0;
  std::int64_t now = 0;
  Pubkey key;
  std::optional<LbPair> pair;
  std::optional<Pubkey> extension_address;
  std::map<std::int32_t, Pubkey> array_addresses;
  std::optional<BinArrayBitmapExtension> extension;
  std::map<std::int32_t, BinArray> arrays;
  std::vector<std::int32_t> walk[2];  // [swap_for_y]
  std::vector<Quote> quotes;
};

// "<length> <offset>:<hex> ...": the bytes not listed are 0.
std::vector<std::uint8_t> account_bytes(std::istringstream& words) {
  std::size_t length = 0;
  words >> length;
  std::vector<std::uint8_t> data(length, 0);
  for (std::string run; words >> run;) {
    const auto colon = run.find(':');
    const std::size_t at = std::stoul(run.substr(0, colon));
    const auto bytes = testing::from_hex(std::string_view(run).substr(colon + 1));
    if (at + bytes.size() > data.size()) throw std::runtime_error("run past the account's end");
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return data;
}

template <class Record>
Record decoded(const std::vector<std::uint8_t>& data) {
  EXPECT_EQ(data.size(), DISCRIMINATOR_LEN + Record::BODY_SIZE);
  auto record = deserialize_account_data<Record>(data);
  if (!record) throw std::runtime_error(record.error().message());
  return *record;
}

std::vector<Scenario> load_scenarios() {
  std::ifstream in(testing::source_root() / "pools/meteora_dlmm/testdata/swap_quote_vectors.txt");
  if (!in) throw std::runtime_error("cannot open the swap quote vectors");
  std::vector<Scenario> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "scenario") {
      out.emplace_back();
      words >> out.back().number >> out.back().now;
      continue;
    }
    if (out.empty()) continue;
    Scenario& s = out.back();
    if (kind == "account") {
      std::string role, address_text;
      words >> role >> address_text;
      const auto address = Pubkey::from_base58(address_text);
      if (!address) throw std::runtime_error("bad address " + address_text);
      const auto data = account_bytes(words);
      if (role == "pair") {
        s.key = *address;
        s.pair = decoded<LbPair>(data);
      } else if (role == "extension") {
        s.extension_address = *address;
        s.extension = decoded<BinArrayBitmapExtension>(data);
      } else {
        const auto array = decoded<BinArray>(data);
        s.arrays.emplace(array.index, array);
        s.array_addresses.emplace(array.index, *address);
      }
    } else if (kind == "walk") {
      int direction = 0;
      words >> direction;
      for (std::int32_t index; words >> index;) s.walk[direction].push_back(index);
    } else if (kind == "quote") {
      Quote q;
      int direction = 0;
      words >> direction >> q.amount >> q.given >> q.outcome;
      q.swap_for_y = direction == 1;
      if (q.outcome == "ok") words >> q.in >> q.out >> q.fee >> q.used >> q.features;
      s.quotes.push_back(q);
    }
  }
  return out;
}

// The bin arrays with liquidity bits in the swap's direction, chained as the adapter chooses
// them: each search starts one bin beyond the array found before.
std::vector<std::int32_t> walk_order(const Scenario& s, bool swap_for_y) {
  std::vector<std::int32_t> order;
  std::int32_t from = s.pair->active_bin_id;
  const BinArrayBitmapExtension* extension = s.extension ? &*s.extension : nullptr;
  while (true) {
    const auto found =
        find_bin_array_with_liquidity(from, swap_for_y, s.pair->bin_array_bitmap, extension);
    if (!found || !*found) break;
    order.push_back(**found);
    const auto bounds = bin_array_bounds(**found);
    from = swap_for_y ? bounds->first - 1 : bounds->second + 1;
  }
  return order;
}

std::string describe(const Result<BinSwapQuote>& r) {
  if (!r) return r.error().message();
  return std::to_string(r->amount_in) + " in, " + std::to_string(r->amount_out) + " out, " +
         std::to_string(r->fee) + " fee";
}

TEST(DlmmSdkSwapQuotes, WalksOverSeveralBinArraysAsTheSdkQuotes) {
  const auto scenarios = load_scenarios();
  std::map<std::string, std::size_t> matched, compared, features;
  // Against the SDK: the same quote, a smaller or larger one, a refusal where the SDK quotes, or
  // a quote where the SDK refuses.
  std::size_t equal = 0, under = 0, over = 0, refused = 0, quoted = 0;
  std::size_t crossing = 0, extension_walks = 0;
  for (const Scenario& s : scenarios) {
    ASSERT_TRUE(s.pair) << "scenario " << s.number;
    if (s.extension_address) {
      EXPECT_EQ(dlmm_bitmap_extension_address(s.key), *s.extension_address) << s.number;
    }
    for (const auto& [index, address] : s.array_addresses) {
      EXPECT_EQ(dlmm_bin_array_address(s.key, index), address) << s.number << " " << index;
    }
    for (const bool swap_for_y : {true, false})
      EXPECT_EQ(walk_order(s, swap_for_y), s.walk[swap_for_y ? 1 : 0])
          << "scenario " << s.number << " swap_for_y " << swap_for_y;

    for (const Quote& q : s.quotes) {
      const auto& walk = s.walk[q.swap_for_y ? 1 : 0];
      const auto quote = [&](std::size_t given) {
        std::vector<const BinArray*> arrays;
        for (std::size_t i = 0; i < given && i < walk.size(); ++i)
          arrays.push_back(&s.arrays.at(walk[i]));
        return walk_bins_exact_in(*s.pair, arrays, s.extension ? &*s.extension : nullptr, q.amount,
                                  q.swap_for_y, s.now, 0);
      };
      const auto r = quote(q.given);
      bool same = false;
      if (q.outcome == "ok") {
        if (!r)
          ++refused;
        else if (r->amount_out < q.out)
          ++under;
        else if (r->amount_out > q.out)
          ++over;
        else
          ++equal;
        same = r && r->amount_in == q.in && r->amount_out == q.out && r->fee == q.fee;
        // The walk needs exactly the arrays the SDK went through.
        if (same && q.used < q.given) {
          const auto fewer = quote(q.used);
          same = fewer && fewer->amount_out == r->amount_out && fewer->fee == r->fee;
        }
      } else {
        if (r) ++quoted;
        const Code expected = q.outcome == "zero"       ? Code::InsufficientOutAmount
                              : q.outcome == "overflow" ? Code::MathOverflow
                              : q.outcome == "withheld" ? Code::InvalidBinArray
                              : s.extension             ? Code::CannotFindNonZeroLiquidityBinArrayId
                                                        : Code::BitmapExtensionAccountIsNotProvided;
        same = !r && is_liquidity_bin_error(r.error(), expected);
      }
      ++compared[q.outcome];
      if (same)
        ++matched[q.outcome];
      else
        ADD_FAILURE() << "scenario " << s.number << " swap_for_y " << q.swap_for_y << " amount "
                      << q.amount << " given " << q.given << ": SDK " << q.outcome << " " << q.in
                      << " " << q.out << " " << q.fee << ", walk " << describe(r);
      if (q.outcome == "ok" && q.used > 1) ++crossing;
      if (q.outcome == "ok" && same) {
        for (std::size_t at = 0; at < q.features.size();) {
          const auto comma = std::min(q.features.find(',', at), q.features.size());
          ++features[q.features.substr(at, comma - at)];
          at = comma + 1;
        }
        if (q.features.find("mode1") != std::string::npos &&
            q.features.find("output") == std::string::npos)
          ++features["mode1-input"];
      }
      if (q.outcome == "ok" && s.extension) ++extension_walks;
    }
  }
  std::size_t all = 0, exact = 0;
  for (const auto& [outcome, n] : compared) {
    all += n;
    exact += matched[outcome];
    std::printf("Meteora DLMM SDK swap quotes, %s: %zu compared, %zu matched\n", outcome.c_str(), n,
                matched[outcome]);
  }
  std::printf("Meteora DLMM SDK swap quotes: %zu scenarios, %zu compared, %zu matched\n",
              scenarios.size(), all, exact);
  std::printf(
      "Meteora DLMM SDK quotes: %zu equal, %zu under, %zu over, %zu refused where the SDK "
      "quotes, %zu quoted where the SDK refuses\n",
      equal, under, over, refused, quoted);
  for (const auto& [feature, n] : features)
    std::printf("Meteora DLMM SDK quotes matched with %s: %zu\n", feature.c_str(), n);
  EXPECT_EQ(over, 0u);
  EXPECT_EQ(quoted, 0u);
  EXPECT_EQ(exact, all);
  // Every rule of the current program is met often enough to show a fault in it.
  for (const char* feature :
       {"mode0", "mode1-input", "output", "orders-part", "orders-whole", "deep"})
    EXPECT_GE(features[feature], 100u) << feature;
  // The file exercises what it is for: walks over several arrays and through the extension.
  EXPECT_GE(scenarios.size(), 100u);
  EXPECT_GT(crossing, 500u);
  EXPECT_GT(extension_walks, 200u);
  for (const char* outcome : {"ok", "zero", "overflow", "exhausted", "withheld"})
    EXPECT_GT(compared[outcome], 50u) << outcome;
}

}  // namespace
}  // namespace kestrom::pools::meteora_dlmm
