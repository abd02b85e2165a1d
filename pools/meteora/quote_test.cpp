/*
 * Tests the quote against hand-traced numbers, the message of each failed step, the depeg price's
 * cache and source rules, the scaling helpers, and the decoding of the pool account. It also
 * checks quotes against vector lines from a testdata file written with the exchange's SDKs. The
 * helpers cp_pool, plain_snapshot and quote build minimal inputs, so each test changes only the
 * fields its case needs.
 */
#include "pools/meteora/quote.h"

#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <algorithm>

#include "pools/common/discriminated_account.h"
#include "pools/common/vectors_testing.h"
#include "pools/meteora/test_fixtures.h"
#include "pools/meteora_vault/test_fixtures.h"
#include "pools/token_swap/curve.h"
#include "program-interfaces/anchor_account.h"
#include "solana/base64.h"

namespace kestrom::pools::meteora {
namespace {

using meteora_vault::LendingVaultState;

// Keys derived from fixed seed text, so they are the same on every run. STAKE is both the pool's
// stake_key and the key of depeg kind StakePool in the vector test.
const Pubkey MINT_A = Pubkey::from_seed_text("meteora-test:mint-a");
const Pubkey MINT_B = Pubkey::from_seed_text("meteora-test:mint-b");
const Pubkey STAKE = Pubkey::from_seed_text("meteora-test:stake");

// The default fees are 25 over 10,000 for trading and 20 over 100 for the protocol's cut. With no
// curve set, the pool is constant product.
MeteoraPoolState cp_pool(MeteoraPoolFees fees = {25, 10'000, 20, 100}) {
  MeteoraPoolState p;
  p.mint_a = MINT_A;
  p.mint_b = MINT_B;
  p.enabled = true;
  p.fees = fees;
  p.stake_key = STAKE;
  return p;
}

// Vaults without locked profit whose LP supplies equal their totals, the pool holding all of it.
MeteoraSnapshot plain_snapshot(std::uint64_t a, std::uint64_t b) {
  MeteoraSnapshot s;
  s.vault_a = {.total_amount = a};
  s.vault_b = {.total_amount = b};
  // With share equal to supply equal to total, LP tokens and token amounts convert 1:1, so vault
  // rounding adds nothing.
  s.pool_vault_a_lp = s.vault_a_lp_supply = s.vault_a_reserve = a;
  s.pool_vault_b_lp = s.vault_b_lp_supply = s.vault_b_reserve = b;
  return s;
}

// Reorders the arguments and defaults to an input of token A, no depeg accounts or key, and a
// `now` of 0.
Result<MeteoraQuote> quote(const MeteoraPoolState& pool, const MeteoraSnapshot& s,
                           std::uint64_t amount, const Pubkey& input = MINT_A,
                           const DepegAccounts& depeg = {},
                           std::optional<Pubkey> depeg_key = std::nullopt, std::uint64_t now = 0) {
  return meteora_compute_quote(pool, s, depeg, depeg_key, now, amount, input);
}

TEST(MeteoraQuote, TheProtocolTakesItsCutFromTheTradeFee) {
  const auto s = plain_snapshot(1'000'000'000, 2'000'000'000);
  const auto q = quote(cp_pool(), s, 1'000'000);
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->in_amount, 1'000'000u);
  // 0.25% of 1,000,000; the protocol's 500 and the LP's 2,000 together.
  EXPECT_EQ(q->fee_amount, 2'500u);
  EXPECT_EQ(q->fee_pct.to_string(), "0.0025");
  // Identity vaults: the deposit of 999,500 adds 999,500; less the LP fee of 2,000 the curve
  // swaps 997,500.
  const auto step = token_swap::constant_product_swap(997'500, 1'000'000'000, 2'000'000'000);
  // The output is the constant product of 997,500 on the pre-trade sides of 1,000,000,000 and
  // 2,000,000,000.
  EXPECT_EQ(q->out_amount, step->destination_amount_swapped);
  // From B: the fee is in B and the other side pays.
  const auto back = quote(cp_pool(), s, 1'000'000, MINT_B);
  // The reverse direction swaps the same 997,500, with the sides in the other order.
  const auto back_step = token_swap::constant_product_swap(997'500, 2'000'000'000, 1'000'000'000);
  EXPECT_EQ(back->out_amount, back_step->destination_amount_swapped);
}

TEST(MeteoraQuote, FeeRulesAndTheirFaults) {
  const auto s = plain_snapshot(1'000'000'000, 2'000'000'000);
  // 0/0 passes the fee steps but has no percentage.
  const auto no_fee = quote(cp_pool({0, 0, 0, 0}), s, 1'000);
  ASSERT_FALSE(no_fee);
  EXPECT_EQ(no_fee.error().message(), "Failed to calculate fee_pct");
  // A non-zero fee is at least one unit, and so is the protocol's cut of it.
  const auto tiny = quote(cp_pool({25, 10'000, 20, 100}), s, 10);
  ASSERT_TRUE(tiny);
  // Ten units give a trade fee of 1 whose protocol cut is also 1, so the LP part is 0 and the
  // total is 1.
  EXPECT_EQ(tiny->fee_amount, 1u);
  // A trade fee with a zero denominator.
  const auto bad = quote(cp_pool({1, 0, 0, 0}), s, 1'000);
  EXPECT_EQ(bad.error().message(), "Failed to calculate trade_fee");
  // A protocol cut larger than the trade fee.
  const auto over = quote(cp_pool({1, 10, 3, 1}), s, 1'000);
  EXPECT_EQ(over.error().message(), "Failed to calculate lp_trade_fee");
}

TEST(MeteoraQuote, EachFailedStepNamesItself) {
  const auto base = plain_snapshot(1'000'000, 1'000'000);
  struct Case {
    const char* name;
    void (*change)(MeteoraSnapshot&);
    std::uint64_t amount;
    std::string message;
  };
  // Each case changes one thing in the base snapshot and expects the message of the first step it
  // breaks.
  const Case cases[] = {
      {"no vault A supply", [](MeteoraSnapshot& s) { s.vault_a_lp_supply = 0; }, 1'000,
       "Failed to get token_a_amount"},
      {"vault B reported later", [](MeteoraSnapshot& s) { s.vault_b.report_time = 1; }, 1'000,
       "Failed to get token_b_amount"},
      {"input vault all locked",
       [](MeteoraSnapshot& s) {
         // The whole total is marked as locked profit, which makes the share-for-amount step on
         // the input vault fail.
         s.vault_a.locked_profit_base = s.vault_a.total_amount;
         s.vault_a.profit_release_rate = 1;
       },
       1'000, "Failed to get source_vault_lp"},
      {"input vault total at u64",
       [](MeteoraSnapshot& s) { s.vault_a.total_amount = UINT64_MAX - 10; }, 1'000,
       "Fail to mutate swap source vault total_amount"},
      {"output reserve short", [](MeteoraSnapshot& s) { s.vault_b_reserve = 10; }, 100'000,
       "Out amount > vault reserve"},
      {"nothing to pay out", [](MeteoraSnapshot&) {}, 1, "Failed to calculate swap_results"},
  };
  // Each case gets a fresh copy of the base, so no change carries over to the next case.
  for (const auto& c : cases) {
    MeteoraSnapshot s = base;
    c.change(s);
    // Zero fees (0 over 10,000 and 0 over 100) keep fee steps out of the way, so only vault and
    // curve steps can fail.
    const auto q = quote(cp_pool({0, 10'000, 0, 100}), s, c.amount);
    ASSERT_FALSE(q) << c.name;
    EXPECT_EQ(q.error().message(), c.message) << c.name;
  }
}

TEST(MeteoraQuote, TheOutputVaultsReserveBoundsTheOutputEvenWhenThePoolsShareCoversIt) {
  auto s = plain_snapshot(1'000'000, 1'000'000);
  s.vault_b.total_amount = 10'000'000;  // the pool holds a tenth of vault B
  s.vault_b_lp_supply = 10'000'000;
  const auto pool = cp_pool({0, 10'000, 0, 100});
  // The pool's share of vault B alone would cover far more than this output.
  const auto q = quote(pool, s, 500'000);
  ASSERT_TRUE(q);
  s.vault_b_reserve = q->out_amount;  // exactly enough: the chain pays
  EXPECT_TRUE(quote(pool, s, 500'000));
  // One unit below the payout fails, so the reserve check is inclusive at equality.
  s.vault_b_reserve = q->out_amount - 1;
  EXPECT_EQ(quote(pool, s, 500'000).error().message(), "Out amount > vault reserve");
}

// A stable curve at par multipliers whose cached price of 1,100,000 was set at time 10,000.
MeteoraStableCurve depeg_curve(DepegKind kind) {
  return {.amp = 100,
          .multiplier_a = 1,
          .multiplier_b = 1,
          .depeg_base_price = 1'100'000,
          .depeg_cache_time = 10'000,
          .depeg_kind = kind};
}

// The filler byte is non-zero so that only the two written fields decide the price; the default
// length of 89 is the shortest one accepted.
std::vector<std::uint8_t> solido_data(std::uint64_t supply, std::uint64_t balance,
                                      std::size_t len = 89) {
  std::vector<std::uint8_t> data(len, 0x77);
  std::memcpy(data.data() + 73, &supply, 8);
  std::memcpy(data.data() + 81, &balance, 8);
  return data;
}

TEST(MeteoraDepegPrice, TheCacheHoldsForSixHundredSecondsThenTheAccountIsRead) {
  const MeteoraStableCurve curve = depeg_curve(DepegKind::Solido);
  const DepegAccounts accounts = {{SOLIDO_STATE, solido_data(1'000, 1'250)}};
  // Ages 0, 500 and 600 all fall within the inclusive cache window.
  for (const std::uint64_t age : {0, 500, 600})
    EXPECT_EQ(meteora_depeg_virtual_price(accounts, SOLIDO_STATE, curve, 10'000 + age), 1'100'000u);
  // At age 601 the account is read: 1,250 over 1,000 gives 1,250,000.
  EXPECT_EQ(meteora_depeg_virtual_price(accounts, SOLIDO_STATE, curve, 10'601), 1'250'000u);
  // A stale cache with no matching account, or with no key, gives no price.
  EXPECT_EQ(meteora_depeg_virtual_price({}, SOLIDO_STATE, curve, 10'601), std::nullopt);
  EXPECT_EQ(meteora_depeg_virtual_price(accounts, std::nullopt, curve, 10'601), std::nullopt);
  // No depeg kind: the cached price whatever the time.
  EXPECT_EQ(meteora_depeg_virtual_price({}, std::nullopt, depeg_curve(DepegKind::None), 1u << 30),
            1'100'000u);
  // A cache time whose expiry passes u64.
  auto late = curve;
  // Adding 600 to this cache time passes UINT64_MAX, so even a `now` of 0 gives none.
  late.depeg_cache_time = UINT64_MAX - 599;
  EXPECT_EQ(meteora_depeg_virtual_price(accounts, SOLIDO_STATE, late, 0), std::nullopt);
}

TEST(MeteoraDepegPrice, UnreadableSourcesGiveNoPrice) {
  const auto price = [](DepegKind kind, std::vector<std::uint8_t> data) {
    const DepegAccounts accounts = {{STAKE, std::move(data)}};
    return meteora_depeg_virtual_price(accounts, STAKE, depeg_curve(kind), 20'000);
  };
  // A zero supply is a zero divisor.
  EXPECT_EQ(price(DepegKind::Solido, solido_data(0, 5)), std::nullopt);
  EXPECT_EQ(price(DepegKind::Solido, solido_data(1, UINT64_MAX)), std::nullopt);  // above u64
  // One byte short of covering the balance field.
  EXPECT_EQ(price(DepegKind::Solido, std::vector<std::uint8_t>(88, 1)), std::nullopt);
  // 4 over 3 truncates to 1,333,333.
  EXPECT_EQ(price(DepegKind::Solido, solido_data(3, 4, 89)), 1'333'333u);
  EXPECT_EQ(price(DepegKind::Marinade, std::vector<std::uint8_t>(7, 0)), std::nullopt);
  // All-ones data of 434 bytes does not decode as a stake pool.
  EXPECT_EQ(price(DepegKind::StakePool, std::vector<std::uint8_t>(434, 1)), std::nullopt);
  std::vector<std::uint8_t> marinade(576, 0);
  const std::uint64_t half = std::uint64_t{3} << 31;  // 1.5
  std::memcpy(marinade.data() + 512, &half, 8);
  // The Marinade price written at byte 512 comes back as 1,500,000.
  EXPECT_EQ(price(DepegKind::Marinade, marinade), 1'500'000u);

  // A quote on a stale depeg pool without its account names the price.
  MeteoraPoolState pool = cp_pool({0, 10'000, 0, 100});
  pool.stable = depeg_curve(DepegKind::Solido);
  const auto q =
      quote(pool, plain_snapshot(1'000'000, 1'000'000), 1'000, MINT_A, {}, SOLIDO_STATE, 10'601);
  // At age 601 the stale cache needs the missing account, so the quote fails on the price.
  EXPECT_EQ(q.error().message(), "Failed to compute virtual price");
  EXPECT_TRUE(
      quote(pool, plain_snapshot(1'000'000, 1'000'000), 1'000, MINT_A, {}, SOLIDO_STATE, 10'600));
}

TEST(MeteoraQuote, StableScalingAndItsFaults) {
  MeteoraStableCurve curve{.amp = 100, .multiplier_a = 1'000, .multiplier_b = 1};
  // 7 times a multiplier of 1,000 gives 7,000, and 7,999 / 1,000 truncates to 7.
  EXPECT_EQ(meteora_upscale(7, true, curve, 0), 7'000u);
  EXPECT_EQ(meteora_downscale(7'999, true, curve, 0), 7u);
  EXPECT_EQ(meteora_upscale(7, false, curve, 5), 7u);  // no depeg: the price is not used
  curve.depeg_kind = DepegKind::Marinade;
  // Under a depeg, token A also gets the 1,000,000 factor: 7 * 1,000 * 1,000,000.
  EXPECT_EQ(meteora_upscale(7, true, curve, 5), 7'000'000'000u);
  EXPECT_EQ(meteora_upscale(7, false, curve, 1'300'000), 9'100'000u);
  EXPECT_EQ(meteora_downscale(9'100'000, false, curve, 1'300'000), 7u);
  // A zero price for token B under a depeg.
  EXPECT_EQ(meteora_downscale(1, false, curve, 0).error().message(), "Failed to downscale token");
  // Half of the u128 range times 1,000 overflows.
  EXPECT_EQ(meteora_upscale(~u128{0} / 2, true, curve, 0).error().message(),
            "Failed to upscale token");
  curve.multiplier_b = 0;
  EXPECT_EQ(meteora_downscale(1, false, curve, 1).error().message(),
            "Failed to normalize downscale token");

  // A stable pool without a depeg kind swaps near par.
  MeteoraPoolState pool = cp_pool({0, 10'000, 0, 100});
  pool.stable = MeteoraStableCurve{.amp = 100, .multiplier_a = 1, .multiplier_b = 1};
  const auto q = quote(pool, plain_snapshot(1'000'000'000, 1'000'000'000), 1'000'000);
  ASSERT_TRUE(q);
  // With amp 100 and equal sides, a swap of 1,000,000 returns just under par.
  EXPECT_GT(q->out_amount, 999'000u);
  EXPECT_LT(q->out_amount, 1'000'000u);
}

TEST(MeteoraPoolAccount, DecodesBothFormsAndRefusesOutOfRangeTags) {
  MeteoraPoolState pool = cp_pool();
  pool.trading_start = 1'000;
  pool.trading_start_kind = 1;
  pool.stable = depeg_curve(DepegKind::StakePool);
  // The fixture serializes the pool, discriminator first, with a stable curve of kind StakePool.
  auto data = testing::pool_account_data(pool);
  EXPECT_EQ(read_meteora_pool(data), pool);
  // The checked reader and the generic deserializer must agree on valid data.
  EXPECT_EQ(deserialize_account_data<MeteoraPoolState>(data), pool);

  // Each offset lands on a bool or an enum tag of the serialized record, and the value is one past
  // that field's range.
  const struct {
    std::size_t offset;
    std::uint8_t value;
    std::string message;
  } cases[] = {
      {233, 2, "Invalid bool representation: 2"},
      {362, 2, "Unexpected variant index: 2"},
      {874, 2, "Unexpected variant index: 2"},
      {916, 4, "Unexpected variant index: 4"},
  };
  for (const auto& c : cases) {
    auto bad = data;
    bad[c.offset] = c.value;
    const auto direct = deserialize_account_data<MeteoraPoolState>(bad);
    ASSERT_FALSE(direct) << c.offset;
    EXPECT_EQ(direct.error().message(), c.message);
    const auto checked = read_meteora_pool(bad);
    ASSERT_FALSE(checked);
    // The checked reader wraps each of these decoder failures as account error 3003.
    EXPECT_EQ(program_interfaces::anchor_error(checked.error())->number, 3003u);
  }
  // A stable record cut inside its curve; a constant-product record ends at the curve kind.
  EXPECT_FALSE(read_meteora_pool(std::span(data).first(924)));
  EXPECT_TRUE(read_meteora_pool(std::span(data).first(925)));
  pool.stable.reset();
  const auto cp = testing::pool_account_data(pool);
  // A constant-product record needs only 875 bytes, and the trailing curve bytes are ignored.
  EXPECT_EQ(read_meteora_pool(std::span(cp).first(875)), pool);
  // Fewer than 8 bytes cannot hold the discriminator. The checked reader reports this as 3001.
  EXPECT_EQ(deserialize_account_data<MeteoraPoolState>(std::span(cp).first(7)).error().message(),
            "Not enough data for discriminator");
  EXPECT_EQ(
      program_interfaces::anchor_error(read_meteora_pool(std::span(cp).first(7)).error())->number,
      3001u);
}

// --- vectors from the exchange's own SDKs ----------------------------------------------------

std::filesystem::path vectors() {
  return pools::testing::source_root() / "pools/meteora/testdata/sdk_vectors.txt";
}

// A bad base64 line is flagged but yields empty bytes, so the test goes on and the decode that
// follows fails.
std::vector<std::uint8_t> decode64(const std::string& text) {
  auto bytes = solana::base64_decode(text);
  EXPECT_TRUE(bytes);
  return bytes.value_or(std::vector<std::uint8_t>{});
}

TEST(MeteoraSdkVectors, PoolAndVaultAccountsWrittenByTheSdkCodersDecode) {
  const auto pools = pools::testing::load_vector_lines(vectors(), "pool_layout");
  ASSERT_FALSE(pools.empty());
  for (const auto& f : pools) {
    // Pool lines hold the account data followed by 14 expected fields.
    ASSERT_EQ(f.size(), 15u);
    const auto p = read_meteora_pool(decode64(f[0]));
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->mint_a, Pubkey::parse(f[1]).value());
    EXPECT_TRUE(p->enabled);
    // The fee columns 2 to 5 follow the MeteoraPoolFees field order.
    EXPECT_EQ(p->fees, (MeteoraPoolFees{std::stoull(f[2]), std::stoull(f[3]), std::stoull(f[4]),
                                        std::stoull(f[5])}));
    EXPECT_EQ(p->trading_start, std::stoull(f[6]));
    EXPECT_EQ(p->trading_start_kind, std::stoull(f[7]));
    ASSERT_EQ(p->stable.has_value(), f[8] == "1");
    if (!p->stable) continue;
    EXPECT_EQ(p->stable->amp, std::stoull(f[9]));
    EXPECT_EQ(p->stable->multiplier_a, std::stoull(f[10]));
    EXPECT_EQ(p->stable->multiplier_b, std::stoull(f[11]));
    EXPECT_EQ(p->stable->depeg_base_price, std::stoull(f[12]));
    EXPECT_EQ(p->stable->depeg_cache_time, std::stoull(f[13]));
    EXPECT_EQ(static_cast<int>(p->stable->depeg_kind), std::stoi(f[14]));
  }
  const auto vaults = pools::testing::load_vector_lines(vectors(), "vault_layout");
  ASSERT_FALSE(vaults.empty());
  for (const auto& f : vaults) {
    ASSERT_EQ(f.size(), 5u);
    const auto v = meteora_vault::decode_lending_vault(decode64(f[0]));
    ASSERT_TRUE(v) << v.error().message();
    // The four vault columns follow LendingVaultState's field order.
    EXPECT_EQ(*v, (LendingVaultState{std::stoull(f[1]), std::stoull(f[2]), std::stoull(f[3]),
                                     std::stoull(f[4])}));
  }
}

// The SDK's messages for refusals that the program words otherwise.
std::string sdk_message(const std::string& sdk) {
  std::string text = sdk;
  std::replace(text.begin(), text.end(), '_', ' ');
  if (text == "Swap result in zero" || text == "ceilDiv result in zero")
    return "Failed to calculate swap_results";
  return text;
}

// Each quote line holds, in order: `now`, the direction, the amount, the four fee fields, the
// stable flag and curve fields, the depeg account in base64 or "-", both vaults, the snapshot
// balances, "ok" or not, and then the output or the refusal message followed by the SDK's fee.
TEST(MeteoraSdkVectors, QuotesMatchTheSdk) {
  const auto lines = pools::testing::load_vector_lines(vectors(), "quote");
  ASSERT_GE(lines.size(), 500u);
  std::size_t matched = 0, ok_lines = 0;
  for (const auto& f : lines) {
    ASSERT_GE(f.size(), 31u);
    const auto u = [&](std::size_t i) { return std::stoull(f[i]); };
    const std::uint64_t now = u(0);
    const bool a_to_b = f[1] == "1";
    MeteoraPoolState pool = cp_pool({u(3), u(4), u(5), u(6)});
    if (f[7] == "1") {
      pool.stable = MeteoraStableCurve{.amp = u(8),
                                       .multiplier_a = u(9),
                                       .multiplier_b = u(10),
                                       .depeg_base_price = u(11),
                                       .depeg_cache_time = u(12),
                                       .depeg_kind = static_cast<DepegKind>(u(13))};
    }
    DepegAccounts depeg;
    std::optional<Pubkey> depeg_key;
    if (f[14] != "-") {
      const auto kind = static_cast<DepegKind>(u(13));
      // The key is chosen by depeg kind, and kind StakePool uses STAKE, so the lookup in the price
      // function finds this data.
      depeg_key = kind == DepegKind::Marinade ? MARINADE_STATE
                  : kind == DepegKind::Solido ? SOLIDO_STATE
                                              : STAKE;
      depeg[*depeg_key] = decode64(f[14]);
    }
    MeteoraSnapshot s;
    // The vaults are brace-initialized in LendingVaultState's field order.
    s.vault_a = {u(15), u(16), u(17), u(18)};
    s.vault_b = {u(19), u(20), u(21), u(22)};
    s.pool_vault_a_lp = u(23);
    s.pool_vault_b_lp = u(24);
    s.vault_a_lp_supply = u(25);
    s.vault_b_lp_supply = u(26);
    s.vault_a_reserve = u(27);
    s.vault_b_reserve = u(28);
    const auto q =
        meteora_compute_quote(pool, s, depeg, depeg_key, now, u(2), a_to_b ? MINT_A : MINT_B);
    if (f[29] == "ok") {
      ++ok_lines;
      EXPECT_TRUE(q) << q.error().message() << " at " << fmt::format("{}", fmt::join(f, " "));
      if (!q) continue;
      EXPECT_EQ(q->out_amount, std::stoull(f[30])) << fmt::format("{}", fmt::join(f, " "));
      // The SDK reports the LP's part of the fee; the quote the whole trade fee.
      EXPECT_GE(q->fee_amount, std::stoull(f[31]));
      if (q->out_amount == std::stoull(f[30])) ++matched;
    } else {
      EXPECT_FALSE(q) << "expected " << f[30] << " at " << fmt::format("{}", fmt::join(f, " "));
      if (q) continue;
      EXPECT_EQ(q.error().message(), sdk_message(f[30]));
      if (!q && q.error().message() == sdk_message(f[30])) ++matched;
    }
  }
  // Every line, refusals included, must match exactly; the printed counts split the lines into
  // quotes and refusals.
  EXPECT_EQ(matched, lines.size());
  std::cout << "Meteora SDK quote vectors: " << matched << " of " << lines.size()
            << " matched exactly (" << ok_lines << " quotes, " << lines.size() - ok_lines
            << " refusals)\n";
}

}  // namespace
}  // namespace kestrom::pools::meteora
