/*
 * Tests the oracle-priced pair through a fixture pair whose mints and oracle mode can be chosen.
 * The tests cover the account list and an equal quote in every mode, price ageing against the
 * shared clock, empty vaults, unknown mints and zero input, how price accounts are read by their
 * owner, and the swap account order and write flags in both directions.
 */
#include "core/amms/obric_v2_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/testing/amm_checks.h"
#include "core/testing/launchpad_pools.h"
#include "core/testing/real_pools.h"
#include "pools/obric_v2/deployment.h"
#include "program-interfaces/anchor_account.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using pools::obric_v2::OracleMode;
using solana::Pubkey;
using testing::error_of;
using testing::exact_in;
using testing::ObricV2PairFixture;

const Pubkey X = testing::real_pool_key("obric-mints", "x");
const Pubkey Y = testing::real_pool_key("obric-mints", "y");

ObricV2PairFixture fixture(OracleMode mode = OracleMode::TwoPriceAccounts) {
  ObricV2PairFixture f;
  f.mint_x = X;
  f.mint_y = Y;
  f.mode = mode;
  return f;
}

struct Built {
  amm::AmmPtr amm;
  amm::ClockRef clock;
  Result<void> updated;
};

// The clock is set before construction and stays in the result, so a test can move the pair's time
// after the update by storing a new value.
Built updated(const ObricV2PairFixture& f, std::int64_t now = 0) {
  Built b;
  b.clock.unix_timestamp->store(now);
  const auto accounts = f.accounts();
  auto amm = ObricV2Amm::from_keyed_account(accounts.pool, amm::AmmContext{b.clock});
  EXPECT_TRUE(amm) << amm.error().message();
  // On a construction failure the result holds no pair and an unset update result.
  if (!amm) return b;
  b.updated = (*amm)->update(accounts.all());
  b.amm = std::move(*amm);
  return b;
}

// Anchor errors compare by name; every other error by its message.
std::string error_name(const Error& e) {
  const auto* a = program_interfaces::anchor_error(e);
  return a ? a->name : e.message();
}

TEST(ObricV2Amm, AccountsByMode) {
  for (const auto mode : {OracleMode::TwoPriceAccounts, OracleMode::ReferencePool,
                          OracleMode::FixedPrices, OracleMode::RawPriceAccount}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const auto f = fixture(mode);
    const auto p = f.pair();
    const auto built = testing::built_pool(f.accounts());
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->label(), "Obric V2");
    EXPECT_EQ(built->program_id(), program_interfaces::OBRIC_V2_PROGRAM_ID);
    EXPECT_THAT(built->get_reserve_mints(), ::testing::ElementsAre(X, Y));
    testing::expect_registry_answers(*built);
    std::vector<Pubkey> expected = {built->key(), p.vault_x, p.vault_y, p.price_account_x,
                                    p.price_account_y};
    // Mirrors the pair's own list, including the repeated price account x in the modes that read
    // price accounts.
    if (mode != OracleMode::FixedPrices) expected.push_back(p.price_account_x);
    if (mode == OracleMode::TwoPriceAccounts) expected.push_back(p.price_account_y);
    if (mode == OracleMode::ReferencePool)
      expected.insert(expected.end(),
                      {p.reference_account, p.reference_vault_a, p.reference_vault_b});
    EXPECT_EQ(built->get_accounts_to_update(), expected);
    // A built pool has not been updated, so quoting fails in every mode.
    EXPECT_EQ(error_of(built->quote(exact_in(1, X, Y))), "Amm not updated");

    // Every mode prices X and Y at 1.0: the same quote.
    const auto b = updated(f);
    ASSERT_TRUE(b.updated) << b.updated.error().message();
    const auto q = b.amm->quote(exact_in(1'000'000'000, X, Y));
    ASSERT_TRUE(q) << q.error().message();
    // dy = 10^12 - floor(10^24 / 1.001e12) = 999,001,000; 0.3% of it is the fee.
    EXPECT_EQ(q->out_amount, 999'001'000u - 2'997'003u);
    EXPECT_EQ(q->fee_amount, 2'997'003u);
    EXPECT_EQ(q->fee_mint, Y);
    // The fee percentage is the base fee, 3,000 ppm or 0.3 %.
    EXPECT_EQ(q->fee_pct, *math::Decimal::from_parts(3'000, 6, false));
  }
}

TEST(ObricV2Amm, PricesAgeAndEmptyVaults) {
  auto b = updated(fixture(), 60);  // published at 0, usable for 60 seconds
  EXPECT_EQ(error_of(b.amm->quote(exact_in(1'000, Y, X))), "ok");
  // One second past the sixty-second maximum age the same quote is refused, without a new update.
  b.clock.unix_timestamp->store(61);
  EXPECT_EQ(error_of(b.amm->quote(exact_in(1'000, Y, X))), "Price feed not updated");

  // Mode 2 ages from the pair's own references.
  auto fixed = fixture(OracleMode::FixedPrices);
  // Fixed prices carry their own time; with the fixture's age limit they are fresh through 1,060
  // and stale at 1,061.
  fixed.price_time = 1'000;
  auto m2 = updated(fixed, 1'060);
  EXPECT_EQ(error_of(m2.amm->quote(exact_in(1'000, X, Y))), "ok");
  m2.clock.unix_timestamp->store(1'061);
  EXPECT_EQ(error_of(m2.amm->quote(exact_in(1'000, X, Y))), "Price feed not updated");

  auto empty = fixture();
  empty.reserve_y = 0;
  // An empty Y vault still lets the update succeed, yet the pair stays unquotable.
  const auto e = updated(empty);
  EXPECT_TRUE(e.updated);
  EXPECT_EQ(error_of(e.amm->quote(exact_in(1'000, X, Y))), "Amm not updated");

  const auto other = updated(fixture());
  // An input mint that matches neither side of the pair gets this error.
  EXPECT_EQ(error_of(other.amm->quote(exact_in(1'000, Pubkey::from_seed_text("z"), Y))),
            "Quote doesn't return");
  // A curve that gives no trade quotes nothing, without an error.
  const auto none = other.amm->quote(exact_in(0, X, Y));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->out_amount, 0u);
  EXPECT_EQ(none->fee_amount, 0u);
}

TEST(ObricV2Amm, PriceAccountsByOwner) {
  // Price feeds owned by the configured oracle program are read as such...
  const auto f = fixture();
  const auto p = f.pair();
  auto accounts = f.accounts();
  for (const auto& key : {p.price_account_x, p.price_account_y})
    accounts.dependents[key] =
        testing::program_account(pools::obric_v2::testing::price_feed_image(25'000'000'000, -10, 0),
                                 pools::obric_v2::price_feed_oracle_program_id());
  auto amm = *ObricV2Amm::from_keyed_account(accounts.pool, {});
  ASSERT_TRUE(amm->update(accounts.all()));
  EXPECT_EQ(amm->quote(exact_in(1'000'000'000, X, Y))->out_amount, 999'001'000u - 2'997'003u);
  // ...and owned by any other program, as Pyth accounts, which they are not.
  for (const auto& key : {p.price_account_x, p.price_account_y})
    accounts.dependents[key].owner = Pubkey::from_seed_text("another-oracle");
  const auto refused = amm->update(accounts.all());
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_name(refused.error()), "PythError");
  // The failed update cleared the quotable flag, so the earlier good state is gone.
  EXPECT_EQ(error_of(amm->quote(exact_in(1'000, X, Y))), "Amm not updated");

  // A vault that is not a 165-byte token account fails the update.
  accounts = f.accounts();
  // One extra byte makes the vault 166 bytes, which the vault decoder rejects.
  accounts.dependents[p.vault_x].data.push_back(0);
  EXPECT_THAT(error_of(amm->update(accounts.all())),
              ::testing::HasSubstr("An account's data contents was invalid"));
}

TEST(ObricV2Amm, SwapLegByDirection) {
  // Reference pool mode, so the reference accounts in the swap list are real pair keys.
  const auto f = fixture(OracleMode::ReferencePool);
  const auto b = updated(f);
  const auto p = f.pair();
  amm::SwapParams params;
  params.source_token_account = Pubkey::from_seed_text("source");
  params.destination_token_account = Pubkey::from_seed_text("destination");
  params.token_transfer_authority = Pubkey::from_seed_text("authority");
  for (const bool x_to_y : {true, false}) {
    params.source_mint = x_to_y ? X : Y;
    params.destination_mint = x_to_y ? Y : X;
    const auto swap = b.amm->get_swap_and_account_metas(params);
    ASSERT_TRUE(swap) << swap.error().message();
    EXPECT_EQ(swap->swap, aggregator::make_swap<58>(static_cast<std::uint8_t>(x_to_y ? 1 : 0)));
    const auto& m = swap->account_metas;
    // The program followed by the twelve accounts that swap_accounts_len reports.
    ASSERT_EQ(m.size(), 13u);
    EXPECT_EQ(m[0].pubkey, program_interfaces::OBRIC_V2_PROGRAM_ID);
    const Pubkey expected[] = {
        b.amm->key(),
        p.reference_vault_a,
        p.reference_vault_b,
        p.vault_x,
        p.vault_y,
        x_to_y ? params.source_token_account : params.destination_token_account,
        x_to_y ? params.destination_token_account : params.source_token_account,
        p.reference_account,
        p.price_account_x,
        p.price_account_y,
        params.token_transfer_authority,
        solana::TOKEN_PROGRAM_ID,
    };
    // By position: the pair, the two pair vaults, both user accounts and the reference account are
    // writable; the reference vaults, price accounts, authority and token program are read-only.
    const std::string writable = "wrrwwwwwrrrr";
    for (std::size_t i = 0; i < 12; ++i) {
      EXPECT_EQ(m[i + 1].pubkey, expected[i]) << i + 1;
      EXPECT_EQ(m[i + 1].is_writable, writable[i] == 'w') << i + 1;
      EXPECT_FALSE(m[i + 1].is_signer) << i + 1;
    }
  }
}

}  // namespace
}  // namespace kestrom::core
