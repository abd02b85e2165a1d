/*
 * Checks the route instruction's three entry points against hand-built inputs.
 * choose_swap_instruction is run over the combinations of mode, shared accounts, token ledger, fee
 * mint and Token-2022 input, and then probed for three things: the placeholders of absent
 * accounts, the token program that heads shared lists, and the user's writability.
 * swap_instruction_data is checked for the discriminator, length and trailing bytes of each of its
 * six forms. patch_slippage_bps is checked for the bytes it rewrites and its refusal of data
 * shorter than three bytes.
 */
#include "core/swap_transaction/route_instruction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "aggregator/deployment.h"
#include "core/router_error.h"
#include "solana/hash.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using aggregator::make_swap;
using aggregator::RouteStep;
using solana::TOKEN_2022_PROGRAM_ID;
using solana::TOKEN_PROGRAM_ID;
using Bytes = std::vector<std::uint8_t>;

// Keys come from Pubkey::from_seed_text on the name behind a "route-ix:" prefix, so tests refer to
// accounts by name.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("route-ix:") + std::string(name));
}

// A baseline exact-in swap with no shared accounts and no ledger, the fee on the output mint, the
// classic token program on both sides and every optional account absent; each test changes only
// the fields it varies.
RouteInstructionAccounts accounts() {
  return RouteInstructionAccounts{
      .user = key("user"),
      .program_authority = key("authority"),
      .user_source_token_account = key("user source"),
      .program_source_token_account = key("program source"),
      .input_token_program = TOKEN_PROGRAM_ID,
      .user_destination_token_account = key("user destination"),
      .program_destination_token_account = key("program destination"),
      .output_token_program = TOKEN_PROGRAM_ID,
      .input_mint = key("input mint"),
      .output_mint = key("output mint"),
  };
}

// The entry a non-shared list holds in place of an absent optional account, as the absent-accounts
// test expects.
const AccountMeta ABSENT = AccountMeta::readonly(aggregator::aggregator_program_id());

struct ChoiceCase {
  const char* name;
  bool exact_out, shared, ledger, fee_on_output, token_2022_input;
  // The error text, or else the list length and the first account.
  const char* error;
  std::size_t length;
  Pubkey first;
};

TEST(ChooseSwapInstruction, PicksTheFormOrRefusesTheUnsupportedCombinations) {
  const char* ledger_error =
      "SwapMode::ExactOut is only supported with shared accounts and without token ledger";
  const char* output_fee_error = "ExactOut only supports input mint fee";
  const char* token_2022_error = "Cannot use input mint fee with the token 2022 program";
  // The ledger error wins even when the fee is also on the output mint, so the ledger check comes
  // first. Lengths of the accepted lists: 9 for plain exact-in, 10 with a ledger, 11 for
  // exact-out, 13 for shared exact-in or exact-out, and 14 for shared with a ledger.
  const ChoiceCase cases[] = {
      {"exact out, ledger", true, false, true, false, false, ledger_error, 0, {}},
      {"exact out, shared, ledger", true, true, true, false, false, ledger_error, 0, {}},
      {"exact out, ledger, output fee", true, false, true, true, false, ledger_error, 0, {}},
      {"exact out, output fee", true, true, false, true, false, output_fee_error, 0, {}},
      {"exact out", true, false, false, false, false, nullptr, 11, key("output program")},
      {"exact out, Token-2022 input", true, false, false, false, true, nullptr, 11,
       key("output program")},
      {"shared exact out", true, true, false, false, false, nullptr, 13, TOKEN_PROGRAM_ID},
      {"input fee, Token-2022 input", false, false, false, false, true, token_2022_error, 0, {}},
      {"shared, input fee, Token-2022 input",
       false,
       true,
       false,
       false,
       true,
       token_2022_error,
       0,
       {}},
      {"output fee, Token-2022 input", false, false, false, true, true, nullptr, 9,
       key("output program")},
      {"input fee", false, false, false, false, false, nullptr, 9, key("input program")},
      {"ledger", false, false, true, true, false, nullptr, 10, key("output program")},
      {"shared", false, true, false, true, false, nullptr, 13, TOKEN_PROGRAM_ID},
      {"shared, ledger", false, true, true, true, false, nullptr, 14, TOKEN_PROGRAM_ID},
  };
  for (const ChoiceCase& c : cases) {
    RouteInstructionAccounts a = accounts();
    a.exact_out = c.exact_out;
    a.use_shared_accounts = c.shared;
    if (c.ledger) a.token_ledger = key("ledger");
    a.fee_on_output_mint = c.fee_on_output;
    // The input and output programs get distinct keys so that the first entry shows which of the
    // two heads the list; the real Token-2022 id is what makes an input-mint fee refused.
    a.input_token_program = c.token_2022_input ? TOKEN_2022_PROGRAM_ID : key("input program");
    a.output_token_program = key("output program");
    const auto metas = choose_swap_instruction(a);
    if (c.error) {
      ASSERT_FALSE(metas.has_value()) << c.name;
      EXPECT_EQ(metas.error().message(), c.error) << c.name;
      const RouterError* route_error = as_router_error(metas.error());
      ASSERT_NE(route_error, nullptr) << c.name;
      EXPECT_TRUE(route_error->is<RouterError::NotSupported>()) << c.name;
      continue;
    }
    ASSERT_TRUE(metas.has_value()) << c.name << ": " << metas.error().message();
    EXPECT_EQ(metas->size(), c.length) << c.name;
    EXPECT_EQ(metas->front(), AccountMeta::readonly(c.first)) << c.name;
    // The ledger must appear read-only somewhere in the list; its position is not pinned.
    if (c.ledger) {
      EXPECT_THAT(*metas, ::testing::Contains(AccountMeta::readonly(key("ledger")))) << c.name;
    }
  }
}

TEST(ChooseSwapInstruction, AbsentOptionalAccountsOfRouteAreTheProgramReadOnly) {
  // With every optional account absent, positions 5 (destination) and 7 (platform fee) fall back
  // to ABSENT while position 6 keeps the output mint; once given, both become writable.
  const auto bare = choose_swap_instruction(accounts());
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ((*bare)[4], ABSENT);  // destination token account
  EXPECT_EQ((*bare)[6], ABSENT);  // platform fee account
  EXPECT_EQ((*bare)[5], AccountMeta::readonly(key("output mint")));

  RouteInstructionAccounts given = accounts();
  given.destination_token_account = key("destination");
  given.fee_account = key("fee");
  const auto full = choose_swap_instruction(given);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ((*full)[4], AccountMeta::writable(key("destination")));
  EXPECT_EQ((*full)[6], AccountMeta::writable(key("fee")));
}

TEST(ChooseSwapInstruction, SharedListsStartWithTheClassicTokenProgramWhateverTheMints) {
  RouteInstructionAccounts a = accounts();
  a.use_shared_accounts = true;
  // Token-2022 sits only on the output side, yet position 1 stays the classic token program; the
  // token_2022_program given appears read-only at position 11.
  a.output_token_program = TOKEN_2022_PROGRAM_ID;
  a.token_2022_program = TOKEN_2022_PROGRAM_ID;
  const auto metas = choose_swap_instruction(a);
  ASSERT_TRUE(metas.has_value());
  ASSERT_EQ(metas->size(), 13u);
  EXPECT_EQ((*metas)[0], AccountMeta::readonly(TOKEN_PROGRAM_ID));
  EXPECT_EQ((*metas)[6], AccountMeta::writable(key("user destination")));
  EXPECT_EQ((*metas)[10], AccountMeta::readonly(TOKEN_2022_PROGRAM_ID));

  // A requested destination account replaces the user's own in position 7.
  a.destination_token_account = key("destination");
  EXPECT_EQ((*choose_swap_instruction(a))[6], AccountMeta::writable(key("destination")));
}

TEST(ChooseSwapInstruction, ALaunchpadStepMakesOnlyTheUserWritable) {
  // For both list shapes, the flag must make each entry holding the user writable, and that entry
  // must already be a signer. Every other entry and the length must stay as they were.
  for (const bool shared : {false, true}) {
    RouteInstructionAccounts a = accounts();
    a.use_shared_accounts = shared;
    const auto plain = choose_swap_instruction(a);
    a.user_is_writable = true;
    const auto launchpad = choose_swap_instruction(a);
    ASSERT_TRUE(plain.has_value() && launchpad.has_value());
    ASSERT_EQ(plain->size(), launchpad->size());
    for (std::size_t i = 0; i < plain->size(); ++i) {
      AccountMeta expected = (*plain)[i];
      if (expected.pubkey == a.user) {
        EXPECT_TRUE(expected.is_signer);
        expected.is_writable = true;
      }
      EXPECT_EQ((*launchpad)[i], expected) << "shared " << shared << " position " << i + 1;
    }
  }
}

// One 100% step from index 0 to 1. The slippage 0x0132 has two distinct bytes, so the
// little-endian order (0x32 then 0x01) shows in the output.
RouteInstructionData one_step_data() {
  return RouteInstructionData{
      .route_plan = {RouteStep{.swap = make_swap<17>(std::uint8_t{1}),
                               .percent = 100,
                               .input_index = 0,
                               .output_index = 1}},
      .amount = 1'000'000,
      .quoted_amount = 990'000,
      .slippage_bps = 0x0132,
      .program_authority_id = 9,
      .platform_fee_bps = 20,
  };
}

TEST(SwapInstructionData, TheFlagsSelectTheFormAndItsFields) {
  const struct {
    bool shared, ledger, exact_out;
    const char* name;
    std::size_t length;  // after the discriminator and the 4 + 5 bytes of the one-step plan
  } cases[] = {
      {false, false, false, "route", 8 + 8 + 3},
      {false, true, false, "route_with_token_ledger", 8 + 3},
      {false, false, true, "exact_out_route", 8 + 8 + 3},
      {true, false, false, "shared_accounts_route", 1 + 8 + 8 + 3},
      {true, true, false, "shared_accounts_route_with_token_ledger", 1 + 8 + 3},
      {true, false, true, "shared_accounts_exact_out_route", 1 + 8 + 8 + 3},
  };
  // Shared forms add one byte, the authority id, checked at offset 8 just after the discriminator.
  // Ledger forms drop one 8-byte amount. Every form ends in the 3 bytes of slippage and fee.
  for (const auto& c : cases) {
    RouteInstructionData d = one_step_data();
    d.use_shared_accounts = c.shared;
    d.use_token_ledger = c.ledger;
    d.exact_out = c.exact_out;
    const auto data = swap_instruction_data(std::move(d));
    ASSERT_TRUE(data.has_value()) << c.name;
    const auto discriminator = solana::instruction_discriminator(c.name);
    ASSERT_EQ(data->size(), 8 + 4 + 5 + c.length) << c.name;
    EXPECT_TRUE(std::equal(discriminator.begin(), discriminator.end(), data->begin())) << c.name;
    if (c.shared) {
      EXPECT_EQ((*data)[8], 9) << c.name;
    }
    // Always last: slippage (u16) and the platform fee bps.
    EXPECT_THAT(Bytes(data->end() - 3, data->end()), ::testing::ElementsAre(0x32, 0x01, 20))
        << c.name;
  }
}

TEST(PatchSlippageBps, RewritesTheTwoBytesBeforeThePlatformFee) {
  // 10,000 bps is 0x2710, written little-endian as 0x10, 0x27 into the two bytes before the final
  // fee byte; nothing else changes.
  auto data = *swap_instruction_data(one_step_data());
  Bytes expected = data;
  ASSERT_TRUE(patch_slippage_bps(data, 10'000));
  expected[expected.size() - 3] = 0x10;
  expected[expected.size() - 2] = 0x27;
  EXPECT_EQ(data, expected);

  // Three bytes is the shortest data accepted: 0xbbaa lands as 0xaa, 0xbb and the fee byte stays
  // 3. Two bytes fail and are left untouched.
  Bytes three = {1, 2, 3};
  ASSERT_TRUE(patch_slippage_bps(three, 0xbbaa));
  EXPECT_EQ(three, (Bytes{0xaa, 0xbb, 3}));
  Bytes two = {1, 2};
  EXPECT_EQ(patch_slippage_bps(two, 1).error().message(),
            "Failed to get mutable slice to slippage_bps");
  EXPECT_EQ(two, (Bytes{1, 2}));
}

}  // namespace
}  // namespace kestrom::core
