/*
 * Exercises BalansolAmm through the registry on a two-mint fixture pool that is serialized to
 * account bytes. One test checks construction, the interface answers and decode errors. Another
 * checks quotes before and after updates, including that a failed update keeps the last pool. The
 * third checks the exact swap account list with each choice of trailing account, and the errors
 * for mints outside the pool.
 */
#include "core/amms/balansol_amm.h"

#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/balansol/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using amm::AmmPtr;
using amm::KeyedAccount;
using pools::balansol::BalansolPool;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::exact_in;

const Pubkey BALANSOL = program_interfaces::BALANSOL_PROGRAM_ID;

Pubkey key(std::string_view name) {
  // A fixed prefix plus the name gives each fixture its own deterministic key.
  return Pubkey::from_seed_text(std::string("kestrom-test:balansol-amm:") + std::string(name));
}

const Pubkey POOL = key("pool");
const Pubkey A = key("mint-a");
const Pubkey B = key("mint-b");

// Two mints of equal weight, 1,000 each, a 25 % fee and no tax.
BalansolPool pool() {
  BalansolPool p;
  // Read against the 0.25 fee_pct that the quote test expects, the fee is stored over a
  // denominator of 10^9.
  p.fee = 250'000'000;
  p.tax_recipient = key("tax-recipient");
  p.mints = {A, B};
  p.treasuries = {key("treasury-a"), key("treasury-b")};
  p.reserves = {1'000, 1'000};
  // Equal weights make the weight ratio 1, so the quotes below reduce to plain constant-product
  // numbers.
  p.weights = {1, 1};
  return p;
}

KeyedAccount keyed(const BalansolPool& p) {
  return {POOL, testing::program_account(pools::balansol::testing::pool_account_data(p), BALANSOL),
          std::nullopt};
}

AmmPtr built(const BalansolPool& p) {
  // Goes through the registry rather than BalansolAmm directly, so it also checks that the pool's
  // owner program maps to this AMM.
  auto amm = amm_from_keyed_account(keyed(p), {});
  // A success holding a null pointer means the registry had no constructor, so that case gets its
  // own message.
  EXPECT_TRUE(amm && *amm) << (amm ? "no constructor" : amm.error().message());
  return amm ? std::move(*amm) : nullptr;
}

TEST(BalansolAmm, BuiltByTheRegistryWithItsAnswers) {
  const AmmPtr pool_amm = built(pool());
  ASSERT_TRUE(pool_amm);
  EXPECT_EQ(pool_amm->label(), "Balansol");
  EXPECT_EQ(pool_amm->program_id(), BALANSOL);
  EXPECT_EQ(pool_amm->key(), POOL);
  EXPECT_EQ(pool_amm->get_reserve_mints(), (std::vector{A, B}));
  EXPECT_EQ(pool_amm->get_accounts_to_update(), std::vector{POOL});
  testing::expect_registry_answers(*pool_amm);

  KeyedAccount k = keyed(pool());
  // At 7 bytes decoding fails on the discriminator; at 40 bytes the discriminator reads, but the
  // body runs short.
  k.account.data.resize(7);
  EXPECT_EQ(error_of(BalansolAmm::from_keyed_account(k, {})), "Not enough data for discriminator");
  k.account.data.resize(40);
  EXPECT_EQ(error_of(BalansolAmm::from_keyed_account(k, {})), "failed to fill whole buffer");
}

TEST(BalansolAmm, QuotesAndUpdates) {
  const AmmPtr p = built(pool());
  ASSERT_TRUE(p);
  const auto q = p->quote(exact_in(1'000, A, B));
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->in_amount, 1'000u);
  // The exact value is 428.57, so the output is rounded down.
  EXPECT_EQ(q->out_amount, 428u);  // 750 net: (1 - 1,000 / 1,750) x 1,000
  EXPECT_EQ(q->fee_amount, 250u);
  EXPECT_EQ(q->fee_mint, A);
  EXPECT_EQ(q->fee_pct, *math::Decimal::from_str("0.25"));
  // Same reserves and weights on both sides give the same 428.
  EXPECT_EQ(p->quote(exact_in(1'000, A, A))->out_amount, 428u);  // itself: e = 1
  // A zero amount and a mint outside the pool both fail.
  EXPECT_EQ(error_of(p->quote(exact_in(0, A, B))), "calculate quote fails");
  EXPECT_EQ(error_of(p->quote(exact_in(1'000, A, key("other")))), "calculate quote fails");

  BalansolPool next = pool();
  next.fee = 0;
  // With both weights zero the quote fails, shown next.
  next.weights = {0, 0};
  ASSERT_TRUE(p->update({{POOL, keyed(next).account}}));
  EXPECT_EQ(error_of(p->quote(exact_in(1'000, A, B))), "calculate quote fails");
  next.weights = {1, 1};
  ASSERT_TRUE(p->update({{POOL, keyed(next).account}}));
  // With no fee the whole 1,000 goes in: (1 - 1,000 / 2,000) × 1,000 = 500.
  EXPECT_EQ(p->quote(exact_in(1'000, A, B))->out_amount, 500u);
  EXPECT_EQ(p->quote(exact_in(1'000, A, B))->fee_amount, 0u);
  // A failed update keeps the last pool.
  EXPECT_EQ(error_of(p->update({})), "Could not find address: " + POOL.to_base58());
  AccountMap short_account{{POOL, keyed(pool()).account}};
  // Five bytes is too short for the discriminator.
  short_account[POOL].data.resize(5);
  EXPECT_EQ(error_of(p->update(short_account)), "Not enough data for discriminator");
  // Still 500, so the no-fee pool from the last good update remained.
  EXPECT_EQ(p->quote(exact_in(1'000, A, B))->out_amount, 500u);
}

TEST(BalansolAmm, SwapAccountsEndWithTheSourceAccountOrTheAggregator) {
  const AmmPtr p = built(pool());
  ASSERT_TRUE(p);
  // Derived the same way as in the AMM, so a change to its seeds shows up here.
  const Pubkey treasurer =
      Pubkey::find_program_address({solana::seed_bytes("treasurer"), POOL.as_span()}, BALANSOL)
          .first;
  const auto r = [](const Pubkey& k) { return AccountMeta::readonly(k); };
  const auto w = [](const Pubkey& k) { return AccountMeta::writable(k); };
  amm::SwapParams params;
  params.source_mint = B;
  params.destination_mint = A;
  params.source_token_account = key("user-source");
  params.destination_token_account = key("user-destination");
  params.token_transfer_authority = key("user");
  params.aggregator_program_id = key("aggregator");
  // Source is B, so the source treasury is treasury-b; the tax account is for destination mint A.
  const std::vector<AccountMeta> instruction = {
      r(BALANSOL),
      w(key("user")),
      w(POOL),
      w(key("tax-recipient")),
      r(B),
      r(treasurer),
      w(key("treasury-b")),
      w(key("user-source")),
      r(A),
      w(key("treasury-a")),
      w(key("user-destination")),
      w(solana::get_associated_token_address(key("tax-recipient"), A)),
      r(solana::SYSTEM_PROGRAM_ID),
      r(solana::TOKEN_PROGRAM_ID),
      r(solana::ASSOCIATED_TOKEN_PROGRAM_ID),
      r(solana::SYSVAR_RENT_ID),
  };
  const auto expect_last = [&](const AccountMeta& last) {
    const auto swap = p->get_swap_and_account_metas(params);
    ASSERT_TRUE(swap) << swap.error().message();
    EXPECT_EQ(swap->swap, aggregator::make_swap<22>());
    auto expected = instruction;
    expected.push_back(last);
    EXPECT_EQ(swap->account_metas, expected);
  };
  // referral_token_accounts is null here.
  expect_last(r(key("aggregator")));  // no map
  const std::unordered_map<Pubkey, Pubkey> other{{A, key("user-a")}};
  params.referral_token_accounts = &other;
  expect_last(r(key("aggregator")));  // the source mint is not in the map
  const std::unordered_map<Pubkey, Pubkey> with_source{{B, key("user-b")}};
  params.referral_token_accounts = &with_source;
  // Only a map that holds the source mint makes the trailing account the user's, and writable.
  expect_last(w(key("user-b")));

  params.source_mint = key("other");
  // Each unknown mint gets its own message: source first, then destination.
  EXPECT_EQ(error_of(p->get_swap_and_account_metas(params)), "source mint not found");
  params.source_mint = B;
  params.destination_mint = key("other");
  EXPECT_EQ(error_of(p->get_swap_and_account_metas(params)), "destination mint not found");
}

}  // namespace
}  // namespace kestrom::core
