/*
 * Tests load_external_amms on a route plan that mixes a pool the router already holds (a test AMM
 * from X to Y) with a Raydium CP pool from Y to Z that arrives only as request accounts. The
 * fixture builds the plan and the account list. Each test feeds load a variant of those accounts
 * and checks the AMM map, the mint map, a log line or the error message that results. The last
 * test checks mint_info_from_account on its own, for both token programs and for unusable
 * accounts.
 */
#include "core/external_amms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "core/amms/raydium_cp_amm.h"
#include "core/testing/real_pools.h"
#include "core/testing/test_amm.h"

namespace kestrom::core {
namespace {

using ::testing::ElementsAre;
using testing::keyed_ui_account;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

const Pubkey X = testing::real_pool_key("mints", "x");
const Pubkey Y = testing::real_pool_key("mints", "y");
const Pubkey Z = testing::real_pool_key("mints", "z");

// One route step that sends the whole amount (percent 100) through `pool`, from `in` to `out`.
RoutePlanStep step(const Pubkey& pool, const Pubkey& in, const Pubkey& out) {
  return RoutePlanStep{.swap_info = SwapInfo{.amm_key = pool, .input_mint = in, .output_mint = out},
                       .percent = 100};
}

// The router knows a test pool X-Y; the request brings a Raydium CP pool Y-Z and its accounts.
class ExternalAmmsTest : public ::testing::Test {
 protected:
  // Only X goes into the repository, so Y and Z can be resolved only from supplied mint accounts.
  // The plan goes from X to Y through the known pool, then from Y to Z through the external one.
  ExternalAmmsTest() {
    known = testing::TestAmm::shared({.key = testing::key("known"), .mint_a = X, .mint_b = Y});
    amms.insert(known->key(), known);
    repository.insert(X, MintInfo{.token_program = solana::TOKEN_PROGRAM_ID, .decimals = 9});
    plan = {step(known->key(), X, Y), step(external.pool.key, Y, Z)};
  }

  // The pool account, then every account its update reads.
  std::vector<amm::KeyedUiAccount> supplied(bool with_dependents = true) const {
    // The pool account always comes first. With with_dependents false, the vaults and mints are
    // left out, so a test can add back only the ones it wants.
    std::vector<amm::KeyedUiAccount> out = {
        keyed_ui_account(external.pool.key, external.pool.account)};
    if (with_dependents) {
      for (const auto& [key, account] : external.dependents)
        out.push_back(keyed_ui_account(key, account));
    }
    return out;
  }

  Result<SwapAmmsAndMints> load(const std::vector<amm::KeyedUiAccount>& accounts) const {
    return load_external_amms(amms, repository, plan, accounts, amm::AmmContext{});
  }

  amm::SharedAmm known;
  // This member is initialized before the constructor body runs, and that body reads its pool key
  // when it builds the plan.
  testing::PoolAccounts external =
      testing::raydium_cp_pool("external", Y, Z, 5'000'000'000, 7'000'000'000);
  AmmMap amms;
  MintRepository repository;
  RoutePlan plan;
};

TEST_F(ExternalAmmsTest, BuildsTheExternalPoolAndClonesTheKnownOne) {
  // Every account is supplied, so the external pool can be built and updated, and every mint is
  // found.
  const auto loaded = load(supplied());
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(loaded->amms.contains(known->key()));
  EXPECT_NE(loaded->amms.at(known->key()).get(), known.get());  // a private copy
  ASSERT_TRUE(loaded->amms.contains(external.pool.key));
  const amm::Amm& pool = *loaded->amms.at(external.pool.key);
  EXPECT_EQ(pool.label(), RaydiumCpAmm::LABEL);
  // Updated from the supplied vaults: it quotes.
  EXPECT_TRUE(pool.quote({.amount = 1'000'000, .input_mint = Y, .output_mint = Z}));

  // X from the repository; Y and Z derived from the supplied mint accounts.
  EXPECT_EQ(loaded->mints.size(), 3u);
  // X's 9 decimals come from the repository entry made in the constructor. Y's 6 decimals and
  // token program come from the supplied mint account.
  EXPECT_EQ(loaded->mints.at(X).decimals, 9);
  EXPECT_EQ(loaded->mints.at(Y),
            (MintInfo{.token_program = solana::TOKEN_PROGRAM_ID, .decimals = 6}));
}

// Without its vaults, the pool's update fails, yet load still succeeds. It drops that pool, keeps
// the known one, and logs exactly one warning that names the pool key.
TEST_F(ExternalAmmsTest, APoolWhoseUpdateFailsIsLeftOutAndLogged) {
  log::LogCapture capture(EXTERNAL_AMMS_LOG_TARGET);
  std::vector<amm::KeyedUiAccount> accounts = supplied(false);
  // The mints alone: the vaults the update reads are missing.
  accounts.push_back(keyed_ui_account(Y, external.dependents.at(Y)));
  accounts.push_back(keyed_ui_account(Z, external.dependents.at(Z)));
  const auto loaded = load(accounts);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_FALSE(loaded->amms.contains(external.pool.key));
  EXPECT_TRUE(loaded->amms.contains(known->key()));
  const auto lines = capture.lines(EXTERNAL_AMMS_LOG_TARGET);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Warn);
  EXPECT_THAT(lines[0].message,
              StartsWith(fmt::format("External AMM {} update failed: ", external.pool.key)));
}

// Each failure message names the key or mint at fault. First case: every step of the plan uses a
// known pool, so there is nothing external to load.
TEST_F(ExternalAmmsTest, FailuresNameTheKeyOrMint) {
  // Every pool known to the router.
  plan = {step(known->key(), X, Y)};
  EXPECT_EQ(load(supplied()).error().message(),
            fmt::format("No external amm keys found [{}]", known->key()));

  plan = {step(known->key(), X, Y), step(external.pool.key, Y, Z)};
  // An empty account list lacks the external pool's own account.
  EXPECT_EQ(load({}).error().message(), fmt::format("Missing AMM key {}", external.pool.key));

  // An account of a program no pool kind serves.
  solana::Account foreign = external.pool.account;
  // Giving the pool account an owner that no pool kind handles yields "not supported".
  foreign.owner = solana::Pubkey::from_seed_text("kestrom-test:unknown-program");
  EXPECT_EQ(load({keyed_ui_account(external.pool.key, foreign)}).error().message(),
            fmt::format("AMM with address {} is not supported", external.pool.key));

  // Z supplied neither by the repository nor by an account; then supplied, but not a mint.
  std::vector<amm::KeyedUiAccount> accounts = supplied();
  // With Z's account removed and only X in the repository, Z cannot be resolved.
  std::erase_if(accounts, [](const amm::KeyedUiAccount& a) { return a.pubkey == Z.to_base58(); });
  EXPECT_EQ(load(accounts).error().message(), fmt::format("Missing mint {}", Z));
  // Puts back an account under Z's key, copied from a dependent, with an owner that is not a token
  // program. The mint now exists but its info cannot be derived.
  accounts.push_back(keyed_ui_account(Z, external.dependents.begin()->second));
  accounts.back().account.owner =
      solana::Pubkey::from_seed_text("kestrom-test:not-token").to_base58();
  EXPECT_EQ(load(accounts).error().message(), fmt::format("Could not derive mint info for {}", Z));
}

// mint_info_from_account reports the owning token program, the decimals, and whether a
// transfer-fee config is present. It gives a false result for a non-token owner, and for data of
// 10 bytes under the token program.
TEST(MintInfoFromAccount, ReadsEitherTokenProgramAndTheTransferFeeFlag) {
  const auto plain = mint_info_from_account(
      testing::program_account(testing::mint_data(), solana::TOKEN_PROGRAM_ID));
  EXPECT_EQ(plain, (MintInfo{.token_program = solana::TOKEN_PROGRAM_ID, .decimals = 6}));
  const auto with_fee = mint_info_from_account(testing::program_account(
      testing::mint_data(testing::TransferFeeConfigFixture{{0, 10, 5}, {0, 10, 5}}),
      solana::TOKEN_2022_PROGRAM_ID));
  EXPECT_EQ(with_fee, (MintInfo{.token_program = solana::TOKEN_2022_PROGRAM_ID,
                                .decimals = 6,
                                .has_transfer_fee_config = true}));
  EXPECT_FALSE(mint_info_from_account(
      testing::program_account(testing::mint_data(), solana::SYSTEM_PROGRAM_ID)));
  EXPECT_FALSE(mint_info_from_account(
      testing::program_account(std::vector<std::uint8_t>(10), solana::TOKEN_PROGRAM_ID)));
}

}  // namespace
}  // namespace kestrom::core
