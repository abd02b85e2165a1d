/*
 * Checks the locked-profit decay against a table of times, the share and amount conversions with
 * their rounding and the exclusion of locked profit, each case in which a conversion gives no
 * result, and the decoding of a fixture account together with its three account error numbers.
 */
#include "pools/meteora_vault/vault.h"

#include <gtest/gtest.h>

#include "pools/meteora_vault/test_fixtures.h"
#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::meteora_vault {
namespace {

constexpr auto NONE = std::nullopt;

TEST(LendingVault, LockedProfitIsReleasedLinearly) {
  // A rate of 10^9 over the 10^12 denominator releases 0.1 % a second, so everything is free 1,000
  // seconds after `report_time`.
  const LendingVaultState vault{.total_amount = 5'000'000,
                                .locked_profit_base = 1'000'000,
                                .report_time = 1'000,
                                .profit_release_rate = 1'000'000'000};  // 0.1 % a second
  const struct {
    std::uint64_t now;
    std::optional<std::uint64_t> locked;
  } cases[] = {
      {999, NONE}, {1'000, 1'000'000}, {1'100, 900'000}, {1'999, 1'000},
      {2'000, 0},  {2'001, 0},         {UINT64_MAX, 0},
  };
  // Trace for 1,100: 100 seconds elapsed releases 10 %, leaving 900,000. For 1,999: 999 seconds
  // leaves 1,000.
  for (const auto& c : cases) EXPECT_EQ(vault_locked_profit(vault, c.now), c.locked) << c.now;
  // A rate whose product with the elapsed time passes 2^64 still releases everything.
  const LendingVaultState fast{.locked_profit_base = 7, .profit_release_rate = UINT64_MAX};
  // `report_time` is 0, so the product is UINT64_MAX², which is below 2^128 but far above the
  // denominator.
  EXPECT_EQ(vault_locked_profit(fast, UINT64_MAX), 0u);
}

TEST(LendingVault, SharesAndAmountsConvertRoundingDown) {
  const LendingVaultState vault{.total_amount = 1'000'000};
  // Nothing is locked, so unlocked is 10^6: 1,000 × 10^6 / 500,000 = 2,000.
  EXPECT_EQ(vault_amount_by_share(vault, 0, 1'000, 500'000), 2'000u);
  EXPECT_EQ(vault_share_by_amount(vault, 0, 2'000, 500'000), 1'000u);
  // 1 × 500,000 / 10^6 is 0.5, which rounds down to 0.
  EXPECT_EQ(vault_share_by_amount(vault, 0, 1, 500'000), 0u);
  // 1 × 10^6 / 3 = 333,333.33, which rounds down to 333,333.
  EXPECT_EQ(vault_amount_by_share(vault, 0, 1, 3), 333'333u);

  // The locked profit is not counted.
  const LendingVaultState locked{.total_amount = 1'500'000,
                                 .locked_profit_base = 1'000'000,
                                 .report_time = 100,
                                 .profit_release_rate = 1'000'000'000};
  // At 600, 500 seconds have elapsed and half the profit is released, leaving 500,000 locked and
  // 10^6 unlocked, so every share is worth two tokens.
  EXPECT_EQ(vault_amount_by_share(locked, 600, 500'000, 500'000), 1'000'000u);
  EXPECT_EQ(vault_share_by_amount(locked, 600, 1'000'000, 500'000), 500'000u);
}

TEST(LendingVault, ConversionsRefuseWhatTheProgramRefuses) {
  // Only `report_time` matters for the first pair: 49 is one second before it.
  const LendingVaultState vault{.total_amount = 1'000'000, .report_time = 50};
  // Before the report.
  EXPECT_EQ(vault_amount_by_share(vault, 49, 1, 1), NONE);
  EXPECT_EQ(vault_share_by_amount(vault, 49, 1, 1), NONE);
  // No LP supply: no amount, but a share of 0.
  EXPECT_EQ(vault_amount_by_share(vault, 50, 1'000, 0), NONE);
  // The amount is multiplied by the zero supply rather than divided by it.
  EXPECT_EQ(vault_share_by_amount(vault, 50, 1'000, 0), 0u);
  // Everything locked: every share is worth 0 and no amount has a share.
  const LendingVaultState all_locked{.total_amount = 700, .locked_profit_base = 700};
  // Unlocked is 0: the product is 0 for shares, and the amount-to-share direction divides by 0.
  EXPECT_EQ(vault_amount_by_share(all_locked, 0, 1'000, 10), 0u);
  EXPECT_EQ(vault_share_by_amount(all_locked, 0, 1, 10), NONE);
  // More locked than held.
  const LendingVaultState short_vault{.total_amount = 10, .locked_profit_base = 11};
  EXPECT_EQ(vault_amount_by_share(short_vault, 0, 1, 1), NONE);
  // Quotients above u64.
  const LendingVaultState big{.total_amount = UINT64_MAX};
  // 2 × UINT64_MAX / 1 needs 65 bits, while UINT64_MAX² / UINT64_MAX just fits.
  EXPECT_EQ(vault_amount_by_share(big, 0, 2, 1), NONE);
  EXPECT_EQ(vault_share_by_amount(LendingVaultState{.total_amount = 1}, 0, 2, UINT64_MAX), NONE);
  EXPECT_EQ(vault_amount_by_share(big, 0, UINT64_MAX, UINT64_MAX), UINT64_MAX);
}

TEST(LendingVault, DecodesTheAccountAndNamesItsFaults) {
  const LendingVaultState vault{
      .total_amount = 11, .locked_profit_base = 22, .report_time = 33, .profit_release_rate = 44};
  auto data = testing::vault_account_data(vault);
  EXPECT_EQ(decode_lending_vault(data), vault);
  // The bytes appended past `VAULT_LEN` carry 0xff and do not change the decoded record.
  data.resize(2'000, 0xff);  // later bytes are ignored
  EXPECT_EQ(decode_lending_vault(data), vault);

  // Returns the framework error number behind a failure, or 0 when decoding succeeds or the error
  // is of another kind.
  const auto number = [](std::span<const std::uint8_t> bytes) {
    const auto r = decode_lending_vault(bytes);
    EXPECT_FALSE(r.has_value());
    const auto* e = r ? nullptr : program_interfaces::anchor_error(r.error());
    return e ? e->number : 0u;
  };
  // Seven bytes cannot hold the discriminator, which gives 3001. One byte short of `VAULT_LEN`
  // cuts the last field, which gives 3003.
  EXPECT_EQ(number(std::span(data).first(7)), 3001u);
  EXPECT_EQ(number(std::span(data).first(VAULT_LEN - 1)), 3003u);
  // Flipping one discriminator bit gives 3002, and the message must name the account type.
  data[0] ^= 1;
  EXPECT_EQ(number(data), 3002u);
  const auto mismatch = decode_lending_vault(data);
  EXPECT_NE(mismatch.error().message().find("Vault"), std::string::npos)
      << mismatch.error().message();
}

}  // namespace
}  // namespace kestrom::pools::meteora_vault
