#include "pools/balansol/weighted_quote.h"

#include <gtest/gtest.h>

#include <limits>

#include "pools/balansol/test_fixtures.h"

namespace kestrom::pools::balansol {
namespace {

using solana::Pubkey;

Pubkey mint(int i) {
  return Pubkey::from_seed_text("kestrom-test:balansol:mint-" + std::to_string(i));
}

// Three mints weighted 1 : 1 : 2, a 25 % fee and no tax.
BalansolPool pool() {
  BalansolPool p;
  p.fee = 250'000'000;
  p.tax_recipient = Pubkey::from_seed_text("kestrom-test:balansol:tax");
  p.mints = {mint(0), mint(1), mint(2)};
  p.treasuries = {mint(10), mint(11), mint(12)};
  p.reserves = {750, 1'000, 3'000};
  p.weights = {2, 2, 4};
  return p;
}

TEST(BalansolPool, DecodesTheBorshBodyAfterTheDiscriminator) {
  const BalansolPool p = pool();
  auto data = testing::pool_account_data(p);
  const auto decoded = read_balansol_pool_account(data);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->fee, p.fee);
  EXPECT_EQ(decoded->tax_fee, p.tax_fee);
  EXPECT_EQ(decoded->tax_recipient, p.tax_recipient);
  EXPECT_EQ(decoded->mints, p.mints);
  EXPECT_EQ(decoded->treasuries, p.treasuries);
  EXPECT_EQ(decoded->reserves, p.reserves);
  EXPECT_EQ(decoded->weights, p.weights);
  data.push_back(9);  // later bytes are ignored
  EXPECT_TRUE(read_balansol_pool_account(data));
  data.resize(data.size() - 2);
  EXPECT_EQ(read_balansol_pool_account(data).error().message(), "failed to fill whole buffer");
  EXPECT_EQ(read_balansol_pool_account(std::vector<std::uint8_t>(7)).error().message(),
            "Not enough data for discriminator");
  EXPECT_EQ(read_balansol_pool_account(std::vector<std::uint8_t>(8)).error().message(),
            "failed to fill whole buffer");
  EXPECT_TRUE(read_balansol_pool_account(testing::pool_account_data(p, 3, 3)));
  EXPECT_EQ(read_balansol_pool_account(testing::pool_account_data(p, 4, 0)).error().message(),
            "Unexpected variant index: 4");
  EXPECT_EQ(read_balansol_pool_account(testing::pool_account_data(p, 0, 5)).error().message(),
            "Unexpected variant index: 5");
}

TEST(BalansolQuote, WeightedSwapsWithFeeAndTax) {
  BalansolPool p = pool();
  // 1,000 in less 25 %: x = 750 / 1,500 = 1/2; weights 2 : 4 give e = 1/2, p = 2^-1/2.
  auto q = balansol_pool_quote(p, 1'000, mint(0), mint(2));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->fee_amount, 250u);
  EXPECT_EQ(q->fee_share, *math::Decimal::from_str("0.25"));
  EXPECT_EQ(q->out_amount, 878u);  // (1 - 0.7071...) x 3,000 = 878.68
  // The other way e = 2: x = 3,000 / 3,750 = 0.8, (1 - 0.64) x 750 = 270.
  q = balansol_pool_quote(p, 1'000, mint(2), mint(0));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->out_amount, 269u);  // 0.8 is not exact in binary: 269.99999999999994
  // A tax of 50 % halves the output.
  p.tax_fee = 500'000'000;
  EXPECT_EQ(balansol_pool_quote(p, 1'000, mint(0), mint(2))->out_amount, 439u);
  // No fee and no tax: fee 0, share 0, the gross output.
  p.fee = 0;
  p.tax_fee = 0;
  q = balansol_pool_quote(p, 750, mint(0), mint(1));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->fee_amount, 0u);
  EXPECT_EQ(q->fee_share, math::Decimal());
  EXPECT_EQ(q->out_amount, 500u);  // e = 1, x = 1/2
  // A mint swapped with itself: e = 1 on one reserve.
  q = balansol_pool_quote(p, 750, mint(0), mint(0));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->out_amount, 375u);
}

TEST(BalansolQuote, WhatHasNoResult) {
  const struct {
    const char* what;
    void (*change)(BalansolPool&);
    std::uint64_t amount;
    int in, out;
  } cases[] = {
      {"an amount of 0: 0 / 0", [](BalansolPool&) {}, 0, 0, 1},
      {"an input mint not in the pool", [](BalansolPool&) {}, 1, 3, 1},
      {"an output mint not in the pool", [](BalansolPool&) {}, 1, 0, 3},
      {"all weights 0",
       [](BalansolPool& p) {
         p.weights = {0, 0, 0};
       },
       1'000, 0, 1},
      {"an output weight of 0",
       [](BalansolPool& p) {
         p.weights = {1, 0, 1};
       },
       1'000, 0, 1},
      {"weights beyond 64 bits",
       [](BalansolPool& p) {
         p.weights = {~0ull, 1, 0};
       },
       1'000, 0, 1},
      {"fewer reserves than mints",
       [](BalansolPool& p) {
         p.reserves = {1, 1};
       },
       1'000, 0, 2},
      {"fewer weights than mints",
       [](BalansolPool& p) {
         p.weights = {1, 1};
       },
       1'000, 2, 0},
      // x = 1/2 to the power 1,070: below the smallest normal double.
      {"a subnormal power",
       [](BalansolPool& p) {
         p.fee = 0, p.weights = {1'070, 1, 0};
       },
       750, 0, 1},
      // The power underflows to 0 and the output is all of 2^64.
      {"an output of 2^64",
       [](BalansolPool& p) {
         p.fee = 0;
         p.reserves = {750, ~0ull, 0};
         p.weights = {1ull << 40, 1, 0};
       },
       750, 0, 1},
      // A negative net amount: x = 750 / -1,250 raised to the power 1/2.
      {"a fee above 100 %", [](BalansolPool& p) { p.fee = 3'000'000'000; }, 1'000, 0, 2},
  };
  for (const auto& c : cases) {
    BalansolPool p = pool();
    c.change(p);
    EXPECT_EQ(balansol_pool_quote(p, c.amount, mint(c.in), mint(c.out)).has_value(), false)
        << c.what;
  }
  // Just inside: a power of 2^-1,000 is normal and the output is nearly the whole reserve.
  BalansolPool p = pool();
  p.fee = 0;
  p.weights = {1'000, 1, 0};
  EXPECT_EQ(balansol_pool_quote(p, 750, mint(0), mint(1))->out_amount, 1'000u);
  // A tax above 100 % gives an output in (-1, 0): truncated to 0.
  p = pool();
  p.tax_fee = 1'000'000'001;
  EXPECT_EQ(balansol_pool_quote(p, 1'000, mint(0), mint(2))->out_amount, 0u);
}

}  // namespace
}  // namespace kestrom::pools::balansol
