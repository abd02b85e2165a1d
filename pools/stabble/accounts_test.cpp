/*
 * Checks the byte layouts of the stable pool, weighted pool and vault accounts. Fixture structs
 * are written to bytes by the test helpers, compared with hand-placed bytes or spot-read offsets,
 * and decoded back to equal structs. A table of corrupted images then checks the Anchor error
 * number each decoder returns: 3001 for data shorter than the discriminator, 3002 for the other
 * account's discriminator, and 3003 for a bad field, a count beyond the data or a cut image.
 */
#include "pools/stabble/accounts.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pools/common/byte_image.h"
#include "pools/stabble/test_fixtures.h"
#include "program-interfaces/anchor_account.h"

namespace kestrom::pools::stabble {
namespace {

using pools::testing::put_le;
using pools::testing::put_pubkey;

// The fixed prefix plus the name always yields the same key, so fixtures built twice compare
// equal.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text("kestrom-test:stabble-accounts:" + std::string(name));
}

// Gives 0 for an error that is not an Anchor error, the same value the case table uses for a
// decode that succeeds.
std::uint32_t error_number(const Error& error) {
  const auto* anchor = program_interfaces::anchor_error(error);
  return anchor ? anchor->number : 0;
}

template <class T>
Result<void> status(const Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// Each field gets a distinct non-zero value and the ramp start is negative, so a misplaced offset
// or a lost sign shows up. The token tuples are mint, decimals, scaling_up, scaling_factor and
// balance.
StablePool stable_pool() {
  StablePool p;
  p.owner = key("owner");
  p.vault = key("vault");
  p.pool_mint = key("lp");
  p.authority_bump = 254;
  p.is_active = true;
  p.initial_amp = 100;
  p.target_amp = 200;
  p.ramp_start_ts = -7;
  p.ramp_stop_ts = 1'700'000'000;
  p.swap_fee = 3'000'000;
  p.tokens = {{key("mint-a"), 6, true, 1'000, 5'000}, {key("mint-b"), 9, false, 1, 7'000}};
  return p;
}

WeightedPool weighted_pool() {
  WeightedPool p;
  p.owner = key("owner");
  p.vault = key("vault");
  p.pool_mint = key("lp");
  p.authority_bump = 253;
  p.is_active = true;
  p.quote_gate = 42;
  p.swap_fee = 2'500'000;
  p.tokens = {testing::weighted_token(key("mint-a"), 1'000, 800'000'000),
              testing::weighted_token(key("mint-b"), 2'000, 200'000'000)};
  return p;
}

Vault vault() {
  Vault v;
  v.admin = key("admin");
  v.withdraw_authority = key("withdraw");
  v.withdraw_authority_bump = 250;
  v.authority_bump = 251;
  v.is_active = true;
  v.beneficiary = key("beneficiary");
  v.beneficiary_fee = 500'000'000;
  return v;
}

// The stable pool written field by field at the layout's offsets.
TEST(StabbleAccounts, StablePoolLayoutAtItsOffsets) {
  const StablePool p = stable_pool();
  // 239 bytes: 8 of discriminator, three 32-byte keys to 104, bump and active flag, two u16
  // amplifications to 110, two i64 times to 126, the u64 fee to 134, a u32 token count to 138, two
  // 50-byte tokens to 238, then one option tag.
  std::vector<std::uint8_t> d(239, 0);
  std::memcpy(d.data(), POOL_DISCRIMINATOR.data(), 8);
  put_pubkey(d, 8, p.owner);
  put_pubkey(d, 40, p.vault);
  put_pubkey(d, 72, p.pool_mint);
  put_le<std::uint8_t>(d, 104, 254);
  put_le<std::uint8_t>(d, 105, 1);
  put_le<std::uint16_t>(d, 106, 100);
  put_le<std::uint16_t>(d, 108, 200);
  put_le<std::int64_t>(d, 110, -7);
  put_le<std::int64_t>(d, 118, 1'700'000'000);
  put_le<std::uint64_t>(d, 126, 3'000'000);
  put_le<std::uint32_t>(d, 134, 2);
  for (std::size_t k = 0; k < 2; ++k) {
    // A token record is 50 bytes: 32 of mint, 1 of decimals, 1 scaling flag, then the u64 factor
    // and the u64 balance.
    const std::size_t at = 138 + 50 * k;
    put_pubkey(d, at, p.tokens[k].mint);
    put_le<std::uint8_t>(d, at + 32, p.tokens[k].decimals);
    put_le<std::uint8_t>(d, at + 33, p.tokens[k].scaling_up ? 1 : 0);
    put_le<std::uint64_t>(d, at + 34, p.tokens[k].scaling_factor);
    put_le<std::uint64_t>(d, at + 42, p.tokens[k].balance);
  }
  // d[238] = 0: no pending owner.
  EXPECT_EQ(testing::stable_pool_data(p), d);
  EXPECT_EQ(decode_stabble_stable_pool(d), p);

  StablePool with_key = p;
  with_key.pending_owner = key("pending");
  const auto long_form = testing::stable_pool_data(with_key);
  EXPECT_EQ(long_form.size(), 271u);
  EXPECT_EQ(decode_stabble_stable_pool(long_form), with_key);
}

TEST(StabbleAccounts, WeightedPoolAndVaultLayouts) {
  const WeightedPool p = weighted_pool();
  const auto pool_bytes = testing::weighted_pool_data(p);
  // The weighted pool has the u64 quote gate at 106 and the token count at 122. Its tokens start
  // at 126 and are 58 bytes each, the stable record plus a u64 weight at 50, so 126 + 2 × 58 + 1
  // option byte = 243.
  ASSERT_EQ(pool_bytes.size(), 243u);
  std::uint64_t read = 0;
  std::memcpy(&read, pool_bytes.data() + 106, 8);
  EXPECT_EQ(read, 42u);  // quote gate
  std::memcpy(&read, pool_bytes.data() + 126 + 58 + 50, 8);
  EXPECT_EQ(read, 200'000'000u);  // second token's weight
  EXPECT_EQ(decode_stabble_weighted_pool(pool_bytes), p);

  const Vault v = vault();
  const auto vault_bytes = testing::vault_data(v);
  // 116 bytes: keys to 72, two bumps, the active flag at 74, the beneficiary from 75 to 107, the
  // u64 fee to 115 and the option tag at 115; a pending admin adds 32 for 148.
  ASSERT_EQ(vault_bytes.size(), 116u);
  EXPECT_EQ(Pubkey::from_bytes(std::span(vault_bytes).subspan(75, 32)), v.beneficiary);
  EXPECT_EQ(decode_stabble_vault(vault_bytes), v);
  Vault with_key = v;
  with_key.pending_admin = key("pending");
  EXPECT_EQ(testing::vault_data(with_key).size(), 148u);
  EXPECT_EQ(decode_stabble_vault(testing::vault_data(with_key)), with_key);
}

TEST(StabbleAccounts, DecodeErrors) {
  const auto stable = testing::stable_pool_data(stable_pool());
  const auto weighted = testing::weighted_pool_data(weighted_pool());
  const auto vault_bytes = testing::vault_data(vault());
  struct Case {
    std::string name;
    std::vector<std::uint8_t> data;
    int decoder;          // 0 stable, 1 weighted, 2 vault
    std::uint32_t error;  // 0: decodes
  };
  auto with = [](std::vector<std::uint8_t> d, std::size_t at, std::uint8_t value) {
    d[at] = value;
    return d;
  };
  auto extra = [](std::vector<std::uint8_t> d) {
    d.insert(d.end(), {1, 2, 3, 4, 5});
    return d;
  };
  auto cut = [](std::vector<std::uint8_t> d, std::size_t n) {
    d.resize(n);
    return d;
  };
  // All three decoders ignore trailing bytes. The bad values are 2 in a bool or option tag, a
  // count needing more data than present (5 stable tokens need 138 + 250 bytes), and a tag of 1
  // with no key after it.
  const Case cases[] = {
      {"extra bytes accepted", extra(stable), 0, 0},
      {"extra bytes accepted (weighted)", extra(weighted), 1, 0},
      {"extra bytes accepted (vault)", extra(vault_bytes), 2, 0},
      {"7 bytes", cut(stable, 7), 0, 3001},
      {"vault discriminator on a pool", vault_bytes, 0, 3002},
      {"pool discriminator on a vault", stable, 2, 3002},
      {"is_active 2", with(stable, 105, 2), 0, 3003},
      {"is_active 2 (weighted)", with(weighted, 105, 2), 1, 3003},
      {"token count beyond the data", with(stable, 134, 5), 0, 3003},
      {"token count beyond the data (weighted)", with(weighted, 122, 3), 1, 3003},
      {"scaling_up 2", with(stable, 138 + 33, 2), 0, 3003},
      {"option tag 2", with(stable, 238, 2), 0, 3003},
      {"option tag 1 without the key", with(stable, 238, 1), 0, 3003},
      {"no option byte", cut(stable, 238), 0, 3003},
      {"vault bool 2", with(vault_bytes, 74, 2), 2, 3003},
      {"vault option tag 2", with(vault_bytes, 115, 2), 2, 3003},
      {"vault cut", cut(vault_bytes, 100), 2, 3003},
  };
  for (const Case& c : cases) {
    const Result<void> r = [&]() -> Result<void> {
      switch (c.decoder) {
        case 0:
          return status(decode_stabble_stable_pool(c.data));
        case 1:
          return status(decode_stabble_weighted_pool(c.data));
        default:
          return status(decode_stabble_vault(c.data));
      }
    }();
    if (c.error == 0) {
      // The streamed message is built only when the expectation fails, that is when r holds an
      // error, so r.error() is valid there.
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(error_number(r.error()), c.error) << c.name << ": " << r.error().message();
    }
  }
}

// Both pool kinds share the discriminator: a stable pool read as a weighted one passes the
// discriminator and fails on its fields (here the option tag lands on the fee's low byte).
TEST(StabbleAccounts, TheOwnerNotTheDiscriminatorTellsThePoolKindsApart) {
  // The weighted decoder reads the token count at 122 from the high half of ramp_stop_ts, which is
  // zero for 1,700,000,000. With no tokens, its option tag is read at 126, the fee's low byte
  // 0xC0.
  const auto as_weighted = decode_stabble_weighted_pool(testing::stable_pool_data(stable_pool()));
  ASSERT_FALSE(as_weighted);
  EXPECT_EQ(error_number(as_weighted.error()), 3003u);
}

}  // namespace
}  // namespace kestrom::pools::stabble
