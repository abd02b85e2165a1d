#include "core/amms/sanctum_s_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/testing/amm_checks.h"
#include "core/testing/launchpad_pools.h"
#include "core/testing/real_pools.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace inf = pools::sanctum_infinity;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::exact_in;
using Fixture = testing::SanctumInfinityFixture;

const Pubkey WSOL = inf::WSOL_MINT;
const Pubkey BSOL = Fixture::BSOL;
const Pubkey LP = Fixture::INF_MINT;
const Pubkey MSOL = Pubkey::from_str_unchecked("mSoLzYCxHdYgdzU16g5QSh3i5K3z3KZK7ytfqcJm7So");
const Pubkey AGGREGATOR = Pubkey::from_seed_text("aggregator");

math::Decimal ratio(std::uint64_t fee, std::uint64_t total) {
  return *math::Decimal::from_u64(fee).checked_div(math::Decimal::from_u64(total));
}

// A wallet key on the curve: the user's own signature authorises the leg.
Pubkey wallet() {
  for (int i = 0;; ++i) {
    const Pubkey key = Pubkey::from_seed_text("wallet " + std::to_string(i));
    if (key.is_on_curve()) return key;
  }
}

amm::SwapParams swap_params(const Pubkey& source, const Pubkey& destination,
                            const Pubkey& authority = wallet()) {
  amm::SwapParams p;
  p.source_mint = source;
  p.destination_mint = destination;
  p.source_token_account = Pubkey::from_seed_text("user source");
  p.destination_token_account = Pubkey::from_seed_text("user destination");
  p.token_transfer_authority = authority;
  p.aggregator_program_id = AGGREGATOR;
  return p;
}

Pubkey pool_token_account(const Pubkey& owner, const Pubkey& mint) {
  return Fixture::token_account(owner, mint).first;
}
Pubkey fee_account(const Pubkey& mint) {
  return inf::fee_account_address(mint);
}

TEST(SanctumSAmm, ConstructionChecksTheKeyThenTheOwner) {
  const Fixture f;
  const auto accounts = f.accounts();
  EXPECT_EQ(accounts.pool.key, SanctumSAmm::INF_LST_LIST_ID);  // the list's program address

  auto other = accounts.pool;
  other.key = Pubkey::from_seed_text("another list");
  other.account.owner = Pubkey::from_seed_text("another program");
  EXPECT_EQ(error_of(SanctumSAmm::from_keyed_account(other, {})),
            fmt::format("Condition failed: `key == &INF_LST_LIST_ID` ({} vs "
                        "Gb7m4daakbVbrFLR33FKMDVMHAprRZ66CSYt4bpFwUgS)",
                        other.key));
  other.key = accounts.pool.key;
  EXPECT_EQ(error_of(SanctumSAmm::from_keyed_account(other, {})),
            fmt::format("Condition failed: `account.owner == INF_PROGRAM_ID` ({} vs "
                        "5ocnV1qiCgaQR8Jb8xWnVbApfaygJ8tNoZfgPwsgx9kx)",
                        other.account.owner));
  other.account.owner = program_interfaces::INF_PROGRAM_ID;
  other.account.data.push_back(0);
  EXPECT_EQ(error_of(SanctumSAmm::from_keyed_account(other, {})), "Invalid lst state data");

  const auto built = testing::built_pool(accounts);
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->label(), "Sanctum Infinity");
  EXPECT_EQ(built->program_id(), program_interfaces::INF_PROGRAM_ID);
  EXPECT_EQ(built->key(), SanctumSAmm::INF_LST_LIST_ID);
  testing::expect_registry_answers(*built);
  EXPECT_FALSE(built->can_quote_exact_out());
  EXPECT_FALSE(built->is_one_way());
  const auto programs = built->dependent_programs();
  ASSERT_EQ(programs.size(), 12u);
  EXPECT_EQ(programs[0].second, "spl_stake_pool");
  EXPECT_EQ(programs[5],
            (std::pair<Pubkey, std::string>{inf::SANCTUM_SPL_MULTI_CALCULATOR_PROGRAM_ID,
                                            "sanctum_spl_multi_calculator"}));
  EXPECT_EQ(programs[11], (std::pair<Pubkey, std::string>{inf::FLAT_FEE_PRICING_PROGRAM_ID,
                                                          "flat_fee_pricing_program"}));

  // Before the first update: the LSTs only, and nothing to quote or build.
  EXPECT_THAT(built->get_reserve_mints(), ::testing::ElementsAre(WSOL, BSOL));
  EXPECT_EQ(error_of(built->quote(exact_in(1, WSOL, BSOL))), "Pool state not fetched");
  EXPECT_EQ(error_of(built->get_swap_and_account_metas(swap_params(WSOL, BSOL))),
            "Pool state not fetched");

  // One pass over every account fills the model; the LP mint joins the reserve mints and the
  // pricing accounts and LP mint the accounts to watch.
  ASSERT_TRUE(built->update(accounts.all()));
  EXPECT_THAT(built->get_reserve_mints(), ::testing::ElementsAre(WSOL, BSOL, LP));
  const auto watched = built->get_accounts_to_update();
  // The list and the pool state, the pricing state and two fee accounts, wSOL's reserves, bSOL's
  // stake pool and reserves, the LP mint.
  EXPECT_EQ(watched.size(), 2 + 3 + 1 + 2 + 1u);
  for (const Pubkey& key : watched) EXPECT_TRUE(accounts.all().contains(key)) << key.to_base58();
}

TEST(SanctumSAmm, QuotesSwapsAndLiquidity) {
  const Fixture f;
  const auto pool = testing::updated_pool(f.accounts());
  ASSERT_NE(pool, nullptr);
  struct Case {
    Pubkey in, out;
    std::uint64_t amount, out_amount, fee_amount;
    Pubkey fee_mint;
    math::Decimal fee_pct;
  };
  // bSOL is worth 1.1 SOL; the fees of a swap are the input LST's input fee plus the output
  // LST's output fee: 1 + 4 and 3 + 2 basis points.
  for (const Case& c : std::vector<Case>{
           // 10^9 lamports in, 999,500,000 out: the calculator's reverse range starts at
           // floor(999,500,000 / 1.1) bSOL; the fee of 500,000 lamports is floor(500,000 / 1.1).
           {WSOL, BSOL, 1'000'000'000, 908'636'363, 454'545, BSOL, ratio(5, 10'000)},
           // 10^9 bSOL are 1.1 * 10^9 lamports; 5 bps off.
           {BSOL, WSOL, 1'000'000'000, 1'099'450'000, 550'000, WSOL, ratio(5, 10'000)},
           // Adding: 10^9 lamports of a pool worth 9.4 * 10^12 for 9 * 10^12 LP tokens, no fee.
           {WSOL, LP, 1'000'000'000, 957'446'808, 0, WSOL, math::Decimal()},
           // Removing: 10^9 LP tokens are worth 1,044,444,444 lamports, less 10 bps rounded up.
           {LP, WSOL, 1'000'000'000, 1'043'399'999, 1'044'445, WSOL,
            ratio(1'044'445, 1'044'444'444)},
       }) {
    SCOPED_TRACE(fmt::format("{} -> {}", c.in, c.out));
    const auto q = pool->quote(exact_in(c.amount, c.in, c.out));
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_EQ(q->in_amount, c.amount);
    EXPECT_EQ(q->out_amount, c.out_amount);
    EXPECT_EQ(q->fee_amount, c.fee_amount);
    EXPECT_EQ(q->fee_mint, c.fee_mint);
    EXPECT_EQ(q->fee_pct, c.fee_pct);
  }
  // The quote core answers exact out too, though route search never asks this pool for it.
  const auto out = pool->quote({.amount = 908'636'363,
                                .input_mint = WSOL,
                                .output_mint = BSOL,
                                .swap_mode = amm::SwapMode::ExactOut});
  ASSERT_TRUE(out) << out.error().message();
  // Those bSOL are worth 999,499,999 lamports, which take at most
  // ceil(999,500,000 * 10,000 / 9,995) in.
  EXPECT_EQ(out->in_amount, 1'000'000'000u);

  // A copy keeps its own model: updating it leaves the original's quotes alone.
  auto copy = pool->clone_boxed();
  Fixture drained = f;
  drained.lsts[1].reserves = 1'000;
  ASSERT_TRUE(copy->update(drained.accounts().all()));
  EXPECT_EQ(error_of(copy->quote(exact_in(1'000'000'000, WSOL, BSOL))),
            "Not enough liquidity to complete swap");
  EXPECT_TRUE(pool->quote(exact_in(1'000'000'000, WSOL, BSOL)));
}

// The swap instruction's 12 accounts after the program, then each calculator's, then the
// pricing program's, then the aggregator program.
TEST(SanctumSAmm, SwapLeg) {
  const Fixture f;
  const auto pool = testing::updated_pool(f.accounts());
  ASSERT_NE(pool, nullptr);
  const auto addresses = f.addresses();
  const auto params = swap_params(WSOL, BSOL);
  const auto leg = pool->get_swap_and_account_metas(params);
  ASSERT_TRUE(leg) << leg.error().message();
  EXPECT_EQ(leg->swap, aggregator::make_swap<43>(std::uint8_t{1}, std::uint8_t{5}, 0u, 1u));
  solana::BorshWriter bytes;
  ASSERT_TRUE(aggregator::serialize_swap(leg->swap, bytes));
  EXPECT_EQ(std::move(bytes).take(), (std::vector<std::uint8_t>{43, 1, 5, 0, 0, 0, 0, 1, 0, 0, 0}));

  const std::vector<AccountMeta> expected = {
      AccountMeta::readonly(program_interfaces::INF_PROGRAM_ID),
      AccountMeta::readonly(params.token_transfer_authority, true), AccountMeta::readonly(WSOL),
      AccountMeta::readonly(BSOL), AccountMeta::writable(params.source_token_account),
      AccountMeta::writable(params.destination_token_account),
      // The protocol's fee is taken in the output LST.
      AccountMeta::writable(pool_token_account(addresses.protocol_fee, BSOL)),
      AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
      AccountMeta::readonly(solana::TOKEN_PROGRAM_ID), AccountMeta::writable(addresses.pool_state),
      AccountMeta::writable(addresses.lst_state_list),
      AccountMeta::writable(pool_token_account(addresses.pool_state, WSOL)),
      AccountMeta::writable(pool_token_account(addresses.pool_state, BSOL)),
      // wSOL's calculator needs no account; bSOL's reads its stake pool.
      AccountMeta::readonly(inf::WSOL_CALCULATOR_PROGRAM_ID),
      AccountMeta::readonly(inf::SPL_CALCULATOR_PROGRAM_ID),
      AccountMeta::readonly(
          Pubkey::from_str_unchecked("7orJ4kDhn1Ewp54j29tBzUWDFGhyimhYi7sxybZcphHd")),
      AccountMeta::readonly(Fixture::BSOL_STAKE_POOL),
      AccountMeta::readonly(
          Pubkey::from_str_unchecked("SPoo1Ku8WFXoNDMHPsrGSTSG1Y47rzgn41SLUNakuHy")),
      AccountMeta::readonly(
          Pubkey::from_str_unchecked("EmiU8AQkB2sswTxVB6aCmsAJftoowZGGDXuytm6X65R3")),
      AccountMeta::readonly(inf::FLAT_FEE_PRICING_PROGRAM_ID),
      AccountMeta::readonly(fee_account(WSOL)), AccountMeta::readonly(fee_account(BSOL)),
      AccountMeta::readonly(AGGREGATOR)};
  EXPECT_EQ(leg->account_metas, expected);
  EXPECT_LE(leg->account_metas.size(), pool->swap_accounts_len());

  // The other way: indexes, counts and the accumulator follow the output LST.
  const auto back = pool->get_swap_and_account_metas(swap_params(BSOL, WSOL));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->swap, aggregator::make_swap<43>(std::uint8_t{5}, std::uint8_t{1}, 1u, 0u));
  EXPECT_EQ(back->account_metas[6].pubkey, pool_token_account(addresses.protocol_fee, WSOL));

  // A program-derived authority signs through the program: no account stays a signer.
  const Pubkey pda =
      Pubkey::find_program_address({solana::seed_bytes("authority")}, AGGREGATOR).first;
  const auto unsigned_leg = pool->get_swap_and_account_metas(swap_params(WSOL, BSOL, pda));
  ASSERT_TRUE(unsigned_leg) << unsigned_leg.error().message();
  EXPECT_EQ(unsigned_leg->account_metas[1], AccountMeta::readonly(pda));
  for (const AccountMeta& meta : unsigned_leg->account_metas) EXPECT_FALSE(meta.is_signer);
  EXPECT_EQ(unsigned_leg->account_metas.back(), AccountMeta::readonly(AGGREGATOR));
}

TEST(SanctumSAmm, LiquidityLegs) {
  const Fixture f;
  const auto pool = testing::updated_pool(f.accounts());
  ASSERT_NE(pool, nullptr);
  const auto addresses = f.addresses();
  // The user's LST account comes third and the LP account fourth, whichever way liquidity moves.
  const auto instruction = [&](const Pubkey& lst, const Pubkey& lst_account,
                               const Pubkey& lp_account) {
    return std::vector<AccountMeta>{
        AccountMeta::readonly(program_interfaces::INF_PROGRAM_ID),
        AccountMeta::readonly(wallet(), true),
        AccountMeta::readonly(lst),
        AccountMeta::writable(lst_account),
        AccountMeta::writable(lp_account),
        AccountMeta::writable(LP),
        AccountMeta::writable(pool_token_account(addresses.protocol_fee, lst)),
        AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
        AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
        AccountMeta::writable(addresses.pool_state),
        AccountMeta::writable(addresses.lst_state_list),
        AccountMeta::writable(pool_token_account(addresses.pool_state, lst))};
  };

  const auto add_params = swap_params(WSOL, LP);
  const auto add = pool->get_swap_and_account_metas(add_params);
  ASSERT_TRUE(add) << add.error().message();
  EXPECT_EQ(add->swap, aggregator::make_swap<44>(std::uint8_t{1}, 0u));
  auto expected =
      instruction(WSOL, add_params.source_token_account, add_params.destination_token_account);
  expected.push_back(AccountMeta::readonly(inf::WSOL_CALCULATOR_PROGRAM_ID));
  expected.push_back(AccountMeta::readonly(inf::FLAT_FEE_PRICING_PROGRAM_ID));
  expected.push_back(AccountMeta::readonly(AGGREGATOR));
  EXPECT_EQ(add->account_metas, expected);

  const auto remove_params = swap_params(LP, BSOL);
  const auto remove = pool->get_swap_and_account_metas(remove_params);
  ASSERT_TRUE(remove) << remove.error().message();
  EXPECT_EQ(remove->swap, aggregator::make_swap<45>(std::uint8_t{5}, 1u));
  expected = instruction(BSOL, remove_params.destination_token_account,
                         remove_params.source_token_account);
  ASSERT_EQ(remove->account_metas.size(), expected.size() + 5 + 2 + 1);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), remove->account_metas.begin()));
  // The pricing program's remove list keeps its program state.
  EXPECT_EQ(remove->account_metas[17], AccountMeta::readonly(inf::FLAT_FEE_PRICING_PROGRAM_ID));
  EXPECT_EQ(remove->account_metas[18], AccountMeta::readonly(inf::flat_fee_state_address()));
}

TEST(SanctumSAmm, LstsTheListCannotValue) {
  // The Infinity LP token is an S-pool entry, a made-up mint has no entry, and mSOL names a
  // calculator that is not Marinade's: all three are held and none is supported.
  Fixture f;
  const Pubkey unknown = Pubkey::from_seed_text("not a listed lst");
  f.lsts.push_back({LP, inf::WSOL_CALCULATOR_PROGRAM_ID, 1'000});
  f.lsts.push_back({unknown, inf::SPL_CALCULATOR_PROGRAM_ID, 1'000});
  f.lsts.push_back({MSOL, inf::WSOL_CALCULATOR_PROGRAM_ID, 1'000});
  const auto accounts = f.accounts();
  const auto built = testing::built_pool(accounts);
  ASSERT_NE(built, nullptr);
  const auto& lsts = static_cast<const SanctumSAmm&>(*built).model().lst_data_list;
  ASSERT_EQ(lsts.size(), 5u);
  EXPECT_TRUE(lsts[0] && lsts[1]);
  EXPECT_FALSE(lsts[2] || lsts[3] || lsts[4]);
  EXPECT_THAT(built->get_reserve_mints(), ::testing::ElementsAre(WSOL, BSOL, LP, unknown, MSOL));
  ASSERT_TRUE(built->update(accounts.all()));
  for (const Pubkey& mint : {unknown, MSOL}) {
    const std::string text = fmt::format("LST {} not supported", mint);
    EXPECT_EQ(error_of(built->quote(exact_in(1'000, WSOL, mint))), text);
    EXPECT_EQ(error_of(built->get_swap_and_account_metas(swap_params(mint, WSOL))), text);
  }
  const Pubkey absent = Pubkey::from_seed_text("absent");
  EXPECT_EQ(error_of(built->quote(exact_in(1'000, WSOL, absent))),
            fmt::format("LST {} not on list", absent));
}

TEST(SanctumSAmm, LegWithoutAPricingModel) {
  // A pool state naming an unknown pricing program leaves no pricing model: legs resolve their
  // LSTs first, then fail for want of pricing.
  const Fixture f;
  auto accounts = f.accounts();
  const auto pool = testing::updated_pool(accounts);
  ASSERT_NE(pool, nullptr);
  auto& state = accounts.dependents[f.addresses().pool_state].data;
  const Pubkey other = Pubkey::from_seed_text("other pricing program");
  std::copy(other.data(), other.data() + 32, state.begin() + 112);
  ASSERT_TRUE(pool->update(accounts.all()));
  EXPECT_EQ(error_of(pool->get_swap_and_account_metas(swap_params(WSOL, BSOL))),
            "pricing program not fetched");
  EXPECT_EQ(error_of(pool->get_swap_and_account_metas(swap_params(WSOL, LP))),
            "pricing program not fetched");
  EXPECT_EQ(error_of(pool->quote(exact_in(1'000, WSOL, BSOL))), "pricing program not fetched");
  const Pubkey absent = Pubkey::from_seed_text("absent");
  EXPECT_EQ(error_of(pool->get_swap_and_account_metas(swap_params(WSOL, absent))),
            fmt::format("LST {} not on list", absent));
}

}  // namespace
}  // namespace kestrom::core
