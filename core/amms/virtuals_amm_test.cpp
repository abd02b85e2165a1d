/*
 * Tests VirtualsPool fixture pools: update failures and what state they leave, the 1 % fee in both
 * directions, each quote refusal, and the swap account list in both directions. Pools from built
 * have not been updated, so their first quote sees zero balances. The tests that quote normally
 * use updated pools.
 */
#include "core/amms/virtuals_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/launchpad_pools.h"
#include "program-interfaces/anchor_account.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::QuoteParams;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::VirtualsPool;
using u128 = unsigned __int128;

const Pubkey kQuote = VIRTUALS_QUOTE_MINT;

amm::AmmPtr built(const VirtualsPool& p) {
  return testing::built_pool(p.accounts());
}
amm::AmmPtr updated(const VirtualsPool& p) {
  return testing::updated_pool(p.accounts());
}

// Exact-in parameters: a buy pays the quote mint for the pool's mint, and a sell does the reverse.
QuoteParams buy(const VirtualsPool& p, std::uint64_t amount) {
  return {amount, kQuote, p.mint, amm::SwapMode::ExactIn};
}
QuoteParams sell(const VirtualsPool& p, std::uint64_t amount) {
  return {amount, p.mint, kQuote, amm::SwapMode::ExactIn};
}

TEST(VirtualsAmm, ConstructionAndUpdate) {
  VirtualsPool p;
  auto amm = built(p);
  EXPECT_EQ(amm->label(), "Virtuals");
  EXPECT_EQ(amm->program_id(), program_interfaces::VIRTUALS_PROGRAM_ID);
  EXPECT_THAT(amm->get_reserve_mints(), ::testing::ElementsAre(p.mint, kQuote));
  EXPECT_THAT(amm->get_accounts_to_update(),
              ::testing::ElementsAre(p.pool, p.token_vault(), p.quote_vault()));
  testing::expect_registry_answers(*amm);
  // No balances before the first update: the invariant is 0.
  EXPECT_EQ(error_of(amm->quote(buy(p, 1'000'000))), "Failed to exchange");

  struct Case {
    std::vector<std::uint8_t> vault;
    std::string want;
  };
  // Each case breaks only the quote vault. The 164-byte buffer fails the length check in
  // vault_balance, and the uninitialized token account fails in unpacking.
  const Case cases[] = {
      {std::vector<std::uint8_t>(164, 0), "An account's data contents was invalid"},
      {testing::token_account_data(kQuote, 7, solana::AccountState::Uninitialized),
       "An attempt to operate on an account that hasn't been initialized"},
  };
  for (const auto& c : cases) {
    auto map = p.accounts().all();
    map[p.quote_vault()].data = c.vault;
    EXPECT_EQ(error_of(amm->update(map)), c.want);
  }
  // The pool record read before the failure stays; the balances stay 0.
  VirtualsPool inactive = p;
  inactive.status = 0;
  // The pool account still decodes, with status 0, but the quote vault is absent, so update stores
  // the record and then fails.
  auto map = inactive.accounts().all();
  map.erase(p.quote_vault());
  EXPECT_FALSE(amm->update(map));
  // quote sees the status-0 record stored by the failed update.
  EXPECT_EQ(error_of(amm->quote(buy(p, 1'000'000))), "Pool is not active");
  ASSERT_TRUE(amm->update(p.accounts().all()));
  // A full update restores status 1 and loads both balances, and error_of then reports "ok".
  EXPECT_EQ(error_of(amm->quote(buy(p, 1'000'000))), "ok");

  auto keyed = p.accounts().pool;
  keyed.account.data[88] = 4;  // a status the reader refuses
  EXPECT_FALSE(VirtualsAmm::from_keyed_account(keyed, {}));
}

TEST(VirtualsAmm, OnePercentFromTheInputBothWays) {
  VirtualsPool p;
  const auto amm = updated(p);
  // This is the quote-side reserve the pool uses: the vault balance plus the virtual reserve,
  // summed here in 128 bits.
  const u128 quote_reserve = u128{p.quote_balance} + p.virtual_quote_reserve;
  auto q = amm->quote(buy(p, 100'000'000)).value();
  // The fee is 1 % of 100,000,000, and the remaining 99,000,000 enters the curve.
  EXPECT_EQ(q.fee_amount, 1'000'000u);
  EXPECT_EQ(q.out_amount, u128{99'000'000} * p.token_balance / (quote_reserve + 99'000'000));
  EXPECT_EQ(q.fee_mint, kQuote);
  EXPECT_EQ(q.fee_pct.to_string(), "0.01");

  // A sell's fee is in the launched token's units; the fee mint still names the quote mint.
  q = amm->quote(sell(p, 1'000'000'000'000)).value();
  // The fee is 1 % of 10^12 launched-token units, and 9.9 × 10^11 enters the curve.
  EXPECT_EQ(q.fee_amount, 10'000'000'000u);
  EXPECT_EQ(q.out_amount,
            u128{990'000'000'000} * quote_reserve / (p.token_balance + 990'000'000'000));
  EXPECT_EQ(q.fee_mint, kQuote);
}

TEST(VirtualsAmm, QuoteRefusals) {
  struct Case {
    const char* name;
    void (*setup)(VirtualsPool&);
    bool is_buy;
    std::uint64_t amount;
    std::string want;
  };
  const Case cases[] = {
      {"status 0", [](VirtualsPool& p) { p.status = 0; }, true, 1'000, "Pool is not active"},
      {"status 2", [](VirtualsPool& p) { p.status = 2; }, true, 1'000, "Pool is not active"},
      {"status 3", [](VirtualsPool& p) { p.status = 3; }, false, 1'000, "Pool is not active"},
      {"quote reserve overflows", [](VirtualsPool& p) { p.virtual_quote_reserve = UINT64_MAX; },
       true, 1'000, "Arithmetic error"},
      // The fee of 1 takes the whole unit.
      {"input of 1", [](VirtualsPool&) {}, true, 1, "Failed to exchange"},
      // The virtual reserve prices the sell, but the vault holds only 1 SOL-worth of quote.
      {"sell beyond the quote vault", [](VirtualsPool&) {}, false, 400'000'000'000'000,
       "Not enough liquidity"},
  };
  // quote checks in the order status, reserve sum, mints, curve, liquidity. Each case changes one
  // thing on a fresh default pool, so only its own check trips.
  for (const auto& k : cases) {
    VirtualsPool p;
    k.setup(p);
    const auto amm = updated(p);
    EXPECT_EQ(error_of(amm->quote(k.is_buy ? buy(p, k.amount) : sell(p, k.amount))), k.want)
        << k.name;
  }
  VirtualsPool p;
  // Input and output are both the launched mint, which is neither a buy nor a sell.
  EXPECT_EQ(error_of(updated(p)->quote({1'000, p.mint, p.mint, {}})), "Invalid mints for AMM");
}

TEST(VirtualsAmm, SwapAccountsFollowTheDestinationMint) {
  VirtualsPool p;
  const auto amm = updated(p);
  const Pubkey user = Pubkey::from_seed_text("user"), user_quote = Pubkey::from_seed_text("uq"),
               user_token = Pubkey::from_seed_text("ut");
  const auto r = AccountMeta::readonly, w = AccountMeta::writable;
  const auto expected = ::testing::ElementsAre(
      r(program_interfaces::VIRTUALS_PROGRAM_ID, false), r(user, false), w(p.pool, false),
      r(p.mint, false), w(user_quote, false), w(user_token, false), w(p.token_vault(), false),
      w(VIRTUALS_FEE_ACCOUNT, false),
      w(solana::get_associated_token_address(VIRTUALS_FEE_ACCOUNT, kQuote), false),
      w(p.quote_vault(), false), r(solana::TOKEN_PROGRAM_ID, false));
  amm::SwapParams params;
  params.source_mint = kQuote;
  params.destination_mint = p.mint;
  params.source_token_account = user_quote;
  params.destination_token_account = user_token;
  params.token_transfer_authority = user;
  auto swap = amm->get_swap_and_account_metas(params).value();
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 69);
  EXPECT_THAT(swap.account_metas, expected);

  // Any other destination is a sell.
  params.source_mint = p.mint;
  params.destination_mint = Pubkey::from_seed_text("anything");
  // Swapping the user accounts along with the direction lets the builder swap them back, so the
  // list must equal the buy's.
  std::swap(params.source_token_account, params.destination_token_account);
  swap = amm->get_swap_and_account_metas(params).value();
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 70);
  EXPECT_THAT(swap.account_metas, expected);
}

}  // namespace
}  // namespace kestrom::core
