/*
 * Tests the GoonFi pool adapter against a synthetic market account and two vault token accounts.
 * The areas covered are registry construction and its fixed answers, the market size check,
 * quoting against vault balances and a slot clock, the staleness and pause errors, all-or-nothing
 * updates, and the swap account list. The helpers above the tests build the market, its keyed
 * account and the account map. Each test builds a pool through the registry and calls update with
 * the map before it quotes, because the vault amounts come only from update.
 */
#include "core/amms/goonfi_amm.h"

#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/goonfi/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using amm::AmmContext;
using amm::AmmPtr;
using amm::KeyedAccount;
using pools::goonfi::GoonfiMarket;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::exact_in;

const Pubkey GOONFI = program_interfaces::GOONFI_PROGRAM_ID;

// The same name always gives the same key, because the key is derived from the name under a fixed
// test prefix.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:goonfi-amm:") + std::string(name));
}

const Pubkey MARKET = key("market");
const Pubkey BASE = key("base-mint");
const Pubkey QUOTE = key("quote-mint");

// Tests copy this fixture and change fields such as paused, bid_price or last_sell_slot to reach
// each branch.
GoonfiMarket market() {
  return pools::goonfi::testing::quotable_market(BASE, QUOTE);
}

KeyedAccount keyed(const GoonfiMarket& m) {
  return {MARKET, testing::program_account(pools::goonfi::testing::market_data(m), GOONFI),
          std::nullopt};
}

// The base vault holds the target inventory, 1,000,000.
AccountMap accounts(const GoonfiMarket& m, std::uint64_t base = 1'000'000,
                    std::uint64_t quote = 5'000'000) {
  // Both vaults are token-program accounts holding the mint's token, so update can read their
  // amounts. The default quote vault is 5,000,000.
  return {{MARKET, keyed(m).account},
          {m.base_vault, testing::program_account(testing::token_account_data(BASE, base),
                                                  solana::TOKEN_PROGRAM_ID)},
          {m.quote_vault, testing::program_account(testing::token_account_data(QUOTE, quote),
                                                   solana::TOKEN_PROGRAM_ID)}};
}

// A null pointer from the registry reports "no constructor" rather than an error message.
// Returning nullptr lets the caller's ASSERT_TRUE stop the test.
AmmPtr built(const GoonfiMarket& m, const AmmContext& context) {
  auto amm = amm_from_keyed_account(keyed(m), context);
  EXPECT_TRUE(amm && *amm) << (amm ? "no constructor" : amm.error().message());
  return amm ? std::move(*amm) : nullptr;
}

TEST(GoonfiAmm, BuiltByTheRegistryWithItsAnswers) {
  const GoonfiMarket m = market();
  const AmmPtr pool = built(m, {});
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->label(), "GoonFi");
  EXPECT_EQ(pool->program_id(), GOONFI);
  EXPECT_EQ(pool->key(), MARKET);
  EXPECT_EQ(pool->get_reserve_mints(), (std::vector{BASE, QUOTE}));
  EXPECT_EQ(pool->get_accounts_to_update(), (std::vector{MARKET, m.base_vault, m.quote_vault}));
  EXPECT_TRUE(pool->is_trading_enabled());
  testing::expect_registry_answers(*pool);

  GoonfiMarket paused = m;
  paused.paused = 1;
  // A paused market reports trading as disabled straight from construction, with no update.
  EXPECT_FALSE(built(paused, {})->is_trading_enabled());
  KeyedAccount k = keyed(m);
  // Empty data, one byte short and one byte over all fail the same way, so the decoder accepts
  // only the exact market size.
  for (const std::size_t len : {std::size_t{0}, std::size_t{855}, std::size_t{857}}) {
    k.account.data.resize(len);
    EXPECT_EQ(error_of(GoonfiAmm::from_keyed_account(k, {})),
              "Failed to deserialize market: SizeMismatch");
  }
}

TEST(GoonfiAmm, QuotesUntilThePriceIsStale) {
  AmmContext context;
  // The context's slot is shared with the pool, so later stores to it move the clock the pool
  // reads at quote time.
  context.clock_ref.slot->store(1'000);
  const GoonfiMarket m = market();
  const AmmPtr pool = built(m, context);
  ASSERT_TRUE(pool);
  // Before any update the vault amounts are unknown, so quoting fails.
  EXPECT_EQ(error_of(pool->quote(exact_in(1'500, BASE, QUOTE))), "Base vault amount not found");
  ASSERT_TRUE(pool->update(accounts(m)));

  const auto sell = pool->quote(exact_in(1'500, BASE, QUOTE));
  ASSERT_TRUE(sell) << sell.error().message();
  EXPECT_EQ(sell->in_amount, 1'500u);
  // The expected output is written as a sum so each step of the walk shows. No fee is charged and
  // fee_mint is the default key.
  EXPECT_EQ(sell->out_amount, 1'989u + 994u);
  EXPECT_EQ(sell->fee_amount, 0u);
  EXPECT_EQ(sell->fee_mint, Pubkey());
  // The same input in the other direction, quote to base, walks the opposite side of the book.
  EXPECT_EQ(pool->quote(exact_in(1'500, QUOTE, BASE))->out_amount, 497u + 248u);
  // A spread of 0 ends the walk after 6,000; in_amount still reports the whole request.
  const auto beyond = pool->quote(exact_in(10'000, BASE, QUOTE));
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->in_amount, 10'000u);
  // Only three pieces appear, because the walk stops at 6,000 and the remaining 4,000 earns
  // nothing.
  EXPECT_EQ(beyond->out_amount, 1'989u + 3'979u + 5'968u);
  // The input may not exceed the input side's vault.
  EXPECT_EQ(pool->quote(exact_in(1'000'000, BASE, QUOTE))->in_amount, 1'000'000u);
  // The base vault holds 1,000,000 and the quote vault 5,000,000, so one unit more than either
  // vault is refused.
  EXPECT_EQ(error_of(pool->quote(exact_in(1'000'001, BASE, QUOTE))), "Insufficient liquidity");
  EXPECT_EQ(error_of(pool->quote(exact_in(5'000'001, QUOTE, BASE))), "Insufficient liquidity");

  // Stale once last_update_slot + stale_threshold reaches the slot.
  context.clock_ref.slot->store(1'009);
  // With the build at slot 1,000, the fixture's last_update_slot plus stale_threshold must be
  // 1,010: slot 1,009 still quotes and 1,010 does not.
  EXPECT_TRUE(pool->quote(exact_in(1'500, BASE, QUOTE)));
  context.clock_ref.slot->store(1'010);
  EXPECT_EQ(error_of(pool->quote(exact_in(1'500, BASE, QUOTE))),
            "Oracle update past stale threshold");
  // A slot before the side's last trade: the program's error 6.
  context.clock_ref.slot->store(1'000);
  GoonfiMarket traded = m;
  // The market's last sell lies one slot after the clock.
  traded.last_sell_slot = 1'001;
  ASSERT_TRUE(pool->update(accounts(traded)));
  EXPECT_EQ(error_of(pool->quote(exact_in(1'500, BASE, QUOTE))), "Failed to quote: Custom(6)");
  // Paused and the slot error both hold here, and the pause message wins, so quote checks the
  // pause first.
  traded.paused = 1;
  ASSERT_TRUE(pool->update(accounts(traded)));
  EXPECT_EQ(error_of(pool->quote(exact_in(1'500, BASE, QUOTE))), "Market is paused");
}

TEST(GoonfiAmm, UpdateIsAllOrNothing) {
  AmmContext context;
  context.clock_ref.slot->store(1'000);
  const GoonfiMarket m = market();
  const AmmPtr pool = built(m, context);
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->update(accounts(m)));
  GoonfiMarket next = m;
  // The new state (bid_price 1, vaults of 1) would change the quote if any part of a failed update
  // were kept.
  next.bid_price = 1;
  const struct {
    Pubkey key;
    void (*change)(solana::Account&);  // nullptr: the account is missing
    std::string error;
  } cases[] = {
      {MARKET, nullptr, "Could not read market"},
      {m.base_vault, nullptr, "Could not read base vault"},
      {m.quote_vault, nullptr, "Could not read quote vault"},
      {MARKET, [](solana::Account& a) { a.data.pop_back(); },
       "Failed to deserialize market: SizeMismatch"},
      {m.quote_vault, [](solana::Account& a) { a.data[108] = 0; },
       std::string(solana::UNINITIALIZED_ACCOUNT_MESSAGE)},
      {m.base_vault, [](solana::Account& a) { a.data.resize(100); },
       std::string(solana::INVALID_ACCOUNT_DATA_MESSAGE)},
  };
  // Each case starts from a fresh map, so only one account is broken at a time.
  for (const auto& c : cases) {
    AccountMap map = accounts(next, 1, 1);
    if (c.change) {
      c.change(map[c.key]);
    } else {
      map.erase(c.key);
    }
    EXPECT_EQ(error_of(pool->update(map)), c.error);
    // The quote must still equal the one from the first successful update.
    EXPECT_EQ(pool->quote(exact_in(1'500, BASE, QUOTE))->out_amount, 1'989u + 994u) << c.error;
  }
}

TEST(GoonfiAmm, SwapAccountsWithTheUsersBlacklistAddress) {
  const GoonfiMarket m = market();
  const AmmPtr pool = built(m, {});
  ASSERT_TRUE(pool);
  // The blacklist address is a program-derived address from "blacklist" and the user's key. Its
  // bump goes into the swap data.
  const auto [blacklist, bump] = Pubkey::find_program_address(
      {solana::seed_bytes("blacklist"), key("user").as_span()}, GOONFI);
  const auto r = [](const Pubkey& k) { return AccountMeta::readonly(k); };
  const auto w = [](const Pubkey& k) { return AccountMeta::writable(k); };
  for (const bool quote_in : {true, false}) {
    SCOPED_TRACE(quote_in);
    amm::SwapParams params;
    params.source_mint = quote_in ? QUOTE : BASE;
    params.destination_mint = quote_in ? BASE : QUOTE;
    params.source_token_account = key("user-source");
    params.destination_token_account = key("user-destination");
    params.token_transfer_authority = key("user");
    const auto swap = pool->get_swap_and_account_metas(params);
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->swap,
              aggregator::make_swap<86>(static_cast<std::uint8_t>(quote_in ? 1 : 0), bump));
    // The user's base and quote accounts swap roles with the direction, but the meta list always
    // puts base before quote.
    const Pubkey user_base = key(quote_in ? "user-destination" : "user-source");
    const Pubkey user_quote = key(quote_in ? "user-source" : "user-destination");
    EXPECT_EQ(
        swap->account_metas,
        (std::vector<AccountMeta>{r(GOONFI), w(key("user")), w(MARKET), w(user_base), w(user_quote),
                                  w(m.base_vault), w(m.quote_vault), r(blacklist),
                                  r(solana::SYSVAR_INSTRUCTIONS_ID), r(solana::TOKEN_PROGRAM_ID)}));
  }
}

}  // namespace
}  // namespace kestrom::core
