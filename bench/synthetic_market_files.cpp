// Writes the quote load benchmark's synthetic market set (bench/synthetic_markets.h) into a
// directory: markets.json, accounts.json for the node double, quotes.txt with GET /quote targets.
// Usage: synthetic_market_files <directory>

#include <cstdio>

#include "bench/synthetic_markets.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: synthetic_market_files <directory>\n");
    return 2;
  }
  auto set = kestrom::bench::build_synthetic_market_set();
  if (!set) {
    std::fprintf(stderr, "%s\n", set.error().full_message().c_str());
    return 1;
  }
  if (auto written = kestrom::bench::write_synthetic_market_files(*set, argv[1]); !written) {
    std::fprintf(stderr, "%s\n", written.error().full_message().c_str());
    return 1;
  }
  std::printf("%zu pools, %zu mints, %zu accounts, %zu quote targets\n", set->markets.size(),
              set->mints.size(), set->accounts.size(), set->quote_targets.size());
  return 0;
}
