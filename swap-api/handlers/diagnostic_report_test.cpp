/*
 * Tests build_diagnostic_report on a TestAmm whose account list and one-way flag are set per test,
 * with the price lookup replaced by a lambda. The first test checks which token accounts render
 * jsonParsed, and with which decimals, depending on where their mint's decimals come from. The
 * second checks that each listed direction yields exactly one result: a SwapInfo for a priced and
 * quotable pair, and a QuoteFailure otherwise. Neither test involves a router or a lock, since the
 * report functions take plain maps and callbacks.
 */
#include "swap-api/handlers/diagnostic_report.h"

#include <gtest/gtest.h>

#include "core/testing/test_amm.h"
#include "core/testing/token_accounts.h"
#include "solana/program_ids.h"

namespace kestrom::api {
namespace {

using kestrom::testing::mint_data;
using kestrom::testing::program_account;
using kestrom::testing::token_account_data;
using solana::Pubkey;

Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(name);
}

// A test pool that reads the given accounts and may trade one way only.
class ReportPool : public kestrom::testing::TestAmm {
 public:
  // Only the account list and the one-way flag are overridden; quoting and the label come from
  // TestAmm.
  ReportPool(kestrom::testing::TestAmmConfig config, std::vector<Pubkey> accounts, bool one_way)
      : TestAmm(std::move(config)), accounts_(std::move(accounts)), one_way_(one_way) {}
  // The vaults are returned in the given order, which the report must keep.
  std::vector<Pubkey> get_accounts_to_update() const override { return accounts_; }
  bool is_one_way() const override { return one_way_; }

 private:
  std::vector<Pubkey> accounts_;
  bool one_way_;
};

const Pubkey MINT_A = key("report mint a");
const Pubkey MINT_B = key("report mint b");

// A Token-2022 mint whose amounts show through an interest rate.
std::vector<std::uint8_t> interest_bearing_mint() {
  // A plain mint is padded to the token account length, followed by an account-type byte and one
  // InterestBearingConfig extension entry of 52 zero bytes. This follows the Token-2022 layout of
  // extensions after the base record.
  std::vector<std::uint8_t> data = mint_data();
  data.resize(solana::TOKEN_ACCOUNT_LEN, 0);
  data.push_back(static_cast<std::uint8_t>(solana::AccountType::Mint));
  solana::BorshWriter w;
  w.u16(static_cast<std::uint16_t>(solana::ExtensionType::InterestBearingConfig)).u16(52);
  w.bytes(std::vector<std::uint8_t>(52, 0));
  data.insert(data.end(), w.data().begin(), w.data().end());
  return data;
}

// Which decimals a token account's amounts use, and when it stays base64.
TEST(DiagnosticReport, TokenAccountsShowTheirMintsDecimalsWhereKnown) {
  const Pubkey held_mint = key("held mint"), scaled_mint = key("scaled mint");
  const Pubkey spl_mint = key("spl mint"), t22_mint = key("t22 mint");
  struct Vault {
    Pubkey key;
    Pubkey mint;
    bool parsed;
  };
  // There are four cases. A mint whose account is in the map renders jsonParsed. A held Token-2022
  // mint with an extension stays base64. An SPL Token mint known only to the repository renders
  // jsonParsed. A Token-2022 mint known only to the repository stays base64.
  const Vault vaults[] = {
      {key("vault of a held mint"), held_mint, true},
      {key("vault of a scaled mint"), scaled_mint, false},
      {key("vault of a known SPL Token mint"), spl_mint, true},
      {key("vault of a known Token-2022 mint"), t22_mint, false},
  };
  amm::AccountMap map;
  std::vector<Pubkey> keys;
  for (const Vault& v : vaults) {
    // Every vault is an SPL Token account of its mint holding 1234.
    map.emplace(v.key, program_account(token_account_data(v.mint, 1234), solana::TOKEN_PROGRAM_ID));
    keys.push_back(v.key);
  }
  // Only held_mint and scaled_mint are put in the map, so the other two vaults must fall back to
  // the repository.
  map.emplace(held_mint, program_account(mint_data(), solana::TOKEN_PROGRAM_ID));
  map.emplace(scaled_mint, program_account(interest_bearing_mint(), solana::TOKEN_2022_PROGRAM_ID));
  // This key is read by the pool but absent from the map, so it ends the report with no account.
  const Pubkey missing = key("missing account");
  keys.push_back(missing);
  core::MintRepository repository;
  repository.insert(spl_mint, {.token_program = solana::TOKEN_PROGRAM_ID, .decimals = 3});
  repository.insert(t22_mint, {.token_program = solana::TOKEN_2022_PROGRAM_ID, .decimals = 3});

  const ReportPool pool({.key = key("report pool"), .mint_a = MINT_A, .mint_b = MINT_B}, keys,
                        false);
  const DiagnosticAccounts copied = copy_diagnostic_accounts(pool, map);
  // Only the held mints are copied beside the pool's own accounts.
  EXPECT_EQ(copied.mints.size(), 2u);
  // The price lambda always returns none, so every quote fails; this test looks only at the
  // accounts.
  const DiagnosticResponse report = build_diagnostic_report(
      {.market_address = pool.key(), .usd_value = 1}, 9, pool, copied, &repository,
      [](const Pubkey&, const math::Decimal&) { return std::optional<std::uint64_t>(); });
  EXPECT_EQ(report.slot, 9u);
  ASSERT_EQ(report.keyed_ui_accounts.size(), 5u);
  // The first four entries follow the vaults array because the copy keeps the pool's key order.
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const DiagnosticKeyedAccount& entry = report.keyed_ui_accounts[i];
    EXPECT_EQ(entry.pubkey, vaults[i].key);
    ASSERT_TRUE(entry.ui_account);
    const solana::UiAccountData& data = entry.ui_account->data;
    EXPECT_EQ(data.form == solana::UiAccountData::Form::JsonParsed, vaults[i].parsed);
    if (vaults[i].parsed) {
      // The held mint's own account gives 6 decimals, while the repository entries were inserted
      // with 3.
      const std::string decimals = i == 0 ? R"("decimals":6)" : R"("decimals":3)";
      EXPECT_NE(data.text.find(decimals), std::string::npos) << data.text;
    }
  }
  EXPECT_EQ(report.keyed_ui_accounts[4].pubkey, missing);
  EXPECT_FALSE(report.keyed_ui_accounts[4].ui_account);
}

// One result per listed direction: unpriced inputs and the pool's own failures (its top message)
// become failures without an amount.
TEST(DiagnosticReport, OneResultPerDirection) {
  // Reserves of 1000 each make the quote easy to check by hand.
  const ReportPool two_way({.key = key("two way"),
                            .mint_a = MINT_A,
                            .mint_b = MINT_B,
                            .reserve_a = 1000,
                            .reserve_b = 1000},
                           {}, false);
  // The one-way pool has no reserves; only its number of results is checked.
  const ReportPool one_way({.key = key("one way"), .mint_a = MINT_A, .mint_b = MINT_B}, {}, true);
  // Only MINT_A is priced, at 1000 units per whole dollar, so a value of $2 asks for 2000 of
  // MINT_A. MINT_B gets none.
  const AmountFromUsd only_a = [](const Pubkey& mint, const math::Decimal& value) {
    return mint == MINT_A ? std::optional<std::uint64_t>(value.floor().to_u64().value() * 1000)
                          : std::nullopt;
  };
  DiagnosticRequest request{.market_address = two_way.key(), .usd_value = 2};

  // No accounts and no repository are passed, since only the quotes matter here.
  DiagnosticResponse report = build_diagnostic_report(request, 0, two_way, {}, nullptr, only_a);
  ASSERT_EQ(report.swap_info_results.size(), 2u);
  const auto& info = std::get<core::SwapInfo>(report.swap_info_results[0]);
  EXPECT_EQ(info.amm_key, two_way.key());
  EXPECT_EQ(info.label, "Test AMM");
  EXPECT_EQ(info.input_mint, MINT_A);
  EXPECT_EQ(info.in_amount, 2000u);
  EXPECT_EQ(info.out_amount, 666u);  // 2000 * 1000 / (1000 + 2000)
  // B to A is unpriced, so it fails with the fixed message and carries no amount.
  const auto& unpriced = std::get<QuoteFailure>(report.swap_info_results[1]);
  EXPECT_EQ(unpriced.error, "Could not get amount from usd value");
  EXPECT_EQ(unpriced.input_mint, MINT_B);
  EXPECT_EQ(unpriced.output_mint, MINT_A);
  EXPECT_FALSE(unpriced.amount);

  // ExactOut sizes the quote from the input mint too: 2,000 out of a 1,000 reserve fails.
  request.swap_mode = amm::SwapMode::ExactOut;
  report = build_diagnostic_report(request, 0, two_way, {}, nullptr, only_a);
  // The first pair is A to B again. Asking for 2000 out of a 1000 reserve fails inside the pool,
  // and that message becomes the failure's error.
  EXPECT_EQ(std::get<QuoteFailure>(report.swap_info_results[0]).error, "Not enough liquidity");

  report = build_diagnostic_report(request, 0, one_way, {}, nullptr, only_a);
  // A one-way pool lists one direction, so the report holds a single result.
  EXPECT_EQ(report.swap_info_results.size(), 1u);
}

}  // namespace
}  // namespace kestrom::api
