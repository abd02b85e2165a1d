#include "pools/stakedex/pair_quote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <string>

#include "pools/stakedex/addresses.h"
#include "solana/program_ids.h"

namespace kestrom::pools::stakedex {
namespace {

constexpr std::uint64_t RENT = STAKE_ACCOUNT_RENT_EXEMPT_LAMPORTS;
const Pubkey kVoter = Pubkey::from_seed_text("voter");
const Pubkey kOtherVoter = Pubkey::from_seed_text("other voter");
const Pubkey kOut = Pubkey::from_seed_text("output mint");

double pct(const amm::Quote& q) {
  return std::stod(q.fee_pct.to_string());
}

// Candidates from a list, counting how many were drawn.
struct Walk {
  std::deque<WithdrawStakeQuote> candidates;
  int drawn = 0;
  std::vector<WithdrawStakeQuote> offers;
  Result<bool> gate = true;
  std::function<DepositStakeQuote(const WithdrawStakeQuote&)> pays = [](const auto& o) {
    return DepositStakeQuote{o.voter, o.lamports_staked, 0};
  };

  Result<PairQuote> run(std::uint64_t repay) {
    WithdrawStakeCandidates seq([this]() -> std::optional<WithdrawStakeQuote> {
      if (candidates.empty()) return std::nullopt;
      ++drawn;
      auto c = candidates.front();
      candidates.pop_front();
      return c;
    });
    return walk_pair_candidates(
        seq, repay, [this] { return gate; },
        [this](const WithdrawStakeQuote& o) -> Result<DepositStakeQuote> {
          offers.push_back(o);
          return pays(o);
        });
  }
};

TEST(PairQuote, WalkSkipsStakeThatCannotRepayThePrefund) {
  // The worked candidate: the deposit side is offered the stake less the repayment.
  Walk walk;
  walk.candidates = {{kVoter, 1'100'000'000, 1'099'000'000, 1'000'000}, {kOtherVoter, 5, 5, 0}};
  const auto pair = walk.run(100'000);
  ASSERT_TRUE(pair);
  ASSERT_EQ(walk.offers.size(), 1u);
  EXPECT_EQ(walk.offers[0], (WithdrawStakeQuote{kVoter, 1'102'182'880, 1'099'900'000, 1'000'000}));
  EXPECT_EQ(pair->withdraw, (WithdrawStakeQuote{kVoter, 1'102'282'880, 1'100'000'000, 1'000'000}));
  EXPECT_EQ(walk.drawn, 1);  // later candidates are never computed

  // L + rent equal to R is skipped; R + 1 is offered 1 lamport and no stake.
  const std::uint64_t repay = 3'000'000;
  Walk bounds;
  bounds.pays = [](const auto& o) { return DepositStakeQuote{o.voter, 1, 0}; };
  bounds.candidates = {{kVoter, repay - RENT, 0, 0}, {kOtherVoter, repay - RENT + 1, 0, 7}};
  const auto edge = bounds.run(repay);
  ASSERT_TRUE(edge);
  ASSERT_EQ(bounds.offers.size(), 1u);
  EXPECT_EQ(bounds.offers[0], (WithdrawStakeQuote{kOtherVoter, 1, 0, 7}));

  // A zero deposit quote moves on to the next candidate.
  Walk refused;
  refused.candidates = {{kVoter, 2'000'000'000, 0, 0}, {kOtherVoter, 3'000'000'000, 0, 0}};
  refused.pays = [](const auto& o) {
    return o.voter == kVoter ? DepositStakeQuote{} : DepositStakeQuote{o.voter, 9, 1};
  };
  EXPECT_EQ(refused.run(0)->deposit, (DepositStakeQuote{kOtherVoter, 9, 1}));

  // Every candidate too small: no route, even when the deposit side refuses deposits.
  Walk small;
  small.gate = false;
  small.candidates = {{kVoter, 10, 10, 0}};
  EXPECT_EQ(small.run(RENT + 10).error().message(), "No route found between pools");
  // A passing candidate meets the deposit gate.
  Walk closed;
  closed.gate = false;
  closed.candidates = {{kVoter, 10, 10, 0}};
  EXPECT_EQ(closed.run(0).error().message(),
            "Stake pool cannot accept stake deposits at this time");
  // A deposit side that never pays.
  Walk never;
  never.pays = [](const auto&) { return DepositStakeQuote{}; };
  never.candidates = {{kVoter, 10, 10, 0}, {kOtherVoter, 20, 20, 0}};
  EXPECT_EQ(never.run(0).error().message(), "No route found between pools");
  EXPECT_EQ(never.drawn, 2);
}

TEST(PairQuote, ComposesTheFeesInOutputUnits) {
  const PairQuote worked{{kVoter, 1'102'282'880, 1'100'000'000, 1'000'000},
                         {kVoter, 950'000'000, 50'000}};
  // Charged (a Marinade or SPL deposit side): X 86,197, Y 951,087, stakedex fee 950,000.
  const auto charged = compose_pair_quote(1'000'000'000, 100'000, worked, true, kOut);
  ASSERT_TRUE(charged) << charged.error().message();
  EXPECT_EQ(charged->in_amount, 1'000'000'000u);
  EXPECT_EQ(charged->out_amount, 949'050'000u);
  EXPECT_EQ(charged->fee_amount, 2'037'284u);
  EXPECT_EQ(charged->fee_mint, kOut);
  EXPECT_NEAR(pct(*charged), 2'037'284.0 / 951'087'284.0, 1e-12);
  EXPECT_NEAR(pct(*charged), 0.0021421, 1e-7);
  // Unstake.it pays wrapped SOL: no stakedex fee.
  const auto free = compose_pair_quote(1'000'000'000, 100'000, worked, false, solana::WSOL_MINT);
  ASSERT_TRUE(free);
  EXPECT_EQ(free->out_amount, 950'000'000u);
  EXPECT_EQ(free->fee_amount, 1'087'284u);
  EXPECT_EQ(free->fee_mint, solana::WSOL_MINT);

  struct Case {
    std::uint64_t amount, repay;
    PairQuote pair;
    Result<std::uint64_t> out;
  };
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      // The stakedex fee is at least 1.
      {1'000, 0, {{kVoter, RENT + 999, 999, 0}, {kVoter, 999, 0}}, std::uint64_t{998}},
      {1'000, 0, {{kVoter, RENT + 1, 1, 0}, {kVoter, 1, 0}}, std::uint64_t{0}},
      // A withdrawal fee equal to or above the input.
      {10, 0, {{kVoter, RENT + 5, 5, 10}, {kVoter, 5, 0}}, fail("Math error")},
      {10, 0, {{kVoter, RENT + 5, 5, 11}, {kVoter, 5, 0}}, fail("100% withdrawal fees")},
      // Sums past 64 bits are errors, never wrapped amounts.
      {max, 0, {{kVoter, max, max, 0}, {kVoter, max, 1}}, fail("Math error")},
      {max, 1, {{kVoter, 2, 1, 0}, {kVoter, max / 2 + 2, 0}}, fail("Math error")},
  };
  for (const Case& c : cases) {
    const auto q = compose_pair_quote(c.amount, c.repay, c.pair, true, kOut);
    if (c.out) {
      ASSERT_TRUE(q) << q.error().message();
      EXPECT_EQ(q->out_amount, *c.out);
    } else {
      ASSERT_FALSE(q) << q->out_amount;
      EXPECT_EQ(q.error().message(), c.out.error().message());
    }
  }
}

// A Lido withdraw side with one validator, and an Unstake.it or Marinade deposit side.
LidoStakePool lido_side() {
  LidoStakePool lido = LidoStakePool::fallback();
  lido.state.sol_balance = lido.state.st_sol_supply = 1;
  lido.state.validator_list = Pubkey::from_seed_text("lido validators");
  lido.validator_records.push_back(
      {.vote_account = kVoter, .effective_stake_balance = 100'000'000'000});
  return lido;
}
UnstakeItPool unstake_side() {
  UnstakeItPool pool;
  pool.sol_reserve_lamports = 1'000'000'000'000;
  return pool;
}
MarinadeStakePool marinade_side() {
  MarinadeStakePool marinade;
  marinade.state.auto_add_validator_enabled = 1;
  marinade.state.staking_sol_cap = 1'000'000'000'000;
  return marinade;
}
PrefundRepayParams prefund() {
  return {.fee = {},
          .incoming_stake = 0,
          .sol_reserve_lamports = 10'000'000'000,
          .protocol_fee_destination = Pubkey::from_seed_text("protocol fee destination")};
}

TEST(PairQuote, QuotesThroughTheProtocolStates) {
  const StakePoolState lido(lido_side()), unstake(unstake_side()), marinade(marinade_side());
  amm::QuoteParams params;
  params.amount = 1'000'000'000;
  EXPECT_EQ(quote_pair(params, std::nullopt, lido, unstake).error().message(),
            "prefund_repay_params not initialized");
  PrefundRepayParams dry = prefund();
  dry.sol_reserve_lamports = 5'456'639;
  EXPECT_EQ(quote_pair(params, dry, lido, unstake).error().message(),
            "Not enough liquidity for slumdog instant unstake");

  // With a zero fee the repayment is exactly the bridge's rent, which the rent adjustment
  // returns; the deposit side sees the whole withdrawn stake.
  const auto to_sol = quote_pair(params, prefund(), lido, unstake);
  ASSERT_TRUE(to_sol) << to_sol.error().message();
  const auto pair = *first_accepted_pair_quote(1'000'000'000, RENT, lido, unstake);
  EXPECT_EQ(to_sol->out_amount, pair.deposit.tokens_out);
  EXPECT_EQ(to_sol->fee_mint, solana::WSOL_MINT);
  const auto to_msol = quote_pair(params, prefund(), lido, marinade);
  ASSERT_TRUE(to_msol) << to_msol.error().message();
  EXPECT_EQ(to_msol->fee_mint, marinade::MSOL_MINT);
  EXPECT_LT(to_msol->out_amount,
            first_accepted_pair_quote(1'000'000'000, RENT, lido, marinade)->deposit.tokens_out);

  // Closed withdrawals: the Lido rate is stale.
  LidoStakePool stale = lido_side();
  stale.current_epoch = std::make_shared<std::atomic<std::uint64_t>>(1);
  EXPECT_EQ(quote_pair(params, prefund(), StakePoolState(stale), unstake).error().message(),
            "Stake pool cannot accept stake withdrawal at this time");
}

TEST(PairQuote, AccountListFollowsTheBridgeSeed) {
  const StakePoolState lido(lido_side()), unstake(unstake_side());
  amm::SwapParams params{
      .source_mint = lido::STSOL_MINT,
      .destination_mint = solana::WSOL_MINT,
      .source_token_account = Pubkey::from_seed_text("source"),
      .destination_token_account = Pubkey::from_seed_text("destination"),
      .token_transfer_authority = Pubkey::from_seed_text("user"),
      .in_amount = 1'000'000'000,
      .aggregator_program_id = Pubkey::from_seed_text("aggregator"),
  };
  EXPECT_EQ(pair_swap_and_account_metas(params, std::nullopt, lido, unstake, 1).error().message(),
            "prefund_repay_params not initialized");

  const auto a = pair_swap_and_account_metas(params, prefund(), lido, unstake, 7);
  const auto b = pair_swap_and_account_metas(params, prefund(), lido, unstake, 8);
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b);
  EXPECT_EQ(a->swap, aggregator::make_swap<41>(std::uint32_t{7}));
  const auto& m = a->account_metas;
  const auto lido_list = *lido.withdraw_stake_account_metas(
      first_accepted_pair_quote(1'000'000'000, RENT, lido, unstake)->withdraw);
  const Pubkey bridge = find_bridge_stake(params.token_transfer_authority, 7);
  const auto unstake_list = *unstake.deposit_stake_account_metas({}, bridge);
  // The stakedex program, 16 prefund-withdraw accounts, Lido's 10, the aggregator, 5 deposit
  // accounts, Unstake.it's, the aggregator again.
  ASSERT_EQ(m.size(), 1 + 16 + lido_list.size() + 1 + 5 + unstake_list.size() + 1);
  EXPECT_EQ(m.front(), AccountMeta::readonly(STAKEDEX_PROGRAM_ID));
  EXPECT_EQ(m[3], AccountMeta::writable(bridge));
  const Pubkey slumdog = *slumdog_stake_address(bridge);
  EXPECT_EQ(m[6], AccountMeta::writable(slumdog));
  EXPECT_EQ(m[11], AccountMeta::writable(find_stake_account_record(slumdog)));
  EXPECT_EQ(m[13], AccountMeta::writable(prefund().protocol_fee_destination));
  EXPECT_EQ(m[4], AccountMeta::writable(lido::STSOL_MINT));
  EXPECT_TRUE(std::equal(lido_list.begin(), lido_list.end(), m.begin() + 17));
  const std::size_t mid = 17 + lido_list.size();
  EXPECT_EQ(m[mid], AccountMeta::readonly(params.aggregator_program_id));
  EXPECT_EQ(m[mid + 2], AccountMeta::writable(bridge));
  EXPECT_EQ(m[mid + 4], AccountMeta::writable(find_fee_token_account(solana::WSOL_MINT)));
  EXPECT_EQ(m[mid + 5], AccountMeta::readonly(solana::WSOL_MINT));  // wrapped SOL: read-only
  EXPECT_TRUE(std::equal(unstake_list.begin(), unstake_list.end(), m.begin() + mid + 6));
  EXPECT_EQ(m.back(), AccountMeta::readonly(params.aggregator_program_id));
  for (const auto& meta : m) EXPECT_FALSE(meta.is_signer);

  // The read-only accounts of the route's own 24 (the protocols' lists aside).
  std::vector<std::size_t> readonly;
  for (std::size_t i = 0; i < 17; ++i)
    if (!m[i].is_writable) readonly.push_back(i);
  EXPECT_EQ(readonly, (std::vector<std::size_t>{0, 7, 10, 12, 14, 15, 16}));

  // Two seeds: only the seed-derived accounts differ (bridge, slumdog, its record, and
  // Unstake.it's record of the bridge stake in its own list).
  ASSERT_EQ(b->account_metas.size(), m.size());
  std::vector<std::size_t> differ;
  for (std::size_t i = 0; i < m.size(); ++i)
    if (m[i] != b->account_metas[i]) differ.push_back(i);
  std::vector<std::size_t> derived = {3, 6, 11, mid + 2};
  for (std::size_t i = 0; i < unstake_list.size(); ++i) {
    if (unstake_list[i].pubkey == bridge ||
        unstake_list[i].pubkey == find_stake_account_record(bridge))
      derived.push_back(mid + 6 + i);
  }
  std::sort(derived.begin(), derived.end());
  EXPECT_EQ(differ, derived);
}

}  // namespace
}  // namespace kestrom::pools::stakedex
