#include "program-interfaces/depeg_rate.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace kestrom::program_interfaces {
namespace {

constexpr std::optional<std::uint64_t> NONE = std::nullopt;

// A Marinade state account of `len` bytes with `price` at byte 512; every other byte is set
// so that only the price can matter.
std::vector<std::uint8_t> state(std::uint64_t price, std::size_t len = MARINADE_STATE_LEN) {
  std::vector<std::uint8_t> data(std::max<std::size_t>(len, 520), 0xA5);
  std::memcpy(data.data() + 512, &price, sizeof price);
  data.resize(len);
  return data;
}

TEST(DepegRateTest, ScalesThe32BitFixedPointPriceToMillionthsRoundingDown) {
  const std::pair<std::uint64_t, std::optional<std::uint64_t>> cases[] = {
      {4'294'967'296ULL, 1'000'000},  // exactly 1
      {4'294'967'297ULL, 1'000'000},
      {5'368'709'120ULL, 1'250'000},
      {4'294, 0},
      {4'295, 1},
      {0, 0},  // a zero price is a value, not an absent one
      {18'446'744'073'709'551'615ULL, 4'294'967'295'999'999ULL},
  };
  for (const auto& [price, expected] : cases)
    EXPECT_EQ(decode_discriminated_account(state(price)), expected) << price;
}

TEST(DepegRateTest, NeedsTheWholeStateAndIgnoresWhatFollows) {
  const auto full = state(5'368'709'120ULL, 1'000);
  for (std::size_t len : {0u, 1u, 7u, 8u, 520u, 575u})
    EXPECT_EQ(decode_discriminated_account(std::span(full).first(len)), NONE) << len;
  EXPECT_EQ(decode_discriminated_account(std::span(full).first(576)), 1'250'000);
  EXPECT_EQ(decode_discriminated_account(full), 1'250'000);
}

TEST(DepegRateTest, DiscriminatorIsNotCompared) {
  auto data = state(4'294'967'296ULL);
  for (std::uint8_t fill : {0x00, 0x17, 0xFF}) {
    std::fill(data.begin(), data.begin() + 8, fill);
    EXPECT_EQ(decode_discriminated_account(data), 1'000'000) << int(fill);
  }
}

}  // namespace
}  // namespace kestrom::program_interfaces
