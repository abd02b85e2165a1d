/*
 * Tests MeteoraDammV2Amm on a balanced pool fixture. DammPool bundles the pool, an optional
 * Token-2022 fee config for each mint and a clock context set to slot 500, unix time 1,700,000,000
 * and epoch 5. It also produces the keyed account, the account map for update and exact-in quote
 * params. The tests cover decoding, update keeping or replacing state, choosing a direction,
 * transfer fees, pool errors tied to the shared clock, the swap account list, and what clones
 * share.
 */
#include "core/amms/meteora_damm_v2_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/cp_amm/swap.h"
#include "pools/cp_amm/test_fixtures.h"
#include "program-interfaces/anchor_account.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using amm::Quote;
using amm::QuoteParams;
using pools::cp_amm::CpAmmPool;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::TransferFeeConfigFixture;

const Pubkey kProgram = program_interfaces::METEORA_DAMM_V2_PROGRAM_ID;

// A pool account with its two mints and the clock the pool reads.
struct DammPool {
  Pubkey key = Pubkey::from_seed_text("damm-v2-pool");
  CpAmmPool pool = pools::cp_amm::testing::balanced_pool();
  // When empty, the mint is owned by the classic token program and carries no fee config; see mint
  // below.
  std::optional<TransferFeeConfigFixture> fee_a;
  std::optional<TransferFeeConfigFixture> fee_b;
  // Every Amm built from this context holds the same clock handles, so tests move time by storing
  // into them after construction.
  amm::AmmContext context;

  DammPool() {
    context.clock_ref.slot->store(500);
    context.clock_ref.unix_timestamp->store(1'700'000'000);
    context.clock_ref.epoch->store(5);
  }

  amm::KeyedAccount keyed_account() const {
    return {key,
            testing::program_account(pools::cp_amm::testing::pool_account_data(pool), kProgram),
            std::nullopt};
  }

  AccountMap accounts() const {
    AccountMap map;
    map[key] = keyed_account().account;
    map[pool.mint_a] = mint(fee_a);
    map[pool.mint_b] = mint(fee_b);
    return map;
  }

  // A fee config, even one with all-zero fees, puts the mint under Token-2022; this is what makes
  // the two token program entries differ in the swap account test.
  static solana::Account mint(const std::optional<TransferFeeConfigFixture>& fee) {
    return testing::program_account(testing::mint_data(fee),
                                    fee ? solana::TOKEN_2022_PROGRAM_ID : solana::TOKEN_PROGRAM_ID);
  }

  // A failed update is reported through EXPECT_TRUE, but the Amm is still returned so the test can
  // go on.
  amm::AmmPtr updated() const {
    auto amm = MeteoraDammV2Amm::from_keyed_account(keyed_account(), context).value();
    const auto r = amm->update(accounts());
    EXPECT_TRUE(r) << r.error().message();
    return amm;
  }

  QuoteParams a_to_b(std::uint64_t amount) const {
    return {amount, pool.mint_a, pool.mint_b, amm::SwapMode::ExactIn};
  }
  QuoteParams b_to_a(std::uint64_t amount) const {
    return {amount, pool.mint_b, pool.mint_a, amm::SwapMode::ExactIn};
  }
};

TEST(MeteoraDammV2Amm, ConstructionDecodesExactlyThePoolAccount) {
  DammPool p;
  // Each listed size must be rejected; the 7-byte case is then checked for its Anchor error name.
  for (const std::size_t size : {7, 1'111, 1'113}) {
    auto keyed = p.keyed_account();
    keyed.account.data.resize(size);
    EXPECT_FALSE(MeteoraDammV2Amm::from_keyed_account(keyed, p.context)) << size;
  }
  auto keyed = p.keyed_account();
  keyed.account.data.resize(7);
  EXPECT_EQ(program_interfaces::anchor_error(
                MeteoraDammV2Amm::from_keyed_account(keyed, p.context).error())
                ->name,
            "AccountDiscriminatorNotFound");

  // Built through the registry, so dispatch on the account's owner is covered too. Before any
  // update, both quoting and building a swap must fail.
  auto built = amm_from_keyed_account(p.keyed_account(), p.context);
  ASSERT_TRUE(built && *built);
  const amm::Amm& amm = **built;
  EXPECT_EQ(amm.label(), "Meteora DAMM v2");
  EXPECT_EQ(amm.program_id(), kProgram);
  EXPECT_EQ(amm.key(), p.key);
  EXPECT_THAT(amm.get_reserve_mints(), ::testing::ElementsAre(p.pool.mint_a, p.pool.mint_b));
  EXPECT_THAT(amm.get_accounts_to_update(),
              ::testing::ElementsAre(p.key, p.pool.mint_a, p.pool.mint_b));
  testing::expect_registry_answers(amm);

  EXPECT_EQ(error_of(amm.quote(p.a_to_b(1'000))), "Missing mints");
  EXPECT_EQ(error_of(amm.get_swap_and_account_metas({})), "Missing mints");
}

TEST(MeteoraDammV2Amm, UpdateReplacesThePoolAndNeedsBothMints) {
  DammPool p;
  auto amm = MeteoraDammV2Amm::from_keyed_account(p.keyed_account(), p.context).value();
  // With an empty map, the pool key itself is the first lookup to fail, and it is named by its
  // base58 form.
  EXPECT_EQ(error_of(amm->update({})), "Could not find address: " + p.key.to_base58());

  auto map = p.accounts();
  // Without mint B the update still succeeds, but it leaves no mint info, so the quote below
  // fails.
  map.erase(p.pool.mint_b);
  ASSERT_TRUE(amm->update(map));
  EXPECT_EQ(error_of(amm->quote(p.a_to_b(1'000))), "Missing mints");

  ASSERT_TRUE(amm->update(p.accounts()));
  EXPECT_EQ(amm->quote(p.a_to_b(1'000'000))->fee_amount, 2'500u);

  // A bad account leaves the state the last good one gave.
  map = p.accounts();
  // One extra byte makes the pool decode fail, and the quote that follows must still use the state
  // from the previous good update.
  map[p.key].data.push_back(0);
  EXPECT_FALSE(amm->update(map));
  EXPECT_EQ(amm->quote(p.a_to_b(1'000'000))->fee_amount, 2'500u);

  DammPool changed = p;
  // Only the scheduled start fee changes, so any change in the quoted fee comes from the fee
  // schedule.
  changed.pool.fees.schedule.start_fee_numerator = 10'000'000;
  ASSERT_TRUE(amm->update(changed.accounts()));
  EXPECT_EQ(amm->quote(p.a_to_b(1'000'000))->fee_amount, 10'000u);  // 1 % of 999,999, rounded up
}

TEST(MeteoraDammV2Amm, QuotesTheDirectionOfTokenAOrAnythingElse) {
  DammPool p;
  const auto amm = p.updated();
  // Selling A returns B, and the fee is counted in mint B.
  Quote q = amm->quote(p.a_to_b(1'000'000)).value();
  EXPECT_EQ(q.in_amount, 1'000'000u);
  EXPECT_EQ(q.out_amount, 997'499u);
  EXPECT_EQ(q.fee_amount, 2'500u);
  EXPECT_EQ(q.fee_mint, p.pool.mint_b);
  EXPECT_EQ(q.fee_pct.to_string(), "0.0025");

  // Any input mint other than token A's is quoted as token B in.
  const Quote b = amm->quote(p.b_to_a(1'000'000)).value();
  // An unrelated input mint is not token A, so it is quoted exactly like B to A. The swap mode is
  // left at its default.
  const Quote other =
      amm->quote({1'000'000, Pubkey::from_seed_text("not-in-pool"), p.pool.mint_a}).value();
  EXPECT_EQ(b.fee_mint, p.pool.mint_a);
  EXPECT_EQ(other.out_amount, b.out_amount);
  EXPECT_EQ(other.fee_mint, p.pool.mint_a);
}

// With transfer fees on both mints, in_amount still reports the requested amount; only the pool
// input and the output shrink.
TEST(MeteoraDammV2Amm, TransferFeesLeaveTheRequestedAmountAsTheInput) {
  DammPool p;
  // Token A charges 1 % from epoch 0, token B 0.5 % from epoch 0.
  p.fee_a = TransferFeeConfigFixture{{0, 1'000'000'000, 100}, {0, 1'000'000'000, 100}};
  p.fee_b = TransferFeeConfigFixture{{0, 1'000'000'000, 50}, {0, 1'000'000'000, 50}};
  const auto amm = p.updated();
  const Quote q = amm->quote(p.a_to_b(1'000'000)).value();
  EXPECT_EQ(q.in_amount, 1'000'000u);
  // 990,000 reaches the pool; the output pays 0.5 % on the way out.
  const auto pool_quote =
      pools::cp_amm::cp_amm_swap_quote(p.pool, 990'000, 500, 1'700'000'000, true).value();
  EXPECT_EQ(q.fee_amount, pool_quote.fee_amount);
  // (x * 50 + 9,999) / 10,000 is 0.5 % of x rounded up, removed from the pool's output.
  EXPECT_EQ(q.out_amount, pool_quote.amount_out - (pool_quote.amount_out * 50 + 9'999) / 10'000);
}

TEST(MeteoraDammV2Amm, PoolErrorsCarryTheProgramsNameNumberAndMessage) {
  DammPool p;
  // The start point is one past the clock's slot 500, so the pool is not yet active.
  p.pool.start_point = 501;
  auto amm = p.updated();
  auto r = amm->quote(p.a_to_b(1'000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "AnchorError occurred. Error Code: PoolDisabled. Error Number: 6003. Error Message: "
            "Pool disabled.");
  // The slot comes from the shared clock at quote time; kind 1 compares the unix time instead.
  p.context.clock_ref.slot->store(501);
  EXPECT_TRUE(amm->quote(p.a_to_b(1'000)));
  p.pool.activation_kind = 1;
  p.pool.start_point = 1'700'000'001;
  amm = p.updated();
  // 6003 is the number that the PoolDisabled message above carries.
  EXPECT_EQ(program_interfaces::anchor_error(amm->quote(p.a_to_b(1'000)).error())->number, 6003u);
  p.context.clock_ref.unix_timestamp->store(1'700'000'001);
  EXPECT_TRUE(amm->quote(p.a_to_b(1'000)));

  // With zero liquidity, even a zero-amount quote fails, and the error name is
  // InsufficientLiquidity.
  p.pool.liquidity = 0;
  amm = p.updated();
  EXPECT_EQ(program_interfaces::anchor_error(amm->quote(p.a_to_b(0)).error())->name,
            "InsufficientLiquidity");
}

TEST(MeteoraDammV2Amm, SwapAccountsAreTheSameListInBothDirections) {
  DammPool p;
  // Zero fees, but the fee config still places mint B under Token-2022, while mint A stays with
  // the classic token program.
  p.fee_b = TransferFeeConfigFixture{{0, 0, 0}, {0, 0, 0}};  // a Token-2022 mint
  const auto amm = p.updated();
  const Pubkey user = Pubkey::from_seed_text("user"), source = Pubkey::from_seed_text("source"),
               destination = Pubkey::from_seed_text("destination");
  const auto r = AccountMeta::readonly, w = AccountMeta::writable;

  amm::SwapParams params;
  params.source_mint = p.pool.mint_b;
  params.destination_mint = p.pool.mint_a;
  params.source_token_account = source;
  params.destination_token_account = destination;
  params.token_transfer_authority = user;
  const auto swap = amm->get_swap_and_account_metas(params).value();
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 77);
  // Written out literally, so any change in how find_event_authority derives the address fails
  // this test.
  const Pubkey event_authority =
      Pubkey::from_str_unchecked("3rmHSu74h1ZcmAisVcWerTCiRDQbUrBKmcwptYGjHfet");
  // The leading program id is followed by the 14 accounts of the swap struct, in field order;
  // kProgram appears three times in the list.
  EXPECT_THAT(swap.account_metas,
              ::testing::ElementsAre(r(kProgram, false), r(METEORA_DAMM_V2_POOL_AUTHORITY, false),
                                     w(p.key, false), w(source, false), w(destination, false),
                                     w(p.pool.vault_a, false), w(p.pool.vault_b, false),
                                     r(p.pool.mint_a, false), r(p.pool.mint_b, false),
                                     r(user, false), r(solana::TOKEN_PROGRAM_ID, false),
                                     r(solana::TOKEN_2022_PROGRAM_ID, false), r(kProgram, false),
                                     r(event_authority, false), r(kProgram, false)));

  params.source_mint = p.pool.mint_a;
  params.destination_mint = p.pool.mint_b;
  // The method never reads source_mint or destination_mint, so swapping them yields the same list.
  EXPECT_EQ(amm->get_swap_and_account_metas(params)->account_metas, swap.account_metas);
}

// A clone gets its own pool state, since updating the copy to status 1 leaves the original
// quoting. It shares the clock, since a slot stored after cloning reaches the copy.
TEST(MeteoraDammV2Amm, CopiesShareTheClockButNotThePool) {
  DammPool p;
  const auto amm = p.updated();
  auto copy = amm->clone_boxed();
  DammPool changed = p;
  changed.pool.status = 1;
  ASSERT_TRUE(copy->update(changed.accounts()));
  EXPECT_TRUE(amm->quote(p.a_to_b(1'000)));
  EXPECT_FALSE(copy->quote(p.a_to_b(1'000)));
  p.pool.start_point = 600;
  const auto later = p.updated();
  auto later_copy = later->clone_boxed();
  p.context.clock_ref.slot->store(600);
  EXPECT_TRUE(later_copy->quote(p.a_to_b(1'000)));
}

}  // namespace
}  // namespace kestrom::core
