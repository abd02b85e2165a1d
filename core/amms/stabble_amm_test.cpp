/*
 * Tests both Stabble pool kinds as built through the registry. The cases cover labels and account
 * lists, the owner choosing the decoder, quotes compared with the pool math called directly,
 * rounding of a scaled-down input, quoting while inactive, a stable pool's amplification ramp
 * following the shared clock, what a failed update leaves behind, and the swap account lists for
 * each mix of token programs. The helpers build keys from fixed seed text, small pool fixtures,
 * account maps and the expected meta list.
 */
#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/amms/stabble_stable_swap_amm.h"
#include "core/amms/stabble_weighted_swap_amm.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/stabble/stable_math.h"
#include "pools/stabble/test_fixtures.h"
#include "pools/stabble/weighted_math.h"
#include "program-interfaces/anchor_account.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/associated_token.h"

namespace kestrom::core {
namespace {

namespace stabble = pools::stabble;
using amm::AccountMap;
using amm::AmmPtr;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::exact_in;

// Each name gives a fixed, distinct key, so results repeat from run to run.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text("kestrom-test:stabble-amm:" + std::string(name));
}

const Pubkey POOL = key("pool");
const Pubkey VAULT = key("vault");
const Pubkey BENEFICIARY = key("beneficiary");
const std::array<Pubkey, 3> MINTS = {key("mint-0"), key("mint-1"), key("mint-2")};
const Pubkey STABLE = program_interfaces::STABBLE_STABLE_SWAP_PROGRAM_ID;
const Pubkey WEIGHTED = program_interfaces::STABBLE_WEIGHTED_SWAP_PROGRAM_ID;

// Token k holds 1,000,000,000 + 100,000,000·k, so three tokens hold 1.0, 1.1 and 1.2 billion. The
// fee of 3,000,000 at nine decimals is 0.003.
stabble::StablePool stable_pool(std::size_t tokens = 2) {
  stabble::StablePool p;
  p.vault = VAULT;
  p.is_active = true;
  p.initial_amp = 100;
  p.target_amp = 100;
  p.swap_fee = 3'000'000;
  for (std::size_t k = 0; k < tokens; ++k)
    p.tokens.push_back(stabble::testing::token(MINTS[k], 1'000'000'000 + 100'000'000 * k));
  return p;
}

// The fee of 2,500,000 at nine decimals is 0.0025, which the rounding test checks as 25 at four
// decimals.
stabble::WeightedPool weighted_pool() {
  stabble::WeightedPool p;
  p.vault = VAULT;
  p.is_active = true;
  p.quote_gate = 1;
  p.swap_fee = 2'500'000;
  p.tokens = {stabble::testing::weighted_token(MINTS[0], 1'000'000'000, 800'000'000),
              stabble::testing::weighted_token(MINTS[1], 2'000'000'000, 200'000'000)};
  return p;
}

amm::KeyedAccount keyed(std::vector<std::uint8_t> data, const Pubkey& program) {
  return {POOL, testing::program_account(std::move(data), program), std::nullopt};
}

// The pool, its vault and its mints, each mint owned by `mint_owners[k]` (SPL Token by default).
AccountMap accounts_for(const amm::KeyedAccount& pool, std::size_t tokens,
                        std::vector<Pubkey> mint_owners = {}) {
  // The pool account goes in as given, so the keyed account and the map always agree.
  AccountMap map;
  map[POOL] = pool.account;
  stabble::Vault vault;
  vault.beneficiary = BENEFICIARY;
  map[VAULT] =
      testing::program_account(stabble::testing::vault_data(vault), stabble::VAULT_PROGRAM_ID);
  // Owners not given are padded with the classic token program, so leaving the list empty means
  // every mint is classic.
  mint_owners.resize(tokens, solana::TOKEN_PROGRAM_ID);
  for (std::size_t k = 0; k < tokens; ++k)
    map[MINTS[k]] = testing::program_account(testing::mint_data(), mint_owners[k]);
  return map;
}

// The test fails on an error and also on a null result, which is reported as unsupported. In
// either case the helper returns nullptr.
AmmPtr build(const amm::KeyedAccount& account, const amm::AmmContext& context = {}) {
  auto built = amm_from_keyed_account(account, context);
  EXPECT_TRUE(built && *built) << (built ? "unsupported" : built.error().message());
  return built ? std::move(*built) : nullptr;
}

amm::SwapParams swap_params(const Pubkey& from, const Pubkey& to) {
  amm::SwapParams p;
  p.source_mint = from;
  p.destination_mint = to;
  p.source_token_account = key("user-source");
  p.destination_token_account = key("user-destination");
  p.token_transfer_authority = key("user");
  return p;
}

TEST(StabbleAmm, BothKindsComeFromTheRegistryAndListTheirAccounts) {
  const AmmPtr stable = build(keyed(stabble::testing::stable_pool_data(stable_pool(3)), STABLE));
  const AmmPtr weighted =
      build(keyed(stabble::testing::weighted_pool_data(weighted_pool()), WEIGHTED));
  ASSERT_TRUE(stable && weighted);
  EXPECT_EQ(stable->label(), "Stabble Stable Swap");
  EXPECT_EQ(weighted->label(), "Stabble Weighted Swap");
  EXPECT_EQ(stable->program_id(), STABLE);
  EXPECT_EQ(weighted->program_id(), WEIGHTED);
  // Both kinds are checked alike for their registry answers, key, dependent programs and trading
  // flag.
  for (const AmmPtr* pool : {&stable, &weighted}) {
    testing::expect_registry_answers(**pool);
    EXPECT_EQ((*pool)->key(), POOL);
    EXPECT_EQ((*pool)->dependent_programs(), (std::vector<std::pair<Pubkey, std::string>>{
                                                 {stabble::VAULT_PROGRAM_ID, "stabble_vault"}}));
    EXPECT_TRUE((*pool)->is_trading_enabled());
  }
  EXPECT_EQ(stable->get_reserve_mints(), (std::vector{MINTS[0], MINTS[1], MINTS[2]}));
  // The pool comes first, then the vault, then each mint. The weighted pool has only two tokens.
  EXPECT_EQ(stable->get_accounts_to_update(),
            (std::vector{POOL, VAULT, MINTS[0], MINTS[1], MINTS[2]}));
  EXPECT_EQ(weighted->get_accounts_to_update(), (std::vector{POOL, VAULT, MINTS[0], MINTS[1]}));

  // The owner picks the decoder: a weighted pool's bytes under the stable program fail to
  // decode; a vault is no pool.
  const auto wrong = amm_from_keyed_account(
      keyed(stabble::testing::weighted_pool_data(weighted_pool()), STABLE), {});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(program_interfaces::anchor_error(wrong.error())->number, 3003u);
  const auto vault = amm_from_keyed_account(keyed(stabble::testing::vault_data({}), WEIGHTED), {});
  ASSERT_FALSE(vault);
  EXPECT_EQ(program_interfaces::anchor_error(vault.error())->number, 3002u);
}

TEST(StabbleAmm, QuotesAnyPairFromThePoolAccountAlone) {
  const stabble::StablePool pool = stable_pool(3);
  const AmmPtr amm = build(keyed(stabble::testing::stable_pool_data(pool), STABLE));
  ASSERT_TRUE(amm);
  // The pairs cover both directions and all three tokens.
  for (const auto& [i, j] : {std::pair{0, 1}, {2, 0}, {1, 2}}) {
    const auto quote = amm->quote(exact_in(10'000'000, MINTS[i], MINTS[j]));
    ASSERT_TRUE(quote) << quote.error().message();
    // The expected values come from the stable math called directly with the same pool and amount.
    const auto expected = stabble::stabble_stable_swap_quote(pool, 0, i, j, 10'000'000, 0);
    ASSERT_TRUE(expected);
    EXPECT_EQ(quote->out_amount, expected->amount_out);
    EXPECT_EQ(quote->fee_amount, expected->fee_amount);
    EXPECT_GT(quote->fee_amount, 0u);
    EXPECT_EQ(quote->in_amount, 10'000'000u);
    EXPECT_EQ(quote->fee_mint, MINTS[j]);
    EXPECT_EQ(quote->fee_pct, *math::Decimal::from_parts(3, 3, false));  // 3,000,000 billionths
  }
  EXPECT_EQ(error_of(amm->quote(exact_in(1, key("other"), MINTS[0]))),
            "Cannot find the input_mint");
  EXPECT_EQ(error_of(amm->quote(exact_in(1, MINTS[0], key("other")))),
            "Cannot find the output_mint");
  // The largest 64-bit input gives the math nothing to return, and the quote turns that into this
  // message.
  EXPECT_EQ(error_of(amm->quote(exact_in(~std::uint64_t{0}, MINTS[0], MINTS[1]))),
            "Failed to get swap result");
}

TEST(StabbleAmm, QuotesRoundTheInputOfAScaledDownToken) {
  stabble::WeightedPool pool = weighted_pool();
  // Scaling token 0 down by 1,000 makes 12,345 round to 12,000: the remaining 345 is dropped and
  // 12 pool units go in.
  pool.tokens[0].scaling_up = false;
  pool.tokens[0].scaling_factor = 1'000;
  const AmmPtr amm = build(keyed(stabble::testing::weighted_pool_data(pool), WEIGHTED));
  ASSERT_TRUE(amm);
  const auto quote = amm->quote(exact_in(12'345, MINTS[0], MINTS[1]));
  ASSERT_TRUE(quote) << quote.error().message();
  EXPECT_EQ(quote->in_amount, 12'000u);
  // 12 pool units went in.
  EXPECT_EQ(quote->out_amount,
            stabble::stabble_weighted_swap_quote(pool, 0, 1, 12'000, 0)->amount_out);
  // The output plus the fee equals the curve's output for 12 units, because the fee is taken from
  // the output side.
  EXPECT_EQ(
      quote->out_amount + quote->fee_amount,
      *stabble::weighted_out_given_in(1'000'000'000, 800'000'000, 2'000'000'000, 200'000'000, 12));
  EXPECT_EQ(quote->fee_pct, *math::Decimal::from_parts(25, 4, false));

  // A scaling factor of zero makes the input rounding fail before the curve runs.
  pool.tokens[0].scaling_factor = 0;
  const AmmPtr zero = build(keyed(stabble::testing::weighted_pool_data(pool), WEIGHTED));
  ASSERT_TRUE(zero);
  EXPECT_EQ(error_of(zero->quote(exact_in(12'345, MINTS[0], MINTS[1]))),
            "Failed to round amount_in");
  // More than 30 % of the input balance: the curve refuses.
  EXPECT_EQ(error_of(amm->quote(exact_in(1'000'000'000'000, MINTS[1], MINTS[0]))),
            "Failed to get swap result");
}

TEST(StabbleAmm, AnInactivePoolStillQuotes) {
  stabble::WeightedPool pool = weighted_pool();
  const AmmPtr active = build(keyed(stabble::testing::weighted_pool_data(pool), WEIGHTED));
  pool.is_active = false;
  const AmmPtr inactive = build(keyed(stabble::testing::weighted_pool_data(pool), WEIGHTED));
  ASSERT_TRUE(active && inactive);
  EXPECT_FALSE(inactive->is_trading_enabled());
  // The trading flag is reported, but quote_with does not consult it, so both pools give the same
  // output.
  EXPECT_EQ(inactive->quote(exact_in(1'000'000, MINTS[0], MINTS[1]))->out_amount,
            active->quote(exact_in(1'000'000, MINTS[0], MINTS[1]))->out_amount);
}

// The stable kind reads the clock at quote time: the same state quotes differently as the ramp
// moves, and copies share the clock.
TEST(StabbleAmm, StableQuotesFollowTheClock) {
  // The amplification ramps from 1 to 2,000 over one day, starting at timestamp 1,000. At 44,200
  // the ramp is halfway.
  stabble::StablePool pool = stable_pool();
  pool.initial_amp = 1;
  pool.target_amp = 2'000;
  pool.ramp_start_ts = 1'000;
  pool.ramp_stop_ts = 1'000 + 86'400;
  amm::AmmContext context;
  context.clock_ref.unix_timestamp->store(1'000);
  const AmmPtr amm = build(keyed(stabble::testing::stable_pool_data(pool), STABLE), context);
  ASSERT_TRUE(amm);
  // The clone is taken before the clock moves. Its quote at halfway shows that it reads the same
  // timestamp atomic as the original.
  const AmmPtr copy = amm->clone_boxed();
  const auto at_start = amm->quote(exact_in(50'000'000, MINTS[1], MINTS[0]));
  context.clock_ref.unix_timestamp->store(1'000 + 43'200);
  const auto halfway = copy->quote(exact_in(50'000'000, MINTS[1], MINTS[0]));
  ASSERT_TRUE(at_start && halfway);
  EXPECT_EQ(at_start->out_amount,
            stabble::stabble_stable_swap_quote(pool, 1'000, 1, 0, 50'000'000, 0)->amount_out);
  EXPECT_EQ(halfway->out_amount,
            stabble::stabble_stable_swap_quote(pool, 44'200, 1, 0, 50'000'000, 0)->amount_out);
  // A higher amplification halfway up the ramp gives more output for the same input.
  EXPECT_GT(halfway->out_amount, at_start->out_amount);
}

TEST(StabbleAmm, UpdateReadsTheVaultThePoolAndTheMintsInThatOrder) {
  const auto account = keyed(stabble::testing::stable_pool_data(stable_pool(3)), STABLE);
  AmmPtr amm = build(account);
  ASSERT_TRUE(amm);
  // Before any update the program list is empty, so even mints in the pool fail with this message.
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas(swap_params(MINTS[0], MINTS[1]))),
            "Missing source mint");
  // The source is found but the destination is not, so the destination message comes first.
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas(swap_params(MINTS[0], key("other")))),
            "Missing destination mint");

  AccountMap accounts = accounts_for(account, 3);
  // Without the vault, update fails at its first read and nothing changes.
  accounts.erase(VAULT);
  EXPECT_EQ(error_of(amm->update(accounts)), "Could not find address: " + VAULT.to_base58());
  accounts = accounts_for(account, 3);
  // Pool bytes in the vault account fail the vault decoder.
  accounts[VAULT].data = stabble::testing::stable_pool_data(stable_pool());
  const auto bad_vault = amm->update(accounts);
  ASSERT_FALSE(bad_vault);
  EXPECT_EQ(program_interfaces::anchor_error(bad_vault.error())->number, 3002u);

  // A missing mint fails after the vault and the pool are read and the mints before it done.
  accounts = accounts_for(account, 3);
  stabble::StablePool richer = stable_pool(3);
  // Doubling token 2's balance makes a quote show whether the new pool was stored.
  richer.tokens[2].balance *= 2;
  accounts[POOL].data = stabble::testing::stable_pool_data(richer);
  accounts.erase(MINTS[2]);
  // The mints for tokens 0 and 1 are recorded before token 2's mint is found missing.
  EXPECT_EQ(error_of(amm->update(accounts)), "Missing mint " + MINTS[2].to_base58());
  // The pair 0 and 1 has programs. Index 2 is past the two recorded, so that pair is rejected.
  EXPECT_TRUE(amm->get_swap_and_account_metas(swap_params(MINTS[0], MINTS[1])));
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas(swap_params(MINTS[0], MINTS[2]))),
            "Missing destination mint");
  // The failed update had already replaced the pool, so quotes use the richer balances.
  EXPECT_EQ(amm->quote(exact_in(1'000'000, MINTS[0], MINTS[2]))->out_amount,
            stabble::stabble_stable_swap_quote(richer, 0, 0, 2, 1'000'000, 0)->amount_out);
}

std::vector<AccountMeta> expected_metas(const Pubkey& program, const Pubkey& from, const Pubkey& to,
                                        const Pubkey& from_program, const Pubkey& to_program,
                                        bool token_2022) {
  const Pubkey authority = stabble::vault_authority_address(VAULT);
  const auto r = [](const Pubkey& k) { return AccountMeta{k, false, false}; };
  const auto w = [](const Pubkey& k) { return AccountMeta{k, false, true}; };
  // The program and the user come first in both forms.
  std::vector<AccountMeta> metas = {r(program), r(key("user"))};
  // The Token-2022 form inserts the two mints next. The count is 13 metas for the short form and
  // 16 with the two mints and the trailing program.
  if (token_2022) metas.insert(metas.end(), {r(from), r(to)});
  metas.insert(
      metas.end(),
      {w(key("user-source")), w(key("user-destination")),
       w(solana::get_associated_token_address_with_program_id(authority, from, from_program)),
       w(solana::get_associated_token_address_with_program_id(authority, to, to_program)),
       w(solana::get_associated_token_address_with_program_id(BENEFICIARY, to, to_program)),
       w(POOL), r(stabble::withdraw_authority_address(program, VAULT)), r(VAULT), r(authority),
       r(stabble::VAULT_PROGRAM_ID), r(solana::TOKEN_PROGRAM_ID)});
  if (token_2022) metas.push_back(r(solana::TOKEN_2022_PROGRAM_ID));
  return metas;
}

TEST(StabbleAmm, SwapAccountsTakeTheTokenProgramsOfTheMints) {
  const Pubkey T = solana::TOKEN_PROGRAM_ID;
  const Pubkey T22 = solana::TOKEN_2022_PROGRAM_ID;
  const auto stable_account = keyed(stabble::testing::stable_pool_data(stable_pool(3)), STABLE);
  const auto weighted_account =
      keyed(stabble::testing::weighted_pool_data(weighted_pool()), WEIGHTED);
  AmmPtr stable = build(stable_account);
  AmmPtr weighted = build(weighted_account);
  ASSERT_TRUE(stable && weighted);

  // All the mints are classic, so the weighted pool keeps its short form and its own variant.
  ASSERT_TRUE(weighted->update(accounts_for(weighted_account, 2)));
  auto swap = weighted->get_swap_and_account_metas(swap_params(MINTS[1], MINTS[0]));
  ASSERT_TRUE(swap) << swap.error().message();
  EXPECT_EQ(aggregator::swap_variant(swap->swap), 57);
  EXPECT_EQ(swap->account_metas, expected_metas(WEIGHTED, MINTS[1], MINTS[0], T, T, false));
  EXPECT_EQ(swap->account_metas.size(), 13u);

  // One Token-2022 mint switches the whole pool to the longer list, also between two classic
  // mints; it stays switched after an update that no longer sees one.
  ASSERT_TRUE(stable->update(accounts_for(stable_account, 3, {T, T, T22})));
  swap = stable->get_swap_and_account_metas(swap_params(MINTS[0], MINTS[1]));
  ASSERT_TRUE(swap) << swap.error().message();
  EXPECT_EQ(aggregator::swap_variant(swap->swap), 79);
  EXPECT_EQ(swap->account_metas, expected_metas(STABLE, MINTS[0], MINTS[1], T, T, true));
  EXPECT_EQ(swap->account_metas.size(), 16u);
  swap = stable->get_swap_and_account_metas(swap_params(MINTS[2], MINTS[0]));
  ASSERT_TRUE(swap);
  // Mint 2 as the source puts the Token-2022 program on the input vault account, while the output
  // side stays classic.
  EXPECT_EQ(swap->account_metas, expected_metas(STABLE, MINTS[2], MINTS[0], T22, T, true));

  // Each update rebuilds one token program per token: a mint that moved programs is seen anew.
  ASSERT_TRUE(stable->update(accounts_for(stable_account, 3, {T22, T, T})));
  swap = stable->get_swap_and_account_metas(swap_params(MINTS[2], MINTS[0]));
  ASSERT_TRUE(swap);
  EXPECT_EQ(aggregator::swap_variant(swap->swap), 79);
  // After the programs move, mint 0's accounts are derived under Token-2022 and mint 2's under the
  // classic program.
  EXPECT_EQ(swap->account_metas, expected_metas(STABLE, MINTS[2], MINTS[0], T, T22, true));

  // After an update, unknown mints still fail at the pool lookup, with source and destination
  // reported separately.
  EXPECT_EQ(error_of(stable->get_swap_and_account_metas(swap_params(key("other"), MINTS[0]))),
            "Missing source mint");
  EXPECT_EQ(error_of(stable->get_swap_and_account_metas(swap_params(MINTS[0], key("other")))),
            "Missing destination mint");
}

}  // namespace
}  // namespace kestrom::core
