/*
 * Tests the Helium treasury adapter using a Treasury fixture that writes the management, mint,
 * token and breaker accounts with Borsh in the layouts the adapter decodes. The tests cover the
 * construction errors, the registry answers, curve outputs for several k values, the breaker
 * limit, the freeze time, malformed dependent accounts and the redemption leg's account list.
 * Changing one fixture field, then rebuilding with testing::updated_pool, isolates each case.
 */
#include "core/amms/helium_treasury_management_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/launchpad_pools.h"
#include "core/testing/real_pools.h"
#include "core/testing/token_accounts.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using u128 = unsigned __int128;
namespace helium = pools::helium_treasury;

const Pubkey PROGRAM = program_interfaces::HELIUM_TREASURY_PROGRAM_ID;

// A treasury of 1,000 reserve tokens against 1,000,000 supply tokens, both with 6 decimals.
struct Treasury {
  Pubkey key = Pubkey::from_seed_text("kestrom-test:helium:management");
  Pubkey reserve_mint = Pubkey::from_seed_text("kestrom-test:helium:reserve");
  Pubkey supply_mint = Pubkey::from_seed_text("kestrom-test:helium:supply");
  Pubkey treasury = Pubkey::from_seed_text("kestrom-test:helium:treasury");
  // A k of 0 prices redemption pro rata.
  u128 k = 0;
  std::int64_t freeze_unix_time = INT64_MAX;
  // At 6 decimals this is 1,000 reserve tokens. The supply below is 1,000,000 supply tokens.
  std::uint64_t balance = 1'000'000'000;
  std::uint64_t supply = 1'000'000'000'000;
  std::uint8_t supply_decimals = 6;
  std::uint64_t limit = UINT64_MAX;  // a fraction: the whole balance

  std::vector<std::uint8_t> management_data() const {
    solana::BorshWriter w;
    w.u64(0x1122334455667788);  // the discriminator is not compared
    // The fields are written in order: reserve mint, supply mint, a default key, the treasury, a
    // byte, k, freeze time, and a trailing 255.
    w.pubkey(reserve_mint).pubkey(supply_mint).pubkey(Pubkey()).pubkey(treasury);
    w.u8(0).u128_(k).i64(freeze_unix_time).u8(255);
    return std::move(w).take();
  }
  static std::vector<std::uint8_t> mint(std::uint64_t amount, std::uint8_t decimals) {
    solana::BorshWriter w;
    // Written in the SPL mint layout: no mint authority, the supply, decimals, initialised set to
    // 1, and no freeze authority.
    w.u32(0).pubkey(Pubkey()).u64(amount).u8(decimals).u8(1).u32(0).pubkey(Pubkey());
    return std::move(w).take();
  }
  std::vector<std::uint8_t> breaker_data() const {
    solana::BorshWriter w;
    w.u64(0).pubkey(Pubkey()).pubkey(Pubkey()).pubkey(Pubkey());
    w.u64(3'600).u8(0).u64(limit).u64(0).i64(0).u8(255);
    return std::move(w).take();
  }
  testing::PoolAccounts accounts() const {
    testing::PoolAccounts out;
    out.pool = {key, testing::program_account(management_data(), PROGRAM), std::nullopt};
    // Only the reserve mint's decimals are read by update, so its supply of 1 does not matter.
    out.dependents[reserve_mint] = testing::program_account(mint(1, 6), solana::TOKEN_PROGRAM_ID);
    out.dependents[supply_mint] =
        testing::program_account(mint(supply, supply_decimals), solana::TOKEN_PROGRAM_ID);
    out.dependents[treasury] = testing::program_account(
        testing::token_account_data(reserve_mint, balance), solana::TOKEN_PROGRAM_ID);
    out.dependents[helium::windowed_breaker_address(treasury)] =
        testing::program_account(breaker_data(), helium::CIRCUIT_BREAKER_PROGRAM_ID);
    return out;
  }
};

// Every quote here redeems supply for reserve, exact in.
amm::QuoteParams redeem(const Treasury& t, std::uint64_t amount) {
  return {amount, t.supply_mint, t.reserve_mint, amm::SwapMode::ExactIn};
}

TEST(HeliumTreasuryManagementAmm, ConstructionAndAnswers) {
  const Treasury t;
  auto accounts = t.accounts();
  // Eight bytes is only a discriminator. Twenty bytes passes that check and then runs out while
  // decoding.
  accounts.pool.account.data.resize(8);
  EXPECT_EQ(error_of(HeliumTreasuryManagementAmm::from_keyed_account(accounts.pool, {})),
            "Not enough data for discriminator");
  accounts.pool.account.data.resize(20);
  EXPECT_EQ(error_of(HeliumTreasuryManagementAmm::from_keyed_account(accounts.pool, {})),
            "failed to fill whole buffer");

  auto amm = testing::built_pool(t.accounts());
  ASSERT_TRUE(amm);
  EXPECT_EQ(amm->label(), "Helium Network");
  testing::expect_registry_answers(*amm);
  EXPECT_TRUE(amm->is_one_way());
  EXPECT_THAT(amm->get_reserve_mints(), ::testing::ElementsAre(t.supply_mint, t.reserve_mint));
  // The breaker address is derived here from its seeds, independently of windowed_breaker_address,
  // to check that helper.
  const Pubkey breaker = Pubkey::find_program_address(
                             {solana::seed_bytes("account_windowed_breaker"), t.treasury.as_span()},
                             helium::CIRCUIT_BREAKER_PROGRAM_ID)
                             .first;
  EXPECT_THAT(amm->get_accounts_to_update(),
              ::testing::ElementsAre(t.key, t.treasury, t.reserve_mint, t.supply_mint, breaker));
  EXPECT_THAT(amm->dependent_programs(),
              ::testing::ElementsAre(
                  ::testing::Pair(helium::CIRCUIT_BREAKER_PROGRAM_ID, "helium_circuit_breaker")));
  // The input mint is checked first, then the update state.
  EXPECT_EQ(
      error_of(amm->quote({1, t.reserve_mint, t.supply_mint, amm::SwapMode::ExactIn})),
      "Condition failed: `quote_params.input_mint == self.treasury_management.supply_mint` (" +
          t.reserve_mint.to_base58() + " vs " + t.supply_mint.to_base58() + ")");
  // A valid input mint still fails until update has stored reserves.
  EXPECT_EQ(error_of(amm->quote(redeem(t, 1))), "Missing reserves");
}

TEST(HeliumTreasuryManagementAmm, QuotesAlongTheCurve) {
  Treasury t;
  struct Case {
    u128 k;
    std::uint64_t amount;
    std::string out;  // a number, or the error
  };
  const Case cases[] = {
      {0, 1'000'000'000, "1000000"},                         // k = 0: pro rata
      {1'000'000'000'000, 1'000'000'000, "1999000"},         // k = 1
      {1'000'000'000'000, 1'000'000'000'000, "1000000000"},  // the whole supply: all of it
      {1'000'000'000'000, 1'000'000'000'001, "Arithmetic error"},
  };
  for (const auto& c : cases) {
    t.k = c.k;
    // Each case builds and updates a fresh pool so the new k is decoded.
    auto amm = testing::updated_pool(t.accounts());
    ASSERT_TRUE(amm);
    const auto q = amm->quote(redeem(t, c.amount));
    EXPECT_EQ(q ? std::to_string(q->out_amount) : q.error().message(), c.out) << c.amount;
    if (q) {
      EXPECT_EQ(q->in_amount, c.amount);
      EXPECT_EQ(q->fee_amount, 0u);
      EXPECT_EQ(q->fee_mint, t.reserve_mint);
      EXPECT_TRUE(q->fee_pct.is_zero());
    }
  }
}

TEST(HeliumTreasuryManagementAmm, BreakerFreezeAndBadAccounts) {
  Treasury t;
  t.k = 1'000'000'000'000;
  // A limit of a thousandth of the balance (1,000,000 units): 1,999,000 is too much.
  t.limit = UINT64_MAX / 1'000;
  auto amm = testing::updated_pool(t.accounts());
  EXPECT_EQ(error_of(amm->quote(redeem(t, 1'000'000'000))), "CircuitBreakerTriggered");
  // Half the input yields 999,750, which fits under the 1,000,000-unit limit.
  EXPECT_EQ(amm->quote(redeem(t, 500'000'000))->out_amount, 999'750u);

  // Frozen from the clock's time on.
  t.limit = UINT64_MAX;
  t.freeze_unix_time = 1'700'000'000;
  amm::AmmContext context;
  // This pool gets its own context so the test can move the clock it reads.
  auto built = amm_from_keyed_account(t.accounts().pool, context);
  ASSERT_TRUE(built && *built);
  ASSERT_TRUE((*built)->update(t.accounts().all()));
  // One second before the freeze time still quotes.
  context.clock_ref.unix_timestamp->store(1'699'999'999);
  EXPECT_TRUE((*built)->quote(redeem(t, 1'000)));
  context.clock_ref.unix_timestamp->store(1'700'000'000);
  EXPECT_EQ(error_of((*built)->quote(redeem(t, 1'000))),
            "Condition failed: `!self.treasury_management.freeze_unix_time <= timestmap` "
            "(1700000000 vs 1700000000)");

  auto accounts = t.accounts();
  // 164 bytes is one short of a token account, so the size check refuses it.
  accounts.dependents[t.treasury].data.resize(164);
  EXPECT_EQ(error_of(amm->update(accounts.all())), "An account's data contents was invalid");
  accounts = t.accounts();
  // Clearing the token account's state byte makes it read as uninitialised.
  accounts.dependents[t.treasury].data[108] = 0;
  EXPECT_EQ(error_of(amm->update(accounts.all())),
            "An attempt to operate on an account that hasn't been initialized");
  accounts = t.accounts();
  // Clearing the mint's is_initialized byte at offset 45 is refused the same way.
  accounts.dependents[t.supply_mint].data[45] = 0;
  EXPECT_EQ(error_of(amm->update(accounts.all())),
            "An attempt to operate on an account that hasn't been initialized");
  // Thirteen decimals passes decoding but exceeds the 12 the adapter allows.
  t.supply_decimals = 13;
  EXPECT_THAT(error_of(amm->update(t.accounts().all())), ::testing::HasSubstr("13 decimals"));
  t.supply_decimals = 6;
  accounts = t.accounts();
  // Without the breaker account, the account lookup itself fails.
  accounts.dependents.erase(helium::windowed_breaker_address(t.treasury));
  EXPECT_THAT(error_of(amm->update(accounts.all())), ::testing::StartsWith("Could not find"));
}

TEST(HeliumTreasuryManagementAmm, RedemptionLeg) {
  const Treasury t;
  auto amm = testing::updated_pool(t.accounts());
  amm::SwapParams params;
  params.source_mint = t.supply_mint;
  params.destination_mint = t.reserve_mint;
  params.source_token_account = Pubkey::from_seed_text("user-supply");
  params.destination_token_account = Pubkey::from_seed_text("user-reserve");
  params.token_transfer_authority = Pubkey::from_seed_text("user");
  const auto leg = amm->get_swap_and_account_metas(params);
  ASSERT_TRUE(leg) << leg.error().message();
  EXPECT_EQ(leg->swap, aggregator::make_swap<31>());
  // The program id comes first, followed by the ten named accounts, giving the eleven that
  // swap_accounts_len reports.
  const std::vector<AccountMeta> want = {
      AccountMeta::readonly(PROGRAM),
      AccountMeta::readonly(t.key),
      AccountMeta::readonly(t.reserve_mint),
      AccountMeta::writable(t.supply_mint),
      AccountMeta::writable(t.treasury),
      AccountMeta::writable(helium::windowed_breaker_address(t.treasury)),
      AccountMeta::writable(params.source_token_account),
      AccountMeta::writable(params.destination_token_account),
      AccountMeta::readonly(params.token_transfer_authority),
      AccountMeta::readonly(helium::CIRCUIT_BREAKER_PROGRAM_ID),
      AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
  };
  EXPECT_EQ(leg->account_metas, want);
  // A reserve-mint source is refused, because the leg only redeems.
  params.source_mint = t.reserve_mint;
  EXPECT_THAT(error_of(amm->get_swap_and_account_metas(params)),
              ::testing::StartsWith("Condition failed: `swap_params.source_mint == "));
}

}  // namespace
}  // namespace kestrom::core
