#include "program-interfaces/swap_addresses.h"

#include <gtest/gtest.h>

#include "program-interfaces/dex_program_ids.h"

namespace kestrom::program_interfaces {
namespace {

// Event authorities as the exchanges publish them on mainnet; the bumps differ (255, 254, 253),
// so the search below the first bump is exercised too.
TEST(SwapAddresses, EventAuthoritiesMatchTheExchangesPublishedAddresses) {
  const struct {
    const Pubkey& program_id;
    const char* event_authority;
  } cases[] = {
      {PUMP_PROGRAM_ID, "Ce6TQqeHC9p8KetsN6JsjHK7UTZk7nasjjnr7XxXp9F1"},
      {PUMP_AMM_PROGRAM_ID, "GS4CU59F31iL7aR2Q8zVS8DRrcRnXX1yjQ66TqNVQnaR"},
      {METEORA_DLMM_PROGRAM_ID, "D1ZN9Wj1fRSUQfCjhvnu1hqDMT7hzjzBBpi12nVniYD6"},
      {METEORA_DAMM_V2_PROGRAM_ID, "3rmHSu74h1ZcmAisVcWerTCiRDQbUrBKmcwptYGjHfet"},
      {DYNAMIC_BONDING_CURVE_PROGRAM_ID, "8Ks12pbrD6PXxfty1hVQiE9sc289zgU1zHkvXhrSdriF"},
      {RAYDIUM_LAUNCHLAB_PROGRAM_ID, "2DPAtwB8L12vrMRExbLuyGnC7n2J5LNoZQSejeQGpwkr"},
      {PERPS_PROGRAM_ID, "37hJBDnntwqhGbK7L6M1bLyvccj4u55CCUiLPdYkiqBN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_event_authority(c.program_id).to_base58(), c.event_authority);
  }
}

// Addresses computed by an independent derivation for a test aggregator id (SHA-256 of
// "test aggregator program") and one user.
TEST(SwapAddresses, TemporaryAccountsAreDerivedUnderTheGivenAggregator) {
  const Pubkey aggregator = Pubkey::from_seed_text("test aggregator program");
  ASSERT_EQ(aggregator.to_base58(), "D7YBjfTCujv3Wo9zhte5DxYFCJdfUhRoBRjA6Yeopvmf");
  const Pubkey user = Pubkey::from_str_unchecked("9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM");

  EXPECT_EQ(find_temporary_wsol_account(aggregator, user).to_base58(),
            "Ck2iX8RkCBoxMYGaBvRidErZVLzvLgK8hzopayZXquE6");
  EXPECT_EQ(find_temporary_sol_account(aggregator, user).to_base58(),
            "aPqLTEgL5FR47hA8z6bGUdF7pNCinRybyS7a1f7c3Q7");
}

}  // namespace
}  // namespace kestrom::program_interfaces
