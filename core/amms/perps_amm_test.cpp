/*
 * Exercises PerpsAmm through the registry against one fixture pool of three custodies, built with
 * the perps test builder and fed to update as a full account map. Each test copies the fixture,
 * changes a field, builds a fresh object with updated and checks quotes, errors or account lists.
 * The expected numbers follow from the fixture's prices, fees and balances.
 */
#include "core/amms/perps_amm.h"

#include <gtest/gtest.h>

#include <cstring>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/perps/perps_builder.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace pb = pools::perps::testing;
using amm::AccountMap;
using amm::AmmPtr;
using solana::Pubkey;
using testing::error_of;
using testing::exact_in;

const Pubkey PERPS = program_interfaces::PERPS_PROGRAM_ID;
// One whole token of six decimals, such as the fixture USDC.
constexpr std::uint64_t USD = 1'000'000;

// The tests rely on one name giving the same key on every call, for example key("sol-custody") in
// the account-list checks.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:perps-amm:") + std::string(name));
}

const Pubkey POOL = key("pool");
const Pubkey USDC = key("usdc");
const Pubkey SOL = key("sol");
const Pubkey BONK = key("bonk");

// An initialised mint holding `supply`.
std::vector<std::uint8_t> lp_mint_data(std::uint64_t supply) {
  auto data = testing::mint_data();
  // Supply sits at byte 36 of the token program's packed mint, after the mint authority option,
  // and is written in host byte order.
  std::memcpy(data.data() + 36, &supply, sizeof supply);
  return data;
}

// USDC (stable, 1,000 USD owned), SOL (9 decimals, 10 SOL at 150 USD) and BONK (owning nothing);
// a stored pool value of 3,000 USD, half of it each for USDC and SOL, a 100 % buffer; swaps cost
// 10 bps, liquidity 20 bps, no tax.
struct Fixture {
  pb::PoolFields pool;
  pb::CustodyFields usdc{.mint = USDC,
                         .token_account = key("usdc-vault"),
                         .price_account = key("usdc-price"),
                         .decimals = 6,
                         .is_stable = true,
                         .target_ratio_bps = 5'000,
                         .owned = 1'000 * USD};
  pb::CustodyFields sol{.mint = SOL,
                        .token_account = key("sol-vault"),
                        .price_account = key("sol-price"),
                        .decimals = 9,
                        .target_ratio_bps = 5'000,
                        .owned = 10'000'000'000};
  pb::CustodyFields bonk{.mint = BONK,
                         .token_account = key("bonk-vault"),
                         .price_account = key("bonk-price"),
                         .decimals = 6};
  // Publish time of the SOL price; the stale-price test moves it back.
  std::int64_t sol_publish_time = 0;
  // When false, the BONK price account is left out of the map.
  bool bonk_price = true;

  Fixture() {
    pool.custodies = {key("usdc-custody"), key("sol-custody"), key("bonk-custody")};
    pool.aum_usd = 3'000 * USD;
    pool.token_weightage_buffer_bps = 10'000;
    pool.swap_base_fee_bps = 10;
    pool.liquidity_base_fee_bps = 20;
  }

  // Takes the perpetuals and LP mint keys from positions 1 and 2 of the object's own account list
  // instead of deriving them again. The LP supply is 2,500 whole tokens.
  AccountMap accounts(const amm::Amm& amm) const {
    const auto keys = amm.get_accounts_to_update();
    // Prices use exponent −8, so 100,000,000 is 1 USD, 15,000,000,000 is 150 USD and 2,000 is
    // 0.00002 USD.
    AccountMap map = {
        {POOL, testing::program_account(pb::pool_account(pool), PERPS)},
        {keys[1], testing::program_account(pb::perpetuals_account(), PERPS)},
        {keys[2], testing::program_account(lp_mint_data(2'500 * USD), solana::TOKEN_PROGRAM_ID)},
        {pool.custodies[0], testing::program_account(pb::custody_account(usdc), PERPS)},
        {pool.custodies[1], testing::program_account(pb::custody_account(sol), PERPS)},
        {pool.custodies[2], testing::program_account(pb::custody_account(bonk), PERPS)},
        {usdc.price_account, price(100'000'000, 0)},
        {sol.price_account, price(15'000'000'000, sol_publish_time)},
    };
    if (bonk_price) map[bonk.price_account] = price(2'000, 0);
    return map;
  }

  static solana::Account price(std::uint64_t value, std::int64_t time) {
    return testing::program_account(pb::wrenlo_account(value, -8, time), key("wrenlo"));
  }
};

// Uses EXPECT rather than ASSERT because gtest's fatal assertions work only in functions returning
// void.
AmmPtr updated(const Fixture& f) {
  auto built = amm_from_keyed_account(
      {POOL, testing::program_account(pb::pool_account(f.pool), PERPS), std::nullopt}, {});
  EXPECT_TRUE(built && *built) << error_of(built);
  auto amm = std::move(*built);
  const auto done = amm->update(f.accounts(*amm));
  EXPECT_TRUE(done) << error_of(done);
  return amm;
}

Pubkey lp_mint(const amm::Amm& amm) {
  // Assumes the registry built a PerpsAmm, since lp_token_mint is not on the Amm interface.
  return static_cast<const PerpsAmm&>(amm).lp_token_mint();
}

TEST(PerpsAmm, AnswersItsRowAndNamesItsAccounts) {
  Fixture f;
  auto built = amm_from_keyed_account(
      {POOL, testing::program_account(pb::pool_account(f.pool), PERPS), std::nullopt}, {});
  ASSERT_TRUE(built && *built);
  const auto& amm = **built;
  testing::expect_registry_answers(amm);
  EXPECT_TRUE(amm.get_reserve_mints().empty());  // until the first update
  const auto before = amm.get_accounts_to_update();
  // Pool, perpetuals, LP mint and three custodies, with no price accounts yet.
  ASSERT_EQ(before.size(), 6u);
  EXPECT_EQ(before[1],
            Pubkey::find_program_address({solana::seed_bytes("perpetuals")}, PERPS).first);
  EXPECT_EQ(before[2], Pubkey::find_program_address(
                           {solana::seed_bytes("lp_token_mint"), POOL.as_span()}, PERPS)
                           .first);
  // 14 + 2 × (3 − 1).
  EXPECT_EQ(amm.swap_accounts_len(), 18u);
  // Before update nothing is priced, and the price lookup runs first.
  EXPECT_EQ(error_of(amm.quote(exact_in(1, SOL, USDC))), "No oracle price for input mint");

  const auto updated_amm = updated(f);
  // Custody mints in pool order, with the LP mint last.
  EXPECT_EQ(updated_amm->get_reserve_mints(),
            (std::vector<Pubkey>{USDC, SOL, BONK, lp_mint(*updated_amm)}));
  EXPECT_EQ(updated_amm->get_accounts_to_update().size(), 9u);  // the price accounts joined

  // Only swap_accounts_len is read here, so the two added custodies need no accounts of their own.
  auto five = f;
  five.pool.custodies.push_back(key("c4"));
  five.pool.custodies.push_back(key("c5"));
  auto five_amm = amm_from_keyed_account(
      {POOL, testing::program_account(pb::pool_account(five.pool), PERPS), std::nullopt}, {});
  ASSERT_TRUE(five_amm && *five_amm);
  // 14 + 2 × (5 − 1).
  EXPECT_EQ((**five_amm).swap_accounts_len(), 22u);
}

TEST(PerpsAmm, SwapsAtOraclePricesLessTheFee) {
  Fixture f;
  const auto amm = updated(f);
  // 1 SOL at 150 USD into USDC: 150 USDC gross, 10 bps off.
  const auto quote = amm->quote(exact_in(1'000'000'000, SOL, USDC));
  ASSERT_TRUE(quote) << error_of(quote);
  EXPECT_EQ(quote->out_amount, 149'850'000u);
  EXPECT_EQ(quote->fee_amount, 150'000u);
  EXPECT_EQ(quote->fee_mint, USDC);
  EXPECT_EQ(quote->fee_pct.to_string(), "0.001");

  // The dispensing custody may be left with exactly its locked tokens, not one fewer.
  auto at_locked = f;
  // 1,000 owned less 150 gross leaves exactly 850, the locked amount.
  at_locked.usdc.locked = 1'000 * USD - 150 * USD;
  EXPECT_TRUE(updated(at_locked)->quote(exact_in(1'000'000'000, SOL, USDC)));
  at_locked.usdc.locked += 1;
  EXPECT_EQ(error_of(updated(at_locked)->quote(exact_in(1'000'000'000, SOL, USDC))),
            "Insufficient assets in dispensing custody");

  auto closed = f;
  closed.sol.swap_enabled = false;
  // Disabling swaps on either custody refuses the swap.
  EXPECT_EQ(error_of(updated(closed)->quote(exact_in(1'000, SOL, USDC))), "Swap not allowed");
  // An unknown mint fails at the price lookup, which runs before the custody lookup.
  EXPECT_EQ(error_of(amm->quote(exact_in(1'000, key("stranger"), USDC))),
            "No oracle price for input mint");
}

TEST(PerpsAmm, DepositsAndWithdrawalsAgainstThePoolValue) {
  Fixture f;
  const auto amm = updated(f);
  const Pubkey lp = lp_mint(*amm);
  // Pool value 2,500 USD and 2,500 LP tokens: 100 USDC less 20 bps buys 99.8 LP tokens.
  const auto deposit = amm->quote(exact_in(100 * USD, USDC, lp));
  ASSERT_TRUE(deposit) << error_of(deposit);
  EXPECT_EQ(deposit->out_amount, 99'800'000u);
  EXPECT_EQ(deposit->fee_amount, 200'000u);
  EXPECT_EQ(deposit->fee_mint, USDC);
  // 100 LP tokens are 100 USD at the same 2,500 to 2,500 ratio, which is 100 USDC at 1 USD, less
  // 20 bps.
  const auto withdrawal = amm->quote(exact_in(100 * USD, lp, USDC));
  ASSERT_TRUE(withdrawal) << error_of(withdrawal);
  EXPECT_EQ(withdrawal->out_amount, 99'800'000u);
  EXPECT_EQ(withdrawal->fee_amount, 200'000u);
  EXPECT_EQ(withdrawal->fee_mint, USDC);

  // An LP output routes to a deposit, and the LP input mint has no custody.
  EXPECT_EQ(error_of(amm->quote(exact_in(100, lp, lp))), "No custody for input mint");
  EXPECT_EQ(error_of(amm->quote(exact_in(0, lp, USDC))), "InvalidArgument");
  // One BONK unit at 0.00002 USD rounds to zero USD.
  EXPECT_EQ(error_of(amm->quote(exact_in(1, BONK, lp))), "InsufficientTokenAmount");
  auto closed = f;
  closed.usdc.add_liquidity_enabled = false;
  EXPECT_EQ(error_of(updated(closed)->quote(exact_in(100, USDC, lp))), "InstructionNotAllowed");
}

TEST(PerpsAmm, MissingAndStalePricesLeaveOnlyWhatTheyCanPrice) {
  Fixture missing;
  missing.bonk_price = false;
  const auto amm = updated(missing);
  const Pubkey lp = lp_mint(*amm);
  // SOL and USDC are still priced, so swaps between them quote.
  EXPECT_TRUE(amm->quote(exact_in(1'000'000'000, SOL, USDC)));
  // One unpriced custody leaves both pool values unset.
  EXPECT_EQ(error_of(amm->quote(exact_in(100, USDC, lp))), "Missing max_pool_amount_usd");
  EXPECT_EQ(error_of(amm->quote(exact_in(100, lp, USDC))), "Missing min_pool_amount_usd");

  Fixture stale;
  stale.sol_publish_time = -60;  // 60 s old at time 0, the custody's limit
  const auto stale_amm = updated(stale);
  // SOL's price is dropped, so SOL fails both as input and as output.
  EXPECT_EQ(error_of(stale_amm->quote(exact_in(1'000, SOL, USDC))),
            "No oracle price for input mint");
  EXPECT_EQ(error_of(stale_amm->quote(exact_in(1'000, USDC, SOL))),
            "No oracle price for output mint");
}

TEST(PerpsAmm, LegsOfSwapsDepositsAndWithdrawals) {
  Fixture f;
  const auto amm = updated(f);
  const Pubkey lp = lp_mint(*amm);
  amm::SwapParams params;
  params.source_mint = SOL;
  params.destination_mint = USDC;
  params.source_token_account = key("user-sol");
  params.destination_token_account = key("user-usdc");
  params.token_transfer_authority = key("user");
  params.aggregator_program_id = key("aggregator");
  const auto swap = amm->get_swap_and_account_metas(params);
  ASSERT_TRUE(swap) << error_of(swap);
  // In the swap list the program is at 0 and 17, the source custody at 7 with its price account at
  // both 8 and 9, and the destination custody's token account at 14.
  EXPECT_EQ(aggregator::swap_variant(swap->swap), 51);
  ASSERT_EQ(swap->account_metas.size(), 18u);
  EXPECT_EQ(swap->account_metas[0].pubkey, PERPS);
  EXPECT_EQ(swap->account_metas[7].pubkey, key("sol-custody"));
  EXPECT_EQ(swap->account_metas[8].pubkey, f.sol.price_account);
  EXPECT_EQ(swap->account_metas[9].pubkey, f.sol.price_account);
  EXPECT_EQ(swap->account_metas[14].pubkey, f.usdc.token_account);
  EXPECT_EQ(swap->account_metas[17].pubkey, PERPS);

  // An LP destination makes this a deposit.
  params.destination_mint = lp;
  params.source_mint = USDC;
  const auto deposit = amm->get_swap_and_account_metas(params);
  ASSERT_TRUE(deposit);
  EXPECT_EQ(aggregator::swap_variant(deposit->swap), 52);
  // Program, fourteen accounts, three custodies, three price accounts, the aggregator.
  ASSERT_EQ(deposit->account_metas.size(), 1u + 14 + 3 + 3 + 1);
  EXPECT_EQ(deposit->account_metas[7].pubkey, key("usdc-custody"));
  EXPECT_EQ(deposit->account_metas[11].pubkey, lp);
  EXPECT_EQ(deposit->account_metas.back().pubkey, key("aggregator"));
  // The aggregator is appended read-only.
  EXPECT_FALSE(deposit->account_metas.back().is_writable);

  params.source_mint = lp;
  params.destination_mint = SOL;
  const auto withdrawal = amm->get_swap_and_account_metas(params);
  ASSERT_TRUE(withdrawal);
  EXPECT_EQ(aggregator::swap_variant(withdrawal->swap), 53);
  // For a withdrawal, the user's destination token account comes before the LP token account.
  EXPECT_EQ(withdrawal->account_metas[2].pubkey, params.destination_token_account);
  EXPECT_EQ(withdrawal->account_metas[3].pubkey, params.source_token_account);
  params.destination_mint = key("stranger");
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas(params)), "No custody for destination mint");
}

TEST(PerpsAmm, ExtendAmmMapKeepsTheLaterEntryOfAMint) {
  PerpsCustodyMap map;
  pools::perps::Custody custody;
  custody.mint = USDC;
  // Both entries share the USDC mint, so the second replaces the first.
  extend_amm_map({{key("a"), key("pa"), custody}, {key("b"), key("pb"), custody}}, map);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at(USDC).custody_key, key("b"));
}

}  // namespace
}  // namespace kestrom::core
