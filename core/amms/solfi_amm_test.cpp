/*
 * Tests SolfiAmm built through the registry's amm_from_keyed_account from markets serialised by
 * the solfi test fixtures. Each test lists the market under a key unlike its derived address,
 * feeds update an AccountMap laid out the way get_accounts_to_update asks, and checks quotes,
 * errors and swap metas. A shared AmmContext lets a test move the clock slot under a pool that is
 * already built, since the pool reads the slot through the context's pointer.
 */
#include "core/amms/solfi_amm.h"

#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/solfi/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using amm::AmmContext;
using amm::AmmPtr;
using amm::KeyedAccount;
using pools::solfi::SolfiMarket;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::exact_in;

const Pubkey SOLFI = program_interfaces::SOLFI_PROGRAM_ID;

// Deterministic keys. The prefix keeps them apart from keys in other test files that use the same
// names.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:solfi-amm:") + std::string(name));
}

const Pubkey BASE = key("base-mint");
const Pubkey QUOTE = key("quote-mint");
const std::string INVALID(solana::INVALID_ACCOUNT_DATA_MESSAGE);

// 5 quote units a base unit with a 1 bp spread, valid until slot 1,000.
SolfiMarket market() {
  // The price 5,000,000 with exponent -6 is 5,000,000 × 10^-6 = 5 quote units per base unit.
  return pools::solfi::testing::enabled_market(BASE, QUOTE, 5'000'000, -6);
}

// Dereferences without a check, so it is only used on markets whose bump derives an address.
Pubkey address_of(const SolfiMarket& m) {
  return *pools::solfi::solfi_market_address(m);
}

KeyedAccount keyed(const SolfiMarket& m) {
  // The listed key differs from the derived address, so the tests can tell which of the two the
  // pool tracks.
  return {key("listed-key"), testing::program_account(pools::solfi::testing::market_data(m), SOLFI),
          std::nullopt};
}

// The market at its derived address and both vaults.
AccountMap accounts(const SolfiMarket& m, std::uint64_t base, std::uint64_t quote) {
  // The market entry is keyed by the derived address because update reads the market data from
  // key_, not from the listed key.
  return {{address_of(m), keyed(m).account},
          {m.base_vault, testing::program_account(testing::token_account_data(BASE, base),
                                                  solana::TOKEN_PROGRAM_ID)},
          {m.quote_vault, testing::program_account(testing::token_account_data(QUOTE, quote),
                                                   solana::TOKEN_PROGRAM_ID)}};
}

// amm && *amm needs both a successful result and a non-null pointer. The message is "no
// constructor" when the result holds a null pointer, else the error. A nullptr return lets the
// callers' ASSERT_TRUE stop the test.
AmmPtr built(const SolfiMarket& m, const AmmContext& context) {
  auto amm = amm_from_keyed_account(keyed(m), context);
  EXPECT_TRUE(amm && *amm) << (amm ? "no constructor" : amm.error().message());
  return amm ? std::move(*amm) : nullptr;
}

TEST(SolfiAmm, BuiltAtTheDerivedAddress) {
  const SolfiMarket m = market();
  const AmmPtr pool = built(m, {});
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->label(), "SolFi");
  EXPECT_EQ(pool->program_id(), SOLFI);
  EXPECT_EQ(pool->key(), address_of(m));  // not the listed key
  EXPECT_NE(pool->key(), key("listed-key"));
  EXPECT_EQ(pool->get_reserve_mints(), (std::vector{BASE, QUOTE}));
  EXPECT_EQ(pool->get_accounts_to_update(),
            (std::vector{address_of(m), m.base_vault, m.quote_vault}));
  EXPECT_FALSE(pool->can_quote_exact_out());
  testing::expect_registry_answers(*pool);

  KeyedAccount k = keyed(m);
  // A trailing byte makes the market data the wrong length, which fails the parse.
  k.account.data.push_back(0);
  EXPECT_EQ(error_of(SolfiAmm::from_keyed_account(k, {})), INVALID);
  SolfiMarket bad = m;  // a bump whose seeds give no address
  // The loop tests the current bump before it assigns the next one, walking down from 255, and
  // stops at the first bump for which solfi_market_address fails.
  for (int b = 255; b >= 0 && pools::solfi::solfi_market_address(bad); --b)
    bad.bump = static_cast<std::uint8_t>(b);
  EXPECT_EQ(error_of(SolfiAmm::from_keyed_account(keyed(bad), {})),
            "Invalid market account address");
}

TEST(SolfiAmm, QuotesCappedByTheOutputVaultWhileThePriceHolds) {
  AmmContext context;
  const SolfiMarket m = market();
  const AmmPtr pool = built(m, context);
  ASSERT_TRUE(pool);
  // Before the first update both vaults are empty.
  EXPECT_EQ(error_of(pool->quote(exact_in(1'000'000, QUOTE, BASE))), "Not enough liquidity");
  // 150,000 base at 5 is worth 750,000 quote, equal to the quote vault, so inventory moves the
  // price by nothing.
  ASSERT_TRUE(pool->update(accounts(m, 150'000, 750'000)));  // base value = quote: no skew

  const auto sell = pool->quote(exact_in(100'000, BASE, QUOTE));
  ASSERT_TRUE(sell) << sell.error().message();
  EXPECT_EQ(sell->in_amount, 100'000u);
  EXPECT_EQ(sell->out_amount, 499'950u);  // 500,000 less 1 bp
  EXPECT_EQ(sell->fee_amount, 0u);
  EXPECT_EQ(sell->fee_mint, BASE);
  EXPECT_EQ(sell->fee_pct, math::Decimal());
  // 100,000 quote at 5 per base is 20,000 base, less 1 bp (2), which gives 19,998.
  EXPECT_EQ(pool->quote(exact_in(100'000, QUOTE, BASE))->out_amount, 19'998u);
  EXPECT_EQ(pool->quote(exact_in(100'000, QUOTE, BASE))->fee_mint, QUOTE);
  // 1,000,000 quote buys 199,980 base: capped at the vault's 150,000.
  EXPECT_EQ(pool->quote(exact_in(1'000'000, QUOTE, BASE))->out_amount, 150'000u);
  // 1,000,000 base would buy about 5,000,000 quote, capped at the 750,000 quote vault.
  EXPECT_EQ(pool->quote(exact_in(1'000'000, BASE, QUOTE))->out_amount, 750'000u);

  // The price is used up to its last valid slot.
  context.clock_ref.slot->store(1'000);
  EXPECT_TRUE(pool->quote(exact_in(100'000, BASE, QUOTE)));
  context.clock_ref.slot->store(1'001);
  EXPECT_EQ(error_of(pool->quote(exact_in(100'000, BASE, QUOTE))), "Price is stale");
  // Reset so that the later quotes fall inside the price's valid range again.
  context.clock_ref.slot->store(0);

  EXPECT_EQ(error_of(pool->quote(exact_in(1, key("other"), BASE))), "Invalid mint");
  // The output mint is not compared.
  EXPECT_TRUE(pool->quote(exact_in(100'000, BASE, key("other"))));
  // Zero in gives zero out, which is refused by the same liquidity check.
  EXPECT_EQ(error_of(pool->quote(exact_in(0, BASE, QUOTE))), "Not enough liquidity");
}

TEST(SolfiAmm, RefusalsOfTheMarketAndItsArithmetic) {
  const AmmContext context;
  // Each change still lets the market parse and build. The refusal only shows at quote time, after
  // an update with balanced vaults.
  const struct {
    void (*change)(SolfiMarket&);
    std::string error;
  } cases[] = {
      {[](SolfiMarket& m) { m.enabled = 0; }, "Market is disabled"},
      // A spread of the whole amount leaves nothing.
      {[](SolfiMarket& m) {
         m.size_spline = pools::solfi::testing::spline({{0, 100'000'000}});
         m.age_spline = pools::solfi::testing::spline({{0, 100'000}});
       },
       "Not enough liquidity"},
      {[](SolfiMarket& m) { m.skew_divisor = 0; },
       std::string(solana::ARITHMETIC_OVERFLOW_MESSAGE)},
      {[](SolfiMarket& m) { m.price_exponent = 25; }, INVALID},
      {[](SolfiMarket& m) { m.size_spline.n = 9; }, INVALID},
      {[](SolfiMarket& m) { m.skew_max = -1, m.skew_min = -2; }, "Not enough liquidity"},
  };
  // A fresh market per case, so each change is tested alone.
  for (const auto& c : cases) {
    SolfiMarket m = market();
    c.change(m);
    const AmmPtr pool = built(m, context);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->update(accounts(m, 150'000, 750'000)));
    EXPECT_EQ(error_of(pool->quote(exact_in(100'000, BASE, QUOTE))), c.error);
  }
}

// Shows the order update keeps: failed vault reads store nothing, and a bad market fails only
// after the amounts are stored.
TEST(SolfiAmm, UpdateStoresTheVaultsBeforeTheMarket) {
  const SolfiMarket m = market();
  const AmmPtr pool = built(m, {});
  ASSERT_TRUE(pool);
  AccountMap map = accounts(m, 150'000, 750'000);
  map.erase(m.quote_vault);
  EXPECT_EQ(error_of(pool->update(map)), "Could not find address: " + m.quote_vault.to_base58());
  map = accounts(m, 150'000, 750'000);
  map[m.base_vault].data.pop_back();
  EXPECT_EQ(error_of(pool->update(map)), INVALID);
  map = accounts(m, 150'000, 750'000);
  map[m.base_vault].data =
      testing::token_account_data(BASE, 1, solana::AccountState::Uninitialized);
  EXPECT_EQ(error_of(pool->update(map)), solana::UNINITIALIZED_ACCOUNT_MESSAGE);
  // The vaults are still 0 from construction, because none of the three failed updates stored an
  // amount.
  EXPECT_EQ(error_of(pool->quote(exact_in(100'000, BASE, QUOTE))), "Not enough liquidity");

  // A market of the wrong length fails after the vault amounts are stored.
  map = accounts(m, 150'000, 750'000);
  SolfiMarket stale = m;
  stale.enabled = 0;
  map[address_of(m)].data = pools::solfi::testing::market_data(stale);
  map[address_of(m)].data.push_back(0);
  EXPECT_EQ(error_of(pool->update(map)), INVALID);
  // 150,000 out shows the amounts were stored and the old, enabled market is still in use.
  EXPECT_EQ(pool->quote(exact_in(1'000'000, QUOTE, BASE))->out_amount, 150'000u);
  // A good market replaces the copy.
  map[address_of(m)].data.pop_back();
  ASSERT_TRUE(pool->update(map));
  // The re-parsed market is disabled, so this quote fails even though the vaults are full.
  EXPECT_EQ(error_of(pool->quote(exact_in(1'000'000, QUOTE, BASE))), "Market is disabled");
}

TEST(SolfiAmm, SwapAccountsByDirection) {
  const SolfiMarket m = market();
  const AmmPtr pool = built(m, {});
  ASSERT_TRUE(pool);
  const auto r = [](const Pubkey& k) { return AccountMeta::readonly(k); };
  const auto w = [](const Pubkey& k) { return AccountMeta::writable(k); };
  // The two directions swap only which user account is base and which is quote.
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
    EXPECT_EQ(swap->swap, aggregator::make_swap<61>(static_cast<std::uint8_t>(quote_in ? 1 : 0)));
    const Pubkey user_base = key(quote_in ? "user-destination" : "user-source");
    const Pubkey user_quote = key(quote_in ? "user-source" : "user-destination");
    // Order: program, transfer authority, market, both vaults, the user's base and quote accounts,
    // token program, instructions sysvar. Only the program, authority and the last two are
    // read-only.
    EXPECT_EQ(
        swap->account_metas,
        (std::vector<AccountMeta>{r(SOLFI), r(key("user")), w(address_of(m)), w(m.base_vault),
                                  w(m.quote_vault), w(user_base), w(user_quote),
                                  r(solana::TOKEN_PROGRAM_ID), r(solana::SYSVAR_INSTRUCTIONS_ID)}));
    // Keeps the length the pool reports in step with the metas it builds.
    EXPECT_EQ(swap->account_metas.size(), pool->swap_accounts_len());
  }
}

}  // namespace
}  // namespace kestrom::core
