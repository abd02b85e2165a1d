/*
 * Tests for the token-swap fork pool: decoding and construction errors, the program, label and
 * variant of each fork, exact-in quotes checked against hand-computed constant-product numbers,
 * fee rates kept from construction across updates, and the 18-account swap list. ForkPoolFixture
 * writes the 417-byte pool account, in which only the reserves and the fee rates vary. build turns
 * that account into a pool through from_keyed_account, and each test then drives update, quote or
 * get_swap_and_account_metas on the result.
 */
#include "core/amms/token_swap_fork_amm.h"

#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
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
using solana::BorshWriter;
using solana::Pubkey;
using testing::exact_in;
using u128 = unsigned __int128;

const Pubkey OASIS = Pubkey::from_str_unchecked("9tKE7Mbmj4mxDjWatikzGAtkoWosiiZX9y6J4Hfm2R8H");
const Pubkey BONKSWAP = Pubkey::from_str_unchecked("BSwp6bEBihVLdqJRKGgzjcGLHkcTuzmSo1TQkHepzH8p");
const Pubkey GUACSWAP = Pubkey::from_str_unchecked("Gswppe6ERWKpUTXvRPfXdzHhiCyJvLadVvXGfdpBqcE1");

// The fixture and the expectations call this separately with the same name and must get equal
// keys, so each name maps to one fixed key under a shared prefix.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:token-swap-fork:") + std::string(name));
}

const Pubkey POOL = key("pool");
const Pubkey MINT_A = key("mint-a");
const Pubkey MINT_B = key("mint-b");

// The 417-byte pool account; the fields nobody reads hold a filler byte.
struct ForkPoolFixture {
  std::uint64_t reserve_a = 0;
  std::uint64_t reserve_b = 0;
  std::array<u128, 4> fee_rates = {1'000'000'000, 1'000'000'000, 500'000'000, 500'000'000};

  // The byte count traced: 8, then four keys of 32 (128), then 64 filler, then two u64 reserves
  // (16), then 128 filler, then four u128 rates (64), then 8 and 1. That totals 417, the only
  // length the decoder accepts.
  std::vector<std::uint8_t> bytes() const {
    BorshWriter w;
    w.u64(0x1111111111111111);
    w.pubkey(MINT_A).pubkey(MINT_B).pubkey(key("pool-account-1")).pubkey(key("pool-account-2"));
    w.bytes(std::vector<std::uint8_t>(64, 0x22));
    w.u64(reserve_a).u64(reserve_b);
    w.bytes(std::vector<std::uint8_t>(64 + 64, 0x33));
    // At 16 bytes each. The default rates sum to 3 × 10^9 parts of 10^12, which the quote test
    // checks as a fee_pct of 0.003.
    for (u128 rate : fee_rates) w.u128_(rate);
    w.u64(0x4444444444444444).u8(0x55);
    return std::move(w).take();
  }

  KeyedAccount keyed(const Pubkey& owner) const {
    KeyedAccount k;
    k.key = POOL;
    k.account.owner = owner;
    k.account.data = bytes();
    return k;
  }

  // Holds only the pool account, the one key that get_accounts_to_update lists.
  AccountMap accounts() const {
    AccountMap accounts;
    accounts[POOL] = solana::Account{.data = bytes(), .owner = OASIS};
    return accounts;
  }
};

// A failed build records a non-fatal failure with the error message and returns nullptr, so
// callers still guard with ASSERT_TRUE(pool).
AmmPtr build(const ForkPoolFixture& pool, const Pubkey& owner = OASIS) {
  auto built = TokenSwapForkAmm::from_keyed_account(pool.keyed(owner), AmmContext{});
  EXPECT_TRUE(built) << built.error().message();
  return built ? std::move(*built) : nullptr;
}

TEST(TokenSwapForkAmm, DecodingAndConstructionErrors) {
  struct Case {
    const char* name;
    ForkPoolFixture pool;
    std::function<void(KeyedAccount&)> change;
    std::string error;
  };
  // This is 2^127, so two of these sum to 2^128, one past the largest 128-bit value.
  const u128 half = u128{1} << 127;
  // The rate cases show that the four rates are summed in 128 bits, failing with "Overflow" past
  // 2^128 − 1, and that the sum must then fit 64 bits. 2^63 + 2^63 = 2^64 fits 128 bits but fails
  // the conversion, while 2^64 − 1 alone, checked after the loop, is accepted.
  const std::vector<Case> cases = {
      {"short",
       {},
       [](KeyedAccount& k) { k.account.data.pop_back(); },
       "Unexpected length of input"},
      {"empty", {}, [](KeyedAccount& k) { k.account.data.clear(); }, "Unexpected length of input"},
      {"long", {}, [](KeyedAccount& k) { k.account.data.push_back(0); }, "Not all bytes read"},
      {"rates overflow 128 bits",
       {.fee_rates = {half, 0, 0, half}},
       [](KeyedAccount&) {},
       "Overflow"},
      {"rates of 2^64",
       {.fee_rates = {u128{1} << 63, 0, u128{1} << 63, 0}},
       [](KeyedAccount&) {},
       "out of range integral type conversion attempted"},
      // The fee rates are checked before the owner.
      {"rates overflow under a foreign owner",
       {.fee_rates = {half, half, 0, 0}},
       [](KeyedAccount& k) { k.account.owner = key("other-program"); },
       "Overflow"},
      {"foreign owner",
       {},
       [](KeyedAccount& k) { k.account.owner = key("other-program"); },
       "Marco polo owner is not recognized: " + key("other-program").to_base58()},
  };
  // Each case starts from a valid account under OASIS and changes one thing, so the error seen
  // comes from that change alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyedAccount keyed = c.pool.keyed(OASIS);
    c.change(keyed);
    auto built = TokenSwapForkAmm::from_keyed_account(keyed, AmmContext{});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), c.error);
  }
  // The largest sum that fits is accepted.
  EXPECT_TRUE(build({.fee_rates = {~std::uint64_t{0}, 0, 0, 0}}));
}

TEST(TokenSwapForkAmm, EachForkHasItsProgramLabelAndRegistryAnswers) {
  const std::vector<std::tuple<Pubkey, std::uint8_t, std::string_view>> forks = {
      {OASIS, 0, "Oasis"}, {BONKSWAP, 1, "Bonkswap"}, {GUACSWAP, 2, "Guacswap"}};
  // The pools are built through the registry, so the dynamic_cast also checks that each of the
  // three owners reaches TokenSwapForkAmm; a reference cast to the wrong type would throw.
  for (const auto& [program, variant, label] : forks) {
    SCOPED_TRACE(label);
    auto built = amm_from_keyed_account(ForkPoolFixture{}.keyed(program), AmmContext{});
    ASSERT_TRUE(built && *built) << (built ? "no constructor" : built.error().message());
    const amm::Amm& pool = **built;
    EXPECT_EQ(dynamic_cast<const TokenSwapForkAmm&>(pool).fork_variant(), variant);
    EXPECT_EQ(pool.label(), label);
    EXPECT_EQ(pool.program_id(), program);
    EXPECT_EQ(pool.key(), POOL);
    EXPECT_EQ(pool.get_reserve_mints(), (std::vector{MINT_A, MINT_B}));
    EXPECT_EQ(pool.get_accounts_to_update(), std::vector{POOL});
    testing::expect_registry_answers(pool);
    EXPECT_TRUE(pool.dependent_programs().empty());
    EXPECT_EQ(pool.underlying_liquidities(), std::nullopt);
    EXPECT_TRUE(pool.is_trading_enabled());
  }
}

TEST(TokenSwapForkAmm, QuotesTakeTheFeeOffTheOutput) {
  const AmmPtr pool = build({});
  ASSERT_TRUE(pool);
  // Reserves stay 0 until the first update.
  EXPECT_EQ(pool->quote(exact_in(1'000, MINT_A, MINT_B)).error().message(), "Swap failed");

  struct Case {
    std::uint64_t reserve_a, reserve_b, amount;
    Pubkey input, output;
    std::uint64_t out, fee;
  };
  // Rates summing to 3 × 10^9 parts of 10^12: 0.3 % of the curve's output, at least one unit.
  const std::vector<Case> cases = {
      {1'000'000, 1'001'000, 1'000, MINT_A, MINT_B, 997, 3},        // 1,000 out, fee 3
      {1'000'000, 1'000'100, 100, MINT_A, MINT_B, 99, 1},           // 100 out, fee 0.3 → 1
      {1'001'000, 1'000'000, 1'000, MINT_B, MINT_A, 997, 3},        // B is the source
      {1'000'000, 1'001'000, 1'000, key("other"), MINT_A, 997, 3},  // any other input is A
      {1'000, 1'000, 100, MINT_A, MINT_B, 89, 1},  // the curve takes 99 but reports 100
  };
  // Case one traced: with reserves of 1,000,000 A and 1,001,000 B, 1,000 in gives 1,001,000 ×
  // 1,000 / 1,001,000 = 1,000 from the curve, and 0.3 % of that is 3, leaving 997. The last case
  // gives 1,000 × 100 / 1,100 = 90.9, floored to 90, which splits into 89 out and a fee of 1.
  // Those 1,000/1,000 reserves remain for the one-unit quote after the loop, where 1,000 × 1 /
  // 1,001 floors to 0.
  for (const auto& c : cases) {
    // Every case updates the same built pool, so the reserves come from each update while the fee
    // record stays as it was built.
    ASSERT_TRUE(pool->update(
        ForkPoolFixture{.reserve_a = c.reserve_a, .reserve_b = c.reserve_b}.accounts()));
    auto q = pool->quote(exact_in(c.amount, c.input, c.output));
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_EQ(q->in_amount, c.amount);
    EXPECT_EQ(q->out_amount, c.out);
    EXPECT_EQ(q->fee_amount, c.fee);
    EXPECT_EQ(q->fee_mint, c.output);
    // The sum of the rates over 10^12 is 3 × 10^9 / 10^12 = 0.003, the same for every case.
    EXPECT_EQ(q->fee_pct.to_string(), "0.003");
  }
  // Too little input to move the output.
  EXPECT_EQ(pool->quote(exact_in(1, MINT_A, MINT_B)).error().message(), "Swap failed");
}

TEST(TokenSwapForkAmm, FeesStayAsBuiltAndFailedUpdatesKeepTheState) {
  const AmmPtr pool = build({});
  ASSERT_TRUE(pool);
  // The on-chain rates rise to 10 %; the pool keeps quoting 0.3 %.
  ForkPoolFixture raised{.reserve_a = 1'000'000, .reserve_b = 1'001'000};
  raised.fee_rates = {100'000'000'000, 0, 0, 0};
  ASSERT_TRUE(pool->update(raised.accounts()));
  // With reserves of 1,000,000/1,001,000 and 1,000 in, the fee is 3, which is 0.3 % of the curve's
  // 1,000 and not the 100 that the new 10 % rate would give.
  EXPECT_EQ(pool->quote(exact_in(1'000, MINT_A, MINT_B))->fee_amount, 3u);

  AccountMap accounts;
  // An update without the pool account fails and names the missing address in base58.
  auto missing = pool->update(accounts);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Could not find address: " + POOL.to_base58());
  accounts = ForkPoolFixture{}.accounts();
  accounts[POOL].data.push_back(0);
  EXPECT_EQ(pool->update(accounts).error().message(), "Not all bytes read");
  // Neither failed update changed the reserves stored by the successful update above, so the quote
  // still pays 997.
  EXPECT_EQ(pool->quote(exact_in(1'000, MINT_A, MINT_B))->out_amount, 997u);
}

TEST(TokenSwapForkAmm, SwapAccountsListTheForkInstruction) {
  const Pubkey fee_wallet =
      Pubkey::from_str_unchecked("BUX7s2ef2htTGb2KKoPHWkmzxPj4nTWMWRgs5CSbQxf9");
  const std::vector<std::tuple<Pubkey, const char*, const char*>> forks = {
      {OASIS, "BE5YRQ6N6LCw7UL3JwzVp317EWa4mzJY6JKDaudcXu7A",
       "JM78XNzeQRmZXDAP4DSq88ZdErbuSXSLE6fkRsVDKSu"},
      {BONKSWAP, "2QWN6WjrJ3RAk51ecxLxaLPfFCYLAnmWJwJ1oKA92CRD",
       "8NyaPDJeC2eaBGpkRpZKnD9S448AZGgjSvumFe92DRK2"},
      {GUACSWAP, "EzV4QKycvp4EDuAoTGjyY9HUS9Zn15vcmHkHJdNKHCnY",
       "FRwL3qJHuT5iYTNopCyhU1tyDn1HwtHbSa1ieYF6q2m9"},
  };
  for (const auto& [program, state_account, extra_account] : forks) {
    const AmmPtr pool = build({}, program);
    ASSERT_TRUE(pool);
    // Within each fork only the instruction's direction byte and the order of the two user token
    // accounts depend on the direction.
    for (const bool a_to_b : {true, false}) {
      SCOPED_TRACE(fmt::format("{} {}", program, a_to_b));
      amm::SwapParams params;
      params.source_mint = a_to_b ? MINT_A : MINT_B;
      params.destination_mint = a_to_b ? MINT_B : MINT_A;
      params.source_token_account = key("user-source");
      params.destination_token_account = key("user-destination");
      params.token_transfer_authority = key("user");
      auto swap = pool->get_swap_and_account_metas(params);
      ASSERT_TRUE(swap) << swap.error().message();
      // Variant 23 carries 1 for A to B and 0 for B to A.
      EXPECT_EQ(swap->swap, aggregator::make_swap<23>(static_cast<std::uint8_t>(a_to_b ? 1 : 0)));
      const auto r = [](const Pubkey& k) { return AccountMeta::readonly(k); };
      const auto w = [](const Pubkey& k) { return AccountMeta::writable(k); };
      // The list has eighteen entries, matching swap_accounts_len: the fork program and its
      // state_account, the pool, both mints, both pool accounts, the user's A-side then B-side
      // account, and the authority. These are followed by a fee wallet's associated token accounts
      // for both mints, the wallet itself, the fork's extra_account, and four fixed program and
      // sysvar keys.
      const std::vector<AccountMeta> expected = {
          r(program),
          r(Pubkey::from_str_unchecked(state_account)),
          w(POOL),
          r(MINT_A),
          r(MINT_B),
          w(key("pool-account-1")),
          w(key("pool-account-2")),
          w(key(a_to_b ? "user-source" : "user-destination")),
          w(key(a_to_b ? "user-destination" : "user-source")),
          w(key("user")),
          w(solana::get_associated_token_address(fee_wallet, MINT_A)),
          w(solana::get_associated_token_address(fee_wallet, MINT_B)),
          w(fee_wallet),
          r(Pubkey::from_str_unchecked(extra_account)),
          r(Pubkey()),  // the System program
          r(solana::TOKEN_PROGRAM_ID),
          r(solana::ASSOCIATED_TOKEN_PROGRAM_ID),
          r(solana::SYSVAR_RENT_ID),
      };
      EXPECT_EQ(swap->account_metas, expected);
    }
  }
}

}  // namespace
}  // namespace kestrom::core
