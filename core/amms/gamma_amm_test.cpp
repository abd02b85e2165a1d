/*
 * Tests GammaAmm against accounts built by the GammaPool fixture. It covers construction from the
 * pool account, the answers the registry expects, and quotes with and without Token-2022 transfer
 * fees. It also covers the open time and status bit, how computation failures and missing accounts
 * surface, the order of swap accounts, and copies. GammaPool holds the pool state and its linked
 * accounts; accounts() serializes them into the map that update reads, and updated() builds an amm
 * and applies that map. Amms read the clock values stored in the context when they quote, so a
 * test moves time by storing into p.context after construction.
 */
#include "core/amms/gamma_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/gamma/swap.h"
#include "pools/gamma/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using amm::Quote;
using amm::QuoteParams;
using pools::gamma::AmmConfig;
using pools::gamma::GammaPoolState;
using pools::gamma::ObservationState;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::TransferFeeConfigFixture;

// Owner of the fixture's pool, config and observation accounts, and the program the pool authority
// is derived under.
const Pubkey kProgram = program_interfaces::GAMMA_PROGRAM_ID;

// Each name maps to one fixed key, so fixture fields and expected values built from the same name
// agree.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("gamma-amm:") + std::string(name));
}

// A pool with its configuration, observations, vaults and mints, and the clock it reads.
struct GammaPool {
  Pubkey pool = key("pool");
  GammaPoolState state;
  AmmConfig config;
  // The quote tests' dynamic fee comes from this ring of observations.
  ObservationState observations = pools::gamma::testing::volatile_ring();
  // Empty gives a plain token mint; a value makes the mint a Token-2022 account carrying that
  // transfer fee config.
  std::optional<TransferFeeConfigFixture> fee_0;
  std::optional<TransferFeeConfigFixture> fee_1;
  // Its clock values are shared with every amm built from it, so stores here change the time later
  // quotes see without any update.
  amm::AmmContext context;

  GammaPool() {
    state.amm_config = key("config");
    state.token_0_vault = key("vault-0");
    state.token_1_vault = key("vault-1");
    state.token_0_mint = key("mint-0");
    state.token_1_mint = key("mint-1");
    state.observation_key = key("observation");
    // The bump the program found for its authority.
    state.auth_bump =
        Pubkey::find_program_address({solana::seed_bytes(pools::gamma::AUTH_SEED)}, kProgram)
            .second;
    // Opens 1,000 seconds before the clock's 10,000, so the pool trades by default.
    state.open_time = 9'000;
    // The expected outputs below follow these reserves: with a 770 fee, 10,000 of token 1 in
    // leaves 9,230, and 1,000,000 · 9,230 / 2,009,230 rounds down to 4,593; the other way,
    // 2,000,000 · 9,230 / 1,009,230 gives 18,291.
    state.token_0_reserve = 1'000'000;
    state.token_1_reserve = 2'000'000;
    config.trade_fee_rate = 2'500;
    config.protocol_fee_rate = 120'000;
    config.fund_fee_rate = 40'000;
    context.clock_ref.unix_timestamp->store(10'000);
    context.clock_ref.epoch->store(5);
  }

  amm::KeyedAccount keyed_account() const {
    // The account data is the serialized pool state, owned by the program.
    return {pool, testing::program_account(pools::gamma::testing::pool_state_data(state), kProgram),
            std::nullopt};
  }

  AccountMap accounts() const {
    AccountMap map;
    // Keys come from the state, so a test that changes an address in state moves where update
    // looks for that account.
    map[pool] = keyed_account().account;
    map[state.amm_config] =
        testing::program_account(pools::gamma::testing::amm_config_data(config), kProgram);
    map[state.observation_key] =
        testing::program_account(pools::gamma::testing::observation_data(observations), kProgram);
    map[state.token_0_vault] = testing::program_account(
        testing::token_account_data(state.token_0_mint, 1), solana::TOKEN_PROGRAM_ID);
    map[state.token_1_vault] = testing::program_account(
        testing::token_account_data(state.token_1_mint, 1), solana::TOKEN_PROGRAM_ID);
    map[state.token_0_mint] = mint(fee_0);
    map[state.token_1_mint] = mint(fee_1);
    return map;
  }

  // The owner follows the fee: a fee config makes a Token-2022 mint, none a plain token mint.
  static solana::Account mint(const std::optional<TransferFeeConfigFixture>& fee) {
    return testing::program_account(testing::mint_data(fee),
                                    fee ? solana::TOKEN_2022_PROGRAM_ID : solana::TOKEN_PROGRAM_ID);
  }

  // A failed update is recorded as a test failure but the amm is still returned, so later checks
  // report their own errors.
  amm::AmmPtr updated() const {
    auto amm = GammaAmm::from_keyed_account(keyed_account(), context).value();
    const auto r = amm->update(accounts());
    EXPECT_TRUE(r) << r.error().message();
    return amm;
  }

  // Exact-in quotes of token 0 for token 1; one_for_zero is the reverse.
  QuoteParams zero_for_one(std::uint64_t amount) const {
    return {amount, state.token_0_mint, state.token_1_mint, amm::SwapMode::ExactIn};
  }
  QuoteParams one_for_zero(std::uint64_t amount) const {
    return {amount, state.token_1_mint, state.token_0_mint, amm::SwapMode::ExactIn};
  }
};

TEST(GammaAmm, ConstructionReadsThePoolAndAnswersLikeItsRegistryRow) {
  GammaPool p;
  auto keyed = p.keyed_account();
  // 636 bytes is refused as too short and 3 bytes fails too, while a 700-byte encoding of the same
  // state is accepted.
  keyed.account.data.resize(636);
  EXPECT_EQ(error_of(GammaAmm::from_keyed_account(keyed, p.context)), "Unexpected length of input");
  keyed.account.data.resize(3);
  EXPECT_FALSE(GammaAmm::from_keyed_account(keyed, p.context));
  keyed.account.data = pools::gamma::testing::pool_state_data(p.state, 700);
  EXPECT_TRUE(GammaAmm::from_keyed_account(keyed, p.context));

  // The registry picks the constructor from the account; the checks below hold for the amm it
  // returns.
  auto built = amm_from_keyed_account(p.keyed_account(), p.context);
  ASSERT_TRUE(built && *built);
  const amm::Amm& amm = **built;
  EXPECT_EQ(amm.label(), "GooseFX GAMMA");
  EXPECT_EQ(amm.program_id(), kProgram);
  EXPECT_EQ(amm.key(), p.pool);
  EXPECT_THAT(amm.get_reserve_mints(),
              ::testing::ElementsAre(p.state.token_0_mint, p.state.token_1_mint));
  EXPECT_THAT(amm.get_accounts_to_update(),
              ::testing::ElementsAre(p.pool, p.state.token_0_vault, p.state.token_1_vault,
                                     p.state.token_0_mint, p.state.token_1_mint, p.state.amm_config,
                                     p.state.observation_key));
  testing::expect_registry_answers(amm);

  // Before any update the quote lacks the configuration and swap building lacks the token
  // programs.
  EXPECT_EQ(error_of(amm.quote(p.zero_for_one(1'000))), "Missing AmmConfig");
  EXPECT_EQ(error_of(amm.get_swap_and_account_metas({})), "Missing programs");
  // A pool that opens later is not trading, before any update too.
  GammaPool later;
  later.state.open_time = 10'001;
  const auto closed = GammaAmm::from_keyed_account(later.keyed_account(), later.context).value();
  EXPECT_EQ(error_of(closed->quote(later.zero_for_one(1'000))), "Pool is not trading");
}

TEST(GammaAmm, QuotesAfterTheInputTransferFeeWithTheInputMintAsFeeMint) {
  GammaPool p;
  const auto amm = p.updated();
  // The volatile ring: 76,985 per million.
  Quote q = amm->quote(p.one_for_zero(10'000)).value();
  EXPECT_EQ(q.in_amount, 10'000u);
  EXPECT_EQ(q.out_amount, 4'593u);
  // 770 is 10,000 · 0.076985 rounded up, and fee_pct is 770 / 10,000.
  EXPECT_EQ(q.fee_amount, 770u);
  EXPECT_EQ(q.fee_mint, p.state.token_1_mint);
  EXPECT_EQ(q.fee_pct.to_string(), "0.077");

  // Token 1 charges 1 % on the way in: 9,900 reaches the pool and is the quote's input.
  p.fee_1 = TransferFeeConfigFixture{{0, 1'000'000'000, 100}, {0, 1'000'000'000, 100}};
  const auto with_fee = p.updated();
  q = with_fee->quote(p.one_for_zero(10'000)).value();
  EXPECT_EQ(q.in_amount, 9'900u);
  EXPECT_EQ(q.fee_amount, 763u);  // ⌈9,900 · 0.076985⌉
  // fee_pct is 763 / 9,900, taken over the amount that reached the pool rather than the amount
  // requested.
  EXPECT_EQ(q.fee_pct.to_string(), "0.0770707070707070707070707071");
  EXPECT_EQ(q.fee_mint, p.state.token_1_mint);
  // A transfer fee that takes everything.
  EXPECT_EQ(error_of(with_fee->quote(p.one_for_zero(1))), "Amount too low");
  // On the way out token 1 pays 1 % of 18,291.
  q = with_fee->quote(p.zero_for_one(10'000)).value();
  // The fee mint follows the input side, now token 0.
  EXPECT_EQ(q.fee_mint, p.state.token_0_mint);
  // 1 % of 18,291 is 182.91, rounded up to 183 and taken from the output.
  EXPECT_EQ(q.out_amount, 18'291u - 183u);
}

TEST(GammaAmm, TradesFromTheOpenTimeWhileTheSwapBitIsClear) {
  GammaPool p;
  const auto amm = p.updated();
  // Trading starts at open_time inclusive: 8,999 refuses and 9,000 quotes.
  p.context.clock_ref.unix_timestamp->store(8'999);
  EXPECT_EQ(error_of(amm->quote(p.zero_for_one(1'000))), "Pool is not trading");
  p.context.clock_ref.unix_timestamp->store(9'000);
  EXPECT_EQ(error_of(amm->quote(p.zero_for_one(1'000))), "ok");
  // Only the bit of value 4 stops quotes: 1 and 2 still trade, while 7 has that bit set and does
  // not.
  for (const std::uint8_t status : {1, 2, 4, 7}) {
    GammaPool q;
    q.state.status = status;
    EXPECT_EQ(error_of(q.updated()->quote(q.zero_for_one(1'000))),
              (status & 4) ? "Pool is not trading" : "ok")
        << int(status);
  }
}

TEST(GammaAmm, ComputationFailuresAreSwapFailedWithTheirCause) {
  GammaPool p;
  // These values make the computation overflow; the error keeps "Swap failed" as its message and
  // carries the cause in full_message.
  p.state.reference_price = 600'000'000;
  p.state.phase_start = 9'500;
  p.state.phase_length = 3'600;
  p.state.leg_share = 100'000;
  p.state.reference_band = 1'000'001;
  const auto r = p.updated()->quote(p.one_for_zero(10'000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Swap failed");
  EXPECT_EQ(r.error().full_message(), "Swap failed: Math overflow");
}

TEST(GammaAmm, UpdateStopsAtTheFirstMissingAccountKeepingWhatItRead) {
  GammaPool p;
  auto amm = GammaAmm::from_keyed_account(p.keyed_account(), p.context).value();
  // With an empty map the first lookup, the pool itself, fails.
  EXPECT_EQ(error_of(amm->update({})), "Could not find address: " + p.pool.to_base58());

  auto map = p.accounts();
  // Without the observations the update fails after it has already stored the configuration.
  map.erase(p.state.observation_key);
  EXPECT_EQ(error_of(amm->update(map)),
            "Could not find address: " + p.state.observation_key.to_base58());
  // The configuration was read: the quote now misses the observations.
  EXPECT_EQ(error_of(amm->quote(p.zero_for_one(1'000))), "Missing observation state");

  map = p.accounts();
  map.erase(p.state.token_1_vault);
  EXPECT_EQ(error_of(amm->update(map)),
            "Could not find address: " + p.state.token_1_vault.to_base58());
  // This update read the observations before failing on the vault, so the quote now has everything
  // it needs.
  EXPECT_EQ(error_of(amm->quote(p.zero_for_one(1'000))), "ok");

  map = p.accounts();
  map[p.state.observation_key].data.resize(4'074);
  // Observation data of the wrong length fails the update.
  EXPECT_FALSE(amm->update(map));

  map = p.accounts();
  // Missing mints do not fail the update, but quotes and swap building refuse without them.
  map.erase(p.state.token_0_mint);
  // A fresh amm, so nothing stored by the failed updates above carries over.
  amm = GammaAmm::from_keyed_account(p.keyed_account(), p.context).value();
  ASSERT_TRUE(amm->update(map));
  EXPECT_EQ(error_of(amm->quote(p.zero_for_one(1'000))), "Missing mints");
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas({})), "Missing programs");
}

TEST(GammaAmm, SwapAccountsPutTheInputSideFirst) {
  GammaPool p;
  p.fee_1 = TransferFeeConfigFixture{{0, 0, 0}, {0, 0, 0}};  // a Token-2022 mint
  const auto amm = p.updated();
  // The authority is recreated from the seed and the stored bump; the amm must produce this same
  // address.
  const Pubkey authority =
      Pubkey::create_program_address({solana::seed_bytes("vault_and_lp_mint_auth_seed"),
                                      std::span<const std::uint8_t>(&p.state.auth_bump, 1)},
                                     kProgram)
          .value();
  const Pubkey user = key("user"), source = key("source"), destination = key("destination");
  const auto r = AccountMeta::readonly, w = AccountMeta::writable;

  amm::SwapParams params;
  params.source_mint = p.state.token_1_mint;
  params.destination_mint = p.state.token_0_mint;
  params.source_token_account = source;
  params.destination_token_account = destination;
  params.token_transfer_authority = user;
  auto swap = amm->get_swap_and_account_metas(params).value();
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 74);
  // Order: program, user, authority, config, pool, user source and destination, then input vault
  // before output vault, input token program (Token-2022 for token 1) before output, input mint
  // before output mint, and last the observations.
  EXPECT_THAT(swap.account_metas,
              ::testing::ElementsAre(
                  r(kProgram, false), r(user, false), r(authority, false),
                  r(p.state.amm_config, false), w(p.pool, false), w(source, false),
                  w(destination, false), w(p.state.token_1_vault, false),
                  w(p.state.token_0_vault, false), r(solana::TOKEN_2022_PROGRAM_ID, false),
                  r(solana::TOKEN_PROGRAM_ID, false), r(p.state.token_1_mint, false),
                  r(p.state.token_0_mint, false), w(p.state.observation_key, false)));

  params.source_mint = p.state.token_0_mint;
  // With token 0 as input, the input-side vault, token program and mint at indexes 7, 9 and 11
  // switch to token 0's.
  swap = amm->get_swap_and_account_metas(params).value();
  EXPECT_EQ(swap.account_metas[7], w(p.state.token_0_vault, false));
  EXPECT_EQ(swap.account_metas[9], r(solana::TOKEN_PROGRAM_ID, false));
  EXPECT_EQ(swap.account_metas[11], r(p.state.token_0_mint, false));

  // A bump from which no address can be created fails the request, not the process.
  GammaPool bad = p;
  // A bump for which address creation fails, so the swap request must return an error.
  bad.state.auth_bump = testing::bump_without_address(pools::gamma::AUTH_SEED, kProgram);
  ASSERT_NE(bad.state.auth_bump, p.state.auth_bump);
  EXPECT_THAT(error_of(bad.updated()->get_swap_and_account_metas(params)),
              ::testing::StartsWith("Cannot create the pool authority"));
}

TEST(GammaAmm, CopiesShareTheClockButNotTheState) {
  GammaPool p;
  const auto amm = p.updated();
  // The copy has its own state: updating it with an empty observation ring leaves the original's
  // quotes unchanged.
  auto copy = amm->clone_boxed();
  GammaPool changed = p;
  changed.observations = ObservationState{};
  ASSERT_TRUE(copy->update(changed.accounts()));
  EXPECT_EQ(amm->quote(p.one_for_zero(10'000))->fee_amount, 770u);
  // With an empty ring the fee is 25 on 10,000, which is 2,500 per million, the configured
  // trade_fee_rate.
  EXPECT_EQ(copy->quote(p.one_for_zero(10'000))->fee_amount, 25u);
  // The clock is shared: moving it to 0 closes the copy too, even though the copy was updated
  // separately.
  p.context.clock_ref.unix_timestamp->store(0);
  EXPECT_EQ(error_of(copy->quote(p.zero_for_one(1'000))), "Pool is not trading");
}

}  // namespace
}  // namespace kestrom::core
