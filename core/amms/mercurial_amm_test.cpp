/*
 * Tests MercurialAmm against a synthetic pool account that PoolFixture writes field by field, with
 * keys derived from seed text. A pool is built from the pool account alone, learns its mints and
 * balances from the token accounts on update, and only then can quote. The cases cover decoding
 * errors, the cap of four listed token accounts, decimal multipliers, the error paths of quote and
 * update, and the swap account list, whose authority comes from the pool key and the stored nonce.
 */
#include "core/amms/mercurial_amm.h"

#include <gtest/gtest.h>

#include <functional>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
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

const Pubkey MERCURIAL = program_interfaces::MERCURIAL_PROGRAM_ID;

Pubkey key(std::string_view name) {
  // Every key comes from seed text under one shared prefix, so a name gives the same key on every
  // run and different names give different keys.
  return Pubkey::from_seed_text(std::string("kestrom-test:mercurial:") + std::string(name));
}

const Pubkey POOL = key("pool");
const std::array<Pubkey, 4> MINTS = {key("mint-0"), key("mint-1"), key("mint-2"), key("mint-3")};
const std::array<Pubkey, 4> TOKEN_ACCOUNTS = {key("token-0"), key("token-1"), key("token-2"),
                                              key("token-3")};

// The 265-byte pool account; the fields the adapter does not read hold filler bytes.
struct PoolFixture {
  std::uint8_t nonce = 255;
  std::uint64_t amp = 200;
  std::uint64_t fee_numerator = 4'000'000;  // 0.04 %
  // Decides how many of the four stored token accounts the adapter uses; the tests use 2, the
  // default 3, and 9.
  std::uint32_t token_count = 3;
  std::array<std::uint64_t, 4> multipliers = {1, 1, 1, 1};

  std::vector<std::uint8_t> bytes() const {
    solana::BorshWriter w;
    // The fields go in a fixed order, and the byte counts add up to 265. The three single bytes
    // and three u64 give 27, the u32 and next u64 give 12, and the multipliers give 32. The token
    // accounts give 128, the two keys 64 and the last two bytes 2.
    w.u8(1).u8(0x77).u8(nonce).u64(amp).u64(fee_numerator).u64(0x1111111111111111);
    w.u32(token_count).u64(0x2222222222222222);
    for (std::uint64_t m : multipliers) w.u64(m);
    for (const Pubkey& k : TOKEN_ACCOUNTS) w.pubkey(k);
    w.pubkey(key("admin")).pubkey(key("lp-mint")).u8(0x33).u8(0x44);
    return std::move(w).take();
  }
  KeyedAccount keyed() const {
    return {POOL, testing::program_account(bytes(), MERCURIAL), std::nullopt};
  }
  // All four token accounts are always written, whatever token_count says, so tests can show that
  // entries past the count are ignored. amounts[k] is the balance of TOKEN_ACCOUNTS[k], which
  // holds MINTS[k].
  AccountMap accounts(std::array<std::uint64_t, 4> amounts) const {
    AccountMap map;
    map[POOL] = keyed().account;
    for (std::size_t k = 0; k < 4; ++k)
      map[TOKEN_ACCOUNTS[k]] = testing::program_account(
          testing::token_account_data(MINTS[k], amounts[k]), solana::TOKEN_PROGRAM_ID);
    return map;
  }
};

// A helper that returns a value cannot use ASSERT, so it uses EXPECT instead. A failed build
// returns nullptr, and each caller checks that with ASSERT_TRUE.
AmmPtr build(const PoolFixture& pool) {
  auto built = MercurialAmm::from_keyed_account(pool.keyed(), AmmContext{});
  EXPECT_TRUE(built) << built.error().message();
  return built ? std::move(*built) : nullptr;
}

TEST(MercurialAmm, DecodingErrors) {
  KeyedAccount k = PoolFixture{}.keyed();
  // A buffer one byte short gives the length error. One byte more than MERCURIAL_SWAP_STATE_LEN
  // gives a different error, for the byte left unread.
  k.account.data.pop_back();
  EXPECT_EQ(MercurialAmm::from_keyed_account(k, {}).error().message(),
            "Unexpected length of input");
  k.account.data.resize(MERCURIAL_SWAP_STATE_LEN + 1);
  EXPECT_EQ(MercurialAmm::from_keyed_account(k, {}).error().message(), "Not all bytes read");
}

TEST(MercurialAmm, BuiltByTheRegistryAndLearnsItsMintsOnUpdate) {
  // The registry gets only the keyed account, which is owned by the Mercurial program. The label
  // and program checks below show that it picked this adapter.
  auto built = amm_from_keyed_account(PoolFixture{.token_count = 2}.keyed(), AmmContext{});
  ASSERT_TRUE(built && *built);
  amm::Amm& pool = **built;
  EXPECT_EQ(pool.label(), "Mercurial");
  EXPECT_EQ(pool.program_id(), MERCURIAL);
  EXPECT_EQ(pool.key(), POOL);
  testing::expect_registry_answers(pool);
  // With token_count 2, only the first two token accounts follow the pool key.
  EXPECT_EQ(pool.get_accounts_to_update(),
            (std::vector{POOL, TOKEN_ACCOUNTS[0], TOKEN_ACCOUNTS[1]}));
  // The count is seven fixed accounts plus one per used token account: 7 + 2 = 9 here, and 7 + 4 =
  // 11 once the count is capped at four.
  EXPECT_EQ(pool.swap_accounts_len(), 9u);
  // The pool account lists token accounts, not mints. So the mint list stays empty, and every
  // quote fails the input lookup, until an update has read the token accounts.
  EXPECT_TRUE(pool.get_reserve_mints().empty());
  EXPECT_EQ(pool.quote(exact_in(100, MINTS[0], MINTS[1])).error().message(),
            "Failed to find input mint");
  // Only the first two balances are read; the zeros for tokens 2 and 3 are never used.
  ASSERT_TRUE(pool.update(PoolFixture{.token_count = 2}.accounts({1'000, 1'000, 0, 0})));
  EXPECT_EQ(pool.get_reserve_mints(), (std::vector{MINTS[0], MINTS[1]}));
}

TEST(MercurialAmm, QuotesAnyPairOfThePool) {
  const PoolFixture fixture;
  const AmmPtr pool = build(fixture);
  ASSERT_TRUE(pool);
  // The three used tokens hold 5, 4 and 6 million. The fourth account lies outside token_count.
  ASSERT_TRUE(pool->update(fixture.accounts({5'000'000, 4'000'000, 6'000'000, 0})));
  // Token 2 to token 0 and token 2 to token 1; the third balance enters the invariant.
  const auto to_1 = pool->quote(exact_in(100'000, MINTS[2], MINTS[1]));
  ASSERT_TRUE(to_1) << to_1.error().message();
  EXPECT_EQ(to_1->out_amount, 99'733u);
  // The fee is counted in the output mint, as fee_mint shows, at the 0.04 % rate of fee_numerator.
  EXPECT_EQ(to_1->fee_amount, 39u);
  EXPECT_EQ(to_1->in_amount, 100'000u);
  EXPECT_EQ(to_1->fee_mint, MINTS[1]);
  EXPECT_EQ(to_1->fee_pct.to_string(), "0.0004");
  const auto to_0 = pool->quote(exact_in(100'000, MINTS[2], MINTS[0]));
  ASSERT_TRUE(to_0);
  // Token 0 holds 5 million against token 1's 4 million, so the same input buys a different
  // output.
  EXPECT_NE(to_0->out_amount, to_1->out_amount);

  EXPECT_EQ(pool->quote(exact_in(100, key("other"), MINTS[0])).error().message(),
            "Failed to find input mint");
  // MINTS[3] has a token account but lies past token_count 3, so it is not one of the pool's
  // mints.
  EXPECT_EQ(pool->quote(exact_in(100, MINTS[0], MINTS[3])).error().message(),
            "Failed to find output mint");
  // Both mints are found here; it is the curve itself that rejects swapping a token for itself.
  EXPECT_EQ(pool->quote(exact_in(100, MINTS[0], MINTS[0])).error().message(),
            "Failed to curve exchange");
}

TEST(MercurialAmm, MultipliersScaleTokensToOnePrecision) {
  // Token 0 has three decimals fewer than token 1: one unit of it is worth 1,000 of token 1.
  const PoolFixture fixture{.fee_numerator = 0, .token_count = 2, .multipliers = {1'000, 1, 1, 1}};
  const AmmPtr pool = build(fixture);
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->update(fixture.accounts({1'000, 1'000'000, 0, 0})));
  // The multiplier scales token 0's 1,000 units to 1,000,000, balancing token 1. So 10 units in
  // count as 10,000 and pay out 9,999 of token 1, with no fee.
  EXPECT_EQ(pool->quote(exact_in(10, MINTS[0], MINTS[1]))->out_amount, 9'999u);
  // In the other direction, 10,000 of token 1 is worth 10 of token 0 at par, and the curve pays 9.
  EXPECT_EQ(pool->quote(exact_in(10'000, MINTS[1], MINTS[0]))->out_amount, 9u);
}

TEST(MercurialAmm, FailedUpdatesKeepBalancesAndMints) {
  const PoolFixture fixture;
  const AmmPtr pool = build(fixture);
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->update(fixture.accounts({5'000'000, 4'000'000, 6'000'000, 0})));
  auto missing = fixture.accounts({1, 1, 1, 0});
  missing.erase(TOKEN_ACCOUNTS[2]);
  // When an account is missing, the error names it by its base58 key.
  EXPECT_EQ(pool->update(missing).error().message(),
            "Could not find address: " + TOKEN_ACCOUNTS[2].to_base58());
  auto uninitialised = fixture.accounts({1, 1, 1, 0});
  uninitialised[TOKEN_ACCOUNTS[1]].data =
      testing::token_account_data(MINTS[1], 1, solana::AccountState::Uninitialized);
  // A token account in the uninitialised state fails the update as well.
  EXPECT_EQ(pool->update(uninitialised).error().message(),
            "An attempt to operate on an account that hasn't been initialized");
  // Both failed updates left the balances from the successful one in place, so the quote is still
  // the 99,733 found before.
  EXPECT_EQ(pool->quote(exact_in(100'000, MINTS[2], MINTS[1]))->out_amount, 99'733u);

  // A frozen token account still counts.
  auto frozen = fixture.accounts({5'000'000, 4'000'000, 6'000'000, 0});
  frozen[TOKEN_ACCOUNTS[0]].data =
      testing::token_account_data(MINTS[0], 5'000'000, solana::AccountState::Frozen);
  ASSERT_TRUE(pool->update(frozen));
}

TEST(MercurialAmm, TokenCountAboveFourNeverReadsPastTheList) {
  const PoolFixture fixture{.token_count = 9};
  const AmmPtr pool = build(fixture);
  ASSERT_TRUE(pool);
  // With token_count 9 the list stops at the four stored token accounts: the pool plus four makes
  // five.
  EXPECT_EQ(pool->get_accounts_to_update().size(), 5u);
  EXPECT_EQ(pool->swap_accounts_len(), 11u);
  ASSERT_TRUE(pool->update(fixture.accounts({1'000, 1'000, 1'000, 1'000})));
  EXPECT_EQ(pool->get_reserve_mints().size(), 4u);
  // All four balances were read, yet a quote under token_count 9 still fails in the curve.
  EXPECT_EQ(pool->quote(exact_in(100, MINTS[0], MINTS[1])).error().message(),
            "Failed to curve exchange");
}

TEST(MercurialAmm, SwapAccountsAppendThePoolsTokenAccounts) {
  amm::SwapParams params;
  params.source_mint = MINTS[0];
  params.destination_mint = MINTS[1];
  params.source_token_account = key("user-source");
  params.destination_token_account = key("user-destination");
  params.token_transfer_authority = key("user");

  // Find a nonce that gives an address and one that does not.
  std::optional<std::uint8_t> good, bad;
  // The loop counts down from 255 and stops once it has one nonce that derives a program address
  // and one that does not; the test needs both.
  for (int nonce = 255; nonce >= 0 && (!good || !bad); --nonce) {
    const std::uint8_t seed[] = {static_cast<std::uint8_t>(nonce)};
    (Pubkey::create_program_address({POOL.as_span(), std::span(seed)}, MERCURIAL) ? good : bad) =
        static_cast<std::uint8_t>(nonce);
  }
  ASSERT_TRUE(good && bad);

  // The other fixture fields keep their defaults, so token_count 3 puts three pool token accounts
  // at the end of the list.
  const AmmPtr pool = build({.nonce = *good});
  ASSERT_TRUE(pool);
  const auto swap = pool->get_swap_and_account_metas(params);
  ASSERT_TRUE(swap);
  EXPECT_EQ(swap->swap, aggregator::make_swap<10>());
  const std::uint8_t seed[] = {*good};
  // The expected authority is derived the same way, from the pool key and the nonce.
  const Pubkey authority =
      *Pubkey::create_program_address({POOL.as_span(), std::span(seed)}, MERCURIAL);
  const auto r = [](const Pubkey& k) { return AccountMeta::readonly(k); };
  const auto w = [](const Pubkey& k) { return AccountMeta::writable(k); };
  // The program, pool, token program, authority and user are read-only. The user's two token
  // accounts and the pool's token accounts, in pool order, are writable.
  EXPECT_EQ(
      swap->account_metas,
      (std::vector<AccountMeta>{r(MERCURIAL), r(POOL), r(solana::TOKEN_PROGRAM_ID), r(authority),
                                r(key("user")), w(key("user-source")), w(key("user-destination")),
                                w(TOKEN_ACCOUNTS[0]), w(TOKEN_ACCOUNTS[1]), w(TOKEN_ACCOUNTS[2])}));

  // A nonce that gives no address still builds; the failure only shows up when the swap accounts
  // are requested.
  const AmmPtr off_curve = build({.nonce = *bad});
  ASSERT_TRUE(off_curve);
  EXPECT_EQ(off_curve->get_swap_and_account_metas(params).error().message(),
            "Provided seeds do not result in a valid address");
}

}  // namespace
}  // namespace kestrom::core
