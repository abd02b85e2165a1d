/*
 * Tests the flat-fee pricing by building fee-account and state bytes by hand and loading them
 * through update_pricing. The cases check exact-in and exact-out prices against worked numbers,
 * the LP redemption fee, exact-length decoding, and the account lists built from stored bumps.
 * pricing_with is the shared setup: only A's input fee and B's output fee are nonzero, so a swap
 * from A to B sees exactly the two fees given.
 */
#include "pools/sanctum_infinity/flat_fee_pricing.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrom::pools::sanctum_infinity {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
const Pubkey kA = Pubkey::from_seed_text("lst a");
const Pubkey kB = Pubkey::from_seed_text("lst b");

std::vector<std::uint8_t> fee_account_bytes(const Pubkey& mint, std::int16_t in, std::int16_t out) {
  // The bump comes from the same search the pricing code uses, so building the address from the
  // stored bump reproduces the searched address.
  const auto [address, bump] = Pubkey::find_program_address(
      {solana::seed_bytes("fee"), mint.as_span()}, FLAT_FEE_PRICING_PROGRAM_ID);
  (void)address;
  // The bytes follow decode_fee_account's layout, with the padding byte left at zero.
  std::vector<std::uint8_t> data(6, 0);
  data[0] = bump;
  std::memcpy(data.data() + 2, &in, 2);
  std::memcpy(data.data() + 4, &out, 2);
  return data;
}

std::vector<std::uint8_t> state_bytes(std::uint16_t lp_fee) {
  std::vector<std::uint8_t> data(34, 7);
  std::memcpy(data.data() + 32, &lp_fee, 2);
  return data;
}

amm::Account account(std::vector<std::uint8_t> data) {
  amm::Account a;
  a.data = std::move(data);
  a.owner = FLAT_FEE_PRICING_PROGRAM_ID;
  return a;
}

// A pricing object for A and B read from the map: A's input fee and B's output fee count.
FlatFeePricing pricing_with(std::int16_t a_in, std::int16_t b_out) {
  const Pubkey mints[] = {kA, kB};
  FlatFeePricing pricing = *pricing_from_program(FLAT_FEE_PRICING_PROGRAM_ID, mints);
  amm::AccountMap map;
  map.emplace(fee_account_address(kA), account(fee_account_bytes(kA, a_in, 0)));
  map.emplace(fee_account_address(kB), account(fee_account_bytes(kB, 0, b_out)));
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a helper that returns a
  // value.
  EXPECT_TRUE(update_pricing(pricing, map));
  return pricing;
}

TEST(FlatFeePricing, PriceExactIn) {
  struct Case {
    std::int16_t in_fee, out_fee;
    std::uint64_t value;
    std::optional<std::uint64_t> out;
  };
  // The rest values trace as follows. Fees 9000 and 1001 give -1, which fails. Fees -32768 and
  // -32768 sum to -65536, outside i16. Fees 0 and 0 give 10000, so u64 max passes through
  // unchanged. A fee of -1 gives 10001, so u64 max times 10001 / 10000 leaves 64 bits.
  const Case cases[] = {
      {10, 20, 1'000'000, 997'000},
      {-50, 20, 1'000'000, 1'003'000},  // a rebate pays out more than came in
      {5'000, 5'000, 1'000'000, 0},     // a sum of 10,000 leaves nothing
      {5'000, 5'000, kMax, 0},
      {9'000, 1'001, 1'000'000, std::nullopt},    // above 100 %
      {20'000, 20'000, 1'000'000, std::nullopt},  // beyond i16 at the addition
      {-32'768, -32'768, 1, std::nullopt},
      {-12'767, -10'000, 1, 3},  // total -22,767: rest 32,767, the i16 maximum
      {-12'768, -10'000, 1, std::nullopt},
      {0, 0, kMax, kMax},
      {-1, 0, kMax, std::nullopt},  // the product's quotient leaves 64 bits
  };
  for (const auto& c : cases) {
    const FlatFeePricing pricing = pricing_with(c.in_fee, c.out_fee);
    // The amount 123 is passed but never read by the pricing.
    const auto r = price_exact_in(pricing, kA, kB, 123, c.value);
    if (c.out) {
      ASSERT_TRUE(r) << c.in_fee << " " << c.out_fee << ": " << r.error().message();
      EXPECT_EQ(*r, *c.out) << c.in_fee << " " << c.out_fee;
    } else {
      ASSERT_FALSE(r) << c.in_fee << " " << c.out_fee;
      EXPECT_EQ(r.error().message(), "Math error");
      EXPECT_EQ(r.error().detail<FlatFeeErrorDetail>()->error, FlatFeeError::MathError);
    }
  }
}

TEST(FlatFeePricing, PriceExactOutAnswersTheUpperEnd) {
  const FlatFeePricing pricing = pricing_with(10, 20);
  // ceil(998 * 10000 / 9970) = 1,002; the lower end would be 1,000.
  EXPECT_EQ(*price_exact_out(pricing, kA, kB, 0, 997), 1'002u);
  EXPECT_EQ(*price_exact_in(pricing, kA, kB, 0, 1'002), 998u);
  EXPECT_EQ(*price_exact_out(pricing, kA, kB, 0, 0), 2u);  // ceil(10000 / 9970)

  // A total of 10000 makes the share zero, so only a request of 0 is answerable.
  const FlatFeePricing full = pricing_with(10'000, 0);
  EXPECT_EQ(*price_exact_out(full, kA, kB, 0, 0), kMax);
  EXPECT_EQ(price_exact_out(full, kA, kB, 0, 1).error().message(), "Math error");

  // At share 10000, u64 max needs an upper end above 64 bits.
  EXPECT_EQ(price_exact_out(pricing_with(0, 0), kA, kB, 0, kMax).error().message(), "Math error");
  EXPECT_EQ(price_exact_out(pricing_with(20'000, 20'000), kA, kB, 0, 1).error().message(),
            "Math error");
}

TEST(FlatFeePricing, UnreadFeeAccountsRefuseEveryPrice) {
  const Pubkey mints[] = {kA, kB};
  FlatFeePricing pricing = *pricing_from_program(FLAT_FEE_PRICING_PROGRAM_ID, mints);
  amm::AccountMap map;
  map.emplace(fee_account_address(kA), account(fee_account_bytes(kA, 10, 20)));
  ASSERT_TRUE(update_pricing(pricing, map));
  ASSERT_TRUE(pricing.fee_accounts.at(kA));
  EXPECT_FALSE(pricing.fee_accounts.at(kB));
  const Pubkey unknown = Pubkey::from_seed_text("joined later");
  // An unread entry (B) and a mint never listed both fail the same way, in either direction.
  for (const auto& [in, out] : {std::pair{kA, kB}, std::pair{kB, kA}, std::pair{kA, unknown}}) {
    EXPECT_EQ(price_exact_in(pricing, in, out, 1, 1).error().message(),
              "FeeAccount is not initialized for the given LST mint");
    EXPECT_EQ(price_exact_out(pricing, in, out, 1, 1).error().message(),
              "FeeAccount is not initialized for the given LST mint");
  }
  // An absent account keeps a read entry as it was.
  ASSERT_TRUE(update_pricing(pricing, amm::AccountMap{}));
  EXPECT_EQ(pricing.fee_accounts.at(kA)->output_fee_bps, 20);
}

TEST(FlatFeePricing, LpRedemption) {
  const Pubkey mints[] = {kA};
  FlatFeePricing pricing = *pricing_from_program(FLAT_FEE_PRICING_PROGRAM_ID, mints);
  // No state account has been read yet, so redemption refuses.
  EXPECT_EQ(price_lp_tokens_to_redeem(pricing, kA, 1, 1'000).error().message(),
            "Invalid program state data");
  // In the last case, u64 max is not a multiple of 10000, so rounding the 1 bp fee up adds one to
  // its floor.
  for (const auto& [bps, value, out] : {std::tuple{100, 1'000ull, 990ull},
                                        {100, 1ull, 0ull},
                                        {0, kMax, kMax},
                                        {10'000, 55ull, 0ull},
                                        {1, kMax, kMax - kMax / 10'000 - 1}}) {
    amm::AccountMap map;
    map.emplace(flat_fee_state_address(), account(state_bytes(static_cast<std::uint16_t>(bps))));
    ASSERT_TRUE(update_pricing(pricing, map));
    EXPECT_EQ(*price_lp_tokens_to_redeem(pricing, kA, 0, value), out) << bps << " " << value;
  }
  // Set directly, bypassing decoding, to reach the bps above 10000 check.
  pricing.program_state->lp_withdrawal_fee_bps = 10'001;
  EXPECT_EQ(price_lp_tokens_to_redeem(pricing, kA, 0, 1).error().message(), "Math error");
}

TEST(FlatFeePricing, UpdateReadsExactLengthsOnly) {
  const Pubkey mints[] = {kA, kA, kB};  // a duplicate collapses
  FlatFeePricing pricing = *pricing_from_program(FLAT_FEE_PRICING_PROGRAM_ID, mints);
  EXPECT_EQ(pricing.fee_accounts.size(), 2u);
  // Any program id other than the flat-fee one is refused, here a mint key.
  EXPECT_EQ(pricing_from_program(kA, mints).error().message(), "Unknown pricing program");

  // One byte short and one byte long are both rejected; only exactly 34 is accepted.
  for (const std::size_t size : {33u, 35u}) {
    amm::AccountMap map;
    map.emplace(flat_fee_state_address(), account(std::vector<std::uint8_t>(size)));
    EXPECT_EQ(update_pricing(pricing, map).error().message(), "Invalid program state data");
  }
  // A wrong-length fee account reports an unsupported mint rather than bad data.
  for (const std::size_t size : {5u, 7u}) {
    amm::AccountMap map;
    map.emplace(fee_account_address(kB), account(std::vector<std::uint8_t>(size)));
    EXPECT_EQ(update_pricing(pricing, map).error().message(),
              "FeeAccount is not initialized for the given LST mint");
  }
  amm::AccountMap map;
  map.emplace(flat_fee_state_address(), account(state_bytes(25)));
  // The same object, after failed updates, still accepts a valid state.
  ASSERT_TRUE(update_pricing(pricing, map));
  EXPECT_EQ(pricing.program_state->lp_withdrawal_fee_bps, 25);
  EXPECT_EQ(pricing.program_state->manager,
            Pubkey(Pubkey::Bytes{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}));
}

TEST(FlatFeePricing, AccountsFromStoredBumps) {
  FlatFeePricing pricing = pricing_with(10, 20);
  // The state first, then each fee account, found or made from the stored bump alike.
  const auto keys = pricing_accounts_to_update(pricing);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0], flat_fee_state_address());
  EXPECT_EQ(keys[0],
            Pubkey::find_program_address({solana::seed_bytes("state")}, FLAT_FEE_PRICING_PROGRAM_ID)
                .first);
  // Either order is accepted, because the fee entries come from an unordered map.
  EXPECT_TRUE((keys[1] == fee_account_address(kA) && keys[2] == fee_account_address(kB)) ||
              (keys[1] == fee_account_address(kB) && keys[2] == fee_account_address(kA)));

  const auto swap = pricing_swap_accounts(pricing, kA, kB);
  ASSERT_TRUE(swap);
  // Both entries were read, so these addresses come from stored bumps and must equal the searched
  // ones.
  const std::vector<AccountMeta> expected = {AccountMeta::readonly(kA), AccountMeta::readonly(kB),
                                             AccountMeta::readonly(fee_account_address(kA)),
                                             AccountMeta::readonly(fee_account_address(kB))};
  EXPECT_EQ(*swap, expected);
  EXPECT_EQ(pricing_add_liquidity_accounts(kA), std::vector{AccountMeta::readonly(kA)});
  EXPECT_EQ(
      pricing_remove_liquidity_accounts(kA),
      (std::vector{AccountMeta::readonly(kA), AccountMeta::readonly(flat_fee_state_address())}));

  // A stored bump that gives no valid address fails where it is used.
  const std::uint8_t good = pricing.fee_accounts.at(kA)->bump;
  std::optional<std::uint8_t> bad;
  // Scans down from 255 for a bump that create_program_address rejects; the ASSERT stops the test
  // if none exists.
  for (int b = 255; b >= 0 && !bad; --b)
    if (!fee_account_address_from_bump(kA, static_cast<std::uint8_t>(b))) bad = b;
  ASSERT_TRUE(bad);
  pricing.fee_accounts.at(kA)->bump = *bad;
  EXPECT_EQ(pricing_swap_accounts(pricing, kA, kB).error().message(),
            "Provided seeds do not result in a valid address");
  // Even an empty map fails, because update_pricing derives each address before looking it up.
  EXPECT_EQ(update_pricing(pricing, amm::AccountMap{}).error().message(),
            "Provided seeds do not result in a valid address");
  pricing.fee_accounts.at(kA)->bump = good;
  EXPECT_TRUE(update_pricing(pricing, amm::AccountMap{}));
}

}  // namespace
}  // namespace kestrom::pools::sanctum_infinity
