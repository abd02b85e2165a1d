#include "core/amms/humidifi_amm.h"

#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/common/byte_image.h"
#include "pools/common/le_words.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using amm::AmmContext;
using amm::AmmPtr;
using amm::KeyedAccount;
using pools::humidifi::HumidifiPoolState;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::exact_in;

const Pubkey HUMIDIFI = program_interfaces::HUMIDIFI_PROGRAM_ID;

// Derives each test key from a fixed prefix plus the name, so calling key again with the same
// name, as the tests do for vaults and users, gives the same key.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:humidifi-amm:") + std::string(name));
}

const Pubkey POOL = key("pool");
const Pubkey M0 = key("mint-0");
const Pubkey M1 = key("mint-1");

// A pool of the test library: plain fields, then a price of mint_1 a unit of mint_0 in 10^-6.
struct TestPool {
  Pubkey mint_0 = M0, mint_1 = M1;
  Pubkey vault_0 = key("vault-0"), vault_1 = key("vault-1");
  std::uint8_t mode = 0;
  // With the default update slot 100 and max age 10, quotes are accepted at clock slots up to 110
  // and refused from 111.
  std::uint64_t last_update_slot = 100;
  std::uint64_t max_age_slots = 10;
  // 2,000,000 at the 10^-6 scale is a price of 2, so 1,000 of mint_0 quotes 2,000 of mint_1.
  std::uint64_t price = 2'000'000;

  // Lays the four keys out at offsets 0, 32, 64 and 96, the mode byte at 128, and the three
  // little-endian words at 129, 137 and 145; 4·32 + 1 + 3·8 = 153 bytes, the exact size read_pool
  // demands.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> d(4 * 32 + 1 + 3 * 8);
    pools::testing::put_pubkey(d, 0, mint_0);
    pools::testing::put_pubkey(d, 32, mint_1);
    pools::testing::put_pubkey(d, 64, vault_0);
    pools::testing::put_pubkey(d, 96, vault_1);
    d[128] = mode;
    pools::testing::put_le(d, 129, last_update_slot);
    pools::testing::put_le(d, 137, max_age_slots);
    pools::testing::put_le(d, 145, price);
    return d;
  }
};

// A stand-in for a pool library: reads TestPool, prices at its price, and names the swap by the
// slot.
class TestLibrary final : public pools::humidifi::HumidifiPoolLibrary {
 public:
  Result<HumidifiPoolState> read_pool(std::span<const std::uint8_t> d) const override {
    // Only exactly 153 bytes are accepted, so dropping one byte, as the tests do, makes both
    // construction and update fail with this library's message.
    if (d.size() != 153) return fail("test pool is 153 bytes");
    HumidifiPoolState s;
    s.mint_0 = pools::read_pubkey_at(d.data());
    s.mint_1 = pools::read_pubkey_at(d.data() + 32);
    s.vault_0 = pools::read_pubkey_at(d.data() + 64);
    s.vault_1 = pools::read_pubkey_at(d.data() + 96);
    s.pool_mode = d[128];
    s.last_update_slot = pools::read_le_at<std::uint64_t>(d.data() + 129);
    s.max_age_slots = pools::read_le_at<std::uint64_t>(d.data() + 137);
    // The last 8 bytes, the price, become the opaque library state that quote reads back.
    s.library_state.assign(d.begin() + 145, d.end());
    return s;
  }
  Result<std::uint64_t> quote(const HumidifiPoolState& pool, std::uint64_t amount, bool from_mint_1,
                              std::uint64_t) const override {
    const auto price = pools::read_le_at<std::uint64_t>(pool.library_state.data());
    if (price == 0) return fail("test pool has no price");
    // Selling mint_0 multiplies by price/10^6 and selling mint_1 by 10^6/price, truncating: with
    // price 2,000,000, 1,000 of mint_1 gives 500, and 8,001 gives 4,000.
    return from_mint_1 ? amount * 1'000'000 / price : amount * price / 1'000'000;
  }
  // The swap value depends only on the slot, so slot 123 gives 123,007, the number the swap test
  // expects in the payload.
  std::uint64_t swap_value(const Pubkey&, const Pubkey&, std::uint64_t slot) const override {
    return slot * 1'000 + 7;
  }
};

KeyedAccount keyed(const TestPool& p) {
  return {POOL, testing::program_account(p.bytes(), HUMIDIFI), std::nullopt};
}

// One map holding the pool and both vaults as token-program accounts with the given amounts, which
// is everything update reads; the vault keys come from the pool passed in.
AccountMap accounts(const TestPool& p, std::uint64_t amount_0, std::uint64_t amount_1) {
  return {{POOL, keyed(p).account},
          {p.vault_0, testing::program_account(testing::token_account_data(M0, amount_0),
                                               solana::TOKEN_PROGRAM_ID)},
          {p.vault_1, testing::program_account(testing::token_account_data(M1, amount_1),
                                               solana::TOKEN_PROGRAM_ID)}};
}

AmmPtr built(const TestPool& p, const AmmContext& context) {
  auto amm = HumidifiAmm::from_keyed_account_with_library(keyed(p), context,
                                                          std::make_shared<TestLibrary>());
  EXPECT_TRUE(amm) << amm.error().message();
  return amm ? std::move(*amm) : nullptr;
}

TEST(HumidifiAmm, TheServersLibraryRefusesEveryPool) {
  // Through the registry the AMM gets the server's own library, which refuses even this
  // well-formed pool.
  const auto refused = amm_from_keyed_account(keyed(TestPool{}), {});
  EXPECT_EQ(error_of(refused), "HumidiFi pool format is not supported");
}

TEST(HumidifiAmm, BuiltAroundTheLibrarysPool) {
  const AmmPtr pool = built({}, {});
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->label(), "HumidiFi");
  EXPECT_EQ(pool->program_id(), HUMIDIFI);
  EXPECT_EQ(pool->key(), POOL);
  EXPECT_EQ(pool->get_reserve_mints(), (std::vector{M0, M1}));
  EXPECT_EQ(pool->get_accounts_to_update(), (std::vector{POOL, key("vault-0"), key("vault-1")}));
  testing::expect_registry_answers(*pool);

  const auto library = std::make_shared<TestLibrary>();
  // A zeroed mint_0 or mint_1 is taken as an uninitialized pool even though the library decoded
  // it.
  EXPECT_EQ(error_of(HumidifiAmm::from_keyed_account_with_library(
                keyed(TestPool{.mint_0 = Pubkey()}), {}, library)),
            "Pool is likely uninitialized");
  EXPECT_EQ(error_of(HumidifiAmm::from_keyed_account_with_library(
                keyed(TestPool{.mint_1 = Pubkey()}), {}, library)),
            "Pool is likely uninitialized");
  // One byte short: the library's own decode error is returned unchanged.
  KeyedAccount short_pool = keyed(TestPool{});
  short_pool.account.data.pop_back();
  EXPECT_EQ(error_of(HumidifiAmm::from_keyed_account_with_library(short_pool, {}, library)),
            "test pool is 153 bytes");
}

TEST(HumidifiAmm, QuotesFreshEnabledPoolsWithinTheOutputVault) {
  AmmContext context;
  // The clock is shared with the AMM through the context, so later stores move the slot the quotes
  // see.
  context.clock_ref.slot->store(100);
  const AmmPtr pool = built({}, context);
  ASSERT_TRUE(pool);
  // Before the first update both vaults are 0.
  EXPECT_EQ(error_of(pool->quote(exact_in(1'000, M0, M1))), "Insufficient reserve");
  // A zero input quotes zero out even against empty vaults, since 0 does not exceed a zero
  // reserve.
  EXPECT_EQ(pool->quote(exact_in(0, M0, M1))->out_amount, 0u);
  ASSERT_TRUE(pool->update(accounts({}, 5'000, 5'000)));

  const auto q = pool->quote(exact_in(1'000, M0, M1));
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->in_amount, 1'000u);
  EXPECT_EQ(q->out_amount, 2'000u);
  EXPECT_EQ(q->fee_amount, 0u);
  EXPECT_EQ(q->fee_mint, M1);
  EXPECT_EQ(pool->quote(exact_in(1'000, M1, M0))->out_amount, 500u);
  EXPECT_EQ(pool->quote(exact_in(1'000, M1, M0))->fee_mint, M1);  // mint_1 both ways
  // 2,500 of mint_0 buys 5,000, exactly the output vault, and is allowed; 2,501 buys 5,002, two
  // over, and is refused.
  EXPECT_EQ(pool->quote(exact_in(2'500, M0, M1))->out_amount, 5'000u);
  EXPECT_EQ(error_of(pool->quote(exact_in(2'501, M0, M1))), "Insufficient reserve");

  // Ages up to max_age_slots are quoted; a slot behind the update is age 0.
  for (const std::uint64_t slot : {0, 99, 110}) {
    // Slot 99 is behind the update at 100 and counts as age 0; slot 110 is age 10, equal to
    // max_age_slots and still fresh.
    context.clock_ref.slot->store(slot);
    EXPECT_TRUE(pool->quote(exact_in(1'000, M0, M1))) << slot;
  }
  // Slot 111 is age 11, one past the limit.
  context.clock_ref.slot->store(111);
  EXPECT_EQ(error_of(pool->quote(exact_in(1'000, M0, M1))), "Pool has not been updated in a while");
  context.clock_ref.slot->store(100);

  const struct {
    std::uint8_t mode;
    std::string error;
  } modes[] = {{1, "Pool disabled"}, {2, "Invalid pool mode"}, {255, "Invalid pool mode"}};
  // Mode 0 is the only one quoted: 1 is reported as disabled and the other tested values as
  // invalid.
  for (const auto& m : modes) {
    ASSERT_TRUE(pool->update(accounts({.mode = m.mode}, 5'000, 5'000)));
    EXPECT_EQ(error_of(pool->quote(exact_in(1'000, M0, M1))), m.error);
  }
  // The library's own error passes through.
  ASSERT_TRUE(pool->update(accounts({.price = 0}, 5'000, 5'000)));
  EXPECT_EQ(error_of(pool->quote(exact_in(1'000, M0, M1))), "test pool has no price");
}

TEST(HumidifiAmm, UpdateKeepsNewVaultAmountsWhenThePoolReadFails) {
  AmmContext context;
  context.clock_ref.slot->store(100);
  const AmmPtr pool = built({}, context);
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->update(accounts({}, 5'000, 5'000)));
  // The new image carries price 4 and vaults of 5,000 and 1,000, but the pool data is cut short so
  // its read fails.
  AccountMap map = accounts({.price = 4'000'000}, 5'000, 1'000);
  map[POOL].data.pop_back();
  EXPECT_EQ(error_of(pool->update(map)), "test pool is 153 bytes");
  // The new vault amounts beside the previous pool state (price 2).
  EXPECT_EQ(pool->quote(exact_in(500, M0, M1))->out_amount, 1'000u);
  EXPECT_EQ(error_of(pool->quote(exact_in(501, M0, M1))), "Insufficient reserve");
  // The first vault is stored before the second is read.
  map = accounts({}, 4'000, 5'000);
  // Cutting the second vault's data to 100 bytes makes its token account unreadable.
  map[key("vault-1")].data.resize(100);
  EXPECT_EQ(error_of(pool->update(map)), solana::INVALID_ACCOUNT_DATA_MESSAGE);
  // vault_0 now holds 4,000: 8,000 of mint_1 at price 2 gives 4,000, and 8,001 still truncates to
  // 4,000, so 8,002 (giving 4,001) is the first amount refused.
  EXPECT_EQ(pool->quote(exact_in(8'000, M1, M0))->out_amount, 4'000u);
  EXPECT_EQ(error_of(pool->quote(exact_in(8'002, M1, M0))), "Insufficient reserve");
  map.erase(key("vault-0"));
  // Without the first vault account the update stops at the lookup, naming the missing key in
  // base58.
  EXPECT_EQ(error_of(pool->update(map)), "Could not find address: " + key("vault-0").to_base58());
}

TEST(HumidifiAmm, SwapCarriesTheLibrarysValueAndTheSide) {
  AmmContext context;
  context.clock_ref.slot->store(123);
  const AmmPtr pool = built({}, context);
  ASSERT_TRUE(pool);
  // Readonly and writable account-meta builders that keep the expected list short.
  const auto r = [](const Pubkey& k) { return AccountMeta::readonly(k); };
  const auto w = [](const Pubkey& k) { return AccountMeta::writable(k); };
  for (const bool from_0 : {true, false}) {
    SCOPED_TRACE(from_0);
    amm::SwapParams params;
    params.source_mint = from_0 ? M0 : M1;
    params.destination_mint = from_0 ? M1 : M0;
    params.source_token_account = key("user-source");
    params.destination_token_account = key("user-destination");
    params.token_transfer_authority = key("user");
    const auto swap = pool->get_swap_and_account_metas(params);
    ASSERT_TRUE(swap);
    // The payload carries the library's swap value for the clock slot and a side byte of 1 when
    // selling mint_0, 0 when selling mint_1.
    EXPECT_EQ(swap->swap, aggregator::make_swap<87>(std::uint64_t{123'007},
                                                    static_cast<std::uint8_t>(from_0 ? 1 : 0)));
    solana::BorshWriter encoded;
    ASSERT_TRUE(aggregator::serialize_swap(swap->swap, encoded));
    // Serialized as the payload's index byte, then the value as an 8-byte little-endian word, then
    // the side byte.
    std::vector<std::uint8_t> expected{
        87, 0x7f, 0xe0, 0x01, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(from_0 ? 1 : 0)};
    EXPECT_EQ(encoded.data(), expected);  // 123,007 = 0x01e07f
    // The user's accounts are listed by mint, not by role: the mint_0 account comes first, so
    // source and destination trade places with the direction.
    EXPECT_EQ(swap->account_metas,
              (std::vector<AccountMeta>{
                  r(HUMIDIFI), r(key("user")), w(POOL), w(key("vault-0")), w(key("vault-1")),
                  w(key(from_0 ? "user-source" : "user-destination")),
                  w(key(from_0 ? "user-destination" : "user-source")), r(solana::SYSVAR_CLOCK_ID),
                  r(solana::TOKEN_PROGRAM_ID), r(solana::SYSVAR_INSTRUCTIONS_ID)}));
  }
}

}  // namespace
}  // namespace kestrom::core
