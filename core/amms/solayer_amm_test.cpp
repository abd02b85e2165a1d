/*
 * Tests the Solayer pool on a hand-written `EndoAVS` account built through the registry. The built
 * pool quotes one for one with no fee, and its deposit and withdrawal legs list the user's
 * accounts by token. Data that is not a whole `EndoAVS` account builds no pool.
 */
#include "core/amms/solayer_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/associated_token.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using program_interfaces::SOLAYER_PROGRAM_ID;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::exact_in;
using ::testing::HasSubstr;

// Seed-text keys give fixed, distinct addresses for the pool and its two mints.
const Pubkey POOL = Pubkey::from_seed_text("kestrom-test:solayer:pool");
const Pubkey POOL_TOKEN = Pubkey::from_seed_text("kestrom-test:solayer:pool-token");
const Pubkey DEPOSIT_TOKEN = Pubkey::from_seed_text("kestrom-test:solayer:deposit-token");

// An `EndoAVS` account: discriminator, bump, authority, the two mints, the stored vault, name
// and URL.
std::vector<std::uint8_t> endo_avs_data() {
  solana::BorshWriter w;
  w.bytes(program_interfaces::solayer::EndoAVS::DISCRIMINATOR).u8(254);
  w.pubkey(Pubkey::from_seed_text("kestrom-test:solayer:authority"));
  w.pubkey(POOL_TOKEN).pubkey(DEPOSIT_TOKEN);
  // The leg never lists this stored vault, because it derives its vault from the pool key.
  w.pubkey(Pubkey::from_seed_text("kestrom-test:solayer:stored-vault"));
  w.string("Solayer pool").string("https://example.org");
  return std::move(w).take();
}

Result<amm::AmmPtr> build(std::vector<std::uint8_t> data) {
  amm::KeyedAccount keyed;
  keyed.key = POOL;
  keyed.account.owner = SOLAYER_PROGRAM_ID;
  keyed.account.data = std::move(data);
  // Construction runs through the registry function rather than `SolayerAmm::from_keyed_account`,
  // with the owner set to the Solayer program.
  return amm_from_keyed_account(keyed, amm::AmmContext{});
}

TEST(SolayerAmm, QuotesOneForOneBothWays) {
  const auto built = build(endo_avs_data());
  ASSERT_TRUE(built && *built);
  const amm::Amm& pool = **built;
  EXPECT_EQ(pool.label(), "Solayer");
  EXPECT_EQ(pool.program_id(), SOLAYER_PROGRAM_ID);
  EXPECT_EQ(pool.key(), POOL);
  EXPECT_EQ(pool.get_reserve_mints(), (std::vector<Pubkey>{POOL_TOKEN, DEPOSIT_TOKEN}));
  EXPECT_TRUE(pool.get_accounts_to_update().empty());
  testing::expect_registry_answers(pool);
  EXPECT_FALSE(pool.is_one_way());

  // Both directions quote 1,000,000 for 1,000,000, and the fee is counted in the input mint.
  for (const auto& [in, out] :
       {std::pair{DEPOSIT_TOKEN, POOL_TOKEN}, {POOL_TOKEN, DEPOSIT_TOKEN}}) {
    const auto quote = pool.quote(exact_in(1'000'000, in, out));
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->in_amount, 1'000'000u);
    EXPECT_EQ(quote->out_amount, 1'000'000u);
    EXPECT_EQ(quote->fee_amount, 0u);
    EXPECT_EQ(quote->fee_mint, in);
    EXPECT_TRUE(quote->fee_pct.is_zero());
  }
}

TEST(SolayerAmm, DepositsAndWithdrawalsListTheUsersAccountsByToken) {
  const auto built = build(endo_avs_data());
  ASSERT_TRUE(built && *built);
  amm::SwapParams params;
  params.source_token_account = Pubkey::from_seed_text("kestrom-test:solayer:source");
  params.destination_token_account = Pubkey::from_seed_text("kestrom-test:solayer:destination");
  // The expected lists below carry this authority without the signer flag.
  params.token_transfer_authority = Pubkey::from_seed_text("kestrom-test:solayer:user");
  // The user's deposit-token account, then the user's pool-token account.
  const auto expected = [&](const Pubkey& deposit_account, const Pubkey& pool_account) {
    // The program comes first, then the authority, the pool, the pool-token mint, the derived
    // vault and the deposit mint; only the last two user accounts depend on the direction.
    return std::vector<AccountMeta>{
        AccountMeta::readonly(SOLAYER_PROGRAM_ID),
        AccountMeta::readonly(params.token_transfer_authority),
        AccountMeta::readonly(POOL),
        AccountMeta::writable(POOL_TOKEN),
        AccountMeta::writable(solana::get_associated_token_address(POOL, DEPOSIT_TOKEN)),
        AccountMeta::readonly(DEPOSIT_TOKEN),
        AccountMeta::writable(deposit_account),
        AccountMeta::writable(pool_account),
        AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
    };
  };

  params.source_mint = DEPOSIT_TOKEN;
  params.destination_mint = POOL_TOKEN;
  const auto deposit = (*built)->get_swap_and_account_metas(params);
  ASSERT_TRUE(deposit) << deposit.error().message();
  EXPECT_EQ(deposit->swap, aggregator::make_swap<62>());
  EXPECT_EQ(deposit->account_metas,
            expected(params.source_token_account, params.destination_token_account));

  // Withdrawing reverses the mints, so the destination account now fills the deposit slot and the
  // source account fills the pool slot.
  params.source_mint = POOL_TOKEN;
  params.destination_mint = DEPOSIT_TOKEN;
  const auto withdrawal = (*built)->get_swap_and_account_metas(params);
  ASSERT_TRUE(withdrawal) << withdrawal.error().message();
  EXPECT_EQ(withdrawal->swap, aggregator::make_swap<63>());
  EXPECT_EQ(withdrawal->account_metas,
            expected(params.destination_token_account, params.source_token_account));

  // Equal mints on either token, and a mint outside the pool, each match neither direction.
  for (const auto& [in, out] : {std::pair{DEPOSIT_TOKEN, DEPOSIT_TOKEN},
                                {POOL_TOKEN, POOL_TOKEN},
                                {DEPOSIT_TOKEN, solana::WSOL_MINT}}) {
    params.source_mint = in;
    params.destination_mint = out;
    EXPECT_EQ(error_of((*built)->get_swap_and_account_metas(params)), "Invalid token mints");
  }
}

TEST(SolayerAmm, OnlyEndoAvsAccountsBuildAPool) {
  std::vector<std::uint8_t> other = endo_avs_data();
  // Flipping one bit of the first byte breaks the discriminator, while the cut to 100 bytes stops
  // the data partway through.
  other[0] ^= 1;
  std::vector<std::uint8_t> truncated = endo_avs_data();
  truncated.resize(100);
  // Seven zero bytes, a wrong discriminator and a cut-short account must each fail with a
  // non-empty message.
  for (const auto& data : {std::vector<std::uint8_t>(7, 0), other, truncated}) {
    const auto built = build(data);
    ASSERT_FALSE(built);
    EXPECT_FALSE(built.error().message().empty());
  }
  // The cut account's full message carries the reader's short-buffer error.
  EXPECT_THAT(build(truncated).error().full_message(), HasSubstr("failed to fill whole buffer"));
}

}  // namespace
}  // namespace kestrom::core
