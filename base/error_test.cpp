/*
 * Tests the condition-failure message forms, propagation through KESTROM_TRY, and that context
 * keeps the wrapped error's detail on the cause, not on the new error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace kestrom {
namespace {

struct CodeDetail : ErrorDetail {
  int code = 0;
};

Result<int> half(int v) {
  KESTROM_ENSURE_CMP(v % 2, ==, 0);
  return v / 2;
}

Result<int> quarter(int v) {
  int h = KESTROM_TRY(half(v));
  return KESTROM_TRY(half(h));
}

TEST(Error, ConditionFailedForms) {
  EXPECT_EQ(condition_failed("percent != 0").message(), "Condition failed: `percent != 0`");
  EXPECT_EQ(condition_failed("a == b", 3u, 4u).message(), "Condition failed: `a == b` (3 vs 4)");
  auto r = half(3);
  ASSERT_FALSE(r);
  // The macro stringizes its operands, giving `v % 2 == 0`, and prints the left value 1 against 0.
  EXPECT_EQ(r.error().message(), "Condition failed: `v % 2 == 0` (1 vs 0)");
}

TEST(Error, TryPropagatesFirstFailure) {
  EXPECT_EQ(quarter(8).value(), 2);
  // half(6) gives 3, then half(3) fails; KESTROM_TRY returns that error unchanged, without added
  // context.
  auto r = quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Condition failed: `v % 2 == 0` (1 vs 0)");
}

TEST(Error, ContextKeepsCauseAndDetail) {
  auto detail = std::make_shared<CodeDetail>();
  detail->code = 7;
  Error inner("Could not find address: X", detail);
  Error outer = inner.context("update failed");
  EXPECT_EQ(outer.message(), "update failed");
  EXPECT_EQ(outer.full_message(), "update failed: Could not find address: X");
  ASSERT_EQ(outer.causes().size(), 1u);
  ASSERT_NE(outer.causes()[0].detail<CodeDetail>(), nullptr);
  EXPECT_EQ(outer.causes()[0].detail<CodeDetail>()->code, 7);
  // The detail belongs to the inner error only; the wrapper was built from a message alone.
  EXPECT_EQ(outer.detail<CodeDetail>(), nullptr);
}

}  // namespace
}  // namespace kestrom
