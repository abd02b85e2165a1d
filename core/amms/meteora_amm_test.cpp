/*
 * Tests MeteoraAmm on fixture pools from testing::meteora_pool: a constant-product pool from cp(),
 * and stable pools given an amplification. with_record decodes a pool record, lets a test change
 * it and writes it back, so each case differs from a working pool in a single field. Built keeps
 * the AmmContext next to the pool; the pool shares the context's slot and timestamp handles, so a
 * test moves time by storing into it after the build.
 */
#include "core/amms/meteora_amm.h"

#include <gtest/gtest.h>

#include "core/amms/registry.h"
#include "core/testing/real_pools.h"
#include "json/parse.h"
#include "pools/meteora/test_fixtures.h"
#include "pools/token_swap/curve.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace meteora = pools::meteora;
using solana::Pubkey;
using testing::PoolAccounts;

const Pubkey A = testing::real_pool_key("meteora-mints", "a");
const Pubkey B = testing::real_pool_key("meteora-mints", "b");
const Pubkey AGGREGATOR = Pubkey::from_seed_text("kestrom-test:aggregator");

// Assumes the fixture's pool record decodes.
meteora::MeteoraPoolState pool_record(const PoolAccounts& accounts) {
  return meteora::read_meteora_pool(accounts.pool.account.data).value();
}

// The accounts with the pool record changed by `change`.
template <class F>
PoolAccounts with_record(PoolAccounts accounts, F&& change) {
  // accounts is taken by value, so the caller's copy stays unchanged.
  auto record = pool_record(accounts);
  change(record);
  accounts.pool.account.data = meteora::testing::pool_account_data(record);
  return accounts;
}

// The context is returned with the pool so a test can write the slot and timestamp that the pool
// reads.
struct Built {
  amm::AmmPtr pool;
  amm::AmmContext context;
};

// If the build fails, the pool stays null and the EXPECT records the error.
Built build(const PoolAccounts& accounts) {
  Built b;
  auto built = MeteoraAmm::from_keyed_account(accounts.pool, b.context);
  EXPECT_TRUE(built) << built.error().message();
  if (built) b.pool = std::move(*built);
  return b;
}

// Also applies the fixture's full account map, so the pool can quote straight away.
Built updated(const PoolAccounts& accounts) {
  Built b = build(accounts);
  const auto r = b.pool->update(accounts.all());
  EXPECT_TRUE(r) << r.error().message();
  return b;
}

// The output is always the other mint of the pair, so a test only names the input.
Result<amm::Quote> quote(const amm::Amm& pool, std::uint64_t amount, const Pubkey& in = A) {
  return pool.quote({.amount = amount, .input_mint = in, .output_mint = in == A ? B : A});
}

// Holds 5,000,000,000 A and 9,000,000,000 B. The stable cases pass an amplification as the last
// argument; this one leaves it empty.
PoolAccounts cp() {
  return testing::meteora_pool("cp", A, B, 5'000'000'000, 9'000'000'000, {});
}

TEST(MeteoraAmm, BuildsFromThePoolAndItsParams) {
  PoolAccounts accounts = cp();
  const Built b = build(accounts);
  EXPECT_EQ(b.pool->label(), "Meteora");
  EXPECT_EQ(b.pool->program_id(), program_interfaces::METEORA_PROGRAM_ID);
  EXPECT_EQ(b.pool->get_reserve_mints(), (std::vector<Pubkey>{A, B}));
  EXPECT_EQ(b.pool->swap_accounts_len(), 18u);
  EXPECT_EQ(b.pool->dependent_programs(),
            (std::vector<std::pair<Pubkey, std::string>>{
                {Pubkey::from_str_unchecked("24Uqj9JCLxUeoC3hGfh5W3s9FM9uCHDS2SG3LYwBpyTi"),
                 "meteora_vault"}}));
  // The factory builds it for the Meteora program.
  const auto factory = amm_from_keyed_account(accounts.pool, {});
  ASSERT_TRUE(factory && *factory);
  EXPECT_EQ((*factory)->label(), "Meteora");

  // Each call copies the pool's keyed account and swaps in new params; an empty string means the
  // build succeeded.
  const auto fails = [&](std::optional<json::Value> params) {
    amm::KeyedAccount keyed = accounts.pool;
    keyed.params = std::move(params);
    const auto r = MeteoraAmm::from_keyed_account(keyed, {});
    return r ? std::string() : r.error().message();
  };
  EXPECT_EQ(fails(std::nullopt), "Params are not present in keyed account");
  EXPECT_EQ(fails(json::parse("7").value()),
            "invalid type: integer `7`, expected struct MeteoraParams");
  // vaultToken is missing, so the build fails, whatever its message.
  EXPECT_NE(fails(json::parse(R"({"vaultLpMint":{"a":"x","b":"y"}})").value()), "");

  amm::KeyedAccount short_pool = accounts.pool;
  // Seven bytes are too few for the discriminator, which is checked before the params.
  short_pool.account.data.resize(7);
  EXPECT_EQ(MeteoraAmm::from_keyed_account(short_pool, {}).error().message(),
            "Not enough data for discriminator");
}

TEST(MeteoraAmm, ReadsParamsAsObjectsOrArrays) {
  const Pubkey k[] = {Pubkey::from_seed_text("p0"), Pubkey::from_seed_text("p1"),
                      Pubkey::from_seed_text("p2"), Pubkey::from_seed_text("p3")};
  const MeteoraParams expected{k[0], k[1], k[2], k[3]};
  // The first text adds an unknown key, and the second gives both fields as arrays. The third
  // reorders fields and keys and mixes an array with an object. All three must decode to the same
  // params.
  const std::string texts[] = {
      fmt::format(R"({{"vaultLpMint":{{"a":"{}","b":"{}"}},"vaultToken":{{"a":"{}","b":"{}"}},)"
                  R"("other":1}})",
                  k[0], k[1], k[2], k[3]),
      fmt::format(R"([["{}","{}"],["{}","{}"]])", k[0], k[1], k[2], k[3]),
      fmt::format(R"({{"vaultToken":["{}","{}"],"vaultLpMint":{{"b":"{}","a":"{}"}}}})", k[2], k[3],
                  k[1], k[0]),
  };
  for (const auto& text : texts) {
    const auto params = read_meteora_params(json::parse(text).value());
    ASSERT_TRUE(params) << text << ": " << params.error().message();
    EXPECT_EQ(*params, expected) << text;
  }
  // Params are an in-memory value: a fault names no position.
  EXPECT_EQ(read_meteora_params(json::parse(R"({"vaultToken":[]})").value()).error().message(),
            "invalid length 0, expected struct VaultToken with 2 elements");
}

TEST(MeteoraAmm, ListsTenAccountsOrElevenWithADepegSource) {
  const Built plain = build(cp());
  const auto keys = plain.pool->get_accounts_to_update();
  // Without a depeg kind the list has ten keys, with the pool key first.
  ASSERT_EQ(keys.size(), 10u);
  EXPECT_EQ(keys[0], cp().pool.key);

  const Pubkey stake = Pubkey::from_seed_text("kestrom-test:stake-pool");
  // A stake-pool depeg reads the record's own stake_key, which becomes the eleventh key.
  const auto depeg = with_record(testing::meteora_pool("st", A, B, 1'000'000, 1'000'000, 100),
                                 [&](meteora::MeteoraPoolState& p) {
                                   p.stable->depeg_kind = meteora::DepegKind::StakePool;
                                   p.stake_key = stake;
                                 });
  const auto depeg_keys = build(depeg).pool->get_accounts_to_update();
  ASSERT_EQ(depeg_keys.size(), 11u);
  EXPECT_EQ(depeg_keys.back(), stake);
}

TEST(MeteoraAmm, QuotesThroughBothVaults) {
  const PoolAccounts accounts = cp();
  const Built b = build(accounts);
  // Before any update there is no snapshot to quote from.
  EXPECT_EQ(quote(*b.pool, 1'000).error().message(), "Missing initial fetch");
  ASSERT_TRUE(b.pool->update(accounts.all()));
  const auto q = quote(*b.pool, 1'000'000);
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->in_amount, 1'000'000u);
  // 0.25 % of 1,000,000 is 2,500, leaving 997,500 to swap.
  EXPECT_EQ(q->fee_amount, 2'500u);
  EXPECT_EQ(q->fee_mint, A);
  EXPECT_EQ(q->fee_pct.to_string(), "0.0025");
  // The vaults count one LP token as one token here (vault A's locked profit aside): the pool
  // trades as a constant-product pool of its reserves on the input less the trade fee.
  const auto step = pools::token_swap::constant_product_swap(997'500, 5'000'000'000, 9'000'000'000);
  EXPECT_EQ(q->out_amount, step->destination_amount_swapped);
  const auto back = quote(*b.pool, 1'000'000, B);
  ASSERT_TRUE(back);
  // The reverse direction charges its fee in B, the input mint.
  EXPECT_EQ(back->fee_mint, B);
}

TEST(MeteoraAmm, OpensAtItsActivationPointAndNotForDisabledPools) {
  // Trading starts at 1,000, counted in slots (kind 0).
  const auto gated = with_record(cp(), [](meteora::MeteoraPoolState& p) {
    p.trading_start = 1'000;
    p.trading_start_kind = 0;
  });
  const Built b = updated(gated);
  // One slot short of the start is refused; at exactly 1,000 the swap is allowed.
  b.context.clock_ref.slot->store(999);
  EXPECT_EQ(quote(*b.pool, 1'000'000).error().message(), "Swap is disabled");
  b.context.clock_ref.slot->store(1'000);
  EXPECT_TRUE(quote(*b.pool, 1'000'000));

  const auto by_time =
      with_record(gated, [](meteora::MeteoraPoolState& p) { p.trading_start_kind = 1; });
  const Built t = updated(by_time);
  // Under kind 1 a slot past the start does not help; the timestamp stays below 1,000 until it is
  // set.
  t.context.clock_ref.slot->store(5'000);
  EXPECT_EQ(quote(*t.pool, 1'000'000).error().message(), "Swap is disabled");
  t.context.clock_ref.unix_timestamp->store(1'000);
  EXPECT_TRUE(quote(*t.pool, 1'000'000));

  const auto odd =
      with_record(cp(), [](meteora::MeteoraPoolState& p) { p.trading_start_kind = 2; });
  // Kind 2 names neither clock.
  EXPECT_EQ(quote(*updated(odd).pool, 1'000'000).error().message(), "Invalid value");
  const auto disabled = with_record(cp(), [](meteora::MeteoraPoolState& p) { p.enabled = false; });
  // A disabled pool is refused before its activation point is looked at.
  EXPECT_EQ(quote(*updated(disabled).pool, 1'000'000).error().message(), "Pool disabled");
}

TEST(MeteoraAmm, UpdatesNameTheAccountTheyCannotRead) {
  const PoolAccounts accounts = cp();
  const auto record = pool_record(accounts);
  const MeteoraParams params = read_meteora_params(*accounts.pool.params).value();
  // Each call builds a fresh pool and corrupts one account in an otherwise complete map, returning
  // the error text or an empty string.
  const auto fails = [&](const Pubkey& key, std::vector<std::uint8_t> data) {
    const Built b = build(accounts);
    amm::AccountMap map = accounts.all();
    map[key].data = std::move(data);
    const auto r = b.pool->update(map);
    return r ? std::string() : r.error().message();
  };
  // 100 bytes match neither a token account's length nor a mint's.
  const std::vector<std::uint8_t> odd(100, 1);
  EXPECT_EQ(fails(record.a_vault_lp, odd), "Failed to parse pool.a_vault_lp");
  EXPECT_EQ(fails(record.b_vault_lp, odd), "Failed to parse pool.b_vault_lp");
  EXPECT_EQ(fails(record.lp_mint, odd), "Failed to parse pool.lp_mint");
  EXPECT_EQ(fails(params.vault_lp_mint_a, odd), "Failed to parse vault_lp_mint.a");
  // 165 zero bytes have a token account's length, so the mint length check rejects them.
  EXPECT_EQ(fails(params.vault_lp_mint_b, std::vector<std::uint8_t>(165, 0)),
            "Failed to parse vault_lp_mint.b");
  EXPECT_EQ(fails(params.vault_token_a, odd), "Failed to parse vault_token.a");
  // For a token account the same bytes pass the length check but fail to unpack, giving the same
  // message.
  EXPECT_EQ(fails(params.vault_token_b, std::vector<std::uint8_t>(165, 0)),
            "Failed to parse vault_token.b");
  // The vault and pool records fail the decoder's discriminator check instead.
  EXPECT_NE(fails(record.vault_a, odd).find("AccountDiscriminatorMismatch"), std::string::npos);
  EXPECT_NE(fails(accounts.pool.key, odd).find("AccountDiscriminatorMismatch"), std::string::npos);
}

TEST(MeteoraAmm, AFailedUpdateKeepsThePreviousVaultsWithTheNewRecord) {
  const PoolAccounts accounts = cp();
  const Built b = updated(accounts);
  const auto before = quote(*b.pool, 1'000'000).value();

  // The fee doubles on chain while vault token b's account goes missing.
  const auto changed =
      with_record(accounts, [](meteora::MeteoraPoolState& p) { p.fees.trade_fee_numerator = 50; });
  amm::AccountMap map = changed.all();
  const MeteoraParams params = read_meteora_params(*accounts.pool.params).value();
  map.erase(params.vault_token_b);
  const auto r = b.pool->update(map);
  // The pool record is read first, so the update gets as far as the missing vault token account
  // before failing.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Could not find address: " + params.vault_token_b.to_base58());
  const auto after = quote(*b.pool, 1'000'000);
  ASSERT_TRUE(after) << after.error().message();
  // The new record's fee is in force: 5,000 on 1,000,000, twice the 2,500 of the first quote.
  EXPECT_EQ(after->fee_amount, 5'000u);
  EXPECT_LT(after->out_amount, before.out_amount);
  // The vault values kept from the first update equal those in the changed map, so the output
  // matches a pool built afresh on the new record.
  EXPECT_EQ(after->out_amount, quote(*updated(changed).pool, 1'000'000)->out_amount);
}

TEST(MeteoraAmm, QuotesWithTheAmplificationOfTheLatestRecord) {
  // A stable pool holding 4,000,000,000 A and 6,000,000,000 B, with amplification 10.
  const PoolAccounts accounts =
      testing::meteora_pool("amp", A, B, 4'000'000'000, 6'000'000'000, 10);
  const Built b = updated(accounts);
  const auto low = quote(*b.pool, 500'000'000).value();
  const auto raised =
      with_record(accounts, [](meteora::MeteoraPoolState& p) { p.stable->amp = 2'000; });
  // Updating the same pool with amp 2,000 replaces the record it quotes from.
  ASSERT_TRUE(b.pool->update(raised.all()));
  const auto high = quote(*b.pool, 500'000'000).value();
  // Selling the poor side is paid nearer par under the higher amplification, as a pool built on
  // that record pays.
  EXPECT_LT(high.out_amount, low.out_amount);
  EXPECT_EQ(high.out_amount, quote(*updated(raised).pool, 500'000'000)->out_amount);
}

TEST(MeteoraAmm, ReadsTheDepegSourceOnEveryUpdate) {
  const Pubkey stake = Pubkey::from_seed_text("kestrom-test:meteora-stake");
  // The record is set to DepegKind::Solido with a cached base price and cache time 0; the
  // timestamp is set to 601 before the update.
  const auto accounts =
      with_record(testing::meteora_pool("depeg", A, B, 1'000'000'000, 1'000'000'000, 100),
                  [&](meteora::MeteoraPoolState& p) {
                    p.stable->depeg_kind = meteora::DepegKind::Solido;
                    p.stable->depeg_base_price = 1'000'000;
                    p.stable->depeg_cache_time = 0;
                  });
  const Built b = build(accounts);
  b.context.clock_ref.unix_timestamp->store(601);
  // Without the Solido account the snapshot is kept but no quote is possible.
  const auto r = b.pool->update(accounts.all());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to parse depeg_account");
  // The update failed after the snapshot was stored, but depeg_data_ has no entry for
  // SOLIDO_STATE, so quote still refuses.
  EXPECT_EQ(quote(*b.pool, 1'000'000).error().message(), "Missing initial fetch");

  amm::AccountMap map = accounts.all();
  // A 100-byte account carrying the supply and balance, placed at SOLIDO_STATE and owned here by
  // the stake key.
  std::vector<std::uint8_t> solido(100, 0);
  const std::uint64_t supply = 1'000, balance = 1'200;  // 1.2 SOL per stSOL
  std::memcpy(solido.data() + 73, &supply, 8);
  std::memcpy(solido.data() + 81, &balance, 8);
  map[meteora::SOLIDO_STATE] = testing::program_account(solido, stake);
  // With the source present the update succeeds and caches its bytes.
  ASSERT_TRUE(b.pool->update(map));
  const auto from_b = quote(*b.pool, 1'000'000, B).value();
  // Token B is worth 1.2 A: swapping B for A pays more than it takes.
  EXPECT_GT(from_b.out_amount, 1'150'000u);
  b.context.clock_ref.unix_timestamp->store(600);  // the pool's cache still holds: par
  EXPECT_LT(quote(*b.pool, 1'000'000, B)->out_amount, 1'000'000u);
}

TEST(MeteoraAmm, LegHasSeventeenAccountsAfterTheProgram) {
  const PoolAccounts accounts = cp();
  const Built b = updated(accounts);
  const auto record = pool_record(accounts);
  const MeteoraParams params = read_meteora_params(*accounts.pool.params).value();
  amm::SwapParams swap;
  swap.source_mint = B;
  swap.destination_mint = A;
  swap.source_token_account = Pubkey::from_seed_text("src");
  swap.destination_token_account = Pubkey::from_seed_text("dst");
  swap.token_transfer_authority = Pubkey::from_seed_text("user");
  // The aggregator id fills the two trailing slots of a pool without a depeg source.
  swap.aggregator_program_id = AGGREGATOR;
  // With source B, the protocol fee account is B's.
  const auto leg = b.pool->get_swap_and_account_metas(swap).value();
  EXPECT_EQ(leg.swap, aggregator::make_swap<19>());
  const std::vector<Pubkey> keys = {
      program_interfaces::METEORA_PROGRAM_ID,
      accounts.pool.key,
      swap.source_token_account,
      swap.destination_token_account,
      record.vault_a,
      record.vault_b,
      params.vault_token_a,
      params.vault_token_b,
      params.vault_lp_mint_a,
      params.vault_lp_mint_b,
      record.a_vault_lp,
      record.b_vault_lp,
      record.protocol_fee_account_b,
      swap.token_transfer_authority,
      pools::meteora_vault::VAULT_PROGRAM_ID,
      solana::TOKEN_PROGRAM_ID,
      AGGREGATOR,
      AGGREGATOR,
  };
  ASSERT_EQ(leg.account_metas.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(leg.account_metas[i].pubkey, keys[i]) << i;
    // Metas 1 to 12 are writable: the pool, the user's two accounts, the vaults, their token
    // accounts and LP mints, the pool's LP accounts and the fee account. The rest are read-only,
    // and none is a signer.
    EXPECT_EQ(leg.account_metas[i].is_writable, i >= 1 && i <= 12) << i;
    EXPECT_FALSE(leg.account_metas[i].is_signer) << i;
  }
  // With source A, the fee account at index 12 switches to A's.
  swap.source_mint = A;
  EXPECT_EQ(b.pool->get_swap_and_account_metas(swap)->account_metas[12].pubkey,
            record.protocol_fee_account_a);

  // A stable curve with a Marinade depeg puts MARINADE_STATE in the last slot, after the
  // aggregator id.
  const auto depeg = with_record(accounts, [](meteora::MeteoraPoolState& p) {
    p.stable = meteora::MeteoraStableCurve{.amp = 10,
                                           .multiplier_a = 1,
                                           .multiplier_b = 1,
                                           .depeg_kind = meteora::DepegKind::Marinade};
  });
  const auto depeg_leg = build(depeg).pool->get_swap_and_account_metas(swap).value();
  EXPECT_EQ(depeg_leg.account_metas[16].pubkey, AGGREGATOR);
  EXPECT_EQ(depeg_leg.account_metas[17].pubkey, meteora::MARINADE_STATE);
}

}  // namespace
}  // namespace kestrom::core
