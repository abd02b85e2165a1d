/*
 * Checks Decimal against the rules in its header at three levels: tables of text round trips and
 * exact error messages, tables of arithmetic results compared as printed text, and randomized
 * comparisons with exact big-integer references built on boost's cpp_int. Comparing text rather
 * than values checks the scale along with the number, because 2.00 and 2 are equal but print
 * differently. The DecimalUses cases replay the decimal steps of the price tracker, the slippage
 * check, fee sums and dispatch with concrete amounts. The reference cases draw operands from
 * random_decimal with fixed seeds, so every run sees the same operands, and model the rounding
 * with div_half_even and fit_reference.
 */
#include "math/decimal.h"

#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <limits>
#include <random>

namespace kestrom::math {
namespace {

using boost::multiprecision::cpp_int;

// Parses a literal for a table row; a parse failure is recorded without stopping the test and
// yields zero, so a bad literal shows as its own message followed by a mismatched result.
Decimal dec(std::string_view text) {
  auto d = Decimal::from_str(text);
  if (!d) ADD_FAILURE() << "cannot parse " << text << ": " << d.error().message();
  return d.value_or(Decimal());
}

// Prints an empty optional as "none", the marker ArithmeticRow uses for overflow and zero
// divisors, so success and failure are compared in one string.
std::string text_of(const std::optional<Decimal>& d) {
  return d ? d->to_string() : "none";
}

TEST(DecimalText, ParseKeepsTheScaleAndPrintsIt) {
  struct Row {
    const char* in;
    const char* out;
    std::uint32_t scale;
  };
  // Each row checks both the printed text and the stored scale. The rows expect a parsed zero to
  // lose its sign but keep its scale ("-0.00" prints "0.00"). In the last row, two fractional
  // digits would give 792281625142643375935439503354, more than 96 bits, so one digit is dropped;
  // it is a 4, so nothing rounds up.
  const Row rows[] = {
      {"0.0025", "0.0025", 4},
      {"1.0", "1.0", 1},
      {"1", "1", 0},
      {"-1.50", "-1.50", 2},
      {".5", "0.5", 1},
      {"5.", "5", 0},
      {"+3", "3", 0},
      {"-0", "0", 0},
      {"-0.00", "0.00", 2},
      {"1_000.000_5", "1000.0005", 4},
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001", 28},
      {"79228162514264337593543950335", "79228162514264337593543950335", 0},
      {"-7.9228162514264337593543950335", "-7.9228162514264337593543950335", 28},
      // Past 28 fractional digits the next digit rounds (half up) and the rest is not read.
      {"0.00000000000000000000000000015", "0.0000000000000000000000000002", 28},
      {"0.00000000000000000000000000014999", "0.0000000000000000000000000001", 28},
      // Past 96 bits after the point the same happens earlier.
      {"1.23456789012345678901234567891", "1.2345678901234567890123456789", 28},
      {"7922816251426433759354395033.54", "7922816251426433759354395033.5", 1},
  };
  for (const auto& r : rows) {
    auto d = Decimal::from_str(r.in);
    // The streamed message runs only when the assertion fails, so d.error() is reached only when d
    // holds an error.
    ASSERT_TRUE(d) << r.in << ": " << d.error().message();
    EXPECT_EQ(d->to_string(), r.out) << r.in;
    EXPECT_EQ(d->scale(), r.scale) << r.in;
  }
  // The mantissa is 25, not a normalized form, which confirms that parsing keeps the digits as
  // written.
  EXPECT_EQ(dec("0.0025").unsigned_mantissa(), u128{25});
}

TEST(DecimalText, ParseErrors) {
  // Messages are compared exactly. In the last row, dropping the 6 rounds the 96-bit mantissa
  // 79228162514264337593543950335 up by one to 2^96, which no longer fits.
  const std::pair<const char*, const char*> rows[] = {
      {"", "Invalid decimal: empty"},
      {"-", "Invalid decimal: no digits found"},
      {".", "Invalid decimal: no digits found"},
      {"1.2.3", "Invalid decimal: two decimal points"},
      {"abc", "Invalid decimal: unknown character"},
      {" 1", "Invalid decimal: unknown character"},
      {"1-", "Invalid decimal: unknown character"},
      {"1e5", "Invalid decimal: unknown character"},
      {"_1", "Invalid decimal: must start lead with a number"},
      {"79228162514264337593543950336", "Invalid decimal: overflow from too many digits"},
      // Rounding the 96-bit mantissa up would pass 2^96.
      {"7922816251426433759354395033.56", "Invalid decimal: overflow when rounding"},
  };
  for (const auto& [in, message] : rows) {
    auto d = Decimal::from_str(in);
    // As above, d->to_string() is evaluated only on failure, when d does hold a value.
    ASSERT_FALSE(d) << in << " parsed as " << d->to_string();
    EXPECT_EQ(d.error().message(), message) << in;
  }
}

TEST(DecimalText, ScientificNotation) {
  const std::pair<const char*, const char*> ok[] = {
      {"1.2e-3", "0.0012"},     {"5e-1", "0.5"},
      {"1.5e3", "1500"},        {"1.50e1", "15.0"},
      {"9.7e-7", "0.00000097"}, {"1E2", "100"},
      {"-2.5e+2", "-250"},      {"1e28", "10000000000000000000000000000"},
  };
  for (const auto& [in, out] : ok) {
    auto d = Decimal::from_scientific(in);
    ASSERT_TRUE(d) << in << ": " << d.error().message();
    EXPECT_EQ(d->to_string(), out) << in;
  }
  // "0.01e-27" adds the two fractional digits to the exponent and gives scale 29. "8e28" fails on
  // size because 8·10^28 exceeds 2^96 (about 7.92·10^28), while "1e28" fits. The "x1e2" row
  // expects the plain parser's message, so the part before the exponent is reported with that
  // parser's errors.
  const std::pair<const char*, const char*> bad[] = {
      {"1.5", "Failed to parse"},
      {"1e", "Failed to parse"},
      {"1e-x", "Failed to parse"},
      {"1e-29", "Scale exceeds the maximum precision allowed: 29 > 28"},
      {"0.01e-27", "Scale exceeds the maximum precision allowed: 29 > 28"},
      {"1e40", "Scale exceeds the maximum precision allowed: 40 > 28"},
      {"8e28", "Number exceeds maximum value that can be represented."},
      {"x1e2", "Invalid decimal: unknown character"},
  };
  for (const auto& [in, message] : bad) {
    auto d = Decimal::from_scientific(in);
    ASSERT_FALSE(d) << in;
    EXPECT_EQ(d.error().message(), message) << in;
  }
  // How a JSON string is read: plain first, then scientific.
  EXPECT_EQ(Decimal::from_str_or_scientific("0.0012").value(),
            Decimal::from_str_or_scientific("1.2e-3").value());
  // Plain parsing succeeds first, so "0.0012" keeps its own text. The equality above it compares
  // values only.
  EXPECT_EQ(Decimal::from_str_or_scientific("0.0012")->to_string(), "0.0012");
  EXPECT_FALSE(Decimal::from_str_or_scientific("abc"));
}

TEST(DecimalText, FormattingRules) {
  EXPECT_EQ(Decimal().to_string(), "0");
  EXPECT_EQ(Decimal::from_parts(0, 2, false)->to_string(), "0.00");
  EXPECT_EQ(Decimal::from_parts(5, 3, false)->to_string(), "0.005");
  EXPECT_EQ(Decimal::from_parts(150, 2, true)->to_string(), "-1.50");
  EXPECT_EQ(Decimal::literal(10, 1).to_string(), "1.0");
  // Negation flips the sign bit without the zero check in make, so negated zero keeps its sign and
  // prints "-0".
  EXPECT_EQ((-Decimal::ZERO).to_string(), "-0");
  EXPECT_EQ(fmt::format("{}", dec("-12.340")), "-12.340");
  // The formatter derives from the string_view formatter, so width and alignment specs apply to
  // the decimal's text.
  EXPECT_EQ(fmt::format("[{:>8}]", dec("1.5")), "[     1.5]");
  EXPECT_EQ(Decimal::MIN.to_string(), "-79228162514264337593543950335");
}

struct ArithmeticRow {
  const char* a;
  char op;
  const char* b;
  const char* want;  // "none" for overflow or a zero divisor
};

// Applies the operator in each row and compares the result as text; an operator character other
// than the four leaves got empty, which prints "none".
void check_rows(std::initializer_list<ArithmeticRow> rows) {
  for (const auto& r : rows) {
    const Decimal a = dec(r.a), b = dec(r.b);
    std::optional<Decimal> got;
    switch (r.op) {
      case '+':
        got = a.checked_add(b);
        break;
      case '-':
        got = a.checked_sub(b);
        break;
      case '*':
        got = a.checked_mul(b);
        break;
      case '/':
        got = a.checked_div(b);
        break;
    }
    EXPECT_EQ(text_of(got), r.want) << r.a << " " << r.op << " " << r.b;
  }
}

// In the last row 0.4 lifts the maximum to 792281625142643375935439503354 at scale 1; that needs
// more than 96 bits, so the digit 4 is dropped and rounds down to the maximum itself rather than
// overflowing.
TEST(DecimalArithmetic, AddAndSubtractKeepTheLargerScale) {
  check_rows({
      {"1.0", '+', "2.01", "3.01"},
      {"1.01", '+', "0.99", "2.00"},
      {".1", '+', "-.1", "0.0"},
      {"0.00", '+', "1.5", "1.5"},  // a zero operand returns the other one as it is
      {"1.5", '+', "0.000", "1.5"},
      {"0", '-', "1.5", "-1.5"},
      {"1.234", '-', "2.4567", "-1.2227"},
      {"844.13000000", '-', "843.65000000", "0.48000000"},
      {"-2", '-', "-3", "1"},
      // Past 96 bits the sum loses trailing digits, rounding half to even; here it rounds up to
      // 2^96 at scale 1 and so ends at scale 0.
      {"7922816251426433759354395033.5", '+', "0.05", "7922816251426433759354395034"},
      {"7314.6229858868828353570724702", '+', "1000", "8314.622985886882835357072470"},
      {"79228162514264337593543950335", '+', "1", "none"},
      {"-79228162514264337593543950335", '-', "1", "none"},
      {"79228162514264337593543950335", '-', "-0.4", "79228162514264337593543950335"},
  });
}

// MAX * 0.5 is 396140812571321687967719751675 at scale 1, too wide for 96 bits; dropping the final
// 5 is an exact tie, and the odd 7 rounds up to 168. The scale-34 row drops six digits of 1 and
// leaves mantissa 0 at scale 28.
TEST(DecimalArithmetic, MultiplyAddsScales) {
  check_rows({
      {"1.0", '*', "2.01", "2.010"},
      {"0.5", '*', "0.5", "0.25"},
      {"-2", '*', "3", "-6"},
      {"-2", '*', "-3", "6"},
      {"0", '*', "1.001", "0"},
      {"0.000", '*', "-5", "0"},
      {"2.1234567890123456789012345678", '*', "2.1234567890123456789012345678",
       "4.5090687348026215523554336227"},
      // Scale 34: rounded to 28 places, which leaves zero at scale 28.
      {"0.00000000000000001", '*', "0.00000000000000001", "0.0000000000000000000000000000"},
      // Scale 56 with 32-bit mantissas: plain zero.
      {"0.0000000000000000000000000001", '*', "0.0000000000000000000000000001", "0"},
      {"79228162514264337593543950335", '*', "0.5", "39614081257132168796771975168"},
      {"79228162514264337593543950335", '*', "2", "none"},
      {"2000000000000000000001", '*', "3000000000000000000001", "none"},
  });
}

// 12.88 / 5.6 divides mantissas 1288 by 56 to give exactly 23 at scale 2 - 1 = 1. In 1 / 0.01 the
// scale 0 - 2 is negative, so the result has scale 0 and mantissa 100. MAX / 0.1 fails because its
// integer part alone would need more than 96 bits.
TEST(DecimalArithmetic, DivisionRoundingAndScale) {
  check_rows({
      // No remainder: scale s1 - s2, at least 0.
      {"6", '/', "3", "2"},
      {"4.00", '/', "2", "2.00"},
      {"12.88", '/', "5.6", "2.3"},
      {"1.25", '/', "0.01", "125"},
      {"1", '/', "0.01", "100"},
      {"1", '/', "0.0000000000000000000000000001", "10000000000000000000000000000"},
      // Non-terminating: 28 places, or fewer when 96 bits run out, rounded half to even.
      {"2", '/', "3", "0.6666666666666666666666666667"},
      {"-2", '/', "3", "-0.6666666666666666666666666667"},
      {"1", '/', "3", "0.3333333333333333333333333333"},
      {"10000", '/', "3", "3333.3333333333333333333333333"},
      {"79228162514264337593543950335", '/', "11", "7202560228569485235776722757.7"},
      // The third digit passes 96 bits and is dropped again: an exact tie goes to the even digit.
      {"633825300114114700748351605", '/', "8", "79228162514264337593543950.62"},
      {"633825300114114700748351603", '/', "8", "79228162514264337593543950.38"},
      // ... and a dropped 5 followed by a remainder rounds up.
      {"1346878762742493739090247162", '/', "17", "79228162514264337593543950.71"},
      // Ties at the last place go to the even digit.
      {"0.0000000000000000000000000001", '/', "2", "0"},
      {"0.0000000000000000000000000003", '/', "2", "0.0000000000000000000000000002"},
      {"0.0000000000000000000000000005", '/', "2", "0.0000000000000000000000000002"},
      // Terminating after a remainder: trailing zeros stripped the way rust_decimal strips them.
      {"1", '/', "4", "0.25"},
      {"1", '/', "8", "0.125"},
      {"1", '/', "10", "0.10"},
      {"5", '/', "2", "2.50"},
      {"0.1", '/', "2", "0.050"},
      {"25", '/', "10000", "0.0025"},
      {"9900", '/', "10000", "0.99"},
      // Failures.
      {"7", '/', "0", "none"},
      {"0", '/', "0", "none"},
      {"79228162514264337593543950335", '/', "0.1", "none"},
      {"0", '/', "7", "0"},
      {"0.00", '/', "-7", "0"},
  });
}

// 10^29 exceeds 2^96, so pow10 stops at 28 and checked_powi fails at the same exponent.
TEST(DecimalArithmetic, PowersOfTen) {
  EXPECT_EQ(Decimal::pow10(0)->to_string(), "1");
  EXPECT_EQ(Decimal::pow10(9)->to_string(), "1000000000");
  EXPECT_EQ(Decimal::pow10(28)->to_string(), "10000000000000000000000000000");
  EXPECT_EQ(Decimal::pow10(29).error().message(), "pow err");
  EXPECT_EQ(Decimal::pow10(255).error().message(), "pow err");
  // The general power agrees and fails the same way.
  EXPECT_EQ(Decimal::TEN.checked_powi(28), Decimal::pow10(28).value());
  EXPECT_EQ(Decimal::TEN.checked_powi(29), std::nullopt);
  EXPECT_EQ(text_of(Decimal::TEN.checked_powi(-2)), "0.01");
  EXPECT_EQ(text_of(dec("1.5").checked_powu(3)), "3.375");
  // At the third power trailing zeros are stripped, so 0.10 cubed prints 0.001; the square below
  // keeps scale 4 and prints 0.0100.
  EXPECT_EQ(text_of(dec("0.10").checked_powu(3)), "0.001");
  EXPECT_EQ(text_of(dec("0.10").checked_powu(2)), "0.0100");
  EXPECT_EQ(text_of(dec("-2").checked_powu(0)), "1");
}

// Equality ignores scale and the sign of zero. The 0.1 + 0.2 row holds exactly, since both
// operands are stored as decimal digits.
TEST(DecimalCompare, ByValue) {
  EXPECT_EQ(dec("1.0"), dec("1"));
  EXPECT_EQ(dec("0"), dec("-0.000"));
  EXPECT_EQ(-Decimal::ZERO, Decimal::ZERO);
  EXPECT_LT(dec("-0.5"), Decimal::ZERO);
  EXPECT_LT(dec("-2"), dec("-1.99"));
  EXPECT_LT(dec("999.99"), Decimal::ONE_THOUSAND);
  EXPECT_GE(dec("1000.00"), Decimal::ONE_THOUSAND);
  EXPECT_LT(dec("0.0000000000000000000000000001"), dec("79228162514264337593543950335"));
  EXPECT_GT(dec("1.0000000000000000000000000001"), Decimal::ONE);
  EXPECT_EQ(*dec("0.1").checked_add(dec("0.2")), dec("0.3"));
  EXPECT_EQ(Decimal::MAX, dec("79228162514264337593543950335.0"));
}

TEST(DecimalRounding, RoundDpNormalizeTruncFloorCeil) {
  // "1.005" to two places is an exact tie and goes to the even 0; "-0.001" rounds to a zero that
  // prints without a sign; "9.999" carries into the integer part and gives 10.00.
  const std::tuple<const char*, std::uint32_t, const char*> round_rows[] = {
      {"3.14159", 2, "3.14"}, {"2.5", 0, "2"},       {"3.5", 0, "4"},
      {"1.005", 2, "1.00"},   {"1.0051", 2, "1.01"}, {"1.2", 5, "1.2"},
      {"-2.55", 1, "-2.6"},   {"-0.001", 2, "0.00"}, {"9.999", 2, "10.00"},
  };
  for (const auto& [in, dp, out] : round_rows)
    EXPECT_EQ(dec(in).round_dp(dp).to_string(), out) << in << " to " << dp;

  EXPECT_EQ(dec("1.500").normalize().to_string(), "1.5");
  EXPECT_EQ(dec("100").normalize().to_string(), "100");
  EXPECT_EQ((-dec("0.00")).normalize().to_string(), "0");

  // The -0.5 row expects trunc and ceil to give a zero that keeps its sign and prints "-0", while
  // floor gives -1.
  const std::tuple<const char*, const char*, const char*, const char*> int_rows[] = {
      // value, trunc, floor, ceil
      {"1.5", "1", "1", "2"},     {"-1.5", "-1", "-2", "-1"}, {"2.000", "2", "2", "2"},
      {"-0.5", "-0", "-1", "-0"}, {"7", "7", "7", "7"},
  };
  for (const auto& [in, t, f, c] : int_rows) {
    EXPECT_EQ(dec(in).trunc().to_string(), t) << in;
    EXPECT_EQ(dec(in).floor().to_string(), f) << in;
    EXPECT_EQ(dec(in).ceil().to_string(), c) << in;
  }
  EXPECT_EQ(dec("-1.25").fract().to_string(), "-0.25");
}

// Conversions truncate before range checking, so 18446744073709551615.99 still fits u64 and
// -9223372036854775808.7 truncates to the smallest i64.
TEST(DecimalConvert, Integers) {
  EXPECT_EQ(dec("1.9").to_u64(), 1u);
  EXPECT_EQ(dec("18446744073709551615.99").to_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(dec("18446744073709551616").to_u64(), std::nullopt);
  EXPECT_EQ(dec("-0.5").to_u64(), std::nullopt);
  EXPECT_EQ(dec("-9223372036854775808.7").to_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(dec("9223372036854775808").to_i64(), std::nullopt);
  EXPECT_EQ(dec("-3.99").to_i64(), -3);
  EXPECT_EQ(Decimal::MAX.to_u128(), Decimal::kMaxMantissa);
  EXPECT_TRUE(Decimal::MIN.to_i128() == -static_cast<i128>(Decimal::kMaxMantissa));

  EXPECT_EQ(Decimal::from_u64(std::numeric_limits<std::uint64_t>::max()).to_string(),
            "18446744073709551615");
  EXPECT_EQ(Decimal::from_i64(std::numeric_limits<std::int64_t>::min()).to_string(),
            "-9223372036854775808");
  EXPECT_EQ(Decimal::from_u128(Decimal::kMaxMantissa), Decimal::MAX);
  EXPECT_EQ(Decimal::from_u128(Decimal::kMaxMantissa + 1), std::nullopt);
  EXPECT_EQ(Decimal::from_i128(-static_cast<i128>(Decimal::kMaxMantissa)), Decimal::MIN);
  EXPECT_EQ(Decimal::try_new(5, 29), std::nullopt);
  EXPECT_EQ(text_of(Decimal::try_new(-5, 3)), "-0.005");
  EXPECT_EQ(Decimal::from_i128_with_scale(static_cast<i128>(1) << 96, 0), std::nullopt);
}

// 1e-300 lies below the smallest step at scale 28 and becomes zero; 1e30 is above 2^96 and is
// refused. The -0.0 row keeps the sign of the double.
TEST(DecimalConvert, Floats) {
  EXPECT_EQ(text_of(Decimal::from_f64(0.1)), "0.1");
  EXPECT_EQ(text_of(Decimal::from_f64_retain(0.1)), "0.1000000000000000055511151231");
  EXPECT_EQ(text_of(Decimal::from_f64(2.5)), "2.5");
  EXPECT_EQ(text_of(Decimal::from_f64(-123456.789)), "-123456.789");
  EXPECT_EQ(text_of(Decimal::from_f64(1.0 / 3.0)), "0.3333333333333333");
  EXPECT_EQ(text_of(Decimal::from_f64(1e20)), "100000000000000000000");
  EXPECT_EQ(text_of(Decimal::from_f64(-0.0)), "-0");
  EXPECT_EQ(text_of(Decimal::from_f64(1e-300)), "0");
  EXPECT_EQ(Decimal::from_f64(1e30), std::nullopt);
  EXPECT_EQ(Decimal::from_f64(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(Decimal::try_from_f64(std::nan("")).error().message(),
            "Error while converting to Decimal");

  EXPECT_EQ(dec("0.1").to_f64(), 0.1);
  EXPECT_EQ(dec("-1.5").to_f64(), -1.5);
  EXPECT_EQ(dec("123456.789").to_f64(), 123456.789);
  // 2^96 - 1 has more significant bits than a double holds, so both sides become the same nearest
  // double.
  EXPECT_EQ(Decimal::MAX.to_f64(), 79228162514264337593543950335.0);
  EXPECT_DOUBLE_EQ(dec("0.0000000000000000000000000001").to_f64(), 1e-28);
}

// The decimal steps of the price tracker, the slippage comparison, minimise slippage and the quote
// dispatcher, with the examples their descriptions give.
TEST(DecimalUses, PriceTrackerPrice) {
  // The amount is divided by 10^decimals, then 10 is divided by that: 2000000000 / 10^9 = 2 and 10
  // / 2 = 5. A zero amount gives a zero divisor in the second division, hence nullopt.
  auto price = [](std::uint64_t amount, std::uint32_t decimals) -> std::optional<Decimal> {
    const Decimal p = Decimal::pow10(decimals).value();
    auto ui = Decimal::from_u64(amount).checked_div(p);
    if (!ui) return std::nullopt;
    return Decimal::TEN.checked_div(*ui);
  };
  EXPECT_EQ(text_of(price(2'000'000'000, 9)), "5");  // 2 tokens for 10 USDC
  EXPECT_EQ(text_of(price(10'000'000, 6)), "1");     // USDC itself
  EXPECT_EQ(price(0, 6), std::nullopt);              // "div err"
  EXPECT_EQ(Decimal::pow10(29).error().message(), "pow err");
}

// The executed price is (in / 10^6) / (out / 10^6) and the market price is out_price / in_price.
// Any failed division gives 1.0. An executed price below market gives zero, and otherwise the
// result is (executed - market) / executed.
TEST(DecimalUses, PriceImpact) {
  auto impact = [](std::uint64_t in, std::uint64_t out, const char* in_price,
                   const char* out_price) -> Decimal {
    const Decimal one_point_zero = Decimal::literal(10, 1);
    auto executed = Decimal::from_u64(in).checked_div(*Decimal::pow10(6)).and_then([&](Decimal a) {
      return Decimal::from_u64(out).checked_div(*Decimal::pow10(6)).and_then([&](Decimal b) {
        return a.checked_div(b);
      });
    });
    auto market = dec(out_price).checked_div(dec(in_price));
    if (!executed || !market) return one_point_zero;
    if (*executed < *market) return Decimal::ZERO;
    auto diff = executed->checked_sub(*market);
    auto r = diff ? diff->checked_div(*executed) : std::nullopt;
    return r.value_or(one_point_zero);
  };
  // 0.0001 / 0.00005 = 2 against a market of 1.9, and 0.1 / 2 is 0.05 in value.
  const Decimal i = impact(100, 50, "1", "1.9");
  EXPECT_EQ(i, dec("0.05"));
  EXPECT_EQ(i.to_string(), "0.05");
  EXPECT_EQ(impact(100, 50, "1", "2.5").to_string(), "0");
  // An out amount of zero makes the executed division fail, so the fallback 1.0 is returned with
  // its scale of 1.
  EXPECT_EQ(impact(100, 0, "1", "1.9").to_string(), "1.0");
}

TEST(DecimalUses, WithinBasisPoints) {
  // ExactIn: out * (10000 - b) / 10000 < other out; ExactOut: in * (10000 + b) / 10000 > other in.
  const std::uint64_t bps = 100;
  // 9900 / 10000 and 10100 / 10000 do not divide evenly, so both go through the digit expansion
  // and come back as 0.99 and 1.01.
  const Decimal ten_thousand = Decimal::from_u64(10'000);
  const Decimal down = *Decimal::from_u64(10'000 - bps).checked_div(ten_thousand);
  const Decimal up = *Decimal::from_u64(10'000 + bps).checked_div(ten_thousand);
  EXPECT_EQ(down.to_string(), "0.99");
  EXPECT_EQ(up.to_string(), "1.01");
  // 500 * 0.99 gives 495.00 at scale 0 + 2. It compares by value, so it is below 496 but not below
  // 495.
  const Decimal p_in = *Decimal::from_u64(500).checked_mul(down);
  EXPECT_EQ(p_in.to_string(), "495.00");
  EXPECT_TRUE(p_in < Decimal::from_u64(496));
  EXPECT_FALSE(p_in < Decimal::from_u64(495));
  const Decimal p_out = *Decimal::from_u64(500).checked_mul(up);
  EXPECT_TRUE(p_out > Decimal::from_u64(504));
  EXPECT_FALSE(p_out > Decimal::from_u64(505));
  // u64 amounts with a tolerance of at most 10000 bps never overflow the product.
  const Decimal two = *Decimal::from_u64(20'000).checked_div(ten_thousand);
  EXPECT_TRUE(Decimal::from_u64(std::numeric_limits<std::uint64_t>::max()).checked_mul(two));
}

TEST(DecimalUses, CollisionAmountAndDispatchThreshold) {
  // 1000 dollars at a price of 2 for a 6-decimal mint.
  const Decimal quotient = *Decimal::ONE_THOUSAND.checked_div(Decimal::TWO);
  const Decimal amount = *quotient.checked_mul(*Decimal::pow10(6));
  EXPECT_EQ(amount.to_u64(), 500'000'000u);
  // Route by partition from 1000 dollars up.
  EXPECT_TRUE(Decimal::literal(1000, 0) >= Decimal::ONE_THOUSAND);
  EXPECT_FALSE(dec("999.99") >= Decimal::ONE_THOUSAND);
}

TEST(DecimalUses, FeePercentages) {
  // 25 basis points as a fraction.
  const Decimal fee = *Decimal::from_u64(25).checked_div(Decimal::from_u64(10'000));
  EXPECT_EQ(fee, dec("0.0025"));
  EXPECT_EQ(fee.to_string(), "0.0025");
  // Trade fee 25/10000 plus owner fee 5/10000: 0.003 in value, printed with scale 4.
  const Decimal owner = *Decimal::from_u64(5).checked_div(Decimal::from_u64(10'000));
  // The sum takes the larger scale of 0.0025 and 0.0005, so 0.003 prints with four places.
  const Decimal total = *fee.checked_add(owner);
  EXPECT_EQ(total, dec("0.003"));
  EXPECT_EQ(total.to_string(), "0.0030");
  // A rate of 2500 millionths in percent: 2500 / 10000 = 0.25.
  EXPECT_EQ(Decimal::from_u64(2'500).checked_div(Decimal::from_u64(10'000))->to_string(), "0.25");
}

// --- exact references ------------------------------------------------------------------------

cpp_int big(u128 v) {
  // Builds the cpp_int from the two 64-bit halves of the u128 rather than converting the u128
  // directly.
  cpp_int r = static_cast<std::uint64_t>(v >> 64);
  r <<= 64;
  r += static_cast<std::uint64_t>(v);
  return r;
}

cpp_int pow10_big(int n) {
  cpp_int r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// 2^96 - 1, the largest mantissa, as a cpp_int for the fit checks.
const cpp_int kMax96 = big(Decimal::kMaxMantissa);

// x / y rounded half to even (x >= 0, y > 0).
cpp_int div_half_even(const cpp_int& x, const cpp_int& y) {
  // A remainder over half of y rounds up; exactly half rounds up only when q is odd. For example,
  // 25 / 10 gives 2 and 35 / 10 gives 4.
  cpp_int q = x / y, r = x % y;
  if (2 * r > y || (2 * r == y && (q & 1) != 0)) ++q;
  return q;
}

// The 96-bit mantissa and scale of the exact value e / 10^s, losing as few digits as possible.
std::optional<std::pair<cpp_int, int>> fit_reference(const cpp_int& e, int s) {
  // k counts the trailing digits to drop. It starts where the scale falls to 28 and grows while
  // the truncated mantissa exceeds 96 bits; k above s would mean a negative scale, which is
  // overflow.
  int k = std::max(0, s - 28);
  while (e / pow10_big(k) > kMax96) ++k;
  if (k > s) return std::nullopt;
  cpp_int q = div_half_even(e, pow10_big(k));
  // Rounding can reach 2^96 exactly, so one more digit is dropped. For e =
  // 792281625142643375935439503355 at s = 2, k = 1 gives a tie that rounds up to 2^96, and k = 2
  // gives 7922816251426433759354395034 at scale 0.
  if (q > kMax96) {
    ++k;
    if (k > s) return std::nullopt;
    q = div_half_even(e, pow10_big(k));
  }
  return std::pair{q, s - k};
}

Decimal random_decimal(std::mt19937_64& rng) {
  // The bit width is drawn from 0 to 96 and the random 128-bit value is shifted down to that
  // width, so from_parts never fails; the scale is drawn from 0 to 28 and the sign at random.
  const unsigned bits = static_cast<unsigned>(rng() % 97);
  u128 m = (u128{rng()} << 64) | rng();
  m = bits == 0 ? 0 : m >> (128 - bits);
  return *Decimal::from_parts(m, static_cast<std::uint32_t>(rng() % 29), (rng() & 1) != 0);
}

TEST(DecimalReference, SumsAndProductsAreCorrectlyRounded) {
  std::mt19937_64 rng(31337);
  for (int i = 0; i < 20000; ++i) {
    const Decimal a = random_decimal(rng), b = random_decimal(rng);
    // Zero operands are skipped because a zero addend returns the other operand unrounded and a
    // zero factor gives scale 0, neither of which fit_reference models.
    if (a.is_zero() || b.is_zero()) continue;
    const int sa = static_cast<int>(a.scale()), sb = static_cast<int>(b.scale());
    const cpp_int ma =
        a.is_sign_negative() ? -big(a.unsigned_mantissa()) : big(a.unsigned_mantissa());
    const cpp_int mb =
        b.is_sign_negative() ? -big(b.unsigned_mantissa()) : big(b.unsigned_mantissa());

    // Sum at the larger scale.
    const int s = std::max(sa, sb);
    // Both mantissas are lifted to the larger scale, so the exact sum needs no rounding before
    // fit_reference.
    const cpp_int sum = ma * pow10_big(s - sa) + mb * pow10_big(s - sb);
    auto want_sum = fit_reference(abs(sum), s);
    auto got_sum = a.checked_add(b);
    ASSERT_EQ(got_sum.has_value(), want_sum.has_value()) << a.to_string() << " + " << b.to_string();
    if (got_sum) {
      ASSERT_EQ(big(got_sum->unsigned_mantissa()), want_sum->first);
      ASSERT_EQ(static_cast<int>(got_sum->scale()), want_sum->second);
      ASSERT_EQ(got_sum->is_sign_negative(), sum < 0);
    }

    // Product at the summed scale (two 32-bit mantissas beyond scale 47 give plain zero).
    const cpp_int product = abs(ma * mb);
    auto got = a.checked_mul(b);
    // Two mantissas under 2^32 multiply to less than 2^64, about 1.8·10^19. At scale 48 or more,
    // fit_reference drops at least 20 digits and would give mantissa 0 at scale 28, whereas the
    // code gives plain 0.
    if (a.unsigned_mantissa() >> 32 == 0 && b.unsigned_mantissa() >> 32 == 0 && sa + sb > 47) {
      ASSERT_EQ(text_of(got), "0");
      continue;
    }
    auto want = fit_reference(product, sa + sb);
    ASSERT_EQ(got.has_value(), want.has_value()) << a.to_string() << " * " << b.to_string();
    if (got) {
      ASSERT_EQ(big(got->unsigned_mantissa()), want->first)
          << a.to_string() << " * " << b.to_string();
      ASSERT_EQ(static_cast<int>(got->scale()), want->second);
      // A product is negative only when it is nonzero and the operand signs differ.
      ASSERT_EQ(got->is_sign_negative(), want->first != 0 && (ma < 0) != (mb < 0));
    }
  }
}

TEST(DecimalReference, QuotientsAreCorrectlyRounded) {
  std::mt19937_64 rng(4242);
  for (int i = 0; i < 20000; ++i) {
    const Decimal a = random_decimal(rng), b = random_decimal(rng);
    auto got = a.checked_div(b);
    // Every zero divisor fails, and a zero dividend gives plain "0" whatever the scales.
    if (b.is_zero()) {
      ASSERT_FALSE(got);
      continue;
    }
    if (a.is_zero()) {
      ASSERT_EQ(text_of(got), "0");
      continue;
    }
    const int sa = static_cast<int>(a.scale()), sb = static_cast<int>(b.scale());
    const cpp_int ma = big(a.unsigned_mantissa()), mb = big(b.unsigned_mantissa());
    const std::string label = a.to_string() + " / " + b.to_string();
    // When the mantissas divide evenly no digits are developed. For 1 / 0.01 this gives q = 1 *
    // 10^2 = 100 at scale max(0, 0 - 2) = 0.
    if (ma % mb == 0) {
      // Exact from the start: scale max(0, s1 - s2), no zeros stripped.
      const cpp_int q = ma / mb * pow10_big(std::max(0, sb - sa));
      ASSERT_EQ(got.has_value(), q <= kMax96) << label;
      if (got) {
        ASSERT_EQ(big(got->unsigned_mantissa()), q) << label;
        ASSERT_EQ(static_cast<int>(got->scale()), std::max(0, sa - sb)) << label;
      }
      continue;
    }
    // Otherwise the value is the quotient rounded half to even at the largest scale (at most 28)
    // whose truncated quotient fits in 96 bits, one scale less if rounding reaches 2^96.
    auto truncated = [&](int s) { return ma * pow10_big(s - sa + sb) / mb; };
    auto scaled = [&](int s) {
      const int e = s - sa + sb;
      return e >= 0 ? std::pair{ma * pow10_big(e), mb} : std::pair{ma, mb * pow10_big(-e)};
    };
    int s = 28;
    // Finds the largest scale, at most 28, whose truncated quotient fits in 96 bits. A negative
    // exponent s - sa + sb is handled by scaling the divisor up instead of the dividend.
    while (s >= 0 && (s - sa + sb < 0 ? ma / (mb * pow10_big(sa - sb - s)) : truncated(s)) > kMax96)
      --s;
    std::optional<cpp_int> q;
    if (s >= 0) {
      auto [x, y] = scaled(s);
      q = div_half_even(x, y);
      // If rounding at scale s reaches 2^96, the quotient is rounded again one scale lower, and at
      // scale 0 that means overflow.
      if (*q > kMax96) {
        --s;
        if (s < 0) {
          q.reset();
        } else {
          auto [x2, y2] = scaled(s);
          q = div_half_even(x2, y2);
        }
      }
    }
    ASSERT_EQ(got.has_value(), q.has_value()) << label;
    if (!got) continue;
    const int gs = static_cast<int>(got->scale());
    // Trailing-zero stripping can leave the result at a smaller scale. Scaling its mantissa back
    // up must give the reference exactly: 1 / 10 prints 0.10, and mantissa 10 at scale 2 times
    // 10^26 equals 10^27 at scale 28.
    ASSERT_LE(gs, s) << label;
    ASSERT_EQ(big(got->unsigned_mantissa()) * pow10_big(s - gs), *q) << label;
    ASSERT_EQ(got->is_sign_negative(), *q != 0 && a.is_sign_negative() != b.is_sign_negative())
        << label;
  }
}

}  // namespace
}  // namespace kestrom::math
