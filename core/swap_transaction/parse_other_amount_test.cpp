#include "core/swap_transaction/parse_other_amount.h"

#include <gtest/gtest.h>

#include "aggregator/deployment.h"

namespace kestrom::core {
namespace {

std::string return_log(std::string_view base64) {
  return "Program return: " + aggregator::aggregator_program_id().to_base58() + " " +
         std::string(base64);
}

TEST(ParseOtherAmount, ReadsTheLatestAggregatorReturnAsALittleEndianWord) {
  using Logs = std::optional<std::vector<std::string>>;
  const std::string other_program = "Program return: 11111111111111111111111111111111 QEIPAAAAAAA=";
  const struct {
    const char* name;
    Logs logs;
    std::optional<std::uint64_t> amount;
  } cases[] = {
      // 40 42 0f 00 00 00 00 00
      {"eight bytes", Logs{{"Program log: swap", return_log("QEIPAAAAAAA=")}}, 1'000'000},
      {"largest", Logs{{return_log("//////////8=")}}, UINT64_MAX},
      {"nine bytes", Logs{{return_log("QEIPAAAAAAAA")}}, std::nullopt},
      {"seven bytes", Logs{{return_log("QEIPAAAAAA==")}}, std::nullopt},
      {"not base64", Logs{{return_log("QEIPAAAAAAA")}}, std::nullopt},
      // The latest match decides, even when an earlier one would read.
      {"later wins", Logs{{return_log("QEIPAAAAAAA="), return_log("AQAAAAAAAAA=")}}, 1},
      {"later unreadable", Logs{{return_log("QEIPAAAAAAA="), return_log("AQ==")}}, std::nullopt},
      {"another program's return", Logs{{other_program}}, std::nullopt},
      {"nothing after the id", Logs{{return_log("")}}, std::nullopt},
      {"no logs", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_other_amount(c.logs), c.amount) << c.name;
}

}  // namespace
}  // namespace kestrom::core
