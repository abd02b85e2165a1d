/*
 * Exercises the market adapter against a synthetic market, its config record and two mint
 * accounts. One test follows how token programs and the fee recipient are learnt across updates
 * and how the swap account list is laid out. The other checks quotes in both directions and both
 * modes, including the spread reported as fee and its clamp at zero. Pools come from shared
 * helpers that either only build them or build and then update them.
 */
#include "core/amms/token_mill_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/launchpad_pools.h"
#include "core/testing/real_pools.h"
#include "core/testing/token_accounts.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
namespace mill = pools::token_mill;

const Pubkey PROGRAM = program_interfaces::TOKEN_MILL_PROGRAM_ID;
// One price step of the curves; the struct comment's asks of 1 to 11 are counted in these steps.
constexpr std::uint64_t UNIT = 10'000'000'000;

// A market 100,000 tokens into its curve (asks 1 to 11, bids 0.5 lower), the base mint under
// Token-2022.
struct MillMarket {
  Pubkey key = Pubkey::from_seed_text("kestrom-test:mill:market");
  Pubkey recipient = Pubkey::from_seed_text("kestrom-test:mill:recipient");
  mill::Market market = default_market();

  // A supply of 1,000,000 with 900,000 held in reserve leaves 100,000 outside it, the position the
  // quotes start from.
  static mill::Market default_market() {
    mill::Market m;
    m.config = Pubkey::from_seed_text("kestrom-test:mill:config");
    m.base_mint = Pubkey::from_seed_text("kestrom-test:mill:base");
    m.quote_mint = Pubkey::from_seed_text("kestrom-test:mill:quote");
    m.total_supply = 1'000'000;
    m.base_reserve = 900'000;
    m.interval_width = 1'000'000'000;
    m.quote_decimals = 6;
    for (std::size_t i = 0; i < mill::PRICE_POINTS; ++i) {
      // Ask i is i + 1 steps and bid i is half a step lower, so the bid curve sits half a step
      // under the asks at every point.
      m.ask_prices[i] = UNIT * (i + 1);
      m.bid_prices[i] = UNIT * (i + 1) - UNIT / 2;
    }
    return m;
  }
  // The config record as update reads it: after the leading tag and zeros, the recipient key
  // starts at byte 41, and four zero bytes follow it.
  std::vector<std::uint8_t> config_data() const {
    std::vector<std::uint8_t> data = {0x1c, 0xc8, 0x8d, 0xce, 0x8d, 0xb7, 0xcb, 0x10};
    data.resize(41, 0);  // an authority and no optional key
    data.insert(data.end(), recipient.as_span().begin(), recipient.as_span().end());
    data.resize(data.size() + 4, 0);
    return data;
  }
  // The base mint is under Token-2022 and the quote mint under the classic program, so the checks
  // on the account list can tell the two program slots apart.
  testing::PoolAccounts accounts() const {
    const auto bytes = mill::token_mill_market_bytes(market);
    testing::PoolAccounts out;
    out.pool = {key, testing::program_account({bytes.begin(), bytes.end()}, PROGRAM), std::nullopt};
    out.dependents[market.config] = testing::program_account(config_data(), PROGRAM);
    out.dependents[market.base_mint] =
        testing::program_account(testing::mint_data(), solana::TOKEN_2022_PROGRAM_ID);
    out.dependents[market.quote_mint] =
        testing::program_account(testing::mint_data(), solana::TOKEN_PROGRAM_ID);
    return out;
  }
};

amm::QuoteParams params(const Pubkey& in, const Pubkey& out, std::uint64_t amount,
                        amm::SwapMode mode = amm::SwapMode::ExactIn) {
  // The fields, in order: amount, input mint, output mint, swap mode.
  return {amount, in, out, mode};
}

TEST(TokenMillAmm, LearnsTokenProgramsAndTheFeeRecipient) {
  MillMarket m;
  // The pool is only built, not updated, so no token program or recipient is known yet.
  auto amm = testing::built_pool(m.accounts());
  ASSERT_TRUE(amm);
  EXPECT_EQ(amm->label(), "Token Mill");
  testing::expect_registry_answers(*amm);
  EXPECT_THAT(amm->get_reserve_mints(),
              ::testing::ElementsAre(m.market.base_mint, m.market.quote_mint));
  // Four accounts until the quote mint's program is known.
  EXPECT_EQ(amm->get_accounts_to_update().size(), 4u);
  amm::SwapParams swap;
  swap.source_mint = m.market.quote_mint;
  swap.destination_mint = m.market.base_mint;
  swap.source_token_account = Pubkey::from_seed_text("user-quote");
  swap.destination_token_account = Pubkey::from_seed_text("user-base");
  swap.token_transfer_authority = Pubkey::from_seed_text("user");
  // The base program is checked before the quote program, so that is the error reported.
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas(swap)), "Missing base token program");

  // A base mint not in the map yet stays unknown; the quote mint is learnt.
  auto accounts = m.accounts();
  // Without the base mint in the map, update learns only the quote program, which drops the quote
  // mint from the update list.
  accounts.dependents.erase(m.market.base_mint);
  ASSERT_TRUE(amm->update(accounts.all()));
  EXPECT_THAT(amm->get_accounts_to_update(),
              ::testing::ElementsAre(m.key, m.market.config, m.market.base_mint));
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas(swap)), "Missing base token program");
  // A full update now learns the base program as well.
  ASSERT_TRUE(amm->update(m.accounts().all()));

  const auto leg = amm->get_swap_and_account_metas(swap);
  ASSERT_TRUE(leg) << leg.error().message();
  // Quote to base is side 0.
  EXPECT_EQ(leg->swap, aggregator::make_swap<64>(std::uint8_t{0}));
  const auto& metas = leg->account_metas;
  ASSERT_EQ(metas.size(), 16u);
  // Slot 5 is the market's base vault, derived under Token-2022. Slot 9 is the recipient's quote
  // account under the classic program, slot 10 is the program id standing in for the referral
  // account, and slots 12 and 13 are the two token programs.
  EXPECT_EQ(metas[5], AccountMeta::writable(solana::get_associated_token_address_with_program_id(
                          m.key, m.market.base_mint, solana::TOKEN_2022_PROGRAM_ID)));
  EXPECT_EQ(metas[7], AccountMeta::writable(swap.destination_token_account));  // user base
  EXPECT_EQ(metas[8], AccountMeta::writable(swap.source_token_account));       // user quote
  EXPECT_EQ(metas[9], AccountMeta::writable(
                          solana::get_associated_token_address(m.recipient, m.market.quote_mint)));
  EXPECT_EQ(metas[10], AccountMeta::writable(PROGRAM));
  EXPECT_EQ(metas[12], AccountMeta::readonly(solana::TOKEN_2022_PROGRAM_ID));
  EXPECT_EQ(metas[13], AccountMeta::readonly(solana::TOKEN_PROGRAM_ID));
  // Swapping both the mints and the accounts keeps the user's base account the same key, now as
  // the source, and gives side 1.
  std::swap(swap.source_mint, swap.destination_mint);
  std::swap(swap.source_token_account, swap.destination_token_account);
  const auto sale = amm->get_swap_and_account_metas(swap);
  EXPECT_EQ(sale->swap, aggregator::make_swap<64>(std::uint8_t{1}));
  EXPECT_EQ(sale->account_metas[7], AccountMeta::writable(swap.source_token_account));
  // Base to base matches neither direction.
  swap.destination_mint = swap.source_mint;
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas(swap)), "Invalid mint");

  // A wrapped-SOL quote mint's program is known from the start.
  m.market.quote_mint = solana::WSOL_MINT;
  auto sol = testing::built_pool(m.accounts());
  EXPECT_EQ(sol->get_accounts_to_update().size(), 3u);
}

TEST(TokenMillAmm, QuotesBothWaysInBothModes) {
  const MillMarket m;
  auto amm = testing::updated_pool(m.accounts());
  ASSERT_TRUE(amm);
  const Pubkey base = m.market.base_mint, quote = m.market.quote_mint;
  // Buying 100,000 from the boundary costs 2.5 per token; the bid curve would pay 2.0 back.
  const auto buy = amm->quote(params(quote, base, 250'000));
  ASSERT_TRUE(buy) << buy.error().message();
  EXPECT_EQ(buy->out_amount, 100'000u);
  EXPECT_EQ(buy->in_amount, 250'000u);
  EXPECT_EQ(buy->fee_amount, 50'000u);
  EXPECT_EQ(buy->fee_mint, quote);
  EXPECT_EQ(buy->fee_pct.to_string(), "0.20");
  // An exact-out request for the same 100,000 base costs the same 250,000 and reports the same
  // fee.
  const auto buy_out = amm->quote(params(quote, base, 100'000, amm::SwapMode::ExactOut));
  EXPECT_EQ(buy_out->in_amount, 250'000u);
  EXPECT_EQ(buy_out->fee_amount, 50'000u);

  // Selling the 100,000 in circulation pays the bid value, without a fee.
  const auto sell = amm->quote(params(base, quote, 100'000));
  ASSERT_TRUE(sell) << sell.error().message();
  // Sales report no fee.
  EXPECT_EQ(sell->out_amount, 100'000u);
  EXPECT_EQ(sell->fee_amount, 0u);
  EXPECT_EQ(sell->fee_mint, quote);
  EXPECT_EQ(amm->quote(params(base, quote, 100'000, amm::SwapMode::ExactOut))->in_amount, 100'000u);
  // One more than the 100,000 outside the reserve fails in the curve math.
  EXPECT_TRUE(pools::token_mill::is_token_mill_error(
      amm->quote(params(base, quote, 100'001)).error(), mill::TokenMillError::MathError));

  // An input that is neither of the two mints is refused.
  EXPECT_EQ(error_of(amm->quote(params(Pubkey::from_seed_text("other"), base, 1))),
            "Invalid input mint");

  // A bid curve above the asks: the spread is negative and the fee 0.
  MillMarket inverted = m;
  // Bids one step above the asks make the bid value exceed the price, so the fee clamps at 0 and
  // fee_pct is zero as well.
  for (std::size_t i = 0; i < mill::PRICE_POINTS; ++i)
    inverted.market.bid_prices[i] = inverted.market.ask_prices[i] + UNIT;
  amm = testing::updated_pool(inverted.accounts());
  const auto cheap = amm->quote(params(quote, base, 250'000));
  ASSERT_TRUE(cheap);
  EXPECT_EQ(cheap->fee_amount, 0u);
  EXPECT_TRUE(cheap->fee_pct.is_zero());
}

}  // namespace
}  // namespace kestrom::core
