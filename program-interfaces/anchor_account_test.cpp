/*
 * Checks that the account error constructors produce Errors whose AnchorError detail and message
 * text follow the framework's display form, and that the deserialize error keeps the decoder's
 * error as its single cause.
 */
#include "program-interfaces/anchor_account.h"

#include <gtest/gtest.h>

namespace kestrom::program_interfaces {
namespace {

TEST(AnchorErrorTest, AccountErrorsCarryNumberNameMessageAndDisplayForm) {
  struct Case {
    Error error;
    std::uint32_t number;
    std::string name;
    std::optional<std::string> origin;
    std::string text;
  };
  // The 3003 row passes a cause, yet its text shows neither the cause nor an origin, only the
  // fixed message.
  const Case cases[] = {
      {account_discriminator_not_found(), 3001, "AccountDiscriminatorNotFound", std::nullopt,
       "AnchorError occurred. Error Code: AccountDiscriminatorNotFound. Error Number: 3001. "
       "Error Message: No discriminator was found on the account."},
      {account_discriminator_mismatch("PoolState"), 3002, "AccountDiscriminatorMismatch",
       "PoolState",
       "AnchorError caused by account: PoolState. Error Code: AccountDiscriminatorMismatch. "
       "Error Number: 3002. Error Message: Account discriminator did not match what was "
       "expected."},
      {account_did_not_deserialize(Error("short")), 3003, "AccountDidNotDeserialize", std::nullopt,
       "AnchorError occurred. Error Code: AccountDidNotDeserialize. Error Number: 3003. "
       "Error Message: Failed to deserialize the account."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT rather than EXPECT, because the checks after it dereference the detail.
    const AnchorError* detail = anchor_error(c.error);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->number, c.number);
    EXPECT_EQ(detail->name, c.name);
    EXPECT_EQ(detail->origin, c.origin);
    // message() is the display text that to_error stored when the Error was built.
    EXPECT_EQ(c.error.message(), c.text);
  }
}

TEST(AnchorErrorTest, DidNotDeserializeKeepsTheDecoderErrorAsCause) {
  const Error error = account_did_not_deserialize(Error("Unexpected end of data"));
  ASSERT_EQ(error.causes().size(), 1u);
  EXPECT_EQ(error.causes()[0].message(), "Unexpected end of data");
  // An Error built from plain text carries no AnchorError detail, so the lookup gives null instead
  // of a wrong match.
  EXPECT_EQ(anchor_error(Error("plain")), nullptr);
}

}  // namespace
}  // namespace kestrom::program_interfaces
