/*
 * Tests the Raydium Launchlab pool adapter through the generic pool interface, building each pool
 * from the accounts of a testing::LaunchlabPool. The checks cover decoding and account refresh,
 * and the fee taken in the quote token on both buy and sell. They also cover each reason a quote
 * is refused, the ordered account list of a swap in both directions, and agreement with a file of
 * exact-in vectors from Raydium's SDK. Every expected amount is recomputed here from the constant
 * product of the two curve reserves.
 */
#include "core/amms/raydium_launchlab_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/launchpad_pools.h"
#include "program-interfaces/anchor_account.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::QuoteParams;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::LaunchlabPool;
using u128 = unsigned __int128;

const Pubkey kProgram = program_interfaces::RAYDIUM_LAUNCHLAB_PROGRAM_ID;

// Constructs the pool from its accounts only. The global and platform configs are still absent, so
// quotes fail until an update.
amm::AmmPtr built(const LaunchlabPool& p) {
  return testing::built_pool(p.accounts());
}
// Constructs the pool and refreshes it from the full account set, so it is ready to quote.
amm::AmmPtr updated(const LaunchlabPool& p) {
  return testing::updated_pool(p.accounts());
}

// A buy spends the quote mint for the base mint and a sell does the reverse; both helpers ask for
// exact-in quotes.
QuoteParams buy(const LaunchlabPool& p, std::uint64_t amount) {
  return {amount, p.quote_mint, p.base_mint, amm::SwapMode::ExactIn};
}
QuoteParams sell(const LaunchlabPool& p, std::uint64_t amount) {
  return {amount, p.base_mint, p.quote_mint, amm::SwapMode::ExactIn};
}

TEST(RaydiumLaunchlabAmm, ConstructionAndUpdate) {
  LaunchlabPool p;
  auto keyed = p.accounts().pool;
  // Cutting the pool account to 428 bytes makes decoding fail with Anchor error number 3003 rather
  // than a plain text error.
  keyed.account.data.resize(428);
  const auto short_pool = RaydiumLaunchlabAmm::from_keyed_account(keyed, {});
  ASSERT_FALSE(short_pool);
  EXPECT_EQ(program_interfaces::anchor_error(short_pool.error())->number, 3003u);

  auto amm = built(p);
  EXPECT_EQ(amm->label(), "Raydium Launchlab");
  EXPECT_EQ(amm->program_id(), kProgram);
  EXPECT_EQ(amm->key(), p.pool);
  EXPECT_THAT(amm->get_reserve_mints(), ::testing::ElementsAre(p.base_mint, p.quote_mint));
  // The pool and both configuration accounts are what update needs, in this order.
  EXPECT_THAT(amm->get_accounts_to_update(),
              ::testing::ElementsAre(p.pool, p.global_config, p.platform_config));
  testing::expect_registry_answers(*amm);
  // Construction alone sets no global config, so the first quote is refused.
  EXPECT_EQ(error_of(amm->quote(buy(p, 1'000))), "Missing global config");

  // A failed read of the platform configuration replaces nothing.
  auto map = p.accounts().all();
  map.erase(p.platform_config);
  EXPECT_EQ(error_of(amm->update(map)), "Could not find address: " + p.platform_config.to_base58());
  EXPECT_EQ(error_of(amm->quote(buy(p, 1'000))), "Missing global config");
  // With every account present the update succeeds, and the same quote now goes through.
  ASSERT_TRUE(amm->update(p.accounts().all()));
  EXPECT_EQ(error_of(amm->quote(buy(p, 1'000))), "ok");
}

TEST(RaydiumLaunchlabAmm, FeesArePaidInTheQuoteToken) {
  LaunchlabPool p;
  const auto amm = updated(p);
  // 2,500 + 10,000 ppm: 1.25 % of the quote going in.
  auto q = amm->quote(buy(p, 1'000'000'000)).value();
  // The curve's base reserve is the virtual base less the base already sold. Its quote reserve is
  // the virtual quote plus the quote raised, summed in u128 so it cannot wrap.
  const u128 base_reserve = p.virtual_base - p.real_base;
  const u128 quote_reserve = u128{p.virtual_quote} + p.real_quote;
  // 1,000,000,000 × 12,500 / 1,000,000 = 12,500,000 is taken as fee, leaving 987,500,000 for the
  // curve.
  EXPECT_EQ(q.fee_amount, 12'500'000u);
  EXPECT_EQ(q.in_amount, 1'000'000'000u);
  // Constant-product output: the net input times the base reserve, divided by the quote reserve
  // after the net input, rounded down.
  EXPECT_EQ(q.out_amount, u128{987'500'000} * base_reserve / (quote_reserve + 987'500'000));
  EXPECT_EQ(q.fee_mint, p.quote_mint);
  EXPECT_EQ(q.fee_pct.to_string(), "0.0125");
  // At least 1 for any input, rounded up; an input of 1 leaves nothing for the curve.
  EXPECT_EQ(error_of(amm->quote(buy(p, 1))), "Failed to exchange");
  // 2 × 12,500 ppm gives 0.025, which rounds up to 1 and leaves 1 for the curve. 81 × 12,500 =
  // 1,012,500 just passes 1,000,000 and rounds up to 2, while 80 would give exactly 1.
  EXPECT_EQ(amm->quote(buy(p, 2)).value().fee_amount, 1u);
  EXPECT_EQ(amm->quote(buy(p, 81)).value().fee_amount, 2u);

  // A sell pays 1.25 % of the quote coming out.
  const std::uint64_t tokens = 1'000'000'000'000;
  q = amm->quote(sell(p, tokens)).value();
  // On a sell the base goes into the curve whole. The fee is then taken from the gross quote out,
  // rounded up by adding 999,999 before the division, and the user receives the rest.
  const u128 gross = u128{tokens} * quote_reserve / (base_reserve + tokens);
  const u128 fee = (gross * 12'500 + 999'999) / 1'000'000;
  EXPECT_EQ(q.in_amount, tokens);
  EXPECT_EQ(q.fee_amount, fee);
  EXPECT_EQ(q.out_amount, gross - fee);
  EXPECT_EQ(q.fee_mint, p.quote_mint);
}

TEST(RaydiumLaunchlabAmm, QuoteRefusals) {
  struct Case {
    const char* name;
    void (*setup)(LaunchlabPool&);
    bool is_buy;
    std::uint64_t amount;
    std::string want;
  };
  // Status 1 and status 2 both count as migrated. The second case sells 0, which would otherwise
  // fail with "Failed to exchange", so the status check comes first. A real base one above the
  // virtual base makes the base reserve negative, and a real quote of UINT64_MAX overflows the
  // quote reserve. A trade rate of 2,000,000 ppm makes the fee exceed an input of 10. A buy is
  // capped by total_base_sell less real_base, and a sell by real_quote.
  const Case cases[] = {
      {"migrated", [](LaunchlabPool& p) { p.status = 1; }, true, 1'000, "Pool migrated"},
      {"migrated before the mints are looked at", [](LaunchlabPool& p) { p.status = 2; }, false, 0,
       "Pool migrated"},
      {"other curve", [](LaunchlabPool& p) { p.curve_type = 1; }, true, 1'000,
       "Unsupported curve type"},
      {"rate overflow",
       [](LaunchlabPool& p) {
         // A trade rate of UINT64_MAX plus a platform rate of 1 is one more than any 64-bit value
         // can hold.
         p.trade_fee_rate = UINT64_MAX;
         p.platform_fee_rate = 1;
       },
       true, 1'000, "Overflow"},
      {"real base above virtual", [](LaunchlabPool& p) { p.real_base = p.virtual_base + 1; }, true,
       1'000, "Overflow"},
      {"quote reserve overflow", [](LaunchlabPool& p) { p.real_quote = UINT64_MAX; }, true, 1'000,
       "Overflow"},
      {"zero buy", [](LaunchlabPool&) {}, true, 0, "Failed to exchange"},
      {"fee above the input", [](LaunchlabPool& p) { p.trade_fee_rate = 2'000'000; }, true, 10,
       "Failed to exchange"},
      // The base still for sale is 1,000 units.
      {"buy beyond the base for sale",
       [](LaunchlabPool& p) { p.total_base_sell = p.real_base + 1'000; }, true, 1'000'000,
       "Not enough liquidity"},
      {"buy within the base for sale",
       [](LaunchlabPool& p) { p.total_base_sell = p.real_base + 1'000'000'000; }, true, 1'000,
       "ok"},
      {"sell beyond the quote raised", [](LaunchlabPool& p) { p.real_quote = 1'000; }, false,
       1'000'000'000'000, "Not enough liquidity"},
  };
  // Each case builds its own fixture, so no change leaks into the next case.
  for (const auto& k : cases) {
    LaunchlabPool p;
    k.setup(p);
    const auto amm = updated(p);
    EXPECT_EQ(error_of(amm->quote(k.is_buy ? buy(p, k.amount) : sell(p, k.amount))), k.want)
        << k.name;
  }
  // The same mint on both sides, with a value-initialized swap mode, fails the mint check.
  LaunchlabPool p;
  EXPECT_EQ(error_of(updated(p)->quote({1, p.base_mint, p.base_mint, {}})),
            "Invalid mints for AMM");
}

TEST(RaydiumLaunchlabAmm, SwapAccounts) {
  LaunchlabPool p;
  const auto amm = updated(p);
  // Keys from seed text give the user's wallet, its two token accounts and the aggregator program
  // distinct addresses.
  const Pubkey user = Pubkey::from_seed_text("user"), user_base = Pubkey::from_seed_text("ub"),
               user_quote = Pubkey::from_seed_text("uq"),
               aggregator = Pubkey::from_seed_text("aggregator");
  const auto r = AccountMeta::readonly, w = AccountMeta::writable;
  amm::SwapParams params;
  params.source_mint = p.quote_mint;
  params.destination_mint = p.base_mint;
  params.source_token_account = user_quote;
  params.destination_token_account = user_base;
  params.token_transfer_authority = user;
  params.aggregator_program_id = aggregator;
  auto swap = amm->get_swap_and_account_metas(params).value();
  // A buy encodes as swap variant 81 and a sell as 82.
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 81);
  // Seventeen metas, none a signer: the Launchlab program first, then user, authority, both
  // configs, the writable pool and the user and vault token accounts. After those come both mints,
  // the token program twice, the event authority, the program again and the aggregator program
  // last.
  const auto expected = ::testing::ElementsAre(
      r(kProgram, false), r(user, false), r(RAYDIUM_LAUNCHLAB_AUTHORITY, false),
      r(p.global_config, false), r(p.platform_config, false), w(p.pool, false), w(user_base, false),
      w(user_quote, false), w(p.base_vault, false), w(p.quote_vault, false), r(p.base_mint, false),
      r(p.quote_mint, false), r(solana::TOKEN_PROGRAM_ID, false),
      r(solana::TOKEN_PROGRAM_ID, false),
      r(program_interfaces::find_event_authority(kProgram), false), r(kProgram, false),
      r(aggregator, false));
  EXPECT_THAT(swap.account_metas, expected);

  // Reversing the direction also swaps the user's token accounts, yet the expected list is
  // unchanged. The user's base account keeps its slot beside the base vault whichever side of the
  // trade it is on.
  std::swap(params.source_mint, params.destination_mint);
  std::swap(params.source_token_account, params.destination_token_account);
  swap = amm->get_swap_and_account_metas(params).value();
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 82);
  EXPECT_THAT(swap.account_metas, expected);

  // A destination mint outside the pool's pair is refused.
  params.destination_mint = Pubkey::from_seed_text("other");
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas(params)), "Invalid mints for AMM");
}

// Exact-in quotes of Raydium's own SDK (pools/raydium_launchlab/testdata/gen).
TEST(RaydiumLaunchlabAmm, MatchesTheSdk) {
  // The vectors file is found under the source tree named by KESTROM_SOURCE_DIR.
  const auto path = std::filesystem::path(KESTROM_SOURCE_DIR) /
                    "pools/raydium_launchlab/testdata/sdk_vectors.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::size_t vectors = 0, matched = 0, capped = 0, refused = 0;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' are skipped.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string side, sdk_in, sdk_out;
    std::uint64_t amount;
    LaunchlabPool p;
    // Each line holds the side, the amount, the virtual and real reserves, the total base for sale
    // and both fee rates, then the SDK's input and output. A line that fails to parse stops the
    // test.
    fields >> side >> amount >> p.virtual_base >> p.virtual_quote >> p.real_base >> p.real_quote >>
        p.total_base_sell >> p.trade_fee_rate >> p.platform_fee_rate >> sdk_in >> sdk_out;
    ASSERT_TRUE(fields) << line;
    ++vectors;
    const bool is_buy = side == "buy";
    const auto q = updated(p)->quote(is_buy ? buy(p, amount) : sell(p, amount));
    // The rates are summed in u128, so even UINT64_MAX rates compare against 1,000,000 without
    // wrapping.
    const u128 rate = u128{p.trade_fee_rate} + p.platform_fee_rate;
    const u128 base_reserve = p.virtual_base - p.real_base;
    const u128 quote_reserve = u128{p.virtual_quote} + p.real_quote;
    // The product of the two curve reserves; it is used below to spot pools where dividing it by
    // the grown source reserve rounds down to zero.
    const u128 invariant = base_reserve * quote_reserve;
    // An SDK output of "-" marks a vector the SDK refused.
    if (sdk_out == "-") {
      // The SDK refuses fee rates above 100 %.
      EXPECT_GT(rate, 1'000'000u) << line;
      EXPECT_FALSE(q) << line;
      ++refused;
      continue;
    }
    // For a buy, an SDK input that differs from the requested amount means the SDK shrank the
    // trade.
    if (is_buy && sdk_in != std::to_string(amount)) {
      // The SDK sells the rest of the base for less input; the quote refuses the buy (or its
      // curve step refuses first on a degenerate pool).
      const u128 in_to_curve = amount - (u128{amount} * rate + 999'999) / 1'000'000;
      EXPECT_TRUE(error_of(q) == "Not enough liquidity" ||
                  (error_of(q) == "Failed to exchange" && invariant < quote_reserve + in_to_curve))
          << line;
      ++capped;
      continue;
    }
    if (!q) {
      const u128 in_to_curve =
          is_buy ? amount - (u128{amount} * rate + 999'999) / 1'000'000 : amount;
      const u128 source = is_buy ? quote_reserve : base_reserve;
      // The curve refuses when the product is below the source reserve plus the curve input,
      // because the new opposite reserve would round down to zero. It also refuses when the SDK
      // itself pays 0.
      const bool step_refuses = invariant < source + in_to_curve || sdk_out == "0";
      // Otherwise the refusal must be lack of liquidity, with the SDK's output above what the pool
      // holds for the trade: the base still for sale on a buy, or the quote raised on a sell.
      const bool beyond = error_of(q) == "Not enough liquidity" &&
                          (is_buy ? std::stoull(sdk_out) > p.total_base_sell - p.real_base
                                  : std::stoull(sdk_out) > p.real_quote);
      EXPECT_TRUE(step_refuses || beyond) << line << ": " << error_of(q);
      ++refused;
      continue;
    }
    // On success the output must equal the SDK's output digit for digit, and the whole input must
    // be taken.
    EXPECT_EQ(std::to_string(q->out_amount), sdk_out) << line;
    EXPECT_EQ(q->in_amount, amount);
    // Only exact agreements are counted, so a mismatch both fails the EXPECT above and lowers this
    // count.
    matched += std::to_string(q->out_amount) == sdk_out;
  }
  // The file holds 600 vectors, and more than 150 must reach the exact-match branch, so the
  // refusal branches cannot absorb most of the file.
  EXPECT_EQ(vectors, 600u);
  EXPECT_GT(matched, 150u);
  std::printf("%zu vectors: %zu matched, %zu buys beyond the base for sale, %zu refused\n", vectors,
              matched, capped, refused);
}

}  // namespace
}  // namespace kestrom::core
