/*
 * Tests the 1DEX adapter end to end. Pool accounts are built byte by byte in PoolFixture, and the
 * AMM is built through the registry from them. The tests cover the weighted formula and mul_div
 * helpers, decode and update errors, the registry's answers, quote amounts and each quote error,
 * and the account list for both swap directions with and without a referral map.
 */
#include "core/amms/onedex_amm.h"

#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/onedex/weighted.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/associated_token.h"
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

const Pubkey ONEDEX = program_interfaces::ONEDEX_PROGRAM_ID;

// Keys come from seeded text, so each name always yields the same key across tests.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:onedex:") + std::string(name));
}

const Pubkey POOL = key("pool");
// The fourth mint is the default key, which marks an empty entry that get_reserve_mints leaves
// out.
const std::array<Pubkey, 4> MINTS = {key("mint-0"), key("mint-1"), key("mint-2"), Pubkey()};

// The pool account: discriminator and 417-byte body; unread fields hold filler bytes.
struct PoolFixture {
  // Entry 2 has its own balance, but quoting its mint still prices against entry 1.
  std::array<std::uint64_t, 4> balances = {1'000'000, 1'000'000, 5'000, 0};
  std::array<std::uint64_t, 4> weights = {50, 50, 50, 0};
  std::uint64_t fee_rate = 3'000'000;  // 0.3 %

  std::vector<std::uint8_t> bytes() const {
    solana::BorshWriter w;
    // Writes fields in the decoder's order: discriminator, first key, then the 49 skipped bytes as
    // a u8, a pubkey and two u64s.
    w.u64(0x0102030405060708).pubkey(key("first")).u8(0x11).pubkey(key("unread"));
    w.u64(0x2222222222222222).u64(0x3333333333333333);
    for (std::size_t k = 0; k < 4; ++k)
      w.pubkey(MINTS[k]).pubkey(key("vault-" + std::to_string(k))).u64(balances[k]).u64(weights[k]);
    // The u64 before the fee rate fills the 8 bytes the decoder skips.
    w.u64(0x4444444444444444).u64(fee_rate);
    return std::move(w).take();
  }
  KeyedAccount keyed() const {
    return {POOL, testing::program_account(bytes(), ONEDEX), std::nullopt};
  }
};

AmmPtr build(const PoolFixture& pool) {
  // Going through the registry also checks that a program-owned account of this program maps to
  // OneDexAmm; a null result means no constructor was found.
  auto built = amm_from_keyed_account(pool.keyed(), AmmContext{});
  EXPECT_TRUE(built && *built) << (built ? "no constructor" : built.error().message());
  return built ? std::move(*built) : nullptr;
}

TEST(OneDexWeighted, OutAmountInDoubles) {
  // Equal weights, no fee: floor((1 - 1000 / 1100) × 1000) = floor(90.9...).
  EXPECT_EQ(pools::onedex::onedex_weighted_out_amount(1'000, 1, 1'000, 1, 100, 0), 90u);
  // Twice the input weight: floor((1 - (1000/1100)^2) × 1000) = floor(173.55...).
  EXPECT_EQ(pools::onedex::onedex_weighted_out_amount(1'000, 2, 1'000, 1, 100, 0), 173u);
  // A fee of 10 % of the input: (1 - 0.1) × 100 = 90 in.
  EXPECT_EQ(pools::onedex::onedex_weighted_out_amount(1'000, 1, 1'000, 1, 100, 100'000'000), 82u);
  // Zero weights give 0^0 = 1 → nothing; a zero pool gives NaN → 0.
  EXPECT_EQ(pools::onedex::onedex_weighted_out_amount(1'000, 0, 1'000, 1, 100, 0), 0u);
  // Zero input against a zero input balance gives 0 / 0.
  EXPECT_EQ(pools::onedex::onedex_weighted_out_amount(0, 1, 1'000, 0, 0, 0), 0u);
  // An output above u64 saturates.
  EXPECT_EQ(
      pools::onedex::onedex_weighted_out_amount(1, 1, ~std::uint64_t{0}, 1, ~std::uint64_t{0}, 0),
      ~std::uint64_t{0});
  // An overflowing product fails instead of wrapping.
  EXPECT_EQ(pools::onedex::onedex_checked_mul_div(~std::uint64_t{0}, 2, 1).error().message(),
            "CalculationFailure");
  // The product of the maximum u64 and 3 is held wider than u64 before the division, so the result
  // comes back unchanged.
  EXPECT_EQ(*pools::onedex::onedex_checked_mul_div(~std::uint64_t{0}, 3, 3), ~std::uint64_t{0});
}

TEST(OneDexAmm, DecodingAndUpdateErrors) {
  KeyedAccount k = PoolFixture{}.keyed();
  // Seven bytes is under the 8-byte discriminator.
  k.account.data.resize(7);
  EXPECT_EQ(OneDexAmm::from_keyed_account(k, {}).error().message(), "Not enough data");
  k.account.data = PoolFixture{}.bytes();
  // One byte short of the 425 bytes the decoder needs.
  k.account.data.pop_back();
  EXPECT_EQ(OneDexAmm::from_keyed_account(k, {}).error().message(), "Unexpected length of input");
  k.account.data = PoolFixture{}.bytes();
  k.account.data.push_back(9);  // a longer account is fine
  ASSERT_TRUE(OneDexAmm::from_keyed_account(k, {}));

  const AmmPtr pool = build({});
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->update(AccountMap{}).error().message(), "Pool state not found.");
  // A valid account cut to 3 bytes, so the update fails in decoding.
  AccountMap accounts{{POOL, PoolFixture{.fee_rate = 0}.keyed().account}};
  accounts[POOL].data.resize(3);
  EXPECT_EQ(pool->update(accounts).error().message(), "Not enough data");
  // A rate of 3,000,000 on 1,000 gives 3; the zero-fee pool from the failed update never replaced
  // it.
  EXPECT_EQ(pool->quote(exact_in(1'000, MINTS[0], MINTS[1]))->fee_amount, 3u);  // kept
}

TEST(OneDexAmm, BuiltByTheRegistryWithItsAnswers) {
  const AmmPtr pool = build({});
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->label(), "1DEX");
  EXPECT_EQ(pool->program_id(), ONEDEX);
  EXPECT_EQ(pool->key(), POOL);
  // Every non-zero mint, though only the first two entries trade.
  EXPECT_EQ(pool->get_reserve_mints(), (std::vector{MINTS[0], MINTS[1], MINTS[2]}));
  EXPECT_EQ(pool->get_accounts_to_update(), std::vector{POOL});
  testing::expect_registry_answers(*pool);
}

TEST(OneDexAmm, QuotesAndTheirLimits) {
  const AmmPtr pool = build({});
  ASSERT_TRUE(pool);
  // The default fixture: equal weights, 1,000,000 on each side, and a 0.3 % fee.
  const auto q = pool->quote(exact_in(10'000, MINTS[0], MINTS[1]));
  ASSERT_TRUE(q) << q.error().message();
  // 10,000 × 3,000,000 / 10^9 = 30, leaving 9,970 to price.
  EXPECT_EQ(q->fee_amount, 30u);
  EXPECT_EQ(q->in_amount, 10'000u);
  // floor((1 - 1e6 / (9,970 + 1e6)) × 1e6)
  EXPECT_EQ(q->out_amount, 9'871u);
  EXPECT_EQ(q->fee_mint, MINTS[0]);
  // A rate of 3,000,000 × 100 at scale 9 is 0.3.
  EXPECT_EQ(q->fee_pct, *math::Decimal::from_str("0.3"));

  // Entry 2's mint is quoted as entry 1.
  EXPECT_EQ(pool->quote(exact_in(10'000, MINTS[2], MINTS[0]))->out_amount,
            pool->quote(exact_in(10'000, MINTS[1], MINTS[0]))->out_amount);

  // Each case builds its own pool and quotes mint 0 into mint 1.
  struct Case {
    const char* name;
    PoolFixture pool;
    std::uint64_t amount;
    std::string result;  // "ok" or the error
  };
  // Half the balance is 500,000, so 500,000 passes and 500,001 fails. In "too little", 997 in
  // gives 10 × 997 / 1,000,997 of an atom, which is below 1. In "zero output", the cap is 5 but
  // 997 in yields under 1 atom, and that check runs first. A rate of 10^9 takes the whole 1,000 as
  // the fee; a rate of 2 × 10^9 takes 2,000.
  const std::vector<Case> cases = {
      {"zero", {}, 0, "Input amount must be greater than zero"},
      {"half the input balance", {}, 500'000, "ok"},
      {"one more than half", {}, 500'001, "Not enough liquidity"},
      {"too little to move the output",
       {.balances = {1'000'000, 10, 0, 0}},
       1'000,
       "Output amount must be greater than zero"},
      {"the whole amount in fees",
       {.fee_rate = 1'000'000'000},
       1'000,
       "Output amount must be greater than zero"},
      {"fees above the amount", {.fee_rate = 2'000'000'000}, 1'000, "token_in_amount underflow"},
      {"zero output before the cap",
       {.balances = {10, 1, 0, 0}},
       1'000,
       "Output amount must be greater than zero"},
  };
  for (const auto& c : cases) {
    const AmmPtr p = build(c.pool);
    ASSERT_TRUE(p);
    EXPECT_EQ(testing::error_of(p->quote(exact_in(c.amount, MINTS[0], MINTS[1]))), c.result)
        << c.name;
  }
}

// Checks all 12 metas in order for both directions, with and without a referral map.
TEST(OneDexAmm, SwapAccounts) {
  const AmmPtr pool = build({});
  ASSERT_TRUE(pool);
  const auto r = [](const Pubkey& k) { return AccountMeta::readonly(k); };
  const auto w = [](const Pubkey& k) { return AccountMeta::writable(k); };
  // The fee owner written out again, so the test fails if the implementation's key changes.
  const Pubkey fee_owner =
      Pubkey::from_str_unchecked("ATowQwFzdJBJ9VFSfoNKmuB8GiSeo8foM5vRriwmKmFB");
  // Only mint 1 has a referral account, so it is used only when swapping from mint 1 with the map
  // set.
  const std::unordered_map<Pubkey, Pubkey> referrals = {{MINTS[1], key("referral-1")}};
  for (const bool from_0 : {true, false}) {
    for (const bool with_map : {false, true}) {
      SCOPED_TRACE(fmt::format("from_0 {} map {}", from_0, with_map));
      amm::SwapParams params;
      params.source_mint = MINTS[from_0 ? 0 : 1];
      params.destination_mint = MINTS[from_0 ? 1 : 0];
      params.source_token_account = key("user-source");
      params.destination_token_account = key("user-destination");
      params.token_transfer_authority = key("user");
      if (with_map) params.referral_token_accounts = &referrals;
      const auto swap = pool->get_swap_and_account_metas(params);
      ASSERT_TRUE(swap);
      EXPECT_EQ(swap->swap, aggregator::make_swap<48>());
      // Every other case falls back to the pool key.
      const Pubkey referral = with_map && !from_0 ? key("referral-1") : POOL;
      EXPECT_EQ(swap->account_metas,
                (std::vector<AccountMeta>{
                    r(ONEDEX),
                    r(Pubkey::from_str_unchecked("5nmAbnjJfW1skrPvYjLTBNdhoKzJfznnbvDcM8G2U7Ki")),
                    w(POOL), r(key("first")), w(key(from_0 ? "vault-0" : "vault-1")),
                    w(key(from_0 ? "vault-1" : "vault-0")), w(key("user")), w(key("user-source")),
                    w(key("user-destination")),
                    w(solana::get_associated_token_address(fee_owner, params.source_mint)),
                    w(referral), r(solana::TOKEN_PROGRAM_ID)}));
    }
  }
}

}  // namespace
}  // namespace kestrom::core
