/*
 * Runs each query through blockhash_request_from_query and flattens the result into one string
 * (the error message, the number, or "none"), so one table covers success, absence and failure.
 */
#include "swap-api/types/blockhash_request.h"

#include <gtest/gtest.h>

namespace kestrom::api {
namespace {

TEST(BlockhashRequestFromQuery, ReadsSlotsToExpiry) {
  // Key matching is case-sensitive, so SlotsToExpiry is ignored; %2B007 decodes to +007 and parses
  // as 7, while 256 overflows the 8-bit range.
  const std::pair<const char*, std::string> cases[] = {
      {"", "none"},
      {"slotsToExpiry=", "none"},
      {"other=x&SlotsToExpiry=9", "none"},
      {"slotsToExpiry=255", "255"},
      {"slotsToExpiry=%2B007", "7"},
      {"slotsToExpiry=256", "slotsToExpiry: number too large to fit in target type"},
      {"slotsToExpiry=-1", "slotsToExpiry: invalid digit found in string"},
      {"slotsToExpiry=1&slotsToExpiry=1", "slotsToExpiry: unsupported value"},
  };
  for (const auto& [query, expected] : cases) {
    const Result<BlockhashRequest> r = blockhash_request_from_query(query);
    const std::string got = !r                   ? r.error().message()
                            : r->slots_to_expiry ? std::to_string(*r->slots_to_expiry)
                                                 : "none";
    EXPECT_EQ(got, expected) << query;
  }
}

}  // namespace
}  // namespace kestrom::api
