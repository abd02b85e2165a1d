/*
 * Tests of the swap settings readers and writers, each driven by JSON text turned into a value by
 * `parsed` so the readers see the same input a request would give them. Successes are compared
 * with whole expected records and failures with exact error messages, since callers show those
 * messages unchanged. The last test runs each writer through `written` and feeds its output back
 * to the matching reader, checking that the two stay in step.
 */
#include "swap-api/types/swap_settings.h"

#include <string>

#include <gtest/gtest.h>

#include "json/error.h"
#include "json/parse.h"

namespace kestrom::api {
namespace {

using Fee = PrioritizationFeeLamports;
using Price = ComputeUnitPriceMicroLamports;

// Serves both as the payer text inside JSON cases and, through from_str_unchecked, as the expected
// Pubkey, so the two always agree.
constexpr std::string_view PAYER = "So11111111111111111111111111111111111111112";
// The fee reader reports only this message, whichever part of the input fails, so every misfit
// case compares against it.
const std::string kNoFee =
    "data did not match any variant of untagged enum PrioritizationFeeLamports";
const std::string kNoPrice =
    "data did not match any variant of untagged enum ComputeUnitPriceMicroLamports";

// A parse failure is recorded as a failed expectation naming the text, and the test goes on with a
// default json::Value rather than stopping.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *std::move(v) : json::Value();
}

// W is any callable taking the writer and the value, here the header's write functions passed by
// name; the writer appends into `text`, which starts empty, so the result is exactly one written
// value.
template <class T, class W>
std::string written(const T& value, W write) {
  std::string text;
  json::Writer out(text);
  write(out, value);
  return text;
}

// Besides the plain forms, the cases check that key order does not matter, an unknown key such as
// "x" is ignored, "global" is false when absent, priorityLevel may be an object holding the name,
// the two records may be arrays, and jitoTipLamports takes the full unsigned 64-bit range.
TEST(PrioritizationFeeLamports, ReadsEachFormInTryOrder) {
  const auto payer = solana::Pubkey::from_str_unchecked(PAYER);
  const std::pair<std::string, Fee> cases[] = {
      {"5000", Fee{Fee::Lamports{5000}}},
      {"0", Fee{Fee::Lamports{0}}},
      {R"({"autoMultiplier":3})", Fee{Fee::AutoMultiplier{3}}},
      {R"({"jitoTipLamports":18446744073709551615})", Fee{Fee::JitoTipLamports{UINT64_MAX}}},
      {R"({"priorityLevelWithMaxLamports":{"priorityLevel":"veryHigh","maxLamports":100}})",
       Fee{Fee::PriorityLevelWithMaxLamports{PriorityLevel::VeryHigh, 100, false}}},
      {R"({"priorityLevelWithMaxLamports":{"maxLamports":1,"global":true,"x":0,)"
       R"("priorityLevel":{"high":null}}})",
       Fee{Fee::PriorityLevelWithMaxLamports{PriorityLevel::High, 1, true}}},
      {R"({"priorityLevelWithMaxLamports":["medium",7]})",
       Fee{Fee::PriorityLevelWithMaxLamports{PriorityLevel::Medium, 7, false}}},
      {R"({"jitoTipLamportsWithPayer":{"lamports":9,"payer":")" + std::string(PAYER) + "\"}}",
       Fee{Fee::JitoTipLamportsWithPayer{9, payer}}},
      {R"({"jitoTipLamportsWithPayer":[9,")" + std::string(PAYER) + "\"]}",
       Fee{Fee::JitoTipLamportsWithPayer{9, payer}}},
      {R"("auto")", Fee{Fee::Auto{}}},
      {R"({"auto":null})", Fee{Fee::Auto{}}},
      {R"("disabled")", Fee{Fee::Disabled{}}},
      {R"({"disabled":null})", Fee{Fee::Disabled{}}},
  };
  for (const auto& [text, expected] : cases) {
    const Result<Fee> got = read_prioritization_fee_lamports(parsed(text));
    // ASSERT stops the loop before `*got` is read from a failed result.
    ASSERT_TRUE(got) << text << ": " << got.error().message();
    EXPECT_EQ(*got, expected) << text;
  }
}

// Each entry is wrong in one way: a number given as a string, 4294967296 (one past the 32-bit
// unsigned maximum) or a negative autoMultiplier, a fraction, a missing or miscapitalised field, a
// null "global", a repeated key, a short array, a bad payer, two variant keys at once, or wrong
// casing of the string names.
TEST(PrioritizationFeeLamports, EveryMisfitGetsTheOneMessage) {
  const char* misfits[] = {
      R"("5000")",
      R"({"autoMultiplier":4294967296})",
      R"({"autoMultiplier":-1})",
      R"({"jitoTipLamports":1.5})",
      R"({"priorityLevelWithMaxLamports":{"priorityLevel":"medium"}})",
      R"({"priorityLevelWithMaxLamports":{"priorityLevel":"Medium","maxLamports":1}})",
      R"({"priorityLevelWithMaxLamports":{"priorityLevel":"high","maxLamports":1,"global":null}})",
      R"({"priorityLevelWithMaxLamports":{"priorityLevel":"high","maxLamports":1,"maxLamports":1}})",
      R"({"priorityLevelWithMaxLamports":["medium"]})",
      R"({"jitoTipLamportsWithPayer":{"lamports":1,"payer":"0OIl"}})",
      R"({"jitoTipLamportsWithPayer":[1]})",
      R"({"autoMultiplier":1,"jitoTipLamports":1})",
      R"({"unknown":1})",
      R"("jitoTipLamports")",
      R"("Disabled")",
      R"("Auto")",
      "-1",
      "1.5",
      "null",
      "true",
      "[]",
      "{}",
  };
  for (const char* text : misfits) {
    const Result<Fee> got = read_prioritization_fee_lamports(parsed(text));
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), kNoFee) << text;
  }
}

// Text-level errors carry a position: parser errors come from the parser, and a reader failure
// gets the position at the end of the value appended, column 21 for the 21-character object here.
TEST(PrioritizationFeeLamports, FromJsonText) {
  EXPECT_EQ(*prioritization_fee_lamports_from_json_text(" \"auto\"\n"), Fee{Fee::Auto{}});
  EXPECT_EQ(*prioritization_fee_lamports_from_json_text("42"), Fee{Fee::Lamports{42}});
  const std::pair<const char*, const char*> bad[] = {
      {"auto", "expected value at line 1 column 1"},
      {"42 43", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"autoMultiplier":-3})",
       "data did not match any variant of untagged enum PrioritizationFeeLamports at line 1 "
       "column 21"},
  };
  for (const auto& [text, expected] : bad) {
    const auto got = prioritization_fee_lamports_from_json_text(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), expected) << text;
  }
}

// A string holding digits, a fraction, a negative number, capitalised "Auto", null and an object
// all give the one message.
TEST(ComputeUnitPriceMicroLamports, AutoOrANumber) {
  EXPECT_EQ(*read_compute_unit_price_micro_lamports(parsed(R"("auto")")), Price{Price::Auto{}});
  EXPECT_EQ(*read_compute_unit_price_micro_lamports(parsed("7")), Price{Price::MicroLamports{7}});
  for (const char* text : {"1.5", "-1", R"("7")", R"("Auto")", "null", "{}"}) {
    const auto got = read_compute_unit_price_micro_lamports(parsed(text));
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), kNoPrice) << text;
  }
}

// The accepted forms show null and false both mean no settings, true means both bounds absent, and
// an extra key "foo" is ignored.
TEST(DynamicSlippage, FormsAndFaults) {
  using Settings = std::optional<DynamicSlippageSettings>;
  const std::pair<const char*, Settings> ok[] = {
      {"true", DynamicSlippageSettings{}},
      {"false", std::nullopt},
      {"null", std::nullopt},
      {R"({"maxBps":300})", DynamicSlippageSettings{std::nullopt, 300}},
      {R"({"minBps":10,"foo":1,"maxBps":null})", DynamicSlippageSettings{10, std::nullopt}},
  };
  for (const auto& [text, expected] : ok) {
    const auto got = dynamic_slippage_deserialize(parsed(text));
    ASSERT_TRUE(got) << text << ": " << got.error().message();
    EXPECT_EQ(*got, expected) << text;
  }
  // message_with_path prefixes the failing field and appends the position, so 70000 and -1 fail as
  // out of the u16 range and "300" fails as a string.
  const std::pair<const char*, const char*> bad[] = {
      {"50", "Invalid format"},
      {R"("yes")", "Invalid format"},
      {"[10,20]", "Invalid format"},
      {R"({"minBps":70000})",
       "minBps: invalid value: integer `70000`, expected u16 at line 1 column 15"},
      {R"({"maxBps":-1})", "maxBps: invalid value: integer `-1`, expected u16 at line 1 column 12"},
      {R"({"maxBps":"300"})",
       "maxBps: invalid type: string \"300\", expected u16 at line 1 column 15"},
      {R"({"minBps":1,"minBps":2})", "duplicate field `minBps` at line 1 column 20"},
  };
  for (const auto& [text, expected] : bad) {
    const auto got = dynamic_slippage_deserialize(parsed(text));
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(json::message_with_path(got.error()), expected) << text;
  }
}

// Variant names are case-sensitive, and the object form needs exactly one key whose value is null
// or an empty object.
TEST(FeeMint, NamesAreExact) {
  EXPECT_EQ(*read_fee_mint(parsed(R"("OutputMint")")), FeeMint::OutputMint);
  EXPECT_EQ(*read_fee_mint(parsed(R"({"InputMint":null})")), FeeMint::InputMint);
  EXPECT_EQ(*read_fee_mint(parsed(R"({"InputMint":{}})")), FeeMint::InputMint);
  const std::pair<const char*, const char*> bad[] = {
      {R"("outputMint")", "unknown variant `outputMint`, expected `InputMint` or `OutputMint`"},
      {R"({"InputMint":1})", "invalid type: integer `1`, expected unit"},
      {R"({"InputMint":{"a":1}})", "invalid type: map, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"InputMint":null,"OutputMint":null})",
       "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
  };
  for (const auto& [text, expected] : bad) {
    const auto got = read_fee_mint(parsed(text));
    ASSERT_FALSE(got) << text;
    // without_position strips the position so only the reader's own wording is compared.
    EXPECT_EQ(json::without_position(got.error()).message(), expected) << text;
  }
}

// Each fee form is written and read back to an equal value, so writer and reader agree on every
// variant.
TEST(SwapSettings, WrittenFormsReadBack) {
  const auto payer = solana::Pubkey::from_str_unchecked(PAYER);
  // The priorityLevelWithMaxLamports writer always emits "global", even when false, and
  // Lamports{0} is written as a bare 0.
  const std::pair<Fee, std::string> fees[] = {
      {Fee{Fee::AutoMultiplier{4294967295}}, R"({"autoMultiplier":4294967295})"},
      {Fee{Fee::JitoTipLamports{5}}, R"({"jitoTipLamports":5})"},
      {Fee{Fee::PriorityLevelWithMaxLamports{PriorityLevel::VeryHigh, 100000, false}},
       R"({"priorityLevelWithMaxLamports":{"priorityLevel":"veryHigh","maxLamports":100000,"global":false}})"},
      {Fee{Fee::JitoTipLamportsWithPayer{1, payer}},
       R"({"jitoTipLamportsWithPayer":{"lamports":1,"payer":")" + std::string(PAYER) + "\"}}"},
      {Fee{Fee::Auto{}}, R"("auto")"},
      {Fee{Fee::Lamports{0}}, "0"},
      {Fee{Fee::Disabled{}}, R"("disabled")"},
  };
  for (const auto& [fee, text] : fees) {
    EXPECT_EQ(written(fee, write_prioritization_fee_lamports), text);
    EXPECT_EQ(*read_prioritization_fee_lamports(parsed(text)), fee) << text;
  }
  EXPECT_EQ(written(Price{Price::Auto{}}, write_compute_unit_price_micro_lamports), R"("auto")");
  EXPECT_EQ(written(Price{Price::MicroLamports{9}}, write_compute_unit_price_micro_lamports), "9");
  // true reads as both bounds absent and is written as an object of nulls, which reads the same.
  const DynamicSlippageSettings from_true = **dynamic_slippage_deserialize(parsed("true"));
  const std::string text = written(from_true, write_dynamic_slippage_settings);
  EXPECT_EQ(text, R"({"minBps":null,"maxBps":null})");
  EXPECT_EQ(**dynamic_slippage_deserialize(parsed(text)), from_true);
  // Both bounds at the ends of the u16 range are written as plain numbers.
  EXPECT_EQ(written(DynamicSlippageSettings{0, 65535}, write_dynamic_slippage_settings),
            R"({"minBps":0,"maxBps":65535})");
  EXPECT_EQ(written(FeeMint::OutputMint, write_fee_mint), R"("OutputMint")");
}

}  // namespace
}  // namespace kestrom::api
