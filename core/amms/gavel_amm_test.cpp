/*
 * Tests GavelAmm through a 624-byte pool account written field by field at the parser's offsets.
 * It covers decoding errors, construction through the registry, quotes inside and after the
 * snapshot slot, updates, and the swap account list. Quote tests set the slot in their own
 * AmmContext, which the built amm keeps reading.
 */
#include "core/amms/gavel_amm.h"

#include <gtest/gtest.h>

#include <cstring>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "program-interfaces/dex_program_ids.h"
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

const Pubkey GAVEL = program_interfaces::GAVEL_PROGRAM_ID;

// Each name maps to one fixed key, so fixture fields and expected metas built from the same name
// agree.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:gavel:") + std::string(name));
}

const Pubkey POOL = key("pool");
const Pubkey BASE = key("base-mint");
const Pubkey QUOTE = key("quote-mint");

// The 624-byte pool account, written at its offsets; unread fields hold filler bytes.
struct PoolFixture {
  // 30 bps, the 0.003 fee_pct the quotes expect.
  std::uint32_t fee_bps = 30;
  std::uint64_t initialized = 1;
  // The quote test sets the clock to this slot and then to 11.
  std::uint64_t snapshot_slot = 10;
  std::uint64_t snapshot_base = 1'000'000, snapshot_quote = 1'000'000;
  // 10,000 more base and 9,900 less quote than the snapshot.
  std::uint64_t base = 1'010'000, quote = 990'100;

  std::vector<std::uint8_t> bytes() const {
    // Bytes not written below keep the filler value.
    std::vector<std::uint8_t> d(GAVEL_POOL_LEN, 0x6b);
    const auto put = [&](std::size_t at, const auto& v) { std::memcpy(&d[at], &v, sizeof v); };
    const auto put_key = [&](std::size_t at, const Pubkey& k) {
      std::memcpy(&d[at], k.data(), 32);
    };
    // These offsets match the parser's skips: mints and vaults at 24, 56, 96 and 128, fee_bps at
    // 528, and the six u64 fields from 560 to 600.
    put(0, GAVEL_POOL_DISCRIMINATOR);
    put_key(24, BASE);
    put_key(56, key("base-vault"));
    put_key(96, QUOTE);
    put_key(128, key("quote-vault"));
    put(528, fee_bps);
    put(560, initialized);
    put(568, snapshot_slot);
    put(576, snapshot_base);
    put(584, snapshot_quote);
    put(592, base);
    put(600, quote);
    return d;
  }
  KeyedAccount keyed() const {
    return {POOL, testing::program_account(bytes(), GAVEL), std::nullopt};
  }
  AccountMap accounts() const { return {{POOL, keyed().account}}; }
};

// Returns null after recording a failure, so callers assert before use.
AmmPtr build(const PoolFixture& pool, const AmmContext& context) {
  auto built = amm_from_keyed_account(pool.keyed(), context);
  EXPECT_TRUE(built && *built) << (built ? "no constructor" : built.error().message());
  return built ? std::move(*built) : nullptr;
}

TEST(GavelAmm, DecodingErrors) {
  KeyedAccount k = PoolFixture{}.keyed();
  // One byte short.
  k.account.data.pop_back();
  EXPECT_EQ(GavelAmm::from_keyed_account(k, {}).error().message(), "Unexpected length of input");
  // One byte long.
  k.account.data.resize(GAVEL_POOL_LEN + 1);
  EXPECT_EQ(GavelAmm::from_keyed_account(k, {}).error().message(), "Not all bytes read");
  k = PoolFixture{}.keyed();
  // Flipping the low bit of the first byte, the low byte of the little-endian discriminator, makes
  // the found value one more than the expected one, as the message shows.
  k.account.data[0] ^= 1;
  EXPECT_EQ(GavelAmm::from_keyed_account(k, {}).error().message(),
            "Condition failed: `pool_account.header.discriminator == POOL_DISCRIMINATOR` "
            "(9886743430086513269 vs 9886743430086513268)");
}

TEST(GavelAmm, BuiltByTheRegistryWithItsAnswers) {
  // An empty context: none of these answers reads the clock.
  const AmmPtr pool = build({}, {});
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->label(), "Gavel");
  EXPECT_EQ(pool->program_id(), GAVEL);
  EXPECT_EQ(pool->key(), POOL);
  EXPECT_EQ(pool->get_reserve_mints(), (std::vector{BASE, QUOTE}));
  EXPECT_EQ(pool->get_accounts_to_update(), std::vector{POOL});
  testing::expect_registry_answers(*pool);
}

TEST(GavelAmm, QuotesInsideTheSnapshotSlotAndAfterIt) {
  AmmContext context;
  // The slot equals snapshot_slot 10.
  context.clock_ref.slot->store(10);
  const AmmPtr pool = build({}, context);
  ASSERT_TRUE(pool);
  // The pool was sold down this slot: a buy fills at the snapshot price up to q, then the curve.
  for (int twice = 0; twice < 2; ++twice) {  // quoting never changes the pool
    const auto buy = pool->quote(exact_in(20'000, QUOTE, BASE));
    ASSERT_TRUE(buy) << buy.error().message();
    EXPECT_EQ(buy->out_amount, 19'841u);
    // 60 is 0.3 % of the 20,000 input.
    EXPECT_EQ(buy->fee_amount, 60u);
    EXPECT_EQ(buy->in_amount, 20'000u);
    EXPECT_EQ(buy->fee_mint, QUOTE);
    EXPECT_EQ(buy->fee_pct, *math::Decimal::from_str("0.003"));
  }
  const auto sell = pool->quote(exact_in(10'000, BASE, QUOTE));
  ASSERT_TRUE(sell);
  EXPECT_EQ(sell->out_amount, 9'677u);  // away from the snapshot price: the curve alone
  EXPECT_EQ(sell->fee_amount, 29u);
  EXPECT_EQ(sell->fee_mint, QUOTE);

  // In a later slot the reserves are the snapshot: a plain curve trade.
  context.clock_ref.slot->store(11);
  // The store into the context's slot is seen by the amm already built.
  EXPECT_EQ(pool->quote(exact_in(20'000, QUOTE, BASE))->out_amount, 19'939u);
  // A zero amount quotes zero out and zero fee.
  const auto zero = pool->quote(exact_in(0, QUOTE, BASE));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->out_amount, 0u);
  EXPECT_EQ(zero->fee_amount, 0u);
}

TEST(GavelAmm, UpdatesReplaceThePoolAndItsFee) {
  AmmContext context;
  const AmmPtr pool = build({}, context);
  ASSERT_TRUE(pool);
  // initialized 0 makes quotes in both directions fail.
  ASSERT_TRUE(pool->update(PoolFixture{.fee_bps = 100, .initialized = 0}.accounts()));
  EXPECT_EQ(pool->quote(exact_in(100, QUOTE, BASE)).error().message(), "Pool is uninitialized");
  EXPECT_EQ(pool->quote(exact_in(0, BASE, QUOTE)).error().message(), "Pool is uninitialized");
  ASSERT_TRUE(pool->update(PoolFixture{.fee_bps = 100}.accounts()));
  EXPECT_EQ(pool->quote(exact_in(100, QUOTE, BASE))->fee_pct, *math::Decimal::from_str("0.01"));
  // The empty map fails on the pool address.
  EXPECT_EQ(pool->update(AccountMap{}).error().message(),
            "Could not find address: " + POOL.to_base58());
  auto long_account = PoolFixture{}.accounts();
  long_account[POOL].data.push_back(0);
  // A failed update leaves the previous fee_pct, 0.01, in place.
  EXPECT_EQ(pool->update(long_account).error().message(), "Not all bytes read");
  EXPECT_EQ(pool->quote(exact_in(100, QUOTE, BASE))->fee_pct, *math::Decimal::from_str("0.01"));
}

TEST(GavelAmm, SwapAccountsNameTheProgramTwice) {
  const AmmPtr pool = build({}, {});
  ASSERT_TRUE(pool);
  const auto r = [](const Pubkey& k) { return AccountMeta::readonly(k); };
  const auto w = [](const Pubkey& k) { return AccountMeta::writable(k); };
  // A sell puts the user's source in the base slot; a buy puts its destination there.
  for (const bool sell : {true, false}) {
    SCOPED_TRACE(sell);
    amm::SwapParams params;
    params.source_mint = sell ? BASE : QUOTE;
    params.destination_mint = sell ? QUOTE : BASE;
    params.source_token_account = key("user-source");
    params.destination_token_account = key("user-destination");
    params.token_transfer_authority = key("user");
    const auto swap = pool->get_swap_and_account_metas(params);
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->swap, aggregator::make_swap<85>(static_cast<std::uint8_t>(sell ? 1 : 0)));
    // The program appears twice, followed by the fixed account, pool, user authority, user base
    // and quote accounts, both vaults and the token program.
    EXPECT_EQ(swap->account_metas,
              (std::vector<AccountMeta>{
                  r(GAVEL), r(GAVEL),
                  r(Pubkey::from_str_unchecked("37zgQb6PjFuxah6R8CTk67gEvLrpqPQ61E7vh9ARPGFD")),
                  w(POOL), r(key("user")), w(key(sell ? "user-source" : "user-destination")),
                  w(key(sell ? "user-destination" : "user-source")), w(key("base-vault")),
                  w(key("quote-vault")), r(solana::TOKEN_PROGRAM_ID)}));
  }
}

}  // namespace
}  // namespace kestrom::core
