/*
 * Tests both Aldrin kinds through the registry's amm_from_keyed_account, with pool bytes written
 * by PoolFixture in the decoder's layout and vault token accounts from vaults(). Cases cover
 * length and params errors, each kind's registry answers, quotes on known reserves, a failed
 * update keeping the prior reserves, and the exact metas and payload of each swap direction. Every
 * key comes from seeded text, so the fixture and the expected lists rebuild the same pubkeys by
 * name.
 */
#include "core/amms/aldrin_amm.h"

#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "json/parse.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using amm::AmmContext;
using amm::AmmPtr;
using amm::KeyedAccount;
using solana::AccountMeta;
using solana::Pubkey;
using testing::exact_in;

const Pubkey ALDRIN = program_interfaces::ALDRIN_PROGRAM_ID;
const Pubkey ALDRIN_V2 = program_interfaces::ALDRIN_V2_PROGRAM_ID;

// The same name always gives the same key, so fixture, vaults and expectations agree without
// sharing values.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:aldrin:") + std::string(name));
}

const Pubkey POOL = key("pool");
const Pubkey MINT_1 = key("mint-1");
const Pubkey MINT_2 = key("mint-2");

// The pool account: 441 bytes, or 474 with the V2 tail; unread fields hold filler bytes.
struct PoolFixture {
  // Trade fee then owner fee, each as numerator and denominator: 25/10000 plus 5/10000 gives the
  // fee_pct of 0.003 checked below.
  std::array<std::uint64_t, 4> fees = {25, 10'000, 5, 10'000};
  std::optional<std::uint8_t> curve_kind;  // set: the V2 layout

  // Mirrors the decoder: a filler u64 and key fill the first 40 bytes, and six named keys follow.
  // Then come a filler byte, four unread keys, key-361, the fees and 16 filler bytes. Distinct
  // filler makes a wrong offset show up as a wrong key or fee.
  std::vector<std::uint8_t> bytes() const {
    solana::BorshWriter w;
    w.u64(0x1111111111111111).pubkey(key("lead"));
    for (const char* name : {"key-40", "vault-1", "mint-1", "vault-2", "mint-2", "key-200"})
      w.pubkey(key(name));
    w.u8(0x22);
    for (int k = 0; k < 4; ++k) w.pubkey(key("unread"));
    w.pubkey(key("key-361"));
    for (std::uint64_t f : fees) w.u64(f);
    w.u64(0x3333333333333333).u64(0x4444444444444444);
    if (curve_kind) w.u8(*curve_kind).pubkey(key("key-442"));
    return std::move(w).take();
  }
  KeyedAccount keyed(std::optional<std::string> params = std::nullopt) const {
    // A set curve_kind also makes the owner the V2 program, so layout and owner always agree.
    KeyedAccount k{POOL, testing::program_account(bytes(), curve_kind ? ALDRIN_V2 : ALDRIN),
                   std::nullopt};
    if (params) k.params = *json::parse(*params);
    return k;
  }
};

AccountMap vaults(std::uint64_t reserve_1, std::uint64_t reserve_2) {
  AccountMap map;
  map[key("vault-1")] = testing::program_account(testing::token_account_data(MINT_1, reserve_1),
                                                 solana::TOKEN_PROGRAM_ID);
  map[key("vault-2")] = testing::program_account(testing::token_account_data(MINT_2, reserve_2),
                                                 solana::TOKEN_PROGRAM_ID);
  return map;
}

// Expects a result that is both successful and non-null, and returns nullptr otherwise so the
// callers' ASSERT_TRUE stops the test.
AmmPtr build(const KeyedAccount& keyed) {
  auto built = amm_from_keyed_account(keyed, AmmContext{});
  EXPECT_TRUE(built && *built) << (built ? "no constructor" : built.error().message());
  return built ? std::move(*built) : nullptr;
}

TEST(AldrinAmm, ConstructionErrors) {
  struct Case {
    const char* name;
    KeyedAccount keyed;
    std::function<void(KeyedAccount&)> change;
    std::string error;
  };
  // Length errors are checked one byte below and one byte above 441 and 474; the three stable
  // cases fail only on their params.
  const std::vector<Case> cases = {
      {"v1 short", PoolFixture{}.keyed(), [](KeyedAccount& k) { k.account.data.pop_back(); },
       "Unexpected length of input"},
      {"v1 long", PoolFixture{}.keyed(), [](KeyedAccount& k) { k.account.data.push_back(0); },
       "Not all bytes read"},
      {"v2 short", PoolFixture{.curve_kind = 0}.keyed(),
       [](KeyedAccount& k) { k.account.data.pop_back(); }, "Unexpected length of input"},
      {"v2 long", PoolFixture{.curve_kind = 0}.keyed(),
       [](KeyedAccount& k) { k.account.data.push_back(0); }, "Not all bytes read"},
      {"v2 stable without params", PoolFixture{.curve_kind = 1}.keyed(), [](KeyedAccount&) {},
       "Missing params for Aldrin V2 AMM"},
      {"v2 stable with a string amp", PoolFixture{.curve_kind = 1}.keyed(R"({"amp":"100"})"),
       [](KeyedAccount&) {}, "invalid type: string \"100\", expected u64"},
      {"v2 stable without amp", PoolFixture{.curve_kind = 1}.keyed(R"({})"), [](KeyedAccount&) {},
       "missing field `amp`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyedAccount keyed = c.keyed;
    // Changes a copy, so the shared fixtures stay intact across cases.
    c.change(keyed);
    auto built = amm_from_keyed_account(keyed, AmmContext{});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), c.error);
  }
  // Params are read only for a stable pool; the array form is accepted.
  EXPECT_TRUE(build(PoolFixture{.curve_kind = 7}.keyed(R"("not params")")));
  EXPECT_TRUE(build(PoolFixture{.curve_kind = 1}.keyed(R"([100])")));
}

TEST(AldrinAmm, BothKindsAnswerTheirRegistryRows) {
  for (const auto& keyed : {PoolFixture{}.keyed(), PoolFixture{.curve_kind = 0}.keyed()}) {
    const AmmPtr pool = build(keyed);
    ASSERT_TRUE(pool);
    SCOPED_TRACE(pool->label());
    EXPECT_EQ(pool->program_id(), keyed.account.owner);
    EXPECT_EQ(pool->key(), POOL);
    EXPECT_EQ(pool->get_reserve_mints(), (std::vector{MINT_1, MINT_2}));
    // vault-2 comes before vault-1, the order in which read_reserves reads them.
    EXPECT_EQ(pool->get_accounts_to_update(), (std::vector{key("vault-2"), key("vault-1")}));
    testing::expect_registry_answers(*pool);
  }
  EXPECT_EQ(build(PoolFixture{}.keyed())->label(), "Aldrin");
  EXPECT_EQ(build(PoolFixture{.curve_kind = 0}.keyed())->label(), "Aldrin V2");
}

TEST(AldrinAmm, V1TakesBothFeesOffTheInput) {
  const AmmPtr pool = build(PoolFixture{}.keyed());
  ASSERT_TRUE(pool);
  // Before any update the reserves are zero and the quote fails.
  EXPECT_EQ(pool->quote(exact_in(100, MINT_1, MINT_2)).error().message(), "Aldrin v1 quote failed");
  ASSERT_TRUE(pool->update(vaults(900, 900)));
  for (const auto& [input, output] : {std::pair{MINT_1, MINT_2}, std::pair{MINT_2, MINT_1}}) {
    const auto q = pool->quote(exact_in(100, input, output));
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_EQ(q->fee_amount, 2u);  // one unit for each fee rule
    EXPECT_EQ(q->in_amount, 98u);  // without the fee
    // 900 × 98 / (900 + 98) = 88.37, floored to 88; the result is the same in both directions
    // since both reserves are 900.
    EXPECT_EQ(q->out_amount, 88u);
    EXPECT_EQ(q->fee_mint, input);
    EXPECT_EQ(q->fee_pct, *math::Decimal::from_str("0.003"));
  }
  // Two non-zero rates on one unit: the fee is above the amount.
  EXPECT_EQ(pool->quote(exact_in(1, MINT_1, MINT_2)).error().message(), "Aldrin v1 quote failed");
  // Reserves come from their own vaults.
  ASSERT_TRUE(pool->update(vaults(900, 9'000)));
  // A 9,000 MINT_2 vault gives more MINT_2 out for the same input, showing that each reserve is
  // read from its own vault.
  EXPECT_GT(pool->quote(exact_in(100, MINT_1, MINT_2))->out_amount, 88u);
}

TEST(AldrinAmm, V2QuotesThroughItsCurveWithTheOutputAsFeeMint) {
  const AmmPtr product = build(PoolFixture{.curve_kind = 0}.keyed());
  ASSERT_TRUE(product);
  EXPECT_EQ(product->quote(exact_in(100, MINT_1, MINT_2)).error().message(),
            "aldrin v2 failed to get quote");
  ASSERT_TRUE(product->update(vaults(900, 900)));
  const auto q = product->quote(exact_in(100, MINT_1, MINT_2));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->fee_amount, 2u);
  EXPECT_EQ(q->in_amount, 98u);
  EXPECT_EQ(q->out_amount, 88u);
  // The output mint, not the input as for V1.
  EXPECT_EQ(q->fee_mint, MINT_2);

  // Owner fee 0/0 leaves only the 4/10000 trade fee, reported as fee_pct 0.0004.
  const AmmPtr stable =
      build(PoolFixture{.fees = {4, 10'000, 0, 0}, .curve_kind = 1}.keyed(R"({"amp":100})"));
  ASSERT_TRUE(stable);
  ASSERT_TRUE(stable->update(vaults(1'000'000, 1'000'000)));
  const auto s = stable->quote(exact_in(10'000, MINT_2, MINT_1));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->out_amount, 9'996u);
  EXPECT_EQ(s->fee_amount, 3u);
  EXPECT_EQ(s->fee_mint, MINT_1);
  EXPECT_EQ(s->fee_pct.to_string(), "0.0004");

  // A copy carries its own curve and the balances.
  const AmmPtr copy = stable->clone_boxed();
  EXPECT_EQ(copy->quote(exact_in(10'000, MINT_2, MINT_1))->out_amount, 9'996u);
  // The copy's new reserves must not reach stable, whose quote stays at 9,996.
  ASSERT_TRUE(copy->update(vaults(1'000'000, 3'000'000)));
  EXPECT_EQ(stable->quote(exact_in(10'000, MINT_2, MINT_1))->out_amount, 9'996u);
}

TEST(AldrinAmm, UpdateReadsBothVaultsBeforeKeepingEither) {
  const AmmPtr pool = build(PoolFixture{}.keyed());
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->update(vaults(900, 900)));
  // vault-2 is present and read first, yet its value of 5 must not be kept when vault-1 is
  // missing.
  auto missing = vaults(5, 5);
  missing.erase(key("vault-1"));
  EXPECT_EQ(pool->update(missing).error().message(),
            "Could not find address: " + key("vault-1").to_base58());
  auto short_vault = vaults(5, 5);
  // One byte short makes vault-2's own read fail.
  short_vault[key("vault-2")].data.pop_back();
  EXPECT_EQ(pool->update(short_vault).error().message(), "An account's data contents was invalid");
  // 88 is the 900/900 result, so both failed updates left the reserves alone.
  EXPECT_EQ(pool->quote(exact_in(100, MINT_1, MINT_2))->out_amount, 88u);
}

TEST(AldrinAmm, SwapAccountsAndPayloads) {
  const auto r = [](const Pubkey& k) { return AccountMeta::readonly(k); };
  const auto w = [](const Pubkey& k) { return AccountMeta::writable(k); };
  // Each kind is checked in both directions with the same user accounts, so only their order may
  // differ.
  for (const bool v2 : {false, true}) {
    const AmmPtr pool = build(v2 ? PoolFixture{.curve_kind = 0}.keyed() : PoolFixture{}.keyed());
    ASSERT_TRUE(pool);
    for (const bool from_1 : {true, false}) {
      SCOPED_TRACE(fmt::format("v2 {} from_1 {}", v2, from_1));
      amm::SwapParams params;
      params.source_mint = from_1 ? MINT_1 : MINT_2;
      params.destination_mint = from_1 ? MINT_2 : MINT_1;
      params.source_token_account = key("user-source");
      params.destination_token_account = key("user-destination");
      params.token_transfer_authority = key("user");
      const auto swap = pool->get_swap_and_account_metas(params);
      ASSERT_TRUE(swap);
      // The payload byte is 1 for a MINT_1 source and 0 for a MINT_2 source, in both kinds.
      const auto payload = static_cast<std::uint8_t>(from_1 ? 1 : 0);
      EXPECT_EQ(swap->swap,
                v2 ? aggregator::make_swap<16>(payload) : aggregator::make_swap<15>(payload));
      // Program first, then pool, key-200, key-40, the two vaults, key-361, the authority and the
      // user's base then quote account; V2 inserts key-442 before the token program.
      std::vector<AccountMeta> expected = {r(v2 ? ALDRIN_V2 : ALDRIN),
                                           r(POOL),
                                           r(key("key-200")),
                                           w(key("key-40")),
                                           w(key("vault-1")),
                                           w(key("vault-2")),
                                           w(key("key-361")),
                                           r(key("user")),
                                           w(key(from_1 ? "user-source" : "user-destination")),
                                           w(key(from_1 ? "user-destination" : "user-source"))};
      if (v2) expected.push_back(r(key("key-442")));
      expected.push_back(r(solana::TOKEN_PROGRAM_ID));
      EXPECT_EQ(swap->account_metas, expected);
    }
    // An input of neither mint: V1 counts it as mint 1, V2 as mint 2.
    amm::SwapParams other;
    other.source_mint = key("other");
    EXPECT_EQ(pool->get_swap_and_account_metas(other)->swap,
              v2 ? aggregator::make_swap<16>(std::uint8_t{0})
                 : aggregator::make_swap<15>(std::uint8_t{1}));
  }
  // The declared length differs from the list's (11 entries) for V1.
  EXPECT_EQ(build(PoolFixture{}.keyed())->swap_accounts_len(), 13u);
}

}  // namespace
}  // namespace kestrom::core
