/*
 * Checks each kind of error against the exact status and body it answers with: that details are
 * still found under context layers, and that a chain holding an error with several causes falls
 * back to 500.
 */
#include "swap-api/server/app_error.h"

#include <gtest/gtest.h>

#include "core/router_error.h"

namespace kestrom::api {
namespace {

using core::RouterError;

TEST(AppError, AnswersByKindThroughContextLayers) {
  // The mint's base58 text appears verbatim in the expected route-error message, so the two
  // strings must stay the same.
  const solana::Pubkey mint =
      *solana::Pubkey::from_base58("So11111111111111111111111111111111111111112");
  struct Case {
    Error error;
    unsigned status;
    std::string body;
  };
  // Bodies are compared as whole strings, so each case also fixes the key order and that only
  // route errors carry errorCode.
  const std::vector<Case> cases = {
      {RouterError(RouterError::TokenNotTradable{mint}).to_error(), 400,
       R"({"error":"The token So11111111111111111111111111111111111111112 is not tradable","errorCode":"TOKEN_NOT_TRADABLE"})"},
      // A route error keeps its own message and code under added context.
      {RouterError(RouterError::CircularArbitrageIsDisabled{})
           .to_error()
           .context("quoting")
           .context("handler"),
       400,
       R"({"error":"Input and output mints are not allowed to be equal","errorCode":"CIRCULAR_ARBITRAGE_IS_DISABLED"})"},
      {json_body_rejection(415, std::string(CONTENT_TYPE_REJECTION_TEXT)), 415,
       R"({"error":"Expected request with `Content-Type: application/json`"})"},
      {deser_error(Error("Missing field inputMint")).context("reading the query"), 400,
       R"({"error":"Missing field inputMint"})"},
      // Anything else: the outermost message alone.
      {Error("connection refused").context("Failed to fetch accounts"), 500,
       R"({"error":"Failed to fetch accounts"})"},
      // Causes an error reports by itself are not searched.
      {Error("two causes")
           .with_cause(RouterError(RouterError::NoRoutesFound{}).to_error())
           .with_cause(Error("other")),
       500, R"({"error":"two causes"})"},
  };
  for (const Case& c : cases) {
    // The expected body is printed when the status differs, so a failing case can be told apart
    // from the others.
    const HttpAnswer answer = app_error_into_response(c.error);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.content_type, "application/json");
    EXPECT_EQ(answer.body, c.body);
  }
}

}  // namespace
}  // namespace kestrom::api
