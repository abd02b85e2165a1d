/*
 * Checks that each controller error's numeric code, name text and display text agree, and that
 * to_error builds an Error whose message is the display text and whose detail holds the same enum
 * value. It then spot-checks the calculator errors and the two unit math error helpers, which
 * carry different detail types.
 */
#include "pools/sanctum_infinity/errors.h"

#include <gtest/gtest.h>

namespace kestrom::pools::sanctum_infinity {
namespace {

TEST(SanctumInfinityErrors, ControllerTextsAndCodes) {
  struct Case {
    SControllerError error;
    std::uint32_t code;
    std::string_view name, text;
  };
  // Codes are not contiguous (0, 1, 4, 7, 9, 18, 31, 36), so the table pins individual values
  // rather than relying on enum order.
  const Case cases[] = {
      {SControllerError::InvalidPoolStateData, 0, "InvalidPoolStateData",
       "Invalid pool state data"},
      {SControllerError::InvalidLstStateListData, 1, "InvalidLstStateListData",
       "Invalid lst state data"},
      {SControllerError::MathError, 4, "MathError", "Math error"},
      {SControllerError::PoolEnabled, 7, "PoolEnabled", "Pool is currently enabled "},
      {SControllerError::InvalidReserves, 9, "InvalidReserves", "Invalid LST reserves account"},
      {SControllerError::PoolWouldLoseSolValue, 18, "PoolWouldLoseSolValue",
       "Cannot allow loss of SOL value for pool"},
      {SControllerError::ZeroValue, 31, "ZeroValue",
       "Input or output value is zero. Size likely too small."},
      {SControllerError::DuplicateDisablePoolAuthority, 36, "DuplicateDisablePoolAuthority",
       "Cannot add the same authority that has already been authorized"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code(c.error), c.code);
    EXPECT_EQ(debug_text(c.error), c.name);
    EXPECT_EQ(display_text(c.error), c.text);
    const Error e = to_error(c.error);
    EXPECT_EQ(e.message(), c.text);
    ASSERT_NE(e.detail<SControllerErrorDetail>(), nullptr);
    EXPECT_EQ(e.detail<SControllerErrorDetail>()->error, c.error);
  }
}

TEST(SanctumInfinityErrors, CalculatorAndMathErrors) {
  EXPECT_EQ(code(CalculatorError::UnexpectedProgramUpgrade), 1000);
  EXPECT_EQ(display_text(CalculatorError::UnexpectedProgramUpgrade),
            "stake pool program has been updated since last UpdateLastUpgradeSlot");
  EXPECT_EQ(to_error(CalculatorError::InvalidStakePoolProgramData).message(),
            "Invalid stake pool program data");
  EXPECT_EQ(code(CalculatorError::InvalidStakePoolProgramData), 1006);
  EXPECT_EQ(debug_text(CalculatorError::MathError), "MathError");
  EXPECT_EQ(display_text(CalculatorError::MathError), "Math error");
  // The unit math error prints its name, unlike the controller's and calculators' "Math error".
  EXPECT_EQ(math_error().message(), "MathError");
  EXPECT_NE(math_error().detail<MathErrorDetail>(), nullptr);
  // Unlike math_error, this carries a CustomProgramErrorDetail holding a numeric code instead of a
  // MathErrorDetail, so callers matching on detail type see different kinds.
  const Error custom = calculator_math_error();
  EXPECT_EQ(custom.message(), "Custom program error: 0xaa289");
  ASSERT_NE(custom.detail<CustomProgramErrorDetail>(), nullptr);
  EXPECT_EQ(custom.detail<CustomProgramErrorDetail>()->code, 696969u);
}

}  // namespace
}  // namespace kestrom::pools::sanctum_infinity
