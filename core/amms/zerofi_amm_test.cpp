/*
 * Tests ZeroFi built through the registry: construction and its fixed answers, quotes at a clock
 * the test sets, proof that a failing update leaves every stored value unchanged, and the swap
 * accounts for each source side. Markets come from the quotable fixture for X and Y, and
 * accounts() supplies the five accounts that update reads.
 */
#include "core/amms/zerofi_amm.h"

#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/zerofi/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using amm::AmmContext;
using amm::AmmPtr;
using amm::KeyedAccount;
using pools::zerofi::ZerofiMarket;
using pools::zerofi::ZerofiVaultInfo;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::exact_in;

const Pubkey ZEROFI = program_interfaces::ZEROFI_PROGRAM_ID;

// Keys are derived from prefixed seed text, so each name always gives the same key.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:zerofi-amm:") + std::string(name));
}

const Pubkey MARKET = key("market");
const Pubkey X = key("mint-x");
const Pubkey Y = key("mint-y");

ZerofiMarket market() {
  return pools::zerofi::testing::quotable_market(X, Y);
}

KeyedAccount keyed(const ZerofiMarket& m) {
  return {MARKET, testing::program_account(pools::zerofi::testing::market_data(m), ZEROFI),
          std::nullopt};
}

// Both vault-info keys get the same account. x and y are the balances of the two vaults.
AccountMap accounts(const ZerofiMarket& m, std::uint64_t x, std::uint64_t y,
                    const ZerofiVaultInfo& info = {1'000'000'000, 1'000'000'000, 0}) {
  const auto info_account =
      testing::program_account(pools::zerofi::testing::vault_info_data(info), ZEROFI);
  return {{MARKET, keyed(m).account},
          {m.vault_info_x, info_account},
          {m.vault_info_y, info_account},
          {m.vault_x,
           testing::program_account(testing::token_account_data(X, x), solana::TOKEN_PROGRAM_ID)},
          {m.vault_y,
           testing::program_account(testing::token_account_data(Y, y), solana::TOKEN_PROGRAM_ID)}};
}

// Builds through the registry. If the registry fails or has no constructor for the market, the
// expectation fails and the result is null.
AmmPtr built(const ZerofiMarket& m, const AmmContext& context) {
  auto amm = amm_from_keyed_account(keyed(m), context);
  EXPECT_TRUE(amm && *amm) << (amm ? "no constructor" : amm.error().message());
  return amm ? std::move(*amm) : nullptr;
}

TEST(ZerofiAmm, BuiltByTheRegistryWithItsAnswers) {
  const ZerofiMarket m = market();
  const AmmPtr pool = built(m, {});
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->label(), "ZeroFi");
  EXPECT_EQ(pool->program_id(), ZEROFI);
  EXPECT_EQ(pool->key(), MARKET);
  EXPECT_EQ(pool->get_reserve_mints(), (std::vector{X, Y}));
  // The order is the market, then x's vault and info, then y's.
  EXPECT_EQ(pool->get_accounts_to_update(),
            (std::vector{MARKET, m.vault_x, m.vault_info_x, m.vault_y, m.vault_info_y}));
  EXPECT_TRUE(pool->is_trading_enabled());
  testing::expect_registry_answers(*pool);

  ZerofiMarket off = m;
  off.trading_enabled = 0;
  // With trading_enabled at zero, construction still succeeds but is_trading_enabled answers
  // false.
  EXPECT_FALSE(built(off, {})->is_trading_enabled());
  KeyedAccount k = keyed(m);
  // Seven bytes is too short to be a market.
  k.account.data.resize(7);
  EXPECT_EQ(error_of(ZerofiAmm::from_keyed_account(k, {})), "invalid market size");
}

TEST(ZerofiAmm, QuotesTheLevelsAtTheClocksTime) {
  AmmContext context;
  context.clock_ref.unix_timestamp->store(1'000);
  const ZerofiMarket m = market();
  const AmmPtr pool = built(m, context);
  ASSERT_TRUE(pool);
  // The mints are valid but no vault info has been read yet.
  EXPECT_EQ(error_of(pool->quote(exact_in(250, X, Y))), "update was not called");
  ASSERT_TRUE(pool->update(accounts(m, 1'000, 1'000)));

  const auto quote = pool->quote(exact_in(250, X, Y));
  ASSERT_TRUE(quote) << quote.error().message();
  EXPECT_EQ(quote->in_amount, 250u);
  // 250 X gives 500 Y, two per unit; the other way, 250 Y gives 125 X.
  EXPECT_EQ(quote->out_amount, 500u);
  EXPECT_EQ(quote->fee_amount, 0u);
  EXPECT_EQ(quote->fee_mint, Pubkey());
  EXPECT_EQ(pool->quote(exact_in(250, Y, X))->out_amount, 125u);
  // Capped by the output vault.
  EXPECT_EQ(pool->quote(exact_in(550, X, Y))->out_amount, 1'000u);

  // Expired at the time to live: 0 in and 0 out, not an error.
  context.clock_ref.unix_timestamp->store(1'060);
  const auto expired = pool->quote(exact_in(250, X, Y));
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->in_amount, 0u);
  EXPECT_EQ(expired->out_amount, 0u);
  // One second earlier the price is still live and quotes 500 again, so expiry starts at exactly
  // 1,060.
  context.clock_ref.unix_timestamp->store(1'059);
  EXPECT_EQ(pool->quote(exact_in(250, X, Y))->out_amount, 500u);

  // X to X fails; so does a foreign input to Y, since the foreign mint is read as y.
  EXPECT_EQ(error_of(pool->quote(exact_in(250, X, X))), "invalid output mint");
  EXPECT_EQ(error_of(pool->quote(exact_in(250, key("other"), Y))), "invalid output mint");
  EXPECT_EQ(pool->quote(exact_in(250, key("other"), X))->out_amount, 125u);  // read as y
  amm::QuoteParams out = exact_in(250, X, Y);
  out.swap_mode = amm::SwapMode::ExactOut;
  // Exact out is refused whatever the mints.
  EXPECT_EQ(error_of(pool->quote(out)), "unsupported swap mode");
}

TEST(ZerofiAmm, UpdateIsAllOrNothing) {
  AmmContext context;
  context.clock_ref.unix_timestamp->store(1'000);
  const ZerofiMarket m = market();
  const AmmPtr pool = built(m, context);
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->update(accounts(m, 1'000, 1'000)));

  ZerofiMarket next = m;
  // Only the price changes. Once stored it would turn 250 X into 750 Y, so any 500 after a failed
  // update shows nothing was kept.
  next.price_x_to_y = 3.0;
  const std::string invalid(solana::INVALID_ACCOUNT_DATA_MESSAGE);
  const struct {
    Pubkey key;
    void (*change)(solana::Account&);  // nullptr: the account is missing
    std::string error;
  } cases[] = {
      {MARKET, nullptr, "could not read market " + MARKET.to_base58()},
      {m.vault_info_x, nullptr, "could not read vault info " + m.vault_info_x.to_base58()},
      {m.vault_info_y, nullptr, "could not read vault info " + m.vault_info_y.to_base58()},
      {m.vault_x, nullptr, "could not read vault " + m.vault_x.to_base58()},
      {m.vault_y, nullptr, "could not read vault " + m.vault_y.to_base58()},
      {MARKET, [](solana::Account& a) { a.data.push_back(0); }, "invalid market size"},
      {m.vault_info_y, [](solana::Account& a) { a.data.pop_back(); }, "invalid vault size"},
      {m.vault_y, [](solana::Account& a) { a.data.resize(164); }, invalid},
  };
  for (const auto& c : cases) {
    // Each case also offers zero limits and vaults of 10, which would change the quote if any of
    // them were stored.
    AccountMap map = accounts(next, 10, 10, {0, 0, 0});
    if (c.change) {
      // Every key in the cases is one accounts() supplies, so this edits an existing account.
      c.change(map[c.key]);
    } else {
      map.erase(c.key);
    }
    // A missing account is reported with its key. A market one byte too long, a vault info one
    // byte short and a vault below a token account's length each fail parsing.
    EXPECT_EQ(error_of(pool->update(map)), c.error);
    // Nothing changed: the old price, balances and limits.
    EXPECT_EQ(pool->quote(exact_in(250, X, Y))->out_amount, 500u) << c.error;
  }
  // A vault longer than a token account is read by its first 165 bytes.
  AccountMap map = accounts(next, 1'000, 1'000);
  map[m.vault_y].data.resize(200);
  ASSERT_TRUE(pool->update(map));
  // At price 3.0 with 1,000 in each vault, 250 X gives 750 Y.
  EXPECT_EQ(pool->quote(exact_in(250, X, Y))->out_amount, 750u);
}

TEST(ZerofiAmm, SwapAccountsBySourceSide) {
  const ZerofiMarket m = market();
  const AmmPtr pool = built(m, {});
  ASSERT_TRUE(pool);
  // r marks an account read-only and w marks it writable.
  const auto r = [](const Pubkey& k) { return AccountMeta::readonly(k); };
  const auto w = [](const Pubkey& k) { return AccountMeta::writable(k); };
  for (const bool from_y : {true, false}) {
    SCOPED_TRACE(from_y);
    amm::SwapParams params;
    params.source_mint = from_y ? Y : X;
    params.destination_mint = from_y ? X : Y;
    params.source_token_account = key("user-source");
    params.destination_token_account = key("user-destination");
    params.token_transfer_authority = key("user");
    const auto swap = pool->get_swap_and_account_metas(params);
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->swap, aggregator::make_swap<67>());
    EXPECT_EQ(
        swap->account_metas,
        (std::vector<AccountMeta>{
            r(ZEROFI), w(MARKET), w(from_y ? m.vault_info_y : m.vault_info_x),
            w(from_y ? m.vault_y : m.vault_x), w(from_y ? m.vault_info_x : m.vault_info_y),
            w(from_y ? m.vault_x : m.vault_y), w(key("user-source")), w(key("user-destination")),
            r(key("user")), r(solana::TOKEN_PROGRAM_ID), r(solana::SYSVAR_INSTRUCTIONS_ID)}));
    // The length, 11, matches swap_accounts_len.
    EXPECT_EQ(swap->account_metas.size(), pool->swap_accounts_len());
  }
}

}  // namespace
}  // namespace kestrom::core
