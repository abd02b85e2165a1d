/*
 * Maps each trading-curve kind to an object that prices pool tokens against reserves.
 * curve_liquidity picks the class from the curve's dynamic type, and the caller then calls its
 * methods with the reserves and pool-token supply it holds. The constant-product and offset kinds
 * share the proportional split and the square-root single-sided formulas; the offset kind adds its
 * offset to token B's reserve before each one. The stable kind measures the relative change of an
 * invariant, and the constant-price kind divides by the pool's value in token A units. Every step
 * is checked, so a failed step leaves the operation without a result.
 */
#include "pools/token_swap/liquidity.h"

#include <fmt/format.h>

#include "math/ceil_div.h"
#include "math/checked.h"

namespace kestrom::pools::token_swap {
namespace {

// Converts whole units to fixed point; every formula below converts its u128 inputs through this.
std::optional<FixedPoint12> fp(u128 n) { return FixedPoint12::from_integer(n); }

// A whole-number result: floored (Down) or raised (Up) to a whole number, then converted.
std::optional<u128> to_whole(const FixedPoint12& v, Rounding rounding) {
  // Flooring first means to_integer's half-up rounding sees a whole value and returns it
  // unchanged: 414.21 floors to 414.
  if (rounding == Rounding::Down) return v.floor().to_integer();
  // Fails when raising to the next whole number fails; 183.5 becomes 184.
  return v.ceiling().and_then([](const FixedPoint12& c) { return c.to_integer(); });
}

// P × r / T for each reserve, raised by 1 with Up when the division leaves a remainder and the
// quotient is at least 1.
std::optional<std::pair<u128, u128>> proportional_amounts(u128 pool_tokens, u128 supply, u128 ra,
                                                          u128 rb, Rounding rounding) {
  // Example: 1 of 3 pool tokens over reserve 10 gives product 10, q 3 and remainder 1, so Up gives
  // 4. Over reserve 2 it gives q 0, which Up leaves at 0 because the raise needs q ≥ 1.
  const auto share = [&](u128 reserve) -> std::optional<u128> {
    const u128 product = KESTROM_TRY_OPT(math::checked_mul(pool_tokens, reserve));
    // A zero supply fails here, and a P × r past u128 fails the line above.
    const u128 q = KESTROM_TRY_OPT(math::checked_div(product, supply));
    if (rounding == Rounding::Up && q >= 1 && product % supply != 0) return math::checked_add(q, u128{1});
    return q;
  };
  const u128 a = KESTROM_TRY_OPT(share(ra));
  const u128 b = KESTROM_TRY_OPT(share(rb));
  return std::pair{a, b};
}

// T × (√(1 + n / r) − 1), rounded down.
std::optional<u128> cp_deposit(u128 amount, u128 reserve, u128 supply) {
  // n / r in fixed point, where a zero reserve fails the division. Example: 1,000 into a reserve
  // of 1,000 gives 1.0.
  const FixedPoint12 ratio = KESTROM_TRY_OPT(KESTROM_TRY_OPT(fp(amount)).checked_div(KESTROM_TRY_OPT(fp(reserve))));
  // √(1 + n / r) comes from Newton's iteration, so the root is only within 100 raw units; √2 comes
  // out near 1.414213562373.
  const FixedPoint12 root = KESTROM_TRY_OPT(KESTROM_TRY_OPT(ratio.checked_add(FixedPoint12::one())).sqrt());
  const FixedPoint12 grown = KESTROM_TRY_OPT(root.checked_sub(FixedPoint12::one()));
  // Supply times the growth, floored: 1,000 × 0.414213… gives 414.
  return to_whole(KESTROM_TRY_OPT(KESTROM_TRY_OPT(fp(supply)).checked_mul(grown)), Rounding::Down);
}

// T × (1 − √(1 − n / r)), the inner difference 0 when n / r exceeds 1.
std::optional<u128> cp_withdraw(u128 amount, u128 reserve, u128 supply, Rounding rounding) {
  // Example: 750 out of a reserve of 1,000 gives 0.75.
  const FixedPoint12 ratio = KESTROM_TRY_OPT(KESTROM_TRY_OPT(fp(amount)).checked_div(KESTROM_TRY_OPT(fp(reserve))));
  // 1 − n / r fails when n exceeds r, and value_or turns that failure into 0, so the root is 0 and
  // the result is the whole supply.
  const FixedPoint12 left = FixedPoint12::one().checked_sub(ratio).value_or(FixedPoint12());
  // In the example, √0.25 = 0.5.
  const FixedPoint12 root = KESTROM_TRY_OPT(left.sqrt());
  const FixedPoint12 shrunk = KESTROM_TRY_OPT(FixedPoint12::one().checked_sub(root));
  // 1,000 × (1 − 0.5) = 500; the caller's rounding applies only at this last step.
  return to_whole(KESTROM_TRY_OPT(KESTROM_TRY_OPT(fp(supply)).checked_mul(shrunk)), rounding);
}

// √(ra × rb) in fixed point: 4 and 9 give 36 and then 6. The square root fails when the product's
// raw value passes 2^128 − 1.
std::optional<FixedPoint12> cp_value(u128 ra, u128 rb) {
  return KESTROM_TRY_OPT(fp(ra)).checked_mul(KESTROM_TRY_OPT(fp(rb))).and_then(
      [](const FixedPoint12& v) { return v.sqrt(); });
}

// Rejects an initial supply when either token amount is zero, with the program's empty-supply
// error.
Result<void> both_nonzero(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return fail(token_swap_program_error(EMPTY_SUPPLY_ERROR));
  return {};
}

// Only the reserve of the token being deposited or withdrawn enters the single-sided formulas; the
// other reserve is ignored.
class ConstantProductLiquidity final : public CurveLiquidity {
 public:
  std::optional<std::pair<u128, u128>> pool_tokens_to_amounts(u128 p, u128 t, u128 ra, u128 rb,
                                                              Rounding r) const override {
    return proportional_amounts(p, t, ra, rb, r);
  }
  std::optional<u128> deposit_one_side(u128 n, u128 ra, u128 rb, u128 t,
                                       SwapDirection d) const override {
    // AToB selects reserve A, and BToA selects reserve B.
    return cp_deposit(n, d == SwapDirection::AToB ? ra : rb, t);
  }
  std::optional<u128> withdraw_one_side_exact(u128 n, u128 ra, u128 rb, u128 t, SwapDirection d,
                                              Rounding r) const override {
    return cp_withdraw(n, d == SwapDirection::AToB ? ra : rb, t, r);
  }
  Result<void> check_parameters() const override { return {}; }
  Result<void> check_initial_supply(std::uint64_t a, std::uint64_t b) const override {
    return both_nonzero(a, b);
  }
  bool accepts_deposits() const override { return true; }
  std::optional<FixedPoint12> pool_value(u128 ra, u128 rb) const override { return cp_value(ra, rb); }
};

// offset_ is added to token B's reserve in every operation, which fails on u128 overflow; reserve
// A is used as given.
class OffsetLiquidity final : public CurveLiquidity {
 public:
  explicit OffsetLiquidity(std::uint64_t offset) : offset_(offset) {}
  std::optional<std::pair<u128, u128>> pool_tokens_to_amounts(u128 p, u128 t, u128 ra, u128 rb,
                                                              Rounding r) const override {
    return proportional_amounts(p, t, ra, KESTROM_TRY_OPT(math::checked_add(rb, offset_)), r);
  }
  std::optional<u128> deposit_one_side(u128 n, u128 ra, u128 rb, u128 t,
                                       SwapDirection d) const override {
    const u128 b = KESTROM_TRY_OPT(math::checked_add(rb, offset_));
    return cp_deposit(n, d == SwapDirection::AToB ? ra : b, t);
  }
  std::optional<u128> withdraw_one_side_exact(u128 n, u128 ra, u128 rb, u128 t, SwapDirection d,
                                              Rounding r) const override {
    const u128 b = KESTROM_TRY_OPT(math::checked_add(rb, offset_));
    return cp_withdraw(n, d == SwapDirection::AToB ? ra : b, t, r);
  }
  // A zero offset is rejected as an invalid curve.
  Result<void> check_parameters() const override {
    if (offset_ == 0) return fail(token_swap_program_error(INVALID_CURVE_ERROR));
    return {};
  }
  // Only token A must be nonzero; token B may start empty.
  Result<void> check_initial_supply(std::uint64_t a, std::uint64_t) const override {
    if (a == 0) return fail(token_swap_program_error(EMPTY_SUPPLY_ERROR));
    return {};
  }
  // Two-sided deposits are refused for this kind.
  bool accepts_deposits() const override { return false; }
  std::optional<FixedPoint12> pool_value(u128 ra, u128 rb) const override {
    return cp_value(ra, KESTROM_TRY_OPT(math::checked_add(rb, offset_)));
  }

 private:
  u128 offset_;
};

// Single-sided amounts come from the invariant before and after the reserve change, not from the
// square-root formulas.
class StableLiquidity final : public CurveLiquidity {
 public:
  explicit StableLiquidity(std::uint64_t amp) : amp_(amp) {}
  std::optional<std::pair<u128, u128>> pool_tokens_to_amounts(u128 p, u128 t, u128 ra, u128 rb,
                                                              Rounding r) const override {
    return proportional_amounts(p, t, ra, rb, r);
  }
  std::optional<u128> deposit_one_side(u128 n, u128 ra, u128 rb, u128 t,
                                       SwapDirection d) const override {
    // A zero amount returns 0 without computing either invariant, so it succeeds even with an amp
    // that invariant rejects.
    if (n == 0) return u128{0};
    const bool a_side = d == SwapDirection::AToB;
    // Only the deposited side grows, and the sum must fit in u128.
    const u128 na = a_side ? KESTROM_TRY_OPT(math::checked_add(ra, n)) : ra;
    const u128 nb = a_side ? rb : KESTROM_TRY_OPT(math::checked_add(rb, n));
    return share_of_change(ra, rb, na, nb, t, Rounding::Down);
  }
  std::optional<u128> withdraw_one_side_exact(u128 n, u128 ra, u128 rb, u128 t, SwapDirection d,
                                              Rounding) const override {
    // The caller's rounding is ignored: withdrawals always round up.
    if (n == 0) return u128{0};
    const bool a_side = d == SwapDirection::AToB;
    // Withdrawing more than the reserve fails here.
    const u128 na = a_side ? KESTROM_TRY_OPT(math::checked_sub(ra, n)) : ra;
    const u128 nb = a_side ? rb : KESTROM_TRY_OPT(math::checked_sub(rb, n));
    return share_of_change(ra, rb, na, nb, t, Rounding::Up);
  }
  Result<void> check_parameters() const override { return {}; }
  Result<void> check_initial_supply(std::uint64_t a, std::uint64_t b) const override {
    return both_nonzero(a, b);
  }
  bool accepts_deposits() const override { return true; }
  std::optional<FixedPoint12> pool_value(u128 ra, u128 rb) const override {
    return fp(KESTROM_TRY_OPT(invariant(ra, rb)));
  }

 private:
  std::optional<u128> invariant(u128 ra, u128 rb) const {
    // amp_ is kept below 2^63 so that 2 × amp_ below fits in 64 bits; 0 is rejected too.
    if (amp_ == 0 || amp_ >= (std::uint64_t{1} << 63)) return std::nullopt;
    return stable_curve_invariant(2 * amp_, ra, rb);
  }
  // T × |D1 − D0| / D0.
  std::optional<u128> share_of_change(u128 ra, u128 rb, u128 na, u128 nb, u128 t,
                                      Rounding rounding) const {
    // D0 comes from the old reserves and D1 from the new ones.
    const FixedPoint12 d0 = KESTROM_TRY_OPT(fp(KESTROM_TRY_OPT(invariant(ra, rb))));
    const FixedPoint12 d1 = KESTROM_TRY_OPT(fp(KESTROM_TRY_OPT(invariant(na, nb))));
    // rounding also chooses the sign. Down expects the invariant to grow, as on a deposit, and Up
    // expects it to shrink, as on a withdrawal; the other way round fails the subtraction.
    const FixedPoint12 diff =
        KESTROM_TRY_OPT(rounding == Rounding::Down ? d1.checked_sub(d0) : d0.checked_sub(d1));
    const FixedPoint12 scaled = KESTROM_TRY_OPT(KESTROM_TRY_OPT(fp(t)).checked_mul(diff));
    // A zero D0 fails the division.
    return to_whole(KESTROM_TRY_OPT(scaled.checked_div(d0)), rounding);
  }

  std::uint64_t amp_;
};

// Values the pool in token A units as rb × price_ + ra.
class ConstantPriceLiquidity final : public CurveLiquidity {
 public:
  explicit ConstantPriceLiquidity(std::uint64_t price) : price_(price) {}
  std::optional<std::pair<u128, u128>> pool_tokens_to_amounts(u128 p, u128 t, u128 ra, u128 rb,
                                                              Rounding r) const override {
    // Half the pool's value, floored: price 2 with ra 10 and rb 5 gives (10 + 10) / 2 = 10.
    const u128 value =
        KESTROM_TRY_OPT(math::checked_add(KESTROM_TRY_OPT(math::checked_mul(rb, u128{price_})), ra)) / 2;
    const u128 pv = KESTROM_TRY_OPT(math::checked_mul(p, value));
    // Up takes the first member of checked_ceil_div's pair; the tests expect a quotient of 0 to
    // give no result there.
    const auto divide = [&](u128 x, u128 y) -> std::optional<u128> {
      if (r == Rounding::Down) return math::checked_div(x, y);
      return math::checked_ceil_div(x, y).transform([](const auto& q) { return q.first; });
    };
    // For 3 of 7 tokens, pv = 30, and 30 / 7 gives 4, or 5 with Up.
    const u128 a = KESTROM_TRY_OPT(divide(pv, t));
    // Token B divides by price_ first and rounds each division: 30 / 2 = 15, then 15 / 7 gives 2,
    // or 3 with Up. A zero price fails here.
    const u128 b = KESTROM_TRY_OPT(divide(KESTROM_TRY_OPT(divide(pv, u128{price_})), t));
    return std::pair{a, b};
  }
  std::optional<u128> deposit_one_side(u128 n, u128 ra, u128 rb, u128 t,
                                       SwapDirection d) const override {
    return tokens_for(n, ra, rb, t, d, Rounding::Down);
  }
  std::optional<u128> withdraw_one_side_exact(u128 n, u128 ra, u128 rb, u128 t, SwapDirection d,
                                              Rounding r) const override {
    return tokens_for(n, ra, rb, t, d, r);
  }
  Result<void> check_parameters() const override {
    // A zero price is rejected as an invalid curve.
    if (price_ == 0) return fail(token_swap_program_error(INVALID_CURVE_ERROR));
    return {};
  }
  Result<void> check_initial_supply(std::uint64_t a, std::uint64_t) const override {
    // Token B may start empty.
    if (a == 0) return fail(token_swap_program_error(EMPTY_SUPPLY_ERROR));
    return {};
  }
  bool accepts_deposits() const override { return true; }
  std::optional<FixedPoint12> pool_value(u128 ra, u128 rb) const override {
    // The same halved, floored value as the token split: 5 × 2 + 11 = 21 gives 10.
    return fp(KESTROM_TRY_OPT(math::checked_add(KESTROM_TRY_OPT(math::checked_mul(rb, u128{price_})), ra)) / 2);
  }

 private:
  // T × G / (r_b × p + r_a) in 256 bits, G = n for A and n × p for B.
  std::optional<u128> tokens_for(u128 n, u128 ra, u128 rb, u128 t, SwapDirection d,
                                 Rounding r) const {
    // Working in 256 bits keeps T × G and rb × price_ from overflowing before the division; only
    // the quotient is narrowed to 128 bits.
    const U256 price(u128{price_});
    // Token B's amount is turned into token A units, so 3 of B at price 2 counts as 6.
    const U256 given = d == SwapDirection::AToB ? U256(n) : KESTROM_TRY_OPT(U256(n).checked_mul(price));
    // Unlike pool_value, this value is not halved: 5 × 2 + 10 = 20.
    const U256 value = KESTROM_TRY_OPT(KESTROM_TRY_OPT(U256(rb).checked_mul(price)).checked_add(U256(ra)));
    const U256 product = KESTROM_TRY_OPT(U256(t).checked_mul(given));
    // 1,000 × 3 / 20 = 150; 7 × 3 / 20 gives 1, or 2 with Up. A zero value fails the division.
    const U256 q = r == Rounding::Down
                       ? KESTROM_TRY_OPT(product.checked_div(value))
                       : KESTROM_TRY_OPT(math::checked_ceil_div(product, value)).first;
    return q.to_u128();
  }

  std::uint64_t price_;
};

}  // namespace

Error token_swap_program_error(std::uint32_t number) {
  // The number is written in hex, so 26 becomes 0x1a.
  return Error(fmt::format("custom program error: {:#x}", number));
}

// Tries the kinds in this order by dynamic_cast and copies each kind's parameter into the new
// object: amp, token_b_offset or token_b_price.
std::unique_ptr<CurveLiquidity> curve_liquidity(const TradingCurve& curve) {
  if (dynamic_cast<const ConstantProductCurve*>(&curve))
    return std::make_unique<ConstantProductLiquidity>();
  if (const auto* c = dynamic_cast<const StableCurve*>(&curve))
    return std::make_unique<StableLiquidity>(c->amp);
  if (const auto* c = dynamic_cast<const OffsetCurve*>(&curve))
    return std::make_unique<OffsetLiquidity>(c->token_b_offset);
  if (const auto* c = dynamic_cast<const ConstantPriceCurve*>(&curve))
    return std::make_unique<ConstantPriceLiquidity>(c->token_b_price);
  return nullptr;
}

}  // namespace kestrom::pools::token_swap
