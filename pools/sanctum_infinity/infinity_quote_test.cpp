/*
 * Checks infinity_quote and its arithmetic helpers against hand-worked numbers. Fixture keeps the
 * on-chain records as typed structs, and model() encodes fresh account bytes from them on each
 * call. A test therefore changes records, pool, lsts, pricing or lp_supply first and then quotes.
 * Swaps in both modes, deposits and redemptions are traced with their fee splits. A table of cases
 * then drives each error message, and the last test pins the helpers at their edges.
 */
#include "pools/sanctum_infinity/infinity_quote.h"

#include <gtest/gtest.h>

#include "pools/sanctum_infinity/infinity_testing.h"

namespace kestrom::pools::sanctum_infinity {
namespace {

// Seed text gives three distinct keys that are the same on every run.
const Pubkey kA = Pubkey::from_seed_text("lst a (wsol)");
const Pubkey kB = Pubkey::from_seed_text("lst b (spl, 2 lamports a token)");
const Pubkey kLp = Pubkey::from_seed_text("lp mint");

// The expected fee_pct, fee / total as a Decimal; the division result is dereferenced, so callers
// pass a nonzero total.
math::Decimal ratio(std::uint64_t fee, std::uint64_t total) {
  return *math::Decimal::from_u64(fee).checked_div(math::Decimal::from_u64(total));
}

// A: wSOL valued 1:1, 10,000,000 held but 9,000,000 recorded. B: an SPL pool at 2 lamports a
// token, 600,000 held (1,200,000 lamports) but 1,000,000 recorded. The pool records 10,000,000.
// Fees: A in 10 bps, B out 20 bps (and the reverse 0), protocol 10 % of swap fees and 20 % of LP
// fees, a 1 % LP withdrawal fee, 5,000,000 LP tokens.
struct Fixture {
  // These are the records as the controller stores them. The gap between a recorded sol_value and
  // what the reserves are worth is what the sync closes before a quote: A moves from 9,000,000 to
  // 10,000,000 and B from 1,000,000 to 1,200,000.
  std::vector<LstState> records = {
      {.sol_value = 9'000'000, .mint = kA, .sol_value_calculator = WSOL_CALCULATOR_PROGRAM_ID},
      {.sol_value = 1'000'000, .mint = kB, .sol_value_calculator = SPL_CALCULATOR_PROGRAM_ID}};
  // Only these five fields are written by encode_pool_state, so other fields would not reach the
  // model.
  InfinityPoolState pool{.total_sol_value = 10'000'000,
                         .trading_protocol_fee_bps = 1'000,
                         .lp_protocol_fee_bps = 2'000,
                         .pricing_program = FLAT_FEE_PRICING_PROGRAM_ID,
                         .lp_token_mint = kLp};
  // Index-aligned with records: lsts[i] models records[i]. Resetting an entry gives "not
  // supported" and shortening the vector gives "not on list".
  std::vector<std::optional<LstData>> lsts;
  FlatFeePricing pricing;
  std::optional<std::uint64_t> lp_supply = 5'000'000;

  Fixture() {
    SolValueCalculator spl;
    spl.kind = CalculatorKind::Spl;
    spl.lst_mint = kB;
    // total_lamports 2 over pool_token_supply 1 prices one B token at 2 lamports, so the 600,000
    // held are worth 1,200,000.
    spl.spl = SplCalcState{.total_lamports = 2, .pool_token_supply = 1};
    // Shared epoch counter; storing 1 in it makes B's calculator refuse to value, as the "stale B"
    // row shows.
    spl.epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
    lsts = {LstData{10'000'000, SolValueCalculator{}, solana::Pubkey()},
            LstData{600'000, spl, solana::Pubkey()}};
    // An A to B swap adds A's input fee to B's output fee: 30 bps, or 3,000 lamports on 1,000,000.
    pricing.fee_accounts[kA] = FeeAccount{.input_fee_bps = 10, .output_fee_bps = 0};
    pricing.fee_accounts[kB] = FeeAccount{.input_fee_bps = 0, .output_fee_bps = 20};
    pricing.program_state = ProgramState{.lp_withdrawal_fee_bps = 100};
  }

  // Builds a new model on each call, so the fixture can change between quotes. The pool state
  // account and the pricing are always set here, and the error table removes them afterwards where
  // it needs to.
  InfinityPoolModel model() const {
    InfinityPoolModel m;
    m.lp_mint_supply = lp_supply;
    m.lst_data_list = lsts;
    m.lst_state_list_account.data = fixtures::encode_lst_state_list(records);
    m.pool_state_account = solana::Account{};
    m.pool_state_account->data = fixtures::encode_pool_state(pool);
    m.pricing_prog = pricing;
    return m;
  }

  Result<amm::Quote> quote(const Pubkey& in, const Pubkey& out, std::uint64_t amount,
                           amm::SwapMode mode = amm::SwapMode::ExactIn) const {
    return infinity_quote(model(), {amount, in, out, mode});
  }
};

// ASSERT stops the test on an error, so the field reads below never touch a failed Result.
void expect_quote(const Result<amm::Quote>& q, std::uint64_t in, std::uint64_t out,
                  std::uint64_t fee, const Pubkey& fee_mint, const math::Decimal& pct) {
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->in_amount, in);
  EXPECT_EQ(q->out_amount, out);
  EXPECT_EQ(q->fee_amount, fee);
  EXPECT_EQ(q->fee_mint, fee_mint);
  EXPECT_EQ(q->fee_pct, pct);
}

TEST(InfinityQuote, SwapExactIn) {
  const Fixture f;
  // 1,000,000 lamports in, 997,000 out after 30 bps, 498,500 B; the protocol takes
  // ceil(3,000 / 10) = 300 lamports, floor(300 * 498,500 / 997,000) = 150 B; the fee is 1,500 B.
  expect_quote(f.quote(kA, kB, 1'000'000), 1'000'000, 498'500, 1'500, kB, ratio(3'000, 1'000'000));

  // The reserves must hold the output and the protocol's part: 498,650 exactly passes.
  Fixture tight;
  // 498,500 B of output plus the protocol's 150 B.
  tight.lsts[1]->reserves_balance = 498'650;
  EXPECT_TRUE(tight.quote(kA, kB, 1'000'000));
  tight.lsts[1]->reserves_balance = 498'649;
  EXPECT_EQ(tight.quote(kA, kB, 1'000'000).error().message(),
            "Not enough liquidity to complete swap");
}

TEST(InfinityQuote, SwapExactOut) {
  const Fixture f;
  // 498,500 B are worth 997,000 lamports; the input that prices to them is at most
  // ceil(997,001 * 10,000 / 9,970) = 1,000,002; the protocol takes ceil(3,002 / 10) = 301
  // lamports, 150 B.
  expect_quote(f.quote(kA, kB, 498'500, amm::SwapMode::ExactOut), 1'000'002, 498'500, 1'501, kB,
               ratio(3'002, 1'000'002));
}

TEST(InfinityQuote, Liquidity) {
  Fixture f;
  // A synced from 9,000,000 to 10,000,000: the pool is worth 11,000,000, so 1,000,000 lamports
  // mint floor(1,000,000 * 5,000,000 / 11,000,000) LP tokens, with no fee.
  expect_quote(f.quote(kA, kLp, 1'000'000), 1'000'000, 454'545, 0, kA, math::Decimal());
  // With no LP supply, the deposit mints the synced pool value plus the deposit: 11,000,000 +
  // 1,000,000.
  f.lp_supply = 0;
  expect_quote(f.quote(kA, kLp, 1'000'000), 1'000'000, 12'000'000, 0, kA, math::Decimal());
  // A zero deposit gives a fee of 0 over a total of 0, so the fee ratio cannot be formed.
  EXPECT_EQ(f.quote(kA, kLp, 0).error().message(), "Decimal fee_pct div err");

  f.lp_supply = 5'000'000;
  // B synced from 1,000,000 to 1,200,000 before the LP tokens are valued: 500,000 of 5,000,000
  // are worth 1,020,000; 1 % off leaves 1,009,800, 504,900 B; the protocol takes 20 % of
  // 10,200 lamports, floor(2,040 * 504,900 / 1,009,800) = 1,020 B.
  expect_quote(f.quote(kLp, kB, 500'000), 500'000, 504'900, 5'100, kB, ratio(10'200, 1'020'000));

  EXPECT_EQ(f.quote(kA, kLp, 1, amm::SwapMode::ExactOut).error().message(),
            "ExactOut not supported for add liquidity");
  EXPECT_EQ(f.quote(kLp, kB, 1, amm::SwapMode::ExactOut).error().message(),
            "ExactOut not supported for remove liquidity");
  // Deposit and redemption both read the LP supply.
  f.lp_supply.reset();
  EXPECT_EQ(f.quote(kA, kLp, 1).error().message(), "LP mint not fetched");
  EXPECT_EQ(f.quote(kLp, kB, 1).error().message(), "LP mint not fetched");
}

TEST(InfinityQuote, ErrorRows) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> change;
    Pubkey in, out;
    std::uint64_t amount;
    amm::SwapMode mode;
    std::string error;
  };
  const std::string b = kB.to_base58();
  // Amounts are chosen so that only the named condition fails. 1 lamport of A after 30 bps is
  // below one B token. A -50 bps input fee outweighs B's 20 bps, so the pool would pay out more
  // value than it takes in. A total_sol_value of 0 cannot give up A's recorded 9,000,000 during
  // the sync.
  const std::vector<Case> cases = {
      {"no pool state", [](Fixture&) {}, kA, kB, 1, amm::SwapMode::ExactIn, ""},
      {"reserves not read", [](Fixture& f) { f.lsts[1]->reserves_balance.reset(); }, kA, kB, 1'000,
       amm::SwapMode::ExactIn, "Reserves balance not fetched"},
      {"input worth 0", [](Fixture&) {}, kB, kA, 0, amm::SwapMode::ExactIn,
       "Input or output value is zero. Size likely too small."},
      {"output rounds to 0", [](Fixture&) {}, kA, kB, 1, amm::SwapMode::ExactIn,
       "Input or output value is zero. Size likely too small."},
      {"exact output worth 0", [](Fixture&) {}, kA, kB, 0, amm::SwapMode::ExactOut,
       "Input or output value is zero. Size likely too small."},
      {"a rebate", [](Fixture& f) { f.pricing.fee_accounts[kA]->input_fee_bps = -50; }, kA, kB,
       1'000'000, amm::SwapMode::ExactIn, "Cannot allow loss of SOL value for pool"},
      {"a rebate out", [](Fixture& f) { f.pricing.fee_accounts[kA]->input_fee_bps = -50; }, kA, kB,
       1'000, amm::SwapMode::ExactOut, "Cannot allow loss of SOL value for pool"},
      {"input disabled", [](Fixture& f) { f.records[0].is_input_disabled = 1; }, kA, kB, 1'000,
       amm::SwapMode::ExactIn, "Input is currently disabled for this LST"},
      {"deposit disabled", [](Fixture& f) { f.records[0].is_input_disabled = 1; }, kA, kLp, 1'000,
       amm::SwapMode::ExactIn, "Input is currently disabled for this LST"},
      {"trading bps", [](Fixture& f) { f.pool.trading_protocol_fee_bps = 10'001; }, kA, kB,
       1'000'000, amm::SwapMode::ExactIn, "MathError"},
      {"lp bps", [](Fixture& f) { f.pool.lp_protocol_fee_bps = 10'001; }, kLp, kB, 500'000,
       amm::SwapMode::ExactIn, "MathError"},
      {"record beyond the data list", [](Fixture& f) { f.lsts.pop_back(); }, kA, kB, 1'000,
       amm::SwapMode::ExactIn, "LST " + b + " not on list"},
      {"not supported", [](Fixture& f) { f.lsts[1].reset(); }, kA, kB, 1'000,
       amm::SwapMode::ExactIn, "LST " + b + " not supported"},
      {"pricing absent", [](Fixture&) {}, kA, kB, 1'000, amm::SwapMode::ExactIn,
       "pricing program not fetched"},
      {"sync overflow", [](Fixture& f) { f.pool.total_sol_value = 0; }, kA, kB, 1'000,
       amm::SwapMode::ExactIn, "Math error"},
      {"stale B", [](Fixture& f) { f.lsts[1]->calculator.epoch->store(1); }, kA, kB, 1'000,
       amm::SwapMode::ExactIn, "SPL stake pool not yet updated for this epoch"},
  };
  // Each case starts from a fresh fixture. The two rows whose change applies to the model, not the
  // fixture, are handled by name below.
  for (const auto& c : cases) {
    Fixture f;
    c.change(f);
    InfinityPoolModel m = f.model();
    std::string expected = c.error;
    if (std::string_view(c.what) == "no pool state") {
      m.pool_state_account.reset();
      expected = "Pool state not fetched";
    }
    if (std::string_view(c.what) == "pricing absent") m.pricing_prog.reset();
    const auto q = infinity_quote(m, {c.amount, c.in, c.out, c.mode});
    ASSERT_FALSE(q) << c.what;
    EXPECT_EQ(q.error().message(), expected) << c.what;
  }

  // A disabled LST can still be paid out.
  Fixture f;
  f.records[1].is_input_disabled = 1;
  EXPECT_TRUE(f.quote(kA, kB, 1'000'000));
  EXPECT_TRUE(f.quote(kLp, kB, 500'000));
  // Only B as input is refused.
  EXPECT_FALSE(f.quote(kB, kA, 1'000'000));

  InfinityPoolModel bad = f.model();
  // A pool state one byte short fails to decode.
  bad.pool_state_account->data.pop_back();
  EXPECT_EQ(infinity_quote(bad, {1, kA, kB, amm::SwapMode::ExactIn}).error().message(),
            "Invalid pool state data");
  bad = f.model();
  // A trailing byte after the last record makes the list undecodable.
  bad.lst_state_list_account.data.push_back(0);
  EXPECT_EQ(infinity_quote(bad, {1, kA, kB, amm::SwapMode::ExactIn}).error().message(),
            "Invalid lst state data");
}

TEST(InfinityQuote, Arithmetic) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // With no supply, the first deposit mints the pool value plus the added SOL (7 + 5). A pool
  // worth 0 mints just the added amount. Otherwise the result is supply * added / pool: 10 * 6 / 4
  // = 15.
  EXPECT_EQ(*lp_tokens_to_mint(0, 7, 5), 12u);
  EXPECT_EQ(*lp_tokens_to_mint(10, 0, 5), 5u);
  EXPECT_EQ(*lp_tokens_to_mint(10, 4, 6), 15u);
  // Overflow in the sum or in the product is reported as MathError.
  EXPECT_EQ(lp_tokens_to_mint(0, kMax, 1).error().message(), "MathError");
  EXPECT_EQ(lp_tokens_to_mint(kMax, 1, 2).error().message(), "MathError");
  // With no supply, LP tokens are worth nothing. Otherwise the value is pool * amount / supply,
  // floored: 10 * 2 / 3 = 6.
  EXPECT_EQ(*lp_tokens_sol_value(0, 7, 5), 0u);
  EXPECT_EQ(*lp_tokens_sol_value(3, 10, 2), 6u);
  EXPECT_EQ(lp_tokens_sol_value(1, kMax, 2).error().message(), "MathError");
  EXPECT_EQ(*protocol_fee_lst(100, 150, 10, 5'000), 0u);  // the pool gained: no fee
  // A pool left with no value also yields 0.
  EXPECT_EQ(*protocol_fee_lst(100, 0, 10, 5'000), 0u);
  EXPECT_EQ(*protocol_fee_lst(100, 90, 9, 10'000), 1u);  // all 10 lamports, 1 token of 9
  EXPECT_EQ(*protocol_fee_lst(100, 90, 9, 1), 0u);       // ceil(0.001) = 1 lamport, 1 * 9 / 90
  // Basis points above 10,000 are rejected.
  EXPECT_EQ(protocol_fee_lst(1, 0, 1, 10'001).error().message(), "MathError");

  // The sync swaps the LST's share inside the total: 10 - 4 + 9 = 15.
  InfinityPoolState pool{.total_sol_value = 10};
  LstState lst{.sol_value = 4};
  ASSERT_TRUE(sync_sol_value(pool, lst, 9));
  EXPECT_EQ(pool.total_sol_value, 15u);
  EXPECT_EQ(lst.sol_value, 9u);
  lst.sol_value = 16;
  // 15 - 16 underflows, and the failed call leaves the pool total at 15.
  EXPECT_EQ(sync_sol_value(pool, lst, 0).error().message(), "Math error");
  EXPECT_EQ(pool.total_sol_value, 15u);
  // net + fee overflows u64 before the ratio is taken.
  EXPECT_EQ(quote_fee_record(kMax, 1, SolValueCalculator{}).error().message(), "MathError");
}

}  // namespace
}  // namespace kestrom::pools::sanctum_infinity
