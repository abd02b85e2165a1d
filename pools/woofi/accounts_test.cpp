/*
 * Tests that each Woofi decoder reads fields at their offsets by encoding records with the fixture
 * image builders and comparing the decoded structs for equality. Also tests that malformed data
 * fails with the expected framework error number (3001, 3002 or 3003) and message, and that
 * trailing bytes are accepted.
 */
#include "pools/woofi/accounts.h"

#include <gtest/gtest.h>

#include "pools/woofi/test_fixtures.h"
#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::woofi {
namespace {

using namespace testing;

std::uint32_t anchor_number(const Error& e) {
  const auto* a = program_interfaces::anchor_error(e);
  // Errors that carry no Anchor number report 0, which no case expects.
  return a ? a->number : 0;
}

// Key with all 32 bytes set to n, so each field in a record gets a distinct key.
Pubkey key(std::uint8_t n) {
  std::array<std::uint8_t, 32> b{};
  b.fill(n);
  return Pubkey(b);
}

TEST(WoofiAccounts, DecodeAtTheirOffsets) {
  Wooracle o;
  o.base_feed_id.fill(0x11);
  o.pyth_max_age = 60;
  o.price_decimals = 8;
  o.quote_decimals = 6;
  o.base_decimals = 9;
  o.updated_at = 1'700'000'000;
  o.stale_seconds = -3;
  o.bound = 10'000'000'000'000'000;
  // Values above 64 bits and the all-ones maximum check that the full 128 bits are decoded.
  o.price = (u128{1} << 100) + 7;
  o.coeff = 123;
  o.spread = 456;
  o.range_min = 1;
  o.range_max = ~u128{0};
  o.quote_feed_id.fill(0x22);
  const auto oracle = decode_wooracle(wooracle_image(o));
  ASSERT_TRUE(oracle) << oracle.error().message();
  EXPECT_EQ(*oracle, o);

  WooPool p;
  p.fee_rate = 25;
  p.max_gamma = 1;
  p.max_notional_value = 2;
  p.balance_cap = 3;
  p.min_amount = 4;
  p.unclaimed_fee = u128{1} << 127;
  p.token_mint = key(5);
  p.quote_mint = key(6);
  const auto pool = decode_woopool(woopool_image(p));
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_EQ(*pool, p);

  WooAmmPool a;
  Pubkey* fields[] = {&a.wooconfig,          &a.wooracle_a,    &a.woopool_a,
                      &a.price_update_a,     &a.token_mint_a,  &a.token_vault_a,
                      &a.wooracle_b,         &a.woopool_b,     &a.price_update_b,
                      &a.token_mint_b,       &a.token_vault_b, &a.quote_mint,
                      &a.quote_price_update, &a.quote_woopool, &a.quote_token_vault};
  std::uint8_t n = 1;
  // Numbers the 15 keys 1 to 15 in declaration order, so a swapped offset shows up as a wrong
  // field.
  for (auto* f : fields) *f = key(n++);
  const auto pair = decode_wooammpool(wooammpool_image(a));
  ASSERT_TRUE(pair) << pair.error().message();
  EXPECT_EQ(*pair, a);

  // Seven empty authority lists make the shortest config: 101 bytes.
  const auto config = decode_wooconfig(wooconfig_image(true));
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->paused);
}

TEST(WoofiAccounts, RefuseWhatDoesNotDecode) {
  auto paused_two = wooconfig_image(false);
  // Byte 40 follows the 8-byte discriminator and the 32-byte authority, so it is the paused flag.
  paused_two[40] = 2;
  auto config_short = wooconfig_image(false);
  config_short.pop_back();
  // One list claims two keys: 64 more bytes are needed than the data holds.
  auto list_past_end = wooconfig_image(false);
  // Low byte of the first list's little-endian count; the 63 added bytes leave the data one byte
  // short of what the two extra keys require.
  list_past_end[41] = 2;
  list_past_end.resize(list_past_end.size() + 63);
  auto pool_283 = woopool_image({});
  pool_283.pop_back();
  auto oracle_as_pool = woopool_image({});
  const auto oracle_short = [] {
    auto d = wooracle_image({});
    d.pop_back();
    return d;
  }();
  struct Case {
    const char* name;
    Result<bool> decoded;
    std::uint32_t number;
  };
  // Reduces each decoder's result to Result<bool>, so different record types fit in one case
  // table.
  const auto ok = [](const auto& r) -> Result<bool> {
    if (!r) return std::unexpected(r.error());
    return true;
  };
  const Case cases[] = {
      {"config paused byte 2", ok(decode_wooconfig(paused_two)), 3003},
      {"config one byte short", ok(decode_wooconfig(config_short)), 3003},
      {"config key list past the data", ok(decode_wooconfig(list_past_end)), 3003},
      {"pool of 283 bytes", ok(decode_woopool(pool_283)), 3003},
      {"oracle with the pool discriminator", ok(decode_wooracle(oracle_as_pool)), 3002},
      {"oracle one byte short", ok(decode_wooracle(oracle_short)), 3003},
      {"pair of 7 bytes", ok(decode_wooammpool(Bytes(7))), 3001},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.decoded) << c.name;
    EXPECT_EQ(anchor_number(c.decoded.error()), c.number)
        << c.name << ": " << c.decoded.error().message();
  }
  EXPECT_NE(
      decode_wooconfig(paused_two).error().full_message().find("Invalid bool representation: 2"),
      std::string::npos);
  EXPECT_NE(decode_wooracle(oracle_as_pool).error().message().find("Wooracle"), std::string::npos);

  // 284 bytes and longer decode.
  auto pool_longer = woopool_image({});
  // Trailing bytes (here 16 bytes of 0xee) are ignored by the decoder.
  pool_longer.resize(300, 0xee);
  EXPECT_TRUE(decode_woopool(woopool_image({})));
  EXPECT_TRUE(decode_woopool(pool_longer));
}

}  // namespace
}  // namespace kestrom::pools::woofi
