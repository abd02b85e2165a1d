#include "pools/numeraire/liquidity.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "pools/numeraire/curve.h"
#include "pools/numeraire/repair.h"
#include "pools/numeraire/test_fixtures.h"

namespace kestrom::pools::numeraire {
namespace {

const Pubkey POOL = Pubkey::from_seed_text("numeraire-liquidity:pool");
const Pubkey A = Pubkey::from_seed_text("numeraire-liquidity:a");
const Pubkey B = Pubkey::from_seed_text("numeraire-liquidity:b");
const Pubkey C = Pubkey::from_seed_text("numeraire-liquidity:c");
constexpr std::uint64_t W = 1'000'000'000'000;
constexpr std::uint64_t LP_SUPPLY = 2'000'000'000'000;

std::optional<std::uint32_t> code_of(const Error& e) { return numeraire_error_number(e); }
std::uint32_t code(NumeraireError e) { return error_number(e); }

std::array<std::uint64_t, MAX_TOKENS> amounts(std::initializer_list<std::uint64_t> values) {
  std::array<std::uint64_t, MAX_TOKENS> a{};
  std::copy(values.begin(), values.end(), a.begin());
  return a;
}

Result<std::pair<std::uint64_t, std::uint64_t>> deposit(const NumerairePool& pool, DepositArgs args) {
  VirtualState state(pool, LP_SUPPLY, POOL, 0);
  return deposit_processor(state, args);
}

TEST(NumeraireDeposit, TheLimitingRatioAndItsBounds) {
  const NumerairePool pool = testing::balanced_pool(POOL, {A, B}, W);
  struct Case {
    std::uint64_t a, b;
    std::optional<std::uint32_t> error;
  };
  // ρ = 499.99 is taken; 500 is too big; a NaN ratio is refused as too big as well.
  for (const Case& c : {Case{499'990 * W / 1'000, 499'990 * W / 1'000, std::nullopt},
                        Case{500 * W, 500 * W, code(NumeraireError::InputTooBig)},
                        Case{600 * W, 500 * W, code(NumeraireError::InputTooBig)}}) {
    VirtualState state(pool, LP_SUPPLY, POOL, 0);
    auto in = amounts({c.a, c.b});
    const auto lp = deposit_core(state, in);
    if (c.error) {
      EXPECT_EQ(code_of(lp.error()), c.error);
    } else {
      EXPECT_TRUE(lp) << lp.error().message();
    }
  }
  // Ties go to the first token; an empty vault with nothing offered gives NaN, with something
  // offered +∞, above every finite ratio.
  NumerairePool empty = pool;
  empty.tokens[1].vault_amount = 0;
  EXPECT_EQ(limiting_ratio(pool, amounts({5, 5})), std::pair(5.0 / W, std::size_t{0}));
  EXPECT_EQ(limiting_ratio(pool, amounts({6, 5})).second, 1u);
  EXPECT_TRUE(std::isnan(limiting_ratio(empty, amounts({5, 0})).first));
  EXPECT_EQ(limiting_ratio(empty, amounts({5, 1})), std::pair(5.0 / W, std::size_t{0}));
  VirtualState state(empty, LP_SUPPLY, POOL, 0);
  auto in = amounts({5, 0});
  EXPECT_EQ(code_of(deposit_core(state, in).error()), code(NumeraireError::InputTooBig));
}

TEST(NumeraireDeposit, AProportionalDepositKeepsItsMarginAndMintsForTheNumeraireAdded) {
  // a = 1,000 and ρ = 0.01: margin min(500, floor(1.01 × 25) = 25), so 975 of each token go in.
  const NumerairePool pool = testing::balanced_pool(POOL, {A, B}, 100'000);
  EXPECT_EQ(deposit_margin(0.01), 25u);
  VirtualState state(pool, 2'000'000, POOL, 0);
  auto in = amounts({1'000, 1'000});
  const auto lp = deposit_core(state, in);
  ASSERT_TRUE(lp);
  EXPECT_EQ(*lp, 19'500u);  // 2,000,000 × 1,950 / 200,000
  EXPECT_EQ(in, amounts({25, 25}));
  EXPECT_EQ(state.find_change(0), (BalanceChange{ChangeKind::VaultTransfer, Direction::In, 975}));
  EXPECT_EQ(state.find_change(1), (BalanceChange{ChangeKind::VaultTransfer, Direction::In, 975}));
  EXPECT_EQ(state.find_change(LP_CHANGE_KEY), (BalanceChange{ChangeKind::LpMint, Direction::In, 19'500}));
  EXPECT_EQ(state.read_pool().total_numeraire, 201'950u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(state.read_pool().tokens[i].unit_scale, 100'975u);
    EXPECT_EQ(curve_holds(state.read_pool().tokens[i], false, 0), std::optional(true));
  }

  // Nothing offered, or a limiting amount of 1: LP 0 and nothing recorded.
  for (const auto& offered : {amounts({0, 0}), amounts({1, 1'000})}) {
    VirtualState s(pool, 2'000'000, POOL, 0);
    auto copy = offered;
    EXPECT_EQ(deposit_core(s, copy).value(), 0u);
    EXPECT_TRUE(s.changes().empty());
    EXPECT_EQ(copy, offered);
  }

  // The cap: a total equal to it is taken, one above it is not.
  for (const auto& [cap, ok] : {std::pair{201'950ull, true}, std::pair{201'949ull, false}}) {
    NumerairePool capped = pool;
    capped.numeraire_cap = cap;
    VirtualState s(capped, 2'000'000, POOL, 0);
    auto copy = amounts({1'000, 1'000});
    const auto r = deposit_core(s, copy);
    EXPECT_EQ(r.has_value(), ok);
    if (!ok) {
      EXPECT_EQ(code_of(r.error()), code(NumeraireError::InputTooBig));
    }
  }
}

TEST(NumeraireDeposit, AnAdditionThatOverflowsLeavesTheEntryAsItWas) {
  // Token 0 holds a numeraire reserve near 2^64 (a malformed pool): its share of the deposit
  // fits in 64 bits but the sum does not, so the numeraire and the scale keep their values
  // while the vault, whose addition fits, takes its share. Token 1 limits the deposit.
  constexpr std::uint64_t NEAR_MAX = std::numeric_limits<std::uint64_t>::max() - 1'000;
  NumerairePool pool = testing::balanced_pool(POOL, {A, B}, W);
  pool.tokens[0].numeraire_reserve = NEAR_MAX;
  VirtualState state(pool, LP_SUPPLY, POOL, 0);
  auto in = amounts({2'000, 1'000});
  (void)deposit_core(state, in);  // the repair that follows may refuse this odd curve
  const NumeraireToken& entry = state.read_pool().tokens[0];
  EXPECT_EQ(entry.numeraire_reserve, NEAR_MAX);
  EXPECT_EQ(entry.unit_scale, W);
}

TEST(NumeraireDeposit, TheProcessorChecksAccessRoutesAndTheirSlots) {
  const NumerairePool pool = testing::balanced_pool(POOL, {A, B, C}, W);
  NumerairePool closed = pool;
  closed.pool_flags = 0;
  closed.owner = Pubkey::from_seed_text("owner");
  closed.second_owner = Pubkey::from_seed_text("second owner");
  DepositArgs plain;
  plain.deposit_amounts = amounts({1'000'000, 1'000'000, 1'000'000});
  EXPECT_EQ(code_of(deposit(closed, plain).error()), code(NumeraireError::OnlyOwner));
  EXPECT_TRUE(deposit(pool, plain));
  NumerairePool paused = pool;
  paused.pool_flags |= FLAG_DEPOSITS_PAUSED;
  EXPECT_EQ(code_of(deposit(paused, plain).error()), code(NumeraireError::FunctionPaused));

  NumerairePool routed = pool;
  routed.pool_flags |= FLAG_DEPOSIT_ROUTES;
  const auto with_routes = [](std::array<std::uint8_t, MAX_TOKENS> codes,
                              std::array<std::uint64_t, MAX_TOKENS> route_amounts) {
    DepositArgs args;
    args.deposit_amounts = amounts({0, 2'000'000, 0});
    args.balance_deposit = true;
    args.routes = {codes, route_amounts};
    return args;
  };
  const auto hints = code(NumeraireError::InvalidHints);
  // Routes while the pool does not take them, or without balancing.
  EXPECT_EQ(code_of(deposit(pool, with_routes({0x8C}, {1'000})).error()),
            code(NumeraireError::UnsupportedFeature));
  DepositArgs unbalanced = with_routes({0x8C}, {1'000});
  unbalanced.balance_deposit = false;
  EXPECT_EQ(code_of(deposit(routed, unbalanced).error()), code(NumeraireError::UnsupportedFeature));
  // Slots after an empty slot, an empty slot with an amount, a token to itself, beyond the tokens.
  EXPECT_EQ(code_of(deposit(routed, with_routes({0x8C, 0, 0x15}, {1'000, 0, 1'000})).error()), hints);
  EXPECT_EQ(code_of(deposit(routed, with_routes({0x8C, 0}, {1'000, 5})).error()), hints);
  EXPECT_EQ(code_of(deposit(routed, with_routes({0x8B}, {1'000})).error()), hints);
  EXPECT_EQ(code_of(deposit(routed, with_routes({0x80 | 13}, {1'000})).error()), hints);
  // Exact in 1 → 2 and 1 → 0 of the caller's own routes: their fees add up.
  const auto r = deposit(routed, with_routes({0x8C, 0x8A}, {666'666, 666'666}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->second, 2 * (666'666 - 666'666ull * 9'996 / 10'000));  // 2 × 267
  EXPECT_GT(r->first, 0u);
}

TEST(NumeraireDeposit, AOneTokenDepositIsBalancedByOnePlannedExactInputSwap) {
  const NumerairePool pool = testing::balanced_pool(POOL, {A, B}, W);
  for (const std::uint64_t amount : {1'000'000ull, 1'000'000'000ull}) {
    SCOPED_TRACE(amount);
    const auto plan = plan_deposit_routes(pool, amounts({amount}));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->codes, (std::array<std::uint8_t, MAX_TOKENS>{0x81}));
    // σ / (1 + mid) with ρ near (amount − z) / W: close to half the deposit.
    const double share = static_cast<double>(plan->amounts[0]) / static_cast<double>(amount);
    EXPECT_NEAR(share, 0.5, 0.001);
    DepositArgs args;
    args.deposit_amounts = amounts({amount});
    args.balance_deposit = true;
    const auto r = deposit(pool, args);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->second, plan->amounts[0] - plan->amounts[0] * 9'996 / 10'000);
    // Almost all of it is deposited: LP for the numeraire it adds, one LP per numeraire here.
    EXPECT_NEAR(static_cast<double>(r->first) / static_cast<double>(amount), 1.0, 0.001);
  }
}

TEST(NumeraireDeposit, ThePlannerReturnsEmptyPlansOrFailsAsDefined) {
  const NumerairePool pool = testing::balanced_pool(POOL, {A, B}, W);
  // Already in proportion.
  EXPECT_EQ(plan_deposit_routes(pool, amounts({1'000'000, 1'000'000})).value(), DepositRoutes{});
  // Bounds that start crossed (f × R² > 1): no swaps.
  NumerairePool wide = pool;
  wide.tokens[0].plan_bound_low = wide.tokens[1].plan_bound_low = 1.0;
  wide.tokens[0].plan_bound_high = wide.tokens[1].plan_bound_high = 0.5;
  EXPECT_EQ(plan_deposit_routes(wide, amounts({1'000'000})).value(), DepositRoutes{});
  NumerairePool none = pool;
  none.token_count = 0;
  EXPECT_EQ(code_of(plan_deposit_routes(none, amounts({})).error()), code(NumeraireError::OutputTooBig));
  none.token_count = 11;
  EXPECT_FALSE(plan_deposit_routes(none, amounts({})));
  // A destination too thin for the exact input's output: an exact-output route 0 → 1 instead,
  // for its deficit share w = κ / (1 + mid), below its vault.
  NumerairePool thin = pool;
  thin.tokens[1] = testing::balanced_token(POOL, B, 1, 1'000);
  const auto thin_plan = plan_deposit_routes(thin, amounts({100 * W}));
  ASSERT_TRUE(thin_plan);
  EXPECT_EQ(thin_plan->codes, (std::array<std::uint8_t, MAX_TOKENS>{0x01}));
  EXPECT_GT(thin_plan->amounts[0], 0u);
  EXPECT_LT(thin_plan->amounts[0], 1'000u);
}

TEST(NumeraireRedemption, SharesOfEveryVaultAndTheOneTokenSwaps) {
  // lp_supply 100, T = 10,000, 1 LP: V = 100, and the 333 vault pays ceil(3.33) = 4.
  NumerairePool tiny = testing::balanced_pool(POOL, {A, B}, 333);
  tiny.tokens[1] = testing::balanced_token(POOL, B, 1, 9'667);
  tiny.weights = {333, 9'667};
  tiny.weight_sum = 10'000;
  tiny.total_numeraire = 10'000;
  VirtualState state(tiny, 100, POOL, 1);
  EXPECT_EQ(redemption_processor(state, RedeemArgs{1, {}, REDEEM_ALL_TOKENS}).value(),
            std::pair(std::uint64_t{0}, std::uint64_t{0}));
  EXPECT_EQ(state.find_change(0), (BalanceChange{ChangeKind::VaultTransfer, Direction::Out, 4}));
  EXPECT_EQ(state.find_change(1), (BalanceChange{ChangeKind::VaultTransfer, Direction::Out, 96}));
  EXPECT_EQ(state.find_change(LP_CHANGE_KEY), (BalanceChange{ChangeKind::LpBurn, Direction::Out, 1}));
  EXPECT_EQ(state.read_pool().total_numeraire, 10'000u - 3 - 96);

  const NumerairePool pool = testing::balanced_pool(POOL, {A, B}, W);
  const auto redeem = [&](std::uint64_t lp, std::uint64_t payer, RedeemArgs args) {
    args.lp_amount = lp;
    VirtualState s(pool, LP_SUPPLY, POOL, payer);
    return redemption_processor(s, args);
  };
  // Into token 1: half is paid straight, the other half swapped from token 0 at the fee.
  const auto one = redeem(1'000'000'000, 1'000'000'000, RedeemArgs{0, {}, 1});
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(one->second, 200'000u);  // 500,000,000 × 0.04 %
  EXPECT_NEAR(static_cast<double>(one->first), 999'600'000.0, 100'000.0);
  EXPECT_EQ(code_of(redeem(1'000, 999, RedeemArgs{0, {}, 1}).error()),
            code(NumeraireError::InsufficientBalance));
  EXPECT_EQ(code_of(redeem(1'000, 1'000, RedeemArgs{0, {}, 2}).error()),
            code(NumeraireError::InvalidPoolParams));
  EXPECT_EQ(code_of(redeem(1'000'000, 1'000'000, RedeemArgs{0, {5, 0}, 1}).error()),
            code(NumeraireError::InvalidBalanceDeltas));
  EXPECT_EQ(code_of(redeem(1'000'000, 1'000'000, RedeemArgs{0, {0, UINT64_MAX}, 1}).error()),
            code(NumeraireError::OutputTooSmall));
  EXPECT_EQ(code_of(redeem(1'000'000, 1'000'000, RedeemArgs{0, {UINT64_MAX, 0}, 10}).error()),
            code(NumeraireError::OutputTooSmall));
  NumerairePool paused = pool;
  paused.pool_flags |= FLAG_REDEMPTIONS_PAUSED;
  VirtualState s(paused, LP_SUPPLY, POOL, 10);
  EXPECT_EQ(code_of(redemption_processor(s, RedeemArgs{10, {}, 0}).error()),
            code(NumeraireError::FunctionPaused));
}

TEST(NumeraireRepair, SearchesAfterDepositsAndRedemptionsEndWithinTheirBounds) {
  // Entries moved off their curve by a few units either way: the redemption's search moves the
  // vault amount back onto it, up or down; one far off fails with the amount restored.
  struct Case {
    std::uint64_t scale;
    std::int64_t shift;  // of the numeraire side
    bool repaired;
  };
  for (const Case& c : {Case{50'000, 0, true}, Case{50'000, 3, true}, Case{50'000, -3, true},
                        Case{50'000, 200, true}, Case{50'000, -200, true}, Case{W, -5'000, true},
                        Case{50'000, 30'000, true}, Case{50'000, 45'000, false}, Case{50'000, -45'000, false}}) {
    SCOPED_TRACE(::testing::Message() << c.scale << " " << c.shift);
    NumeraireToken t = testing::balanced_token(POOL, A, 0, c.scale);
    t.numeraire_reserve = static_cast<std::uint64_t>(static_cast<std::int64_t>(t.numeraire_reserve) + c.shift);
    ASSERT_EQ(repair_vault_amount_near(t), c.repaired);
    if (c.repaired) {
      EXPECT_EQ(curve_holds(t, false, 0), std::optional(true));
    } else {
      EXPECT_EQ(t.vault_amount, c.scale);
    }
  }
  // The deposit's search: within max, on the curve.
  for (const std::int64_t shift : {0, 40, -40}) {
    SCOPED_TRACE(shift);
    NumeraireToken t = testing::balanced_token(POOL, A, 0, 50'000);
    t.numeraire_reserve = static_cast<std::uint64_t>(50'000 + shift);
    const auto r = repair_vault_amount_deposit(t, 50'100, 100, 0.01);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, t.vault_amount);
    EXPECT_LE(*r, 50'100u);
    EXPECT_EQ(curve_holds(t, false, 0), std::optional(true));
  }
  NumeraireToken unusable = testing::balanced_token(POOL, A, 0, 50'000);
  unusable.rate_numerator = 0;  // no conversion: fails, restored
  EXPECT_FALSE(repair_vault_amount_deposit(unusable, 50'100, 100, 0.01));
  EXPECT_EQ(unusable.vault_amount, 50'000u);
}

}  // namespace
}  // namespace kestrom::pools::numeraire
