#include "solana/clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "solana/borsh.h"

namespace kestrom::solana {
namespace {

TEST(Clock, ReadsFiveLittleEndianFieldsInOrder) {
  BorshWriter w;
  w.u64(250'000'000).i64(-5).u64(580).u64(581).i64(1'700'000'000);
  std::vector<std::uint8_t> data = std::move(w).take();
  ASSERT_EQ(data.size(), Clock::LEN);

  const Clock want{250'000'000, -5, 580, 581, 1'700'000'000};
  EXPECT_EQ(Clock::from_account_data(data).value(), want);

  // Longer data is accepted and the extra bytes ignored; shorter data is an error.
  data.push_back(0xff);
  EXPECT_EQ(Clock::from_account_data(data).value(), want);
  data.resize(39);
  auto short_data = Clock::from_account_data(data);
  ASSERT_FALSE(short_data);
  EXPECT_EQ(short_data.error().message(), "Clock sysvar data is 39 bytes, expected 40");
  EXPECT_FALSE(Clock::from_account_data({}));
}

}  // namespace
}  // namespace kestrom::solana
