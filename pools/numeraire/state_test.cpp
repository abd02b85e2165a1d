/*
 * Tests the numeraire account layer and the balance bookkeeping of VirtualState. They cover
 * conversion to and from virtual amounts, with its rounding and failures, and the test for whether
 * an entry is usable. They also cover byte round trips of the pool and config accounts, config
 * rates replacing stored rates, and error numbering. Finally they check how record_change nets
 * vault transfers and pairs LP mints with burns. Every case builds its entries from the shared
 * fixtures under one pool key and changes only the fields it tests.
 */
#include "pools/numeraire/state.h"

#include <gtest/gtest.h>

#include "pools/common/discriminated_account.h"
#include "pools/numeraire/test_fixtures.h"
#include "pools/numeraire/virtual_state.h"

namespace kestrom::pools::numeraire {
namespace {

// One key serves as each entry's owner_pool and as the pool key given to VirtualState, so entries
// and state agree on which pool they belong to.
const Pubkey POOL = Pubkey::from_seed_text("numeraire-state:pool");

// Yields nullopt for an error that carries neither a program number nor a framework number.
std::optional<std::uint32_t> code_of(const Error& e) { return numeraire_error_number(e); }

// Keeps the fixture's curve and balances and overrides only decimals and rate, so any change in
// the result comes from those three fields.
NumeraireToken token_with(std::uint8_t decimals, std::uint32_t num, std::uint32_t den) {
  NumeraireToken t = testing::balanced_token(POOL, Pubkey::from_seed_text("m"), 0, 1'000'000);
  t.token_decimals = decimals;
  t.rate_numerator = num;
  t.rate_denominator = den;
  return t;
}

TEST(NumeraireVirtualAmounts, ScaleByDecimalsAndRateWithTheAskedRounding) {
  struct Case {
    std::uint8_t decimals;
    std::uint32_t num, den;
    std::uint64_t amount, down, up;
  };
  // Worked rows: at 9 decimals 1,999 is divided by 10^3, giving 1.999, so 1 rounded down and 2
  // rounded up; at 2 decimals 5 × 10^4 = 50,000, then × 3 / 2 = 75,000, exact either way.
  for (const Case& c : {
           Case{6, 1, 1, 1'234'567, 1'234'567, 1'234'567},
           Case{9, 1, 1, 1'999, 1, 2},
           Case{2, 3, 2, 5, 75'000, 75'000},
           Case{7, 3, 2, 11, 1, 3},  // 11 / 10 → 1 or 2, then × 3 / 2 → 1 or 3
       }) {
    const NumeraireToken t = token_with(c.decimals, c.num, c.den);
    SCOPED_TRACE(::testing::Message() << int(c.decimals) << " " << c.amount);
    EXPECT_EQ(to_virtual_amount(t, c.amount, true).value(), c.down);
    EXPECT_EQ(to_virtual_amount(t, c.amount, false).value(), c.up);
  }
  // Back from virtual units: rate 3/2 at 6 decimals.
  const NumeraireToken t = token_with(6, 3, 2);
  // Going back divides by the rate: 100 × 2 / 3 = 66.67, so 66 rounded down and 67 rounded up.
  EXPECT_EQ(from_virtual_amount(t, 100, true).value(), 66u);
  EXPECT_EQ(from_virtual_amount(t, 100, false).value(), 67u);
  // At 4 decimals 150 virtual units are 1.5 tokens, so rounding up gives 2; at 8 decimals the same
  // 150 is multiplied by 10^2.
  EXPECT_EQ(from_virtual_amount(token_with(4, 1, 1), 150, false).value(), 2u);
  EXPECT_EQ(from_virtual_amount(token_with(8, 1, 1), 150, false).value(), 15'000u);
}

TEST(NumeraireVirtualAmounts, FailuresAreVaultOverflowErrors) {
  const auto code = error_number(NumeraireError::VaultOverflowError);
  // A zero numerator fails only on the way back, where it is the divisor; a zero denominator fails
  // on the way in.
  EXPECT_EQ(code_of(from_virtual_amount(token_with(6, 0, 1), 100, true).error()), code);
  EXPECT_EQ(code_of(to_virtual_amount(token_with(6, 1, 0), 100, true).error()), code);
  // At 0 decimals UINT64_MAX is multiplied by 10^6, which cannot fit in 64 bits.
  EXPECT_EQ(code_of(to_virtual_amount(token_with(0, 1, 1), UINT64_MAX, true).error()), code);
  EXPECT_EQ(code_of(to_virtual_amount(token_with(9, 1, 1), UINT64_MAX, false).error()), code);
  // 10^(d − 6) past 64 bits: decimals above 25 are refused, not wrapped.
  EXPECT_TRUE(to_virtual_amount(token_with(25, 1, 1), 5, true));
  EXPECT_EQ(code_of(to_virtual_amount(token_with(26, 1, 1), 5, true).error()), code);
  EXPECT_EQ(code_of(to_virtual_amount(token_with(255, 1, 1), 5, true).error()), code);
}

TEST(NumeraireVirtualAmounts, UsableTokensHaveCurveParametersBalancesAndARateFromOneToTwo) {
  // 19/10 = 1.9 lies inside [1, 2); 2/1 is the excluded upper end, and a zero in either part of
  // the rate is refused.
  EXPECT_TRUE(token_is_usable(token_with(6, 1, 1), false, 0).value());
  EXPECT_TRUE(token_is_usable(token_with(6, 19, 10), false, 0).value());
  EXPECT_FALSE(token_is_usable(token_with(6, 2, 1), false, 0).value());
  EXPECT_FALSE(token_is_usable(token_with(6, 0, 1), false, 0).value());
  EXPECT_FALSE(token_is_usable(token_with(6, 1, 0), false, 0).value());
  EXPECT_FALSE(token_is_usable(token_with(6, 0, 0), false, 0).value());
  EXPECT_FALSE(token_is_usable(token_with(0, 1, 1), false, 0).value());
  NumeraireToken empty = token_with(6, 1, 1);
  // Both balances at zero fails the "something in it" part of the test, even with a valid rate and
  // curve.
  empty.vault_amount = empty.numeraire_reserve = 0;
  EXPECT_FALSE(token_is_usable(empty, false, 0).value());
  // With compare: the vault must hold at least what the pool records.
  const NumeraireToken t = token_with(6, 1, 1);
  // The comparison is inclusive: equal to the recorded amount passes, one less fails.
  EXPECT_TRUE(token_is_usable(t, true, t.vault_amount).value());
  EXPECT_FALSE(token_is_usable(t, true, t.vault_amount - 1).value());
}

// Marks slot 9, which lies beyond the three live entries, with values that catch misread offsets:
// a 128-bit value with its high bits set, a negative double, a full 32-bit weight, and flags 0x5c,
// which combine the four flag constants.
TEST(NumeraireAccounts, PoolAndConfigRecordsReadTheirOffsets) {
  NumerairePool pool = testing::balanced_pool(
      POOL, {Pubkey::from_seed_text("a"), Pubkey::from_seed_text("b"), Pubkey::from_seed_text("c")},
      5'000'000);
  pool.owner = Pubkey::from_seed_text("owner");
  pool.second_owner = Pubkey::from_seed_text("second");
  pool.numeraire_cap = 77;
  pool.tokens[9].curvature = (u128{1} << 100) + 3;
  pool.tokens[9].plan_bound_high = -2.5;
  pool.tokens[2].token_index = 9;
  pool.weights[9] = 0xdeadbeef;
  pool.pool_flags = 0x5c;
  const auto data = testing::pool_account_data(pool);
  // The fixture writes the whole account, discriminator included, while deserialization compares
  // only the body.
  ASSERT_EQ(data.size(), POOL_ACCOUNT_LEN);
  EXPECT_EQ(deserialize_account_data<NumerairePool>(data).value(), pool);

  NumeraireConfig config;
  config.rate_mints[0] = Pubkey::from_seed_text("a");
  config.rate_mints[9] = Pubkey::from_seed_text("z");
  config.rate_numerators[9] = 3;
  config.rate_denominators[9] = 2;
  EXPECT_EQ(deserialize_account_data<NumeraireConfig>(testing::config_account_data(config)).value(),
            config);
}

// Slot 2 names mint a before slot 5 does, so a gets 3/2 rather than 5/4; mint b appears in no slot
// and falls back to (1, 1).
TEST(NumeraireAccounts, ConfigRatesReplaceEveryLiveEntrysRateFirstSlotWinning) {
  const Pubkey a = Pubkey::from_seed_text("a"), b = Pubkey::from_seed_text("b");
  NumerairePool pool = testing::balanced_pool(POOL, {a, b}, 1'000'000);
  pool.tokens[0].rate_numerator = 7;  // stored rates are never used
  pool.tokens[1].rate_numerator = 7;
  NumeraireConfig config;
  config.rate_mints[2] = a;
  config.rate_numerators[2] = 3;
  config.rate_denominators[2] = 2;
  config.rate_mints[5] = a;
  config.rate_numerators[5] = 5;
  config.rate_denominators[5] = 4;
  ASSERT_TRUE(apply_config_rates(config, pool));
  EXPECT_EQ(std::pair(pool.tokens[0].rate_numerator, pool.tokens[0].rate_denominator),
            std::pair(3u, 2u));
  EXPECT_EQ(std::pair(pool.tokens[1].rate_numerator, pool.tokens[1].rate_denominator),
            std::pair(1u, 1u));
  // A count above ten is refused here rather than clamped the way live_count clamps it.
  pool.token_count = 11;
  EXPECT_FALSE(apply_config_rates(config, pool));
}

TEST(NumeraireErrors, CarryTheProgramsNumbersNamesAndMessages) {
  // Numbers are 6000 plus the enum position: InsufficientLiquidity is entry 13, giving 6013, and
  // InvalidHints is entry 28, giving 6028.
  EXPECT_EQ(error_number(NumeraireError::OnlyOwner), 6000u);
  EXPECT_EQ(error_number(NumeraireError::InvalidAction), 6033u);
  EXPECT_EQ(error_name(NumeraireError::InvalidHints), "InvalidHints");
  EXPECT_EQ(error_number(NumeraireError::InvalidHints), 6028u);
  const Error e = to_error(NumeraireError::InsufficientLiquidity);
  EXPECT_EQ(code_of(e), 6013u);
  EXPECT_NE(e.message().find("Pool has too little liquidity for action"), std::string::npos);
  EXPECT_EQ(code_of(numeric_conversion_error()), 4102u);
}

// The balanced fixture gives every vault 1,000, so vault readings show the net of the recorded
// changes.
TEST(NumeraireVirtualState, RecordChangeNetsTransfersAndPairsLpRecords) {
  const NumerairePool pool = testing::balanced_pool(
      POOL, {Pubkey::from_seed_text("a"), Pubkey::from_seed_text("b"), Pubkey::from_seed_text("c"),
             Pubkey::from_seed_text("d")},
      1'000);
  const auto in = [](std::uint64_t v) { return BalanceChange{ChangeKind::VaultTransfer, Direction::In, v}; };
  const auto out = [](std::uint64_t v) { return BalanceChange{ChangeKind::VaultTransfer, Direction::Out, v}; };
  {
    VirtualState s(pool, 100, POOL, 0);
    ASSERT_TRUE(s.record_change(in(100), true, 3));
    // Equal in and out on one vault cancel, leaving no change on record and the vault at its
    // fixture amount.
    ASSERT_TRUE(s.record_change(out(100), true, 3));
    EXPECT_FALSE(s.find_change(3));
    EXPECT_EQ(s.vault_amount_of(3).value(), 1'000u);
    ASSERT_TRUE(s.record_change(in(30), true, 1));
    ASSERT_TRUE(s.record_change(in(20), true, 1));
    // In 30 plus in 20 minus out 80 nets to out 30, so the vault reads 1,000 − 30 = 970.
    ASSERT_TRUE(s.record_change(out(80), true, 1));
    EXPECT_EQ(s.find_change(1), out(30));
    EXPECT_EQ(s.vault_amount_of(1).value(), 970u);
    // A vault transfer recorded with the flag false is refused with InvalidAction.
    EXPECT_EQ(code_of(s.record_change(in(1), false, 1).error()),
              error_number(NumeraireError::InvalidAction));
    EXPECT_FALSE(s.record_change(in(1), true, 10));  // beyond the vaults
    EXPECT_FALSE(s.vault_amount_of(10));
  }
  const BalanceChange mint{ChangeKind::LpMint, Direction::In, 50};
  const auto burn = [](std::uint64_t v) { return BalanceChange{ChangeKind::LpBurn, Direction::Out, v}; };
  {
    VirtualState s(pool, 100, POOL, 0);
    // A burn equal to the pending mint cancels it, leaving no change on record.
    ASSERT_TRUE(s.record_change(mint, false, 0));
    ASSERT_TRUE(s.record_change(burn(50), false, 0));
    EXPECT_TRUE(s.changes().empty());
  }
  {
    VirtualState s(pool, 100, POOL, 0);
    ASSERT_TRUE(s.record_change(mint, false, 0));
    // A burn of a different size, or a second mint while one is pending, gives Unreachable.
    EXPECT_EQ(code_of(s.record_change(burn(40), false, 0).error()),
              error_number(NumeraireError::Unreachable));
    EXPECT_EQ(code_of(s.record_change(mint, false, 0).error()),
              error_number(NumeraireError::Unreachable));
  }
}

}  // namespace
}  // namespace kestrom::pools::numeraire
