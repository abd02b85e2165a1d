#include "core/amms/lifinity_amm.h"

#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/lifinity/lifinity_builder.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace lf = pools::lifinity;
using amm::AccountMap;
using amm::AmmContext;
using amm::AmmPtr;
using solana::Pubkey;
using testing::error_of;
using testing::exact_in;

const Pubkey V2_PROGRAM = program_interfaces::LIFINITY_V2_PROGRAM_ID;
const Pubkey V1_PROGRAM = program_interfaces::LIFINITY_V1_PROGRAM_ID;

Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:lifinity-amm:") + std::string(name));
}

const Pubkey POOL = key("pool");
const Pubkey MINT_A = key("mint-a");
const Pubkey MINT_B = key("mint-b");
const Pubkey OTHER_MINT = key("other-mint");

// Standard curve, price 2 at 10^6 from the main oracle (the sub oracle is also the pc oracle, so
// the price is not divided), 0.25 % trade and 0.05 % owner fee, target 1,000,000,000 of A.
lf::LifinityV2Pool v2_fields() {
  lf::LifinityV2Pool p;
  p.head.initialized = true;
  p.head.price_scale_decimals = 6;
  p.token_a_vault = key("vault-a");
  p.token_b_vault = key("vault-b");
  p.pool_mint = key("lp");
  p.token_a_mint = MINT_A;
  p.token_b_mint = MINT_B;
  p.fee_account = key("fee");
  p.oracle_main = key("main");
  p.oracle_sub = p.oracle_pc = key("sub");
  p.fees = {25, 10'000, 5, 10'000, {}};
  p.curve = {1, 0};
  p.config[1] = 2'000'000;      // reference price
  p.config[2] = 10'000;         // config denominator
  p.config[7] = 1'000'000'000;  // target amount
  p.config[10] = 60;            // main max age
  p.config[12] = 60;            // sub max age
  p.config[20] = 10'000;        // rebalance threshold
  return p;
}

AccountMap v2_accounts(const lf::LifinityV2Pool& p, std::int64_t main_price = 2'000'000) {
  const auto token = [](const Pubkey& mint, std::uint64_t amount) {
    return testing::program_account(testing::token_account_data(mint, amount),
                                    solana::TOKEN_PROGRAM_ID);
  };
  const auto pyth = [](std::int64_t price) {
    return testing::program_account(lf::testing::pyth_account({.exponent = -6, .price = price}),
                                    solana::SYSTEM_PROGRAM_ID);
  };
  return {{POOL, testing::program_account(lf::testing::v2_pool_account(p), V2_PROGRAM)},
          {p.token_a_vault, token(MINT_A, 500'000'000)},
          {p.token_b_vault, token(MINT_B, 5'000'000'000)},
          {p.oracle_main, pyth(main_price)},
          {p.oracle_sub, pyth(1'000'000)}};
}

Result<AmmPtr> build(const std::vector<std::uint8_t>& data, const Pubkey& program,
                     const AmmContext& context = {}) {
  auto built = amm_from_keyed_account({POOL, testing::program_account(data, program), std::nullopt},
                                      context);
  if (built && !*built) return fail("no constructor");
  return built;
}

AmmPtr updated_v2(const lf::LifinityV2Pool& p) {
  auto amm = build(lf::testing::v2_pool_account(p), V2_PROGRAM);
  EXPECT_TRUE(amm) << error_of(amm);
  const auto done = (*amm)->update(v2_accounts(p));
  EXPECT_TRUE(done) << error_of(done);
  return std::move(*amm);
}

TEST(LifinityV2Amm, AnswersAsItsRegistryRowAndListsItsAccounts) {
  const auto p = v2_fields();
  const auto amm = build(lf::testing::v2_pool_account(p), V2_PROGRAM);
  ASSERT_TRUE(amm) << error_of(amm);
  testing::expect_registry_answers(**amm);
  EXPECT_EQ((*amm)->label(), "Lifinity V2");
  EXPECT_EQ((*amm)->get_reserve_mints(), (std::vector<Pubkey>{MINT_A, MINT_B}));
  EXPECT_EQ((*amm)->get_accounts_to_update(),
            (std::vector<Pubkey>{POOL, p.token_a_vault, p.token_b_vault, p.oracle_main,
                                 p.oracle_sub, p.oracle_pc}));
  EXPECT_FALSE((*amm)->can_quote_exact_out());
  // Before the first update every price record is zero: the oracle stage refuses.
  const auto before = (*amm)->quote(exact_in(1'000, MINT_A, MINT_B));
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().message(), "get oracle price");
  EXPECT_EQ(before.error().causes().size(), 1u);

  auto bad_curve = p;
  bad_curve.curve.curve_code = 2;
  EXPECT_EQ(error_of(build(lf::testing::v2_pool_account(bad_curve), V2_PROGRAM)),
            "An account's data contents was invalid");
  const auto short_pool = lf::testing::v2_pool_account(p);
  EXPECT_EQ(error_of(build({short_pool.begin(), short_pool.end() - 1}, V2_PROGRAM)),
            "AmmAccountDidNotDeserialize");
}

TEST(LifinityV2Amm, QuotesTheOraclePriceLessFees) {
  const auto amm = updated_v2(v2_fields());
  // 1,000,000 in: 2,500 + 500 in fees, 997,000 at price 2.
  const auto a_to_b = amm->quote(exact_in(1'000'000, MINT_A, MINT_B));
  ASSERT_TRUE(a_to_b) << error_of(a_to_b);
  EXPECT_EQ(a_to_b->in_amount, 1'000'000u);
  EXPECT_EQ(a_to_b->out_amount, 1'994'000u);
  EXPECT_EQ(a_to_b->fee_amount, 3'000u);
  EXPECT_EQ(a_to_b->fee_mint, MINT_A);
  EXPECT_EQ(a_to_b->fee_pct.to_string(), "0.003");
  // An input mint that is neither reserve mint is priced B to A.
  const auto stranger = amm->quote(exact_in(2'000'000, OTHER_MINT, MINT_A));
  const auto b_to_a = amm->quote(exact_in(2'000'000, MINT_B, MINT_A));
  ASSERT_TRUE(stranger && b_to_a);
  EXPECT_EQ(stranger->out_amount, b_to_a->out_amount);
  EXPECT_GT(b_to_a->out_amount, 0u);
  EXPECT_LT(b_to_a->out_amount, 1'000'000u);
}

TEST(LifinityV2Amm, RefusesQuotesInTheProgramsOrder) {
  struct Case {
    std::string name;
    std::function<void(lf::LifinityV2Pool&)> change;
    std::uint64_t amount;
    std::string error;
  };
  const std::vector<Case> cases = {
      // Frozen comes before a stale oracle.
      {"frozen",
       [](auto& p) {
         p.head.trade_frozen = 1;
         p.config[10] = 0;
         p.config[12] = 0;
       },
       1'000, "Program is frozen"},
      {"locked", [](auto& p) { p.config[9] = 1; }, 1'000, "get oracle price"},
      {"fees above the amount", [](auto&) {}, 1, "quote failed"},
      {"fee words all zero", [](auto& p) { p.fees = {}; }, 1'000,
       "Error while converting to Decimal"},
      {"price scale beyond 64 bits", [](auto& p) { p.head.price_scale_decimals = 20; }, 1'000,
       "Price scale decimals above 19"},
  };
  for (const auto& c : cases) {
    auto p = v2_fields();
    c.change(p);
    const auto amm = updated_v2(p);
    EXPECT_EQ(error_of(amm->quote(exact_in(c.amount, MINT_A, MINT_B))), c.error) << c.name;
  }
}

TEST(LifinityV2Amm, UpdatesKeepWhatTheyStoredAndTheFeesOfConstruction) {
  const auto p = v2_fields();
  auto amm = updated_v2(p);
  const auto first = amm->quote(exact_in(1'000'000, MINT_A, MINT_B));
  ASSERT_TRUE(first);

  // A separate pc oracle at 1.0. A later update brings a new main price and a larger A vault but
  // misses the pc oracle: the main price read before it stays, the reserves do not change.
  auto pc_separate = p;
  pc_separate.oracle_pc = key("pc");
  pc_separate.config[13] = 1;   // pc max confidence
  pc_separate.config[14] = 60;  // pc max age
  {
    auto amm_pc = build(lf::testing::v2_pool_account(pc_separate), V2_PROGRAM);
    ASSERT_TRUE(amm_pc);
    auto accounts = v2_accounts(pc_separate);
    accounts[key("pc")] = testing::program_account(
        lf::testing::pyth_account({.exponent = -6, .price = 1'000'000}), solana::SYSTEM_PROGRAM_ID);
    ASSERT_TRUE((*amm_pc)->update(accounts));
    auto partial = v2_accounts(pc_separate, 3'000'000);
    partial[p.token_a_vault] = testing::program_account(
        testing::token_account_data(MINT_A, 5'000'000'000), solana::TOKEN_PROGRAM_ID);
    const auto failed = (*amm_pc)->update(partial);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Could not find address: " + key("pc").to_base58());
    const auto at_new_price = (*amm_pc)->quote(exact_in(1'000'000, MINT_A, MINT_B));
    ASSERT_TRUE(at_new_price) << at_new_price.error().full_message();
    EXPECT_EQ(at_new_price->out_amount, 2'991'000u);
    // 1,994,000,000 of B buys 664,666,666 of A at 3: capped by the old 500,000,000 of A.
    const auto capped = (*amm_pc)->quote(exact_in(2'000'000'000, MINT_B, MINT_A));
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->out_amount, 499'999'999u);
  }
  // Fee words and the frozen flag changed on chain: the fees stay those of construction, the
  // frozen flag follows the pool account.
  auto changed = p;
  changed.fees = {100, 1'000, 0, 1'000, {}};
  auto accounts = v2_accounts(changed);
  ASSERT_TRUE(amm->update(accounts));
  const auto same_fees = amm->quote(exact_in(1'000'000, MINT_A, MINT_B));
  ASSERT_TRUE(same_fees);
  EXPECT_EQ(same_fees->out_amount, first->out_amount);
  EXPECT_EQ(same_fees->fee_amount, 3'000u);

  // A new curve code: constant product from the next update on.
  auto constant_product = p;
  constant_product.curve.curve_code = 0;
  ASSERT_TRUE(amm->update(v2_accounts(constant_product)));
  const auto cp = amm->quote(exact_in(1'000'000, MINT_A, MINT_B));
  ASSERT_TRUE(cp);
  // 5e9 x 5e8 / (5e8 + 997,000), rounded up, taken from 5e9.
  EXPECT_EQ(cp->out_amount, 9'950'159u);

  // An invalid curve code fails the update and keeps the held record (not frozen).
  auto invalid = p;
  invalid.curve.curve_code = 9;
  invalid.head.trade_frozen = 1;
  EXPECT_EQ(error_of(amm->update(v2_accounts(invalid))), "An account's data contents was invalid");
  EXPECT_TRUE(amm->quote(exact_in(1'000'000, MINT_A, MINT_B)));

  // A vault that is not a 165-byte initialised token account.
  auto bad_vault = v2_accounts(p);
  auto vault_bytes = testing::token_account_data(MINT_A, 1);
  vault_bytes.pop_back();
  bad_vault[p.token_a_vault] = testing::program_account(vault_bytes, solana::TOKEN_PROGRAM_ID);
  EXPECT_EQ(error_of(amm->update(bad_vault)), "An account's data contents was invalid");
  bad_vault[p.token_a_vault] = testing::program_account(
      testing::token_account_data(MINT_A, 1, solana::AccountState::Uninitialized),
      solana::TOKEN_PROGRAM_ID);
  EXPECT_EQ(error_of(amm->update(bad_vault)),
            "An attempt to operate on an account that hasn't been initialized");
}

TEST(LifinityAmm, SwapAccountsFollowTheDirection) {
  const auto p = v2_fields();
  const auto amm = updated_v2(p);
  amm::SwapParams params;
  params.source_mint = MINT_B;
  params.destination_mint = MINT_A;
  params.source_token_account = key("user-b");
  params.destination_token_account = key("user-a");
  params.token_transfer_authority = key("user");
  const auto metas = amm->get_swap_and_account_metas(params);
  ASSERT_TRUE(metas);
  EXPECT_EQ(aggregator::swap_variant(metas->swap), 25);
  const auto& a = metas->account_metas;
  ASSERT_EQ(a.size(), 14u);
  EXPECT_EQ(a[0].pubkey, V2_PROGRAM);
  EXPECT_EQ(a[1].pubkey, Pubkey::find_program_address({POOL.as_span()}, V2_PROGRAM).first);
  EXPECT_EQ(a[2].pubkey, POOL);
  EXPECT_TRUE(a[2].is_writable);
  EXPECT_EQ(a[6].pubkey, p.token_b_vault);  // the source side's vault
  EXPECT_EQ(a[7].pubkey, p.token_a_vault);
  EXPECT_EQ(a[10].pubkey, solana::TOKEN_PROGRAM_ID);
  EXPECT_EQ(a[13].pubkey, p.oracle_pc);

  lf::LifinityV1Pool v1;
  v1.token_a_mint = MINT_A;
  v1.token_b_mint = MINT_B;
  v1.token_a_vault = key("v1-vault-a");
  v1.token_b_vault = key("v1-vault-b");
  v1.config_account = key("config");
  v1.oracle_main = v1.oracle_pc = key("v1-main");
  const auto v1_amm = build(lf::testing::v1_pool_account(v1), V1_PROGRAM);
  ASSERT_TRUE(v1_amm);
  const auto v1_metas = (*v1_amm)->get_swap_and_account_metas(params);
  ASSERT_TRUE(v1_metas);
  EXPECT_EQ(aggregator::swap_variant(v1_metas->swap), 9);
  ASSERT_EQ(v1_metas->account_metas.size(), 14u);
  EXPECT_FALSE(v1_metas->account_metas[2].is_writable);
  EXPECT_EQ(v1_metas->account_metas[6].pubkey, v1.token_b_vault);
  EXPECT_EQ(v1_metas->account_metas[13].pubkey, v1.config_account);
  EXPECT_TRUE(v1_metas->account_metas[13].is_writable);
}

// V1: constant product on the config's concentration, priced from the main oracle by slot.
TEST(LifinityV1Amm, QuotesByTheSlotAndChecksBothMints) {
  lf::LifinityV1Pool p;
  p.head.price_scale_decimals = 6;
  p.token_a_mint = MINT_A;
  p.token_b_mint = MINT_B;
  p.token_a_vault = key("v1-vault-a");
  p.token_b_vault = key("v1-vault-b");
  p.config_account = key("config");
  p.oracle_main = p.oracle_pc = key("v1-main");
  p.fees = {1, 1'000, 1, 1'000, {}};
  lf::LifinityV1Config config;
  config.words[0] = 1;          // concentration
  config.words[1] = 1'000'000;  // reference price
  config.words[2] = 100;        // move threshold
  config.words[3] = 100;        // last price threshold
  config.words[5] = 10'000;     // threshold denominator
  config.words[6] = 1;          // max confidence
  config.words[7] = 10;         // max slot age
  config.words[11] = config.words[12] = 1;
  AmmContext context;
  context.clock_ref.slot->store(105);
  auto amm = build(lf::testing::v1_pool_account(p), V1_PROGRAM, context);
  ASSERT_TRUE(amm) << error_of(amm);
  testing::expect_registry_answers(**amm);
  EXPECT_EQ((*amm)->get_accounts_to_update(),
            (std::vector<Pubkey>{POOL, p.token_a_vault, p.token_b_vault, p.config_account,
                                 p.oracle_main, p.oracle_pc}));
  const auto token = [](const Pubkey& mint, std::uint64_t amount) {
    return testing::program_account(testing::token_account_data(mint, amount),
                                    solana::TOKEN_PROGRAM_ID);
  };
  AccountMap accounts = {
      {POOL, testing::program_account(lf::testing::v1_pool_account(p), V1_PROGRAM)},
      {p.config_account,
       testing::program_account(lf::testing::v1_config_account(config), V1_PROGRAM)},
      {p.oracle_main,
       testing::program_account(lf::testing::pyth_account({.price = 1'000'000, .pub_slot = 100}),
                                solana::SYSTEM_PROGRAM_ID)},
      {p.token_a_vault, token(MINT_A, 1'000'000)},
      {p.token_b_vault, token(MINT_B, 1'000'000)}};
  ASSERT_TRUE((*amm)->update(accounts));

  // 1,002 in, 1 + 1 in fees: the balanced curve of the pool tests on 1,000.
  const auto quote = (*amm)->quote(exact_in(1'002, MINT_A, MINT_B));
  ASSERT_TRUE(quote) << error_of(quote);
  EXPECT_EQ(quote->out_amount, 999u);
  EXPECT_EQ(quote->fee_amount, 2u);
  EXPECT_EQ(quote->fee_pct.to_string(), "0.002");
  // Not above the fees: all zero.
  const auto tiny = (*amm)->quote(exact_in(1, MINT_A, MINT_B));
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->out_amount, 0u);
  EXPECT_EQ(tiny->fee_amount, 0u);
  EXPECT_EQ(tiny->fee_pct.to_string(), "0");
  EXPECT_EQ(error_of((*amm)->quote(exact_in(1'000, OTHER_MINT, MINT_B))),
            "Input token mint is incorrect");
  EXPECT_EQ(error_of((*amm)->quote(exact_in(1'000, MINT_A, OTHER_MINT))),
            "Onput token mint is incorrect");
  // Ten slots after the publish slot the price is stale.
  context.clock_ref.slot->store(110);
  const auto stale = (*amm)->quote(exact_in(1'002, MINT_A, MINT_B));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().full_message(),
            "get oracle price: Could not retrieve updated price feed from the Pyth oracle");
  // The config is read first and kept when a later account is missing.
  accounts.erase(p.token_b_vault);
  config.words[7] = 100;
  accounts[p.config_account] =
      testing::program_account(lf::testing::v1_config_account(config), V1_PROGRAM);
  EXPECT_FALSE((*amm)->update(accounts));
  EXPECT_TRUE((*amm)->quote(exact_in(1'002, MINT_A, MINT_B)));
}

}  // namespace
}  // namespace kestrom::core
