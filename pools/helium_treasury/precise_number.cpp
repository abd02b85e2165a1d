/*
 * Implements 18-place fixed-point arithmetic on U192 and builds the natural logarithm and
 * exponential from it. Each unsigned operation uses checked U192 steps and yields nothing on
 * overflow or a zero divisor. The signed forms keep the sign apart and pass the magnitudes to the
 * unsigned ones. precise_ln reduces its input to m·2^k and evaluates a polynomial in (m−1)/(m+1).
 * precise_exp removes t·ln 2, evaluates a polynomial and shifts the result by t bits. to_precise
 * and from_precise convert token base units in and out of this form.
 */
#include "pools/helium_treasury/precise_number.h"

#include <bit>

namespace kestrom::pools::helium_treasury {
namespace {

// ONE_RAW is the raw form of 1.0. HALF_RAW is added before a truncating divide by 10^18 so that
// the result rounds to nearest.
const U192 ONE_RAW = U192(PRECISE_ONE_RAW);
const U192 HALF_RAW = U192(PRECISE_ONE_RAW / 2);
// to_precise and from_precise refuse any decimals above this.
constexpr unsigned MAX_DECIMALS = 12;

SignedPrecise positive(const Precise& p) {
  return {p, false};
}
SignedPrecise signed_raw(u128 raw, bool negative = false) {
  return {precise_raw(raw), negative};
}
SignedPrecise signed_new(u128 n) {
  return {precise_new(n), false};
}
// Flips the flag even on a zero magnitude, so negating zero gives a negative zero.
SignedPrecise negate(SignedPrecise a) {
  a.negative = !a.negative;
  return a;
}

// The two halves of ln 2, scaled so that 18 places keep their digits: 69.3147... / 100 and
// 19082149292705877 / 10^26 (1.9082149292705877 × 10^−10).
SignedPrecise ln2_hi_scaled() {
  return signed_raw((u128{69'314'718'036'912'381} * 1000) + 649);
}
SignedPrecise ln2_lo_scaled() {
  return signed_new(19'082'149'292'705'877);
}
// Raw 10^26 × 10^18, which is the real value 10^26; about 2^146, so the wrapping multiply does not
// wrap.
SignedPrecise ten_pow_26() {
  return {Precise{U192(u128{100'000'000'000'000'000} * 1'000'000'000).wrapping_mul(ONE_RAW)},
          false};
}

// (t ⊗ ln2_hi) ⊘ 100 and (t ⊗ ln2_lo) ⊘ 10^26.
std::optional<std::pair<SignedPrecise, SignedPrecise>> ln2_parts(const SignedPrecise& t) {
  // Multiplying before dividing keeps the digits that scaling the constant up by 100 and 10^26
  // preserved.
  const auto hi_product = signed_mul(t, ln2_hi_scaled());
  if (!hi_product) return std::nullopt;
  const auto hi = signed_div(*hi_product, signed_new(100));
  const auto lo_product = signed_mul(t, ln2_lo_scaled());
  if (!hi || !lo_product) return std::nullopt;
  const auto lo = signed_div(*lo_product, ten_pow_26());
  if (!lo) return std::nullopt;
  return std::pair(*hi, *lo);
}

}  // namespace

Precise precise_new(u128 n) {
  return Precise{U192(n).wrapping_mul(ONE_RAW)};  // below 2^188: no overflow
}

// Adds 0.5 and truncates, so raw 2.5×10^18 gives 3 and 2.499…×10^18 gives 2. The divisor is the
// nonzero ONE_RAW, so the division always has a value; to_u128 fails above 128 bits.
std::optional<u128> precise_round_u128(const Precise& a) {
  const auto sum = a.value.checked_add(HALF_RAW);
  if (!sum) return std::nullopt;
  return sum->checked_div(ONE_RAW)->to_u128();
}

std::optional<Precise> precise_add(const Precise& a, const Precise& b) {
  const auto sum = a.value.checked_add(b.value);
  if (!sum) return std::nullopt;
  return Precise{*sum};
}

// The usual path computes (a·b + 0.5)/10^18, which rounds to nearest. If a·b overflows 192 bits,
// the larger operand is first truncated to whole units and then multiplied, with no rounding. For
// example, raw 10^30 × 10^30 overflows, and the fallback gives (10^30/10^18)·10^30 = raw 10^42.
std::optional<Precise> precise_mul(const Precise& a, const Precise& b) {
  if (const auto product = a.value.checked_mul(b.value)) {
    const auto rounded = product->checked_add(HALF_RAW);
    if (!rounded) return std::nullopt;
    return Precise{*rounded->checked_div(ONE_RAW)};
  }
  const bool a_larger = a.value >= b.value;
  const U192& larger = a_larger ? a.value : b.value;
  const U192& smaller = a_larger ? b.value : a.value;
  const auto product = larger.checked_div(ONE_RAW)->checked_mul(smaller);
  if (!product) return std::nullopt;
  return Precise{*product};
}

// Computes (a·10^18 + 0.5)/b. If a·10^18 overflows, the fallback divides (a + 0.5) by b and scales
// the whole quotient back up by 10^18, so the quotient's fraction is lost.
std::optional<Precise> precise_div(const Precise& a, const Precise& b) {
  if (b.value.is_zero()) return std::nullopt;
  // The rounding correction is a fixed half, whatever the divisor.
  if (const auto scaled = a.value.checked_mul(ONE_RAW)) {
    const auto rounded = scaled->checked_add(HALF_RAW);
    if (!rounded) return std::nullopt;
    return Precise{*rounded->checked_div(b.value)};
  }
  const auto rounded = a.value.checked_add(HALF_RAW);
  if (!rounded) return std::nullopt;
  const auto product = rounded->checked_div(b.value)->checked_mul(ONE_RAW);
  if (!product) return std::nullopt;
  return Precise{*product};
}

// Equal signs add the magnitudes. Opposite signs subtract the smaller magnitude from the larger
// one and take the larger one's sign, so that subtraction cannot underflow. Equal magnitudes give
// a positive zero.
std::optional<SignedPrecise> signed_add(const SignedPrecise& a, const SignedPrecise& b) {
  if (a.negative == b.negative) {
    const auto sum = precise_add(a.magnitude, b.magnitude);
    if (!sum) return std::nullopt;
    return SignedPrecise{*sum, a.negative};
  }
  if (a.magnitude == b.magnitude) return SignedPrecise{};
  const bool a_larger = a.magnitude > b.magnitude;
  const SignedPrecise& larger = a_larger ? a : b;
  const SignedPrecise& smaller = a_larger ? b : a;
  return SignedPrecise{Precise{*larger.magnitude.value.checked_sub(smaller.magnitude.value)},
                       larger.negative};
}

std::optional<SignedPrecise> signed_sub(const SignedPrecise& a, const SignedPrecise& b) {
  return signed_add(a, negate(b));
}

// The sign is the XOR of the two signs even when the magnitude is zero, so a product with zero can
// come out as a negative zero.
std::optional<SignedPrecise> signed_mul(const SignedPrecise& a, const SignedPrecise& b) {
  const auto m = precise_mul(a.magnitude, b.magnitude);
  if (!m) return std::nullopt;
  return SignedPrecise{*m, a.negative != b.negative};
}

std::optional<SignedPrecise> signed_div(const SignedPrecise& a, const SignedPrecise& b) {
  const auto m = precise_div(a.magnitude, b.magnitude);
  if (!m) return std::nullopt;
  return SignedPrecise{*m, a.negative != b.negative};
}

#define HELIUM_TRY(expr) KESTROM_TRY_OPT(expr)

// Zero has no logarithm and yields nothing; exactly 1.0 gives a positive zero.
std::optional<SignedPrecise> precise_ln(const Precise& v) {
  if (v.value.is_zero()) return std::nullopt;
  if (v.value == ONE_RAW) return SignedPrecise{};
  const Precise HALF{HALF_RAW};
  const Precise TWO = precise_new(2);
  const Precise SQRT_HALF = precise_raw(707'106'781'186'547'600);

  Precise m;
  std::int64_t k;
  if (v.value > ONE_RAW) {
    // Above 1.0, v is shifted right by the bit length of round(v), which puts m a little under 1.
    // For example, v = 1.6 rounds to 2 (2 bits), so m = 0.4; it is then doubled to 0.8 with k = 1.
    const u128 n = HELIUM_TRY(precise_round_u128(v));
    const unsigned bits = U192(n).bits();
    m = Precise{v.value >> bits};
    if (m < HALF) {
      m = HELIUM_TRY(precise_mul(m, TWO));
      k = static_cast<std::int64_t>(bits) - 1;
    } else {
      k = bits;
    }
  } else {
    // Below 1.0 the integer fits 60 bits: shift its top bit to bit 59.
    const unsigned shift = static_cast<unsigned>(std::countl_zero(v.value.low_u64())) - 4;
    m = Precise{v.value << shift};
    k = -static_cast<std::int64_t>(shift);
  }
  // After this doubling, m is at least SQRT_HALF. For v = 2, m = 0.5 becomes 1.0 and k drops from
  // 2 to 1.
  if (m < SQRT_HALF) {
    m = HELIUM_TRY(precise_mul(m, TWO));
    k -= 1;
  }

  const SignedPrecise one = signed_new(1);
  const SignedPrecise two = signed_new(2);
  // f = m − 1, s = f/(2+f), z = s² and w = z². The correction R is the sum of the two nested
  // series built below.
  const SignedPrecise f = HELIUM_TRY(signed_sub(positive(m), one));
  const SignedPrecise s = HELIUM_TRY(signed_div(f, HELIUM_TRY(signed_add(two, f))));
  const SignedPrecise z = HELIUM_TRY(signed_mul(s, s));
  const SignedPrecise w = HELIUM_TRY(signed_mul(z, z));
  const auto lg = [](u128 raw) { return signed_raw(raw); };
  // w ⊗ (c + rest)
  const auto term = [](const SignedPrecise& x, const SignedPrecise& c,
                       const SignedPrecise& rest) -> std::optional<SignedPrecise> {
    return signed_mul(x, HELIUM_TRY(signed_add(c, rest)));
  };
  // t1 nests three coefficients in powers of w. t2 leads with z and nests four more, so R = t1 +
  // t2.
  const SignedPrecise t1 =
      HELIUM_TRY(term(w, lg(399'999'999'994'094'190),
                      HELIUM_TRY(term(w, lg(222'221'984'321'497'839),
                                      HELIUM_TRY(signed_mul(w, lg(153'138'376'992'093'733)))))));
  const SignedPrecise t2 = HELIUM_TRY(term(
      z, lg(666'666'666'666'673'513),
      HELIUM_TRY(term(w, lg(285'714'287'436'623'914),
                      HELIUM_TRY(term(w, lg(181'835'721'616'180'501),
                                      HELIUM_TRY(signed_mul(w, lg(147'981'986'051'165'859)))))))));
  const SignedPrecise r = HELIUM_TRY(signed_add(t1, t2));
  const SignedPrecise hfsq = HELIUM_TRY(signed_div(HELIUM_TRY(signed_mul(f, f)), two));
  // k's magnitude and sign are carried separately so that k·ln 2 can be split into its high and
  // low parts.
  const u128 k_magnitude = static_cast<u128>(k < 0 ? -k : k);
  const SignedPrecise dk{precise_new(k_magnitude), k < 0};
  const auto [hi, lo] = HELIUM_TRY(ln2_parts(dk));

  // hi − ((hfsq − (s ⊗ (hfsq + R) + lo)) − f)
  const SignedPrecise s_part = HELIUM_TRY(signed_mul(s, HELIUM_TRY(signed_add(hfsq, r))));
  const SignedPrecise inner = HELIUM_TRY(signed_sub(hfsq, HELIUM_TRY(signed_add(s_part, lo))));
  // For v = 2, f is 0, so s, hfsq and R vanish and the result is hi + lo = ln 2 with k = 1.
  return signed_sub(hi, HELIUM_TRY(signed_sub(inner, f)));
}

// No reduction happens at or below HALF_LN2, where t stays zero. Up to THREE_HALVES_LN2, t = ±1.
// Beyond that, t is the whole number nearest |x| times the constant multiplier, carrying x's sign.
std::optional<Precise> precise_exp(const SignedPrecise& x) {
  const SignedPrecise one = signed_new(1);
  const SignedPrecise two = signed_new(2);
  const Precise HALF_LN2 = precise_raw(346'573'590'279'972'640);
  const Precise THREE_HALVES_LN2 = precise_raw(1'039'720'770'839'917'899);

  SignedPrecise hi = x;
  SignedPrecise lo;
  SignedPrecise t;
  if (x.magnitude > HALF_LN2) {
    if (x.magnitude <= THREE_HALVES_LN2) {
      t = {precise_new(1), x.negative};
    } else {
      const Precise scaled =
          HELIUM_TRY(precise_mul(precise_raw(1'442'695'040'888'963'387), x.magnitude));
      const Precise shifted = HELIUM_TRY(precise_add(scaled, Precise{HALF_RAW}));
      const U192 whole = *shifted.value.checked_div(ONE_RAW);
      t = {Precise{whole.wrapping_mul(ONE_RAW)}, x.negative};
    }
    const auto [t_hi, t_lo] = HELIUM_TRY(ln2_parts(t));
    // For x = 1, t = 1, so hi = 1 − ln 2 ≈ 0.3069. y comes out near 1.3591 and one left shift
    // makes 2.718….
    hi = HELIUM_TRY(signed_sub(x, t_hi));
    lo = t_lo;
  }
  const SignedPrecise r = HELIUM_TRY(signed_sub(hi, lo));
  const SignedPrecise tt = HELIUM_TRY(signed_mul(r, r));
  // P1 + T ⊗ (P2 + T ⊗ (P3 + T ⊗ (P4 + T ⊗ P5)))
  SignedPrecise poly = signed_raw(41'381'367'970);
  const SignedPrecise coefficients[] = {
      signed_raw(1'653'390'220'546, true), signed_raw(66'137'563'214'379),
      signed_raw(2'777'777'777'701'559, true), signed_raw(166'666'666'666'666'019)};
  for (const SignedPrecise& c : coefficients)
    poly = HELIUM_TRY(signed_add(c, HELIUM_TRY(signed_mul(tt, poly))));
  const SignedPrecise c = HELIUM_TRY(signed_sub(r, HELIUM_TRY(signed_mul(tt, poly))));
  // For x = 0: r, T and c are 0, so the ratio is 0/2 and y = 1.
  const SignedPrecise ratio =
      HELIUM_TRY(signed_div(HELIUM_TRY(signed_mul(r, c)), HELIUM_TRY(signed_sub(two, c))));
  const SignedPrecise y =
      HELIUM_TRY(signed_add(one, HELIUM_TRY(signed_add(HELIUM_TRY(signed_sub(ratio, lo)), hi))));
  if (t.magnitude.value.is_zero()) return y.magnitude;
  // t holds a whole number here, so rounding returns it exactly. For x = −200, t is −289 and the
  // shift is capped at 192.
  const u128 n = HELIUM_TRY(precise_round_u128(t.magnitude));
  // Shifts of 192 bits or more clear every bit.
  const unsigned shift = n >= 192 ? 192 : static_cast<unsigned>(n);
  return Precise{t.negative ? y.magnitude.value >> shift : y.magnitude.value << shift};
}

// For example, 1 base unit at 6 decimals becomes raw 10^12, which is 10^−6 tokens. A 64-bit amount
// times at most 10^18 stays below 2^124.
std::optional<Precise> to_precise(std::uint64_t amount, std::uint8_t decimals) {
  if (decimals > MAX_DECIMALS) return std::nullopt;
  const U192 scale = *U192(u128{10}).checked_pow(18 - decimals);
  return Precise{U192(u128{amount}).wrapping_mul(scale)};
}

// Multiplies by the Precise whose raw value is 10^(18+decimals), which is the real value
// 10^decimals, and then keeps the whole part. For raw 1999000000000001024 at 6 decimals, q is
// 1999000.000000001024: rounding down gives 1,999,000 and rounding up gives 1,999,001. to_u64
// fails above 64 bits.
std::optional<std::uint64_t> from_precise(const Precise& p, std::uint8_t decimals, bool round_up) {
  if (decimals > MAX_DECIMALS) return std::nullopt;
  const Precise scale{*U192(u128{10}).checked_pow(18 + decimals)};
  const Precise q = HELIUM_TRY(precise_mul(p, scale));
  U192 whole = *q.value.checked_div(ONE_RAW);
  if (round_up && !q.value.checked_rem(ONE_RAW)->is_zero()) whole = whole.wrapping_add(U192::one());
  return whole.to_u64();
}

}  // namespace kestrom::pools::helium_treasury
