/*
 * Tests the decimal wrapper through the registry, using account bytes written with a Borsh writer
 * in the layout the decoder reads: an 8-byte discriminator, the decimals byte, the multiplier, the
 * three keys and the nonce. The cases cover both length errors, the fixed registry answers,
 * deposit and withdrawal arithmetic including remainders and overflow, and the account order in
 * each direction.
 */
#include "core/amms/saber_decimals_amm.h"

#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AmmContext;
using amm::AmmPtr;
using amm::KeyedAccount;
using solana::AccountMeta;
using solana::Pubkey;
using testing::exact_in;

const Pubkey WRAPPER_PROGRAM = program_interfaces::SABER_DECIMALS_PROGRAM_ID;

Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:saber-decimals:") + std::string(name));
}

const Pubkey WRAPPER = key("wrapper");
const Pubkey UNDERLYING = key("underlying-mint");
const Pubkey WRAPPED = key("wrapped-mint");

KeyedAccount wrapper_account(std::uint64_t multiplier) {
  solana::BorshWriter w;
  // The decoder never compares the discriminator, so any eight bytes serve here. The decimals byte
  // and the trailing nonce are skipped on decoding and affect no result.
  w.u64(0x0807060504030201).u8(9).u64(multiplier);
  w.pubkey(UNDERLYING).pubkey(key("wrapper-tokens")).pubkey(WRAPPED).u8(254);
  return {WRAPPER, testing::program_account(std::move(w).take(), WRAPPER_PROGRAM), std::nullopt};
}

AmmPtr build(std::uint64_t multiplier) {
  auto built = amm_from_keyed_account(wrapper_account(multiplier), AmmContext{});
  EXPECT_TRUE(built && *built) << (built ? "no constructor" : built.error().message());
  return built ? std::move(*built) : nullptr;
}

TEST(SaberDecimalsAmm, DecodingErrorsAndRegistryAnswers) {
  KeyedAccount k = wrapper_account(10);
  // 7 bytes fall short of the discriminator itself.
  k.account.data.resize(7);
  EXPECT_EQ(SaberDecimalsAmm::from_keyed_account(k, {}).error().message(),
            "Not enough data for discriminator");
  k = wrapper_account(10);
  // One byte short of the 114 bytes the discriminator and body need.
  k.account.data.pop_back();
  EXPECT_EQ(SaberDecimalsAmm::from_keyed_account(k, {}).error().message(),
            "Unexpected length of input");

  const AmmPtr pool = build(10);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->label(), "Saber (Decimals)");
  EXPECT_EQ(pool->program_id(), WRAPPER_PROGRAM);
  EXPECT_EQ(pool->key(), WRAPPER);
  EXPECT_EQ(pool->get_reserve_mints(), (std::vector{UNDERLYING, WRAPPED}));
  EXPECT_TRUE(pool->get_accounts_to_update().empty());
  EXPECT_TRUE(pool->update(amm::AccountMap{}));
  testing::expect_registry_answers(*pool);
}

TEST(SaberDecimalsAmm, DepositsMultiplyAndWithdrawalsSpendWholeMultiples) {
  struct Case {
    const char* name;
    std::uint64_t multiplier, amount;
    Pubkey input;
    std::uint64_t in, out;
  };
  // Each case builds a pool with its own multiplier. in is what the quote reports as spent, so a
  // withdrawal of 25 spends only 20, and an input below the multiplier spends and pays nothing.
  const Case cases[] = {
      {"deposit", 10, 25, UNDERLYING, 25, 250},
      {"withdrawal", 10, 25, WRAPPED, 20, 2},
      {"withdrawal below the multiplier", 10, 5, WRAPPED, 0, 0},
      {"any other mint withdraws", 10, 25, key("other"), 20, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto q = build(c.multiplier)->quote(exact_in(c.amount, c.input, key("out")));
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_EQ(q->in_amount, c.in);
    EXPECT_EQ(q->out_amount, c.out);
    EXPECT_EQ(q->fee_amount, 0u);
    EXPECT_EQ(q->fee_mint, Pubkey());
    EXPECT_TRUE(q->fee_pct.is_zero());
  }
  // (2^64 − 1) / 999 × 1,000 is larger than 2^64 − 1, so the deposit's multiplication overflows.
  EXPECT_EQ(
      build(1'000)->quote(exact_in(~std::uint64_t{0} / 999, UNDERLYING, WRAPPED)).error().message(),
      "mul overflow");
  // Only a withdrawal divides, so the zero check shows up on the wrapped side.
  EXPECT_EQ(build(0)->quote(exact_in(25, WRAPPED, UNDERLYING)).error().message(),
            "denominator is zero");
}

TEST(SaberDecimalsAmm, SwapAccountsByDirection) {
  const AmmPtr pool = build(10);
  ASSERT_TRUE(pool);
  const auto r = [](const Pubkey& k) { return AccountMeta::readonly(k); };
  const auto w = [](const Pubkey& k) { return AccountMeta::writable(k); };
  for (const bool deposit : {true, false}) {
    SCOPED_TRACE(deposit);
    amm::SwapParams params;
    params.source_mint = deposit ? UNDERLYING : WRAPPED;
    params.destination_mint = deposit ? WRAPPED : UNDERLYING;
    params.source_token_account = key("user-source");
    params.destination_token_account = key("user-destination");
    params.token_transfer_authority = key("user");
    const auto swap = pool->get_swap_and_account_metas(params);
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->swap, deposit ? aggregator::make_swap<1>() : aggregator::make_swap<2>());
    // The wrapper program comes first, then the wrapper, the wrapped mint and the wrapper's token
    // account. After them come the user as a read-only authority, the user's underlying account,
    // the user's wrapped account and the token program: eight in all.
    EXPECT_EQ(
        swap->account_metas,
        (std::vector<AccountMeta>{
            r(WRAPPER_PROGRAM), r(WRAPPER), w(WRAPPED), w(key("wrapper-tokens")), r(key("user")),
            w(key(deposit ? "user-source" : "user-destination")),
            w(key(deposit ? "user-destination" : "user-source")), r(solana::TOKEN_PROGRAM_ID)}));
  }
}

}  // namespace
}  // namespace kestrom::core
