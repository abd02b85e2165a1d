#include "pools/numeraire/swap.h"

#include <gtest/gtest.h>

#include "pools/numeraire/curve.h"
#include "pools/numeraire/test_fixtures.h"

namespace kestrom::pools::numeraire {
namespace {

const Pubkey POOL = Pubkey::from_seed_text("numeraire-swap:pool");
const Pubkey A = Pubkey::from_seed_text("numeraire-swap:a");
const Pubkey B = Pubkey::from_seed_text("numeraire-swap:b");
constexpr std::uint64_t W = 1'000'000'000'000;

std::optional<std::uint32_t> code_of(const Error& e) { return numeraire_error_number(e); }
std::uint32_t code(NumeraireError e) { return error_number(e); }

TEST(NumeraireSwap, TheSwapRatioTakesTheFeeOffTheInputRoundedDown) {
  const NumerairePool pool = testing::balanced_pool(POOL, {A, B}, W);
  const auto in = swap_exact_in_compute(501, 0, std::nullopt, pool.tokens[0], pool.tokens[1], pool);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->amount_in, 501u);
  EXPECT_EQ(in->amount_swapped, 500u);  // 501 × 9,996 / 10,000 = 500.8
  EXPECT_EQ(in->numeraire_amount, 499u);
  EXPECT_EQ(in->amount_out, 498u);
  // Exact out: the swapped 500 grossed up as ceil(500 × 10,000 / 9,996) = 501.
  const auto out = swap_exact_out_compute(498, UINT64_MAX, std::nullopt, pool.tokens[0],
                                          pool.tokens[1], pool);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (SwapResult{501, 500, 499, 498}));
  EXPECT_EQ(code_of(swap_exact_out_compute(498, 500, std::nullopt, pool.tokens[0], pool.tokens[1],
                                           pool)
                        .error()),
            code(NumeraireError::InputTooBig));
  EXPECT_EQ(code_of(swap_exact_in_compute(501, 499, std::nullopt, pool.tokens[0], pool.tokens[1],
                                          pool)
                        .error()),
            code(NumeraireError::OutputTooSmall));

  // Equal ratio words (even both 0): everything enters the curves.
  for (const auto& [n, d] : {std::pair{0u, 0u}, std::pair{7u, 7u}}) {
    const NumerairePool free = testing::balanced_pool(POOL, {A, B}, W, n, d);
    const auto r = swap_exact_in_compute(501, 0, std::nullopt, free.tokens[0], free.tokens[1], free);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->amount_swapped, 501u);
  }
  const NumerairePool broken = testing::balanced_pool(POOL, {A, B}, W, 5, 0);
  EXPECT_EQ(code_of(swap_exact_in_compute(501, 0, std::nullopt, broken.tokens[0], broken.tokens[1],
                                          broken)
                        .error()),
            code(NumeraireError::SwapOverflowError));
  const NumerairePool doubling = testing::balanced_pool(POOL, {A, B}, W, 2, 1);
  EXPECT_EQ(code_of(swap_exact_in_compute(UINT64_MAX, 0, std::nullopt, doubling.tokens[0],
                                          doubling.tokens[1], doubling)
                        .error()),
            NUMERIC_CONVERSION_ERROR);
}

TEST(NumeraireSwap, HintsMustHoldTheLegsInputs) {
  const NumerairePool pool = testing::balanced_pool(POOL, {A, B}, W);
  const auto& ti = pool.tokens[0];
  const auto& tj = pool.tokens[1];
  const SwapResult r = swap_exact_in_compute(1'000'000, 0, std::nullopt, ti, tj, pool).value();
  // Brackets that hold both each leg's input and its answer give the same result.
  const SwapHints good{r.numeraire_amount - 300, r.amount_swapped + 300, r.amount_out - 300,
                       r.numeraire_amount + 300};
  EXPECT_EQ(swap_exact_in_compute(1'000'000, 0, good, ti, tj, pool).value(), r);
  SwapHints bad = good;
  bad[1] = r.amount_swapped - 1;  // leg 1's pair misses the input
  EXPECT_EQ(code_of(swap_exact_in_compute(1'000'000, 0, bad, ti, tj, pool).error()),
            code(NumeraireError::InvalidHints));
  bad = good;
  bad[0] = r.numeraire_amount + 1;  // holds the input, misses the answer
  EXPECT_EQ(code_of(swap_exact_in_compute(1'000'000, 0, bad, ti, tj, pool).error()),
            code(NumeraireError::SwapOverflowError));
}

TEST(NumeraireSwap, TheInputTokensNumeraireBoundsTheSwapEvenWhenTheOutputCouldPay) {
  // Token a's numeraire side may run below zero on its curve (its offset keeps b positive), but
  // the pool cannot pay more numeraire than it records.
  NumerairePool pool = testing::balanced_pool(POOL, {A, B}, W);
  pool.tokens[0].numeraire_offset = pool.tokens[0].token_offset = 2'000'000;
  pool.tokens[1] = testing::balanced_token(POOL, B, 1, 100 * W);
  const auto r =
      swap_exact_in_compute(5 * W, 0, std::nullopt, pool.tokens[0], pool.tokens[1], pool);
  ASSERT_FALSE(r);
  EXPECT_EQ(code_of(r.error()), code(NumeraireError::InsufficientLiquidity));
  // A smaller swap passes.
  EXPECT_TRUE(swap_exact_in_compute(W / 10, 0, std::nullopt, pool.tokens[0], pool.tokens[1], pool));
}

TEST(NumeraireSwap, ProcessorsMoveTheVaultsAndKeepBothEntriesOnTheirCurves) {
  const NumerairePool pool = testing::balanced_pool(POOL, {A, B}, W);
  for (const bool exact_in : {true, false}) {
    VirtualState state(pool, 0, POOL, 0);
    const auto r = exact_in
                       ? swap_exact_in_processor(0, 1, 1'000'000'000, 0, std::nullopt, state)
                       : swap_exact_out_processor(0, 1, UINT64_MAX, 998'878'641, std::nullopt, state);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->amount_out, 998'878'641u);
    EXPECT_EQ(state.find_change(0),
              (BalanceChange{ChangeKind::VaultTransfer, Direction::In, r->amount_in}));
    EXPECT_EQ(state.find_change(1),
              (BalanceChange{ChangeKind::VaultTransfer, Direction::Out, r->amount_out}));
    const NumerairePool& after = state.read_pool();
    EXPECT_EQ(after.tokens[0].numeraire_reserve, W - r->numeraire_amount);
    EXPECT_EQ(after.tokens[1].numeraire_reserve, W + r->numeraire_amount);
    // The fee stays in vault 0 without entering the recorded amount; rounding may trim it.
    EXPECT_LE(after.tokens[0].vault_amount, W + r->amount_swapped);
    EXPECT_LE(after.tokens[1].vault_amount, W - r->amount_out);
    EXPECT_EQ(curve_holds(after.tokens[0], false, 0), std::optional(true));
    EXPECT_EQ(curve_holds(after.tokens[1], false, 0), std::optional(true));
  }
}

TEST(NumeraireSwap, ProcessorsRefuseEntriesThatAreNotThisPoolsOrTheSameToken) {
  const NumerairePool pool = testing::balanced_pool(POOL, {A, B}, W);
  const auto run = [](NumerairePool p, std::uint8_t i, std::uint8_t j) {
    VirtualState state(p, 0, POOL, 0);
    return swap_exact_in_processor(i, j, 1'000, 0, std::nullopt, state);
  };
  const auto params = code(NumeraireError::InvalidPoolParams);
  EXPECT_EQ(code_of(run(pool, 0, 0).error()), params);
  EXPECT_EQ(code_of(run(pool, 0, 2).error()), params);  // beyond token_count
  NumerairePool other = pool;
  other.tokens[1].owner_pool = Pubkey::from_seed_text("elsewhere");
  EXPECT_EQ(code_of(run(other, 0, 1).error()), params);
  NumerairePool misplaced = pool;
  misplaced.tokens[1].token_index = 0;
  EXPECT_EQ(code_of(run(misplaced, 0, 1).error()), params);
  EXPECT_FALSE(run(pool, 0, 10));  // beyond the lists: an error, never a read past them
  EXPECT_TRUE(run(pool, 1, 0));
}

TEST(NumeraireSwap, RepairDownEndsWithinItsBoundsOnSyntheticEntries) {
  // Entries whose recorded vault is some units above their curve: the search lowers it to an
  // amount that passes the curve test, never above where it started. Entries far off the curve
  // (3,000 units on 50,000) need more than the 35 attempts: they fail with the amount restored.
  struct Case {
    std::uint64_t scale, excess;
    bool repaired;
  };
  for (const Case& c : {Case{50'000, 0, true}, Case{50'000, 1, true}, Case{50'000, 7, true},
                        Case{50'000, 300, true}, Case{50'000, 2'000, true}, Case{50'000, 3'000, false},
                        Case{50'000, 40'000, false}, Case{W, 1, true}, Case{W, 300, true},
                        Case{W, 2'000, true}, Case{W, 40'000, false}}) {
    SCOPED_TRACE(::testing::Message() << c.scale << " +" << c.excess);
    NumeraireToken t = testing::balanced_token(POOL, A, 0, c.scale);
    t.vault_amount += c.excess;
    const std::uint64_t start = t.vault_amount;
    ASSERT_EQ(repair_vault_amount_down(t), c.repaired);
    if (c.repaired) {
      EXPECT_LE(t.vault_amount, start);
      EXPECT_EQ(curve_holds(t, false, 0), std::optional(true));
    } else {
      EXPECT_EQ(t.vault_amount, start);
    }
  }
  // An entry below its curve cannot be lowered onto it: the search fails and restores the amount.
  NumeraireToken below = testing::balanced_token(POOL, A, 0, 50'000);
  below.numeraire_reserve -= 10;
  ASSERT_FALSE(repair_vault_amount_down(below));
  EXPECT_EQ(below.vault_amount, 50'000u);
}

}  // namespace
}  // namespace kestrom::pools::numeraire
