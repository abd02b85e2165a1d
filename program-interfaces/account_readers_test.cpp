/*
 * Tests the decoders for on-chain accounts of several exchange programs by building each account
 * image with a BorshWriter, field by field in layout order, next to the record those bytes should
 * decode to. Each fixture function fills a record from a Values counter, writes an eight-byte
 * discriminator and then the fields, and returns both in a Fixture. expect_decodes feeds the bytes
 * to the matching read_* function, and each TEST also pins the offsets of selected fields against
 * the raw bytes. Readers are wrapped as ErasedReader so one table can drive the shared failure
 * checks: too short for a discriminator, a foreign discriminator, a truncated body, and invalid
 * bool, enum, UTF-8 or length values inside the body.
 */
#include "program-interfaces/account_readers.h"

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "program-interfaces/anchor_account.h"
#include "solana/borsh.h"
#include "solana/hash.h"

namespace kestrom::program_interfaces {
namespace {

using solana::BorshWriter;
using Bytes = std::vector<std::uint8_t>;

// Builds a key whose bytes all equal fill, so a key read from the wrong offset picks up
// neighbouring bytes and no longer compares equal.
Pubkey key(std::uint8_t fill) {
  Pubkey::Bytes bytes;
  bytes.fill(fill);
  return Pubkey(bytes);
}

// Distinct field values whose every byte is set, so a misplaced or mis-sized read shows.
struct Values {
  // Shared call counter: every u64, u32, u16, u8 and pubkey call advances it, so successive calls
  // of one kind give different values within a fixture.
  std::uint64_t n = 0;
  // Adds n to every byte of a base whose bytes count up from 01 at the low end. For n = 1 this is
  // 0x0908070605040302 and for n = 2 it is 0x0A09080706050403, so every byte differs from its
  // neighbours and a shifted or shortened read gives another number.
  std::uint64_t u64() { return 0x0101010101010101ULL * ++n + 0x0807060504030201ULL; }
  // Keeps the low four bytes of the next u64; with n = 2 that is 0x06050403. The u16 below keeps
  // the low two bytes, 0x0403 for the same n.
  std::uint32_t u32() { return static_cast<std::uint32_t>(u64()); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(u64()); }
  // Starts at 0x21 on the first call and varies only with the counter, since a single byte has no
  // neighbours to tell apart.
  std::uint8_t u8() { return static_cast<std::uint8_t>(0x20 + ++n); }
  // Key fill bytes start at 0x80 + n, away from the small u8 values written next to them in the
  // same fixture.
  Pubkey pubkey() { return key(static_cast<std::uint8_t>(0x80 + ++n)); }
};

// Every image starts with the eight discriminator bytes, which is why the first field sits at
// offset 8 in all the offset checks below.
BorshWriter account(const Discriminator& discriminator) {
  BorshWriter w;
  w.bytes(discriminator);
  return w;
}

// Copies the eight bytes in host byte order; Borsh writes integers little-endian, so these
// comparisons match the writer on little-endian hosts. The caller keeps offset + 8 within data.
std::uint64_t u64_at(const Bytes& data, std::size_t offset) {
  std::uint64_t v;
  std::memcpy(&v, data.data() + offset, sizeof v);
  return v;
}
// Copies a key's worth of bytes at offset; the caller keeps offset + 32 within data.
Pubkey key_at(const Bytes& data, std::size_t offset) {
  Pubkey::Bytes b;
  std::memcpy(b.data(), data.data() + offset, b.size());
  return Pubkey(b);
}

// Pairs an encoded account image with the record the reader must return for it; data holds exactly
// the encoded fields, with no trailing bytes.
template <class T>
struct Fixture {
  Bytes data;
  T expected;
};

// ---- fixtures, written field by field in on-chain order ----

Fixture<raydium_launchlab::GlobalConfig> launchlab_global_config() {
  // Layout: epoch at 8, curve_type at 16, index at 17..19, eight u64 from 19 to 83, five keys from
  // 83 to 243, then the u64 padding from 243.
  Values v;
  raydium_launchlab::GlobalConfig c;
  c.epoch = v.u64();
  c.curve_type = v.u8();
  c.index = v.u16();
  c.migrate_fee = v.u64();
  c.trade_fee_rate = v.u64();
  c.max_share_fee_rate = v.u64();
  c.min_base_supply = v.u64();
  c.max_lock_rate = v.u64();
  c.min_base_sell_rate = v.u64();
  c.min_base_migrate_rate = v.u64();
  c.min_quote_fund_raising = v.u64();
  c.quote_mint = v.pubkey();
  c.protocol_fee_owner = v.pubkey();
  c.migrate_fee_owner = v.pubkey();
  c.migrate_to_amm_wallet = v.pubkey();
  c.migrate_to_cpswap_wallet = v.pubkey();
  for (auto& p : c.padding) p = v.u64();
  // The writer takes its values back from the filled record rather than from Values, so data and
  // expected hold the same numbers; only the writing order has to follow the on-chain layout.
  auto w = account(c.DISCRIMINATOR);
  w.u64(c.epoch).u8(c.curve_type).u16(c.index);
  for (auto x :
       {c.migrate_fee, c.trade_fee_rate, c.max_share_fee_rate, c.min_base_supply, c.max_lock_rate,
        c.min_base_sell_rate, c.min_base_migrate_rate, c.min_quote_fund_raising})
    w.u64(x);
  for (const auto& k : {c.quote_mint, c.protocol_fee_owner, c.migrate_fee_owner,
                        c.migrate_to_amm_wallet, c.migrate_to_cpswap_wallet})
    w.pubkey(k);
  for (auto p : c.padding) w.u64(p);
  return {std::move(w).take(), c};
}

Fixture<raydium_launchlab::PlatformConfig> launchlab_platform_config() {
  // Layout: two keys from 16 to 80, four u64 at 80, 88, 96 and 104, then the byte arrays name at
  // 112, web at 176 and img at 432, which makes name 64 bytes and web 256 bytes.
  Values v;
  raydium_launchlab::PlatformConfig c;
  c.epoch = v.u64();
  c.platform_fee_wallet = v.pubkey();
  c.platform_nft_wallet = v.pubkey();
  c.platform_scale = v.u64();
  c.creator_scale = v.u64();
  c.burn_scale = v.u64();
  c.fee_rate = v.u64();
  // Each byte array gets its own pattern (name[0] = 1, web[0] = 0x55, img[0] = 0xAA, padding[0] =
  // 0xFF), so reading one array from another's offset changes the record.
  for (std::size_t i = 0; i < c.name.size(); ++i) c.name[i] = static_cast<std::uint8_t>(i + 1);
  for (std::size_t i = 0; i < c.web.size(); ++i) c.web[i] = static_cast<std::uint8_t>(i ^ 0x55);
  for (std::size_t i = 0; i < c.img.size(); ++i) c.img[i] = static_cast<std::uint8_t>(i ^ 0xAA);
  for (std::size_t i = 0; i < c.padding.size(); ++i) c.padding[i] = static_cast<std::uint8_t>(~i);
  auto w = account(c.DISCRIMINATOR);
  w.u64(c.epoch).pubkey(c.platform_fee_wallet).pubkey(c.platform_nft_wallet);
  w.u64(c.platform_scale).u64(c.creator_scale).u64(c.burn_scale).u64(c.fee_rate);
  w.bytes(c.name).bytes(c.web).bytes(c.img).bytes(c.padding);
  return {std::move(w).take(), c};
}

Fixture<raydium_launchlab::PoolState> launchlab_pool_state() {
  // Layout: five single bytes from 16 to 21, ten u64 from 21 to 101, the five vesting u64 from 101
  // to 141, seven keys from 141 to 365 and padding from 365.
  Values v;
  raydium_launchlab::PoolState p;
  p.epoch = v.u64();
  p.auth_bump = v.u8();
  p.status = v.u8();
  p.base_decimals = v.u8();
  p.quote_decimals = v.u8();
  p.migrate_type = v.u8();
  // tens lists the ten u64 fields in layout order; the same array fills them here and writes them
  // below, so the two orders cannot disagree. With the first at 21, virtual_base lands at 37 and
  // real_quote at 61.
  std::uint64_t* tens[] = {&p.supply,
                           &p.total_base_sell,
                           &p.virtual_base,
                           &p.virtual_quote,
                           &p.real_base,
                           &p.real_quote,
                           &p.total_quote_fund_raising,
                           &p.quote_protocol_fee,
                           &p.platform_fee,
                           &p.migrate_fee};
  for (auto* f : tens) *f = v.u64();
  auto& vs = p.vesting_schedule;
  for (auto* f : {&vs.total_locked_amount, &vs.cliff_period, &vs.unlock_period, &vs.start_time,
                  &vs.allocated_share_amount})
    *f = v.u64();
  // Keys go in at 141, 173, 205, 237, 269, 301 and 333 for global_config through creator, 32 bytes
  // apart.
  for (auto* k : {&p.global_config, &p.platform_config, &p.base_mint, &p.quote_mint, &p.base_vault,
                  &p.quote_vault, &p.creator})
    *k = v.pubkey();
  for (auto& x : p.padding) x = v.u64();
  auto w = account(p.DISCRIMINATOR);
  w.u64(p.epoch).u8(p.auth_bump).u8(p.status).u8(p.base_decimals).u8(p.quote_decimals);
  w.u8(p.migrate_type);
  for (auto* f : tens) w.u64(*f);
  w.u64(vs.total_locked_amount).u64(vs.cliff_period).u64(vs.unlock_period).u64(vs.start_time);
  w.u64(vs.allocated_share_amount);
  for (const auto& k : {p.global_config, p.platform_config, p.base_mint, p.quote_mint, p.base_vault,
                        p.quote_vault, p.creator})
    w.pubkey(k);
  for (auto x : p.padding) w.u64(x);
  return {std::move(w).take(), p};
}

Fixture<boop_fun::BondingCurve> boop_bonding_curve() {
  // Layout: creator at 8, mint at 40, six u64 from 72 to 120, then curve_kind at 120,
  // swap_fee_basis_points at 121, a u16 at 122..124 and status at 124, 125 bytes in all.
  Values v;
  boop_fun::BondingCurve c;
  c.creator = v.pubkey();
  c.mint = v.pubkey();
  c.virtual_sol_reserves = v.u64();
  c.virtual_token_reserves = v.u64();
  c.sol_reserves_limit = v.u64();
  c.graduation_fee = v.u64();
  c.real_sol_reserves = v.u64();
  c.real_token_reserves = v.u64();
  // These three bytes are fixed rather than drawn from Values; status 3 is a value the reader
  // accepts, while the invalid-values test shows 5 and 255 fail.
  c.curve_kind = 31;
  c.swap_fee_basis_points = 100;
  c.token_for_stakers_basis_points = v.u16();
  c.status = 3;
  auto w = account(c.DISCRIMINATOR);
  w.pubkey(c.creator).pubkey(c.mint);
  w.u64(c.virtual_sol_reserves).u64(c.virtual_token_reserves).u64(c.sol_reserves_limit);
  w.u64(c.graduation_fee).u64(c.real_sol_reserves).u64(c.real_token_reserves);
  // swap_fee_basis_points goes out as one byte although it holds 100, and
  // token_for_stakers_basis_points as u16, which is what leaves status at offset 124.
  w.u8(c.curve_kind).u8(c.swap_fee_basis_points).u16(c.token_for_stakers_basis_points);
  w.u8(c.status);
  return {std::move(w).take(), c};
}

Fixture<boop_fun::Config> boop_config(std::size_t operators = 3) {
  // operators sets how many keys the length-prefixed vector holds; the image is 73 + 4 + 32 *
  // operators + 112 bytes, with the u32 count at offset 73.
  Values v;
  boop_fun::Config c;
  // paused is true so it encodes as byte 1 at offset 8, which the operator test compares against.
  c.paused = true;
  c.authority = v.pubkey();
  c.pending_authority = v.pubkey();
  for (std::size_t i = 0; i < operators; ++i) c.operators.push_back(v.pubkey());
  c.protocol_fee_recipient = v.pubkey();
  c.token_distributor = v.pubkey();
  c.virtual_sol_reserves = v.u64();
  c.virtual_token_reserves = v.u64();
  c.sol_reserves_limit = v.u64();
  c.graduation_fee = v.u64();
  c.curve_kind = v.u8();
  c.token_for_stakers_basis_points = v.u16();
  c.swap_fee_basis_points = v.u8();
  c.token_amount_for_raydium_liquidity = v.u64();
  c.max_graduation_price_deviation_basis_points = v.u16();
  c.max_swap_amount_for_pool_price_correction_basis_points = v.u16();
  auto w = account(c.DISCRIMINATOR);
  w.boolean(c.paused).pubkey(c.authority).pubkey(c.pending_authority);
  // Borsh prefixes the vector with its element count as u32;
  // BoopConfigOperatorCountBeyondTheDataFails overwrites exactly these four bytes.
  w.u32(static_cast<std::uint32_t>(c.operators.size()));
  for (const auto& k : c.operators) w.pubkey(k);
  w.pubkey(c.protocol_fee_recipient).pubkey(c.token_distributor);
  w.u64(c.virtual_sol_reserves).u64(c.virtual_token_reserves).u64(c.sol_reserves_limit);
  w.u64(c.graduation_fee).u8(c.curve_kind).u16(c.token_for_stakers_basis_points);
  w.u8(c.swap_fee_basis_points).u64(c.token_amount_for_raydium_liquidity);
  w.u16(c.max_graduation_price_deviation_basis_points);
  w.u16(c.max_swap_amount_for_pool_price_correction_basis_points);
  return {std::move(w).take(), c};
}

Fixture<solayer::EndoAVS> solayer_endo_avs() {
  // EndoAVS ends in two Borsh strings, so its length depends on name and url: 137 fixed bytes,
  // then a u32 length at 137 and the name bytes from 141.
  Values v;
  solayer::EndoAVS a;
  a.bump = v.u8();
  a.authority = v.pubkey();
  a.avs_token_mint = v.pubkey();
  a.delegated_token_mint = v.pubkey();
  a.delegated_token_vault = v.pubkey();
  // "Sonic " is six bytes, so the two-byte sequence 0xC3 0xA9 sits at 147 and 148; the
  // invalid-values test overwrites 141 and 148 to make the name invalid UTF-8.
  a.name = "Sonic \xc3\xa9";  // multi-byte UTF-8 is fine
  a.url = "https://example.invalid/avs";
  auto w = account(a.DISCRIMINATOR);
  w.u8(a.bump).pubkey(a.authority).pubkey(a.avs_token_mint).pubkey(a.delegated_token_mint);
  w.pubkey(a.delegated_token_vault).string(a.name).string(a.url);
  return {std::move(w).take(), a};
}

Fixture<moonit::CurveAccount> moonit_curve_account() {
  // Layout: total_supply 8, curve_amount 16, mint 24..56, single bytes at 56, 57 and 58,
  // marketcap_threshold 59, marketcap_currency 67, migration_fee 68, coef_b 76, bump 80,
  // migration_target 81 and price_increase 82..84.
  Values v;
  moonit::CurveAccount c;
  c.total_supply = v.u64();
  c.curve_amount = v.u64();
  c.mint = v.pubkey();
  // decimals, collateral_currency, curve_type, marketcap_currency and migration_target are fixed
  // at values the reader accepts; the invalid-values test changes the bytes at 57, 58, 67 and 81.
  c.decimals = 9;
  c.collateral_currency = 0;
  c.curve_type = 3;
  c.marketcap_threshold = v.u64();
  c.marketcap_currency = 0;
  c.migration_fee = v.u64();
  c.coef_b = v.u32();
  c.bump = v.u8();
  c.migration_target = 1;
  c.price_increase = v.u16();
  auto w = account(c.DISCRIMINATOR);
  w.u64(c.total_supply).u64(c.curve_amount).pubkey(c.mint).u8(c.decimals);
  w.u8(c.collateral_currency).u8(c.curve_type).u64(c.marketcap_threshold);
  w.u8(c.marketcap_currency).u64(c.migration_fee).u32(c.coef_b).u8(c.bump);
  w.u8(c.migration_target).u16(c.price_increase);
  return {std::move(w).take(), c};
}

Fixture<pump_amm::GlobalConfig> pump_amm_global_config() {
  // Layout: admin 8..40, u64 at 40 and 48, disable_flags at 56, eight recipient keys from 57 to
  // 313 and coin_creator_fee_basis_points at 313.
  Values v;
  pump_amm::GlobalConfig c;
  c.admin = v.pubkey();
  c.lp_fee_basis_points = v.u64();
  c.protocol_fee_basis_points = v.u64();
  c.disable_flags = v.u8();
  for (auto& k : c.protocol_fee_recipients) k = v.pubkey();
  c.coin_creator_fee_basis_points = v.u64();
  auto w = account(c.DISCRIMINATOR);
  w.pubkey(c.admin).u64(c.lp_fee_basis_points).u64(c.protocol_fee_basis_points);
  w.u8(c.disable_flags);
  for (const auto& k : c.protocol_fee_recipients) w.pubkey(k);
  w.u64(c.coin_creator_fee_basis_points);
  return {std::move(w).take(), c};
}

Fixture<pump_amm::Pool> pump_amm_pool() {
  // Layout: pool_bump at 8, index at 9..11, six keys from 11 to 203 with base_mint at 43, and
  // lp_supply at 203, ending at 211.
  Values v;
  pump_amm::Pool p;
  p.pool_bump = v.u8();
  p.index = v.u16();
  for (auto* k : {&p.creator, &p.base_mint, &p.quote_mint, &p.lp_mint, &p.pool_base_token_account,
                  &p.pool_quote_token_account})
    *k = v.pubkey();
  p.lp_supply = v.u64();
  auto w = account(p.DISCRIMINATOR);
  w.u8(p.pool_bump).u16(p.index);
  for (const auto& k : {p.creator, p.base_mint, p.quote_mint, p.lp_mint, p.pool_base_token_account,
                        p.pool_quote_token_account})
    w.pubkey(k);
  w.u64(p.lp_supply);
  return {std::move(w).take(), p};
}

Fixture<pump_fun::BondingCurve> pump_bonding_curve() {
  // Layout: five u64 from 8 to 48, then complete at 48, 49 bytes in all.
  Values v;
  pump_fun::BondingCurve c;
  c.virtual_token_reserves = v.u64();
  c.virtual_sol_reserves = v.u64();
  c.real_token_reserves = v.u64();
  c.real_sol_reserves = v.u64();
  c.token_total_supply = v.u64();
  // complete is true, encoded as byte 1; the invalid-values test shows 0 still decodes and 2
  // fails.
  c.complete = true;
  auto w = account(c.DISCRIMINATOR);
  w.u64(c.virtual_token_reserves).u64(c.virtual_sol_reserves).u64(c.real_token_reserves);
  w.u64(c.real_sol_reserves).u64(c.token_total_supply).boolean(c.complete);
  return {std::move(w).take(), c};
}

Fixture<pump_fun::Global> pump_global() {
  // Layout: initialized 8, authority 9, fee_recipient 41, five u64 from 73 to 113,
  // withdraw_authority 113, enable_migrate 145, two u64 at 146 and 154, seven fee recipients from
  // 162 to 386 and set_creator_authority at 386.
  Values v;
  pump_fun::Global g;
  g.initialized = true;
  g.authority = v.pubkey();
  g.fee_recipient = v.pubkey();
  g.initial_virtual_token_reserves = v.u64();
  g.initial_virtual_sol_reserves = v.u64();
  g.initial_real_token_reserves = v.u64();
  g.token_total_supply = v.u64();
  g.fee_basis_points = v.u64();
  g.withdraw_authority = v.pubkey();
  g.enable_migrate = true;
  g.pool_migration_fee = v.u64();
  g.creator_fee_basis_points = v.u64();
  for (auto& k : g.fee_recipients) k = v.pubkey();
  g.set_creator_authority = v.pubkey();
  auto w = account(g.DISCRIMINATOR);
  w.boolean(g.initialized).pubkey(g.authority).pubkey(g.fee_recipient);
  w.u64(g.initial_virtual_token_reserves).u64(g.initial_virtual_sol_reserves);
  w.u64(g.initial_real_token_reserves).u64(g.token_total_supply).u64(g.fee_basis_points);
  w.pubkey(g.withdraw_authority).boolean(g.enable_migrate).u64(g.pool_migration_fee);
  w.u64(g.creator_fee_basis_points);
  for (const auto& k : g.fee_recipients) w.pubkey(k);
  w.pubkey(g.set_creator_authority);
  return {std::move(w).take(), g};
}

Fixture<virtuals::VirtualsPool> virtuals_pool() {
  // Layout: keys at 8 and 40, u64 at 72 and 80, status at 88 and bump at 89; status 3 is accepted
  // and 4 is not.
  Values v;
  virtuals::VirtualsPool p;
  p.creator = v.pubkey();
  p.mint = v.pubkey();
  p.virtual_quote_reserve = v.u64();
  p.graduation_threshold = v.u64();
  p.status = 3;
  p.bump = v.u8();
  auto w = account(p.DISCRIMINATOR);
  w.pubkey(p.creator).pubkey(p.mint).u64(p.virtual_quote_reserve).u64(p.graduation_threshold);
  w.u8(p.status).u8(p.bump);
  return {std::move(w).take(), p};
}

// Decodes the fixture, and the fixture followed by extra bytes, to the expected record.
template <class T>
void expect_decodes(Result<T> (*read)(AccountData), const Fixture<T>& fixture) {
  // A failed ASSERT returns from this helper only, so the calling test still runs its offset
  // checks.
  const auto exact = read(fixture.data);
  ASSERT_TRUE(exact) << exact.error().full_message();
  EXPECT_EQ(*exact, fixture.expected);
  Bytes longer = fixture.data;
  // Sixty-four 0xFF bytes after the record must leave the result unchanged, so a reader may not
  // demand an exact length and must leave bytes past its last field unread.
  longer.insert(longer.end(), 64, 0xFF);
  const auto with_trailing = read(longer);
  ASSERT_TRUE(with_trailing) << with_trailing.error().full_message();
  EXPECT_EQ(*with_trailing, fixture.expected);
}

// ---- field decoding, with the offsets the pools read checked against the raw bytes ----

TEST(AccountReadersTest, LaunchlabGlobalConfig) {
  const auto f = launchlab_global_config();
  // An image exactly LEN bytes long shows the fixture wrote every field of the record and nothing
  // more.
  ASSERT_EQ(f.data.size(), raydium_launchlab::GlobalConfig::LEN);
  expect_decodes(read_launchlab_global_config, f);
  const auto c = *read_launchlab_global_config(f.data);
  // Eight discriminator bytes plus the eight-byte epoch put curve_type at 16; adding one byte and
  // the two-byte index puts migrate_fee at 19 and trade_fee_rate at 27.
  EXPECT_EQ(c.curve_type, f.data[16]);
  EXPECT_EQ(c.trade_fee_rate, u64_at(f.data, 27));
  EXPECT_EQ(c.quote_mint, key_at(f.data, 83));
  EXPECT_EQ(c.migrate_to_cpswap_wallet, key_at(f.data, 211));
  EXPECT_EQ(c.padding[0], u64_at(f.data, 243));
}

TEST(AccountReadersTest, LaunchlabPlatformConfig) {
  const auto f = launchlab_platform_config();
  ASSERT_EQ(f.data.size(), raydium_launchlab::PlatformConfig::LEN);
  expect_decodes(read_launchlab_platform_config, f);
  const auto c = *read_launchlab_platform_config(f.data);
  EXPECT_EQ(c.fee_rate, u64_at(f.data, 104));
  EXPECT_EQ(c.name[0], f.data[112]);
  EXPECT_EQ(c.web[0], f.data[176]);
  EXPECT_EQ(c.img[0], f.data[432]);
  EXPECT_EQ(c.padding[255], f.data[943]);
}

TEST(AccountReadersTest, LaunchlabPoolState) {
  const auto f = launchlab_pool_state();
  ASSERT_EQ(f.data.size(), raydium_launchlab::PoolState::LEN);
  expect_decodes(read_launchlab_pool_state, f);
  const auto p = *read_launchlab_pool_state(f.data);
  EXPECT_EQ(p.status, f.data[17]);
  EXPECT_EQ(p.virtual_base, u64_at(f.data, 37));
  EXPECT_EQ(p.virtual_quote, u64_at(f.data, 45));
  EXPECT_EQ(p.real_base, u64_at(f.data, 53));
  EXPECT_EQ(p.real_quote, u64_at(f.data, 61));
  EXPECT_EQ(p.vesting_schedule.total_locked_amount, u64_at(f.data, 101));
  EXPECT_EQ(p.global_config, key_at(f.data, 141));
  EXPECT_EQ(p.platform_config, key_at(f.data, 173));
  EXPECT_EQ(p.base_mint, key_at(f.data, 205));
  EXPECT_EQ(p.quote_mint, key_at(f.data, 237));
  EXPECT_EQ(p.base_vault, key_at(f.data, 269));
  EXPECT_EQ(p.quote_vault, key_at(f.data, 301));
  EXPECT_EQ(p.padding[0], u64_at(f.data, 365));
}

TEST(AccountReadersTest, BoopBondingCurve) {
  const auto f = boop_bonding_curve();
  ASSERT_EQ(f.data.size(), boop_fun::BondingCurve::LEN);
  expect_decodes(read_boop_bonding_curve, f);
  const auto c = *read_boop_bonding_curve(f.data);
  EXPECT_EQ(c.mint, key_at(f.data, 40));
  EXPECT_EQ(c.virtual_sol_reserves, u64_at(f.data, 72));
  EXPECT_EQ(c.virtual_token_reserves, u64_at(f.data, 80));
  EXPECT_EQ(c.sol_reserves_limit, u64_at(f.data, 88));
  EXPECT_EQ(c.real_sol_reserves, u64_at(f.data, 104));
  EXPECT_EQ(c.real_token_reserves, u64_at(f.data, 112));
  EXPECT_EQ(c.curve_kind, f.data[120]);
  EXPECT_EQ(c.swap_fee_basis_points, f.data[121]);
  EXPECT_EQ(c.status, f.data[124]);
}

TEST(AccountReadersTest, BoopConfigWithAnyNumberOfOperators) {
  // Zero, one and three operators cover an empty vector, a single key and several; with k = 0 the
  // image is 73 + 4 + 112 = 189 bytes.
  for (std::size_t k : {0u, 1u, 3u}) {
    SCOPED_TRACE(k);
    const auto f = boop_config(k);
    ASSERT_EQ(f.data.size(), 73 + 4 + 32 * k + 112);
    expect_decodes(read_boop_config, f);
    EXPECT_EQ(read_boop_config(f.data)->paused, f.data[8] == 1);
  }
}

TEST(AccountReadersTest, SolayerEndoAvs) {
  const auto f = solayer_endo_avs();
  // 137 fixed bytes plus two u32 length prefixes and the raw string bytes.
  ASSERT_EQ(f.data.size(), 137 + 4 + f.expected.name.size() + 4 + f.expected.url.size());
  expect_decodes(read_solayer_endo_avs, f);
  EXPECT_EQ(read_solayer_endo_avs(f.data)->delegated_token_vault, key_at(f.data, 105));
}

TEST(AccountReadersTest, MoonitCurveAccount) {
  const auto f = moonit_curve_account();
  ASSERT_EQ(f.data.size(), moonit::CurveAccount::LEN);
  expect_decodes(read_moonit_curve_account, f);
  const auto c = *read_moonit_curve_account(f.data);
  EXPECT_EQ(c.total_supply, u64_at(f.data, 8));
  EXPECT_EQ(c.curve_amount, u64_at(f.data, 16));
  EXPECT_EQ(c.mint, key_at(f.data, 24));
  // The byte at 57 between decimals and curve_type is collateral_currency, which the
  // invalid-values test uses.
  EXPECT_EQ(c.decimals, f.data[56]);
  EXPECT_EQ(c.curve_type, f.data[58]);
  EXPECT_EQ(c.marketcap_threshold, u64_at(f.data, 59));
}

TEST(AccountReadersTest, PumpAmmGlobalConfig) {
  const auto f = pump_amm_global_config();
  ASSERT_EQ(f.data.size(), pump_amm::GlobalConfig::LEN);
  expect_decodes(read_pump_amm_global_config, f);
  const auto c = *read_pump_amm_global_config(f.data);
  EXPECT_EQ(c.lp_fee_basis_points, u64_at(f.data, 40));
  EXPECT_EQ(c.protocol_fee_basis_points, u64_at(f.data, 48));
  EXPECT_EQ(c.disable_flags, f.data[56]);
  EXPECT_EQ(c.protocol_fee_recipients[0], key_at(f.data, 57));
  // Recipient 7 starts at 57 + 224 = 281 and ends at 313, where coin_creator_fee_basis_points
  // begins.
  EXPECT_EQ(c.protocol_fee_recipients[7], key_at(f.data, 57 + 7 * 32));
  EXPECT_EQ(c.coin_creator_fee_basis_points, u64_at(f.data, 313));
}

TEST(AccountReadersTest, PumpAmmPoolIgnoresTheCreatorBytesAfterIt) {
  const auto f = pump_amm_pool();
  ASSERT_EQ(f.data.size(), pump_amm::Pool::LEN);
  expect_decodes(read_pump_amm_pool, f);
  const auto p = *read_pump_amm_pool(f.data);
  EXPECT_EQ(p.base_mint, key_at(f.data, 43));
  EXPECT_EQ(p.quote_mint, key_at(f.data, 75));
  EXPECT_EQ(p.pool_base_token_account, key_at(f.data, 139));
  EXPECT_EQ(p.pool_quote_token_account, key_at(f.data, 171));
  EXPECT_EQ(p.lp_supply, u64_at(f.data, 203));
  // A newer account carries a coin creator from byte 211; the record is the same.
  Bytes with_creator = f.data;
  // Growing the 211-byte image to 243 appends one key's width of 0x5C bytes.
  with_creator.resize(243, 0x5C);
  EXPECT_EQ(*read_pump_amm_pool(with_creator), f.expected);
}

TEST(AccountReadersTest, PumpBondingCurve) {
  const auto f = pump_bonding_curve();
  ASSERT_EQ(f.data.size(), pump_fun::BondingCurve::LEN);
  expect_decodes(read_pump_bonding_curve, f);
  const auto c = *read_pump_bonding_curve(f.data);
  EXPECT_EQ(c.virtual_token_reserves, u64_at(f.data, 8));
  EXPECT_EQ(c.token_total_supply, u64_at(f.data, 40));
  EXPECT_TRUE(c.complete);
}

TEST(AccountReadersTest, PumpGlobal) {
  const auto f = pump_global();
  ASSERT_EQ(f.data.size(), pump_fun::Global::LEN);
  expect_decodes(read_pump_global, f);
  const auto g = *read_pump_global(f.data);
  EXPECT_EQ(g.fee_recipient, key_at(f.data, 41));
  EXPECT_EQ(g.fee_basis_points, u64_at(f.data, 105));
  EXPECT_EQ(g.withdraw_authority, key_at(f.data, 113));
  // The one-byte enable_migrate at 145 leaves the following u64 at the odd offsets 146 and 154.
  EXPECT_EQ(g.creator_fee_basis_points, u64_at(f.data, 154));
  EXPECT_EQ(g.fee_recipients[0], key_at(f.data, 162));
  EXPECT_EQ(g.fee_recipients[6], key_at(f.data, 162 + 6 * 32));
  EXPECT_EQ(g.set_creator_authority, key_at(f.data, 386));
}

TEST(AccountReadersTest, VirtualsPool) {
  const auto f = virtuals_pool();
  ASSERT_EQ(f.data.size(), virtuals::VirtualsPool::LEN);
  expect_decodes(read_virtuals_pool, f);
  const auto p = *read_virtuals_pool(f.data);
  EXPECT_EQ(p.mint, key_at(f.data, 40));
  EXPECT_EQ(p.virtual_quote_reserve, u64_at(f.data, 72));
  EXPECT_EQ(p.status, f.data[88]);
}

// ---- failures common to every reader ----

using ErasedReader = std::function<Result<void>(AccountData)>;

template <class T>
ErasedReader erase(Result<T> (*read)(AccountData)) {
  // Drops the decoded record and keeps only success or the error, so readers of different record
  // types fit one ErasedReader table.
  return [read](AccountData data) -> Result<void> {
    auto r = read(data);
    if (!r) return std::unexpected(std::move(r).error());
    return {};
  };
}

// One row per reader: valid is a full fixture image and account_name is the origin a discriminator
// mismatch must report.
struct ReaderCase {
  std::string_view label;
  ErasedReader read;
  Bytes valid;
  std::string_view account_name;
};

// Each fixture is built fresh with its default arguments, so the boop Config row carries three
// operators.
std::vector<ReaderCase> all_readers() {
  return {
      {"launchlab GlobalConfig", erase(read_launchlab_global_config),
       launchlab_global_config().data, "GlobalConfig"},
      {"launchlab PlatformConfig", erase(read_launchlab_platform_config),
       launchlab_platform_config().data, "PlatformConfig"},
      {"launchlab PoolState", erase(read_launchlab_pool_state), launchlab_pool_state().data,
       "PoolState"},
      {"boop BondingCurve", erase(read_boop_bonding_curve), boop_bonding_curve().data,
       "BondingCurve"},
      {"boop Config", erase(read_boop_config), boop_config().data, "Config"},
      {"solayer EndoAVS", erase(read_solayer_endo_avs), solayer_endo_avs().data, "EndoAVS"},
      {"moonit CurveAccount", erase(read_moonit_curve_account), moonit_curve_account().data,
       "CurveAccount"},
      {"pump amm GlobalConfig", erase(read_pump_amm_global_config), pump_amm_global_config().data,
       "GlobalConfig"},
      {"pump amm Pool", erase(read_pump_amm_pool), pump_amm_pool().data, "Pool"},
      {"pump BondingCurve", erase(read_pump_bonding_curve), pump_bonding_curve().data,
       "BondingCurve"},
      {"pump Global", erase(read_pump_global), pump_global().data, "Global"},
      {"virtuals VirtualsPool", erase(read_virtuals_pool), virtuals_pool().data, "VirtualsPool"},
  };
}

// Maps success to 0, an Anchor error to its number and any other failure to 1, so a failure that
// carries no AnchorError never reads as success.
std::uint32_t error_number(const Result<void>& r) {
  if (r) return 0;
  const AnchorError* e = anchor_error(r.error());
  return e ? e->number : 1;
}

TEST(AccountReadersTest, EveryReaderChecksLengthThenDiscriminatorThenBody) {
  for (const auto& c : all_readers()) {
    SCOPED_TRACE(c.label);
    // valid views bytes owned by the vector from all_readers, which the range-for keeps alive for
    // the whole loop.
    const AccountData valid = c.valid;
    // Under 8 bytes: no discriminator, whatever the bytes are.
    EXPECT_EQ(error_number(c.read(valid.first(0))), ACCOUNT_DISCRIMINATOR_NOT_FOUND);
    EXPECT_EQ(error_number(c.read(valid.first(7))), ACCOUNT_DISCRIMINATOR_NOT_FOUND);
    // The right discriminator and nothing else: the body does not decode.
    EXPECT_EQ(error_number(c.read(valid.first(8))), ACCOUNT_DID_NOT_DESERIALIZE);
    // One byte short of the record: the last field does not fit.
    const auto short_by_one = c.read(valid.first(valid.size() - 1));
    EXPECT_EQ(error_number(short_by_one), ACCOUNT_DID_NOT_DESERIALIZE);
    ASSERT_FALSE(short_by_one);
    EXPECT_EQ(short_by_one.error().causes().size(), 1u);  // the decoder's own reason
    // A foreign discriminator fails before any field is read, and names the account type.
    for (std::size_t length : {std::size_t{8}, valid.size()}) {
      // Only the last discriminator byte is flipped, so the reader has to compare all eight. At
      // length 8 the body could not decode either, so getting a mismatch there shows the
      // discriminator is checked before the body.
      Bytes foreign(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(length));
      foreign[7] ^= 0x01;
      const auto r = c.read(foreign);
      ASSERT_EQ(error_number(r), ACCOUNT_DISCRIMINATOR_MISMATCH);
      // The origin must equal the account name listed in the row, so an error names the type it
      // expected.
      EXPECT_EQ(anchor_error(r.error())->origin, std::string(c.account_name));
    }
  }
}

TEST(AccountReadersTest, DiscriminatorsAreHashesOfTheAccountNames) {
  struct Case {
    std::string_view name;
    Discriminator discriminator;
  };
  const Case cases[] = {
      {raydium_launchlab::GlobalConfig::ACCOUNT_NAME,
       raydium_launchlab::GlobalConfig::DISCRIMINATOR},
      {raydium_launchlab::PlatformConfig::ACCOUNT_NAME,
       raydium_launchlab::PlatformConfig::DISCRIMINATOR},
      {raydium_launchlab::PoolState::ACCOUNT_NAME, raydium_launchlab::PoolState::DISCRIMINATOR},
      {boop_fun::BondingCurve::ACCOUNT_NAME, boop_fun::BondingCurve::DISCRIMINATOR},
      {boop_fun::Config::ACCOUNT_NAME, boop_fun::Config::DISCRIMINATOR},
      {solayer::EndoAVS::ACCOUNT_NAME, solayer::EndoAVS::DISCRIMINATOR},
      {moonit::CurveAccount::ACCOUNT_NAME, moonit::CurveAccount::DISCRIMINATOR},
      {pump_amm::GlobalConfig::ACCOUNT_NAME, pump_amm::GlobalConfig::DISCRIMINATOR},
      {pump_amm::Pool::ACCOUNT_NAME, pump_amm::Pool::DISCRIMINATOR},
      {pump_fun::BondingCurve::ACCOUNT_NAME, pump_fun::BondingCurve::DISCRIMINATOR},
      {pump_fun::Global::ACCOUNT_NAME, pump_fun::Global::DISCRIMINATOR},
      {virtuals::VirtualsPool::ACCOUNT_NAME, virtuals::VirtualsPool::DISCRIMINATOR},
  };
  // The discriminator comes from the name alone, so types with the same name in different programs
  // share one, as SharedDiscriminatorsReachTheBody relies on.
  for (const auto& c : cases)
    EXPECT_EQ(c.discriminator, solana::account_discriminator(c.name)) << c.name;
}

// ---- invalid values inside the body ----

TEST(AccountReadersTest, InvalidBoolsEnumsAndStringsFailTheBody) {
  // offset is an absolute index into the image, counting the eight discriminator bytes, and
  // decodes says whether the patched image must still read.
  struct Case {
    std::string_view label;
    ErasedReader read;
    Bytes data;
    std::size_t offset;
    std::uint8_t value;
    bool decodes;
  };
  const Case cases[] = {
      {"pump curve complete = 2", erase(read_pump_bonding_curve), pump_bonding_curve().data, 48, 2,
       false},
      {"pump curve complete = 0", erase(read_pump_bonding_curve), pump_bonding_curve().data, 48, 0,
       true},
      {"pump global initialized = 2", erase(read_pump_global), pump_global().data, 8, 2, false},
      {"pump global enable_migrate = 255", erase(read_pump_global), pump_global().data, 145, 255,
       false},
      {"boop config paused = 2", erase(read_boop_config), boop_config().data, 8, 2, false},
      {"boop curve status = 4", erase(read_boop_bonding_curve), boop_bonding_curve().data, 124, 4,
       true},
      {"boop curve status = 5", erase(read_boop_bonding_curve), boop_bonding_curve().data, 124, 5,
       false},
      {"boop curve status = 255", erase(read_boop_bonding_curve), boop_bonding_curve().data, 124,
       255, false},
      {"moonit collateral = 1", erase(read_moonit_curve_account), moonit_curve_account().data, 57,
       1, false},
      {"moonit curve type = 3", erase(read_moonit_curve_account), moonit_curve_account().data, 58,
       3, true},
      {"moonit curve type = 4", erase(read_moonit_curve_account), moonit_curve_account().data, 58,
       4, false},
      {"moonit marketcap currency = 1", erase(read_moonit_curve_account),
       moonit_curve_account().data, 67, 1, false},
      {"moonit migration target = 2", erase(read_moonit_curve_account), moonit_curve_account().data,
       81, 2, false},
      {"virtuals status = 3", erase(read_virtuals_pool), virtuals_pool().data, 88, 3, true},
      {"virtuals status = 4", erase(read_virtuals_pool), virtuals_pool().data, 88, 4, false},
      // The first byte of the Solayer name: 0xFF never starts UTF-8.
      {"solayer name not UTF-8", erase(read_solayer_endo_avs), solayer_endo_avs().data, 141, 0xFF,
       false},
      // 0xC3 followed by 'A' instead of a continuation byte.
      {"solayer name broken sequence", erase(read_solayer_endo_avs), solayer_endo_avs().data,
       141 + 7, 0x41, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes data = c.data;
    // at() throws on an offset past the image instead of writing out of bounds.
    data.at(c.offset) = c.value;
    const auto r = c.read(data);
    // Accepted values must give 0; rejected ones must fail as a body error, not as a discriminator
    // error.
    EXPECT_EQ(error_number(r), c.decodes ? 0u : ACCOUNT_DID_NOT_DESERIALIZE);
  }
}

TEST(AccountReadersTest, BoopConfigOperatorCountBeyondTheDataFails) {
  // Two operators leave 64 + 112 = 176 bytes after the count at 77; a count of 3 needs 96 + 112 =
  // 208, so it runs past the end.
  const auto f = boop_config(2);
  // 0xFFFFFFFF operators would span 32 × 4294967295 bytes, far beyond the image, and must still
  // give a body error.
  for (std::uint32_t count : {3u, 100u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    Bytes data = f.data;
    std::memcpy(data.data() + 73, &count, sizeof count);
    EXPECT_EQ(error_number(erase(read_boop_config)(data)), ACCOUNT_DID_NOT_DESERIALIZE);
  }
}

TEST(AccountReadersTest, SolayerStringLengthBeyondTheDataFails) {
  Bytes data = solayer_endo_avs().data;
  const std::uint32_t huge = 0xFFFFFFF0u;
  // Overwrites the name's u32 length prefix at 137, claiming far more bytes than follow it.
  std::memcpy(data.data() + 137, &huge, sizeof huge);
  EXPECT_EQ(error_number(erase(read_solayer_endo_avs)(data)), ACCOUNT_DID_NOT_DESERIALIZE);
}

// Accounts of two exchanges that share a type name pass each other's discriminator check; only
// the layout tells them apart, so the caller must pick the reader by the owner program.
TEST(AccountReadersTest, SharedDiscriminatorsReachTheBody) {
  // Both programs name their curve type BondingCurve, and Launchlab and the Pump.fun AMM both use
  // GlobalConfig, so their discriminators are equal.
  EXPECT_EQ(boop_fun::BondingCurve::DISCRIMINATOR, pump_fun::BondingCurve::DISCRIMINATOR);
  EXPECT_EQ(raydium_launchlab::GlobalConfig::DISCRIMINATOR, pump_amm::GlobalConfig::DISCRIMINATOR);
  // A Pump.fun curve is too short for a Boop.fun curve: a body error, not a mismatch.
  EXPECT_EQ(error_number(erase(read_boop_bonding_curve)(pump_bonding_curve().data)),
            ACCOUNT_DID_NOT_DESERIALIZE);
  // A Launchlab config is long enough to read as a Pump.fun AMM config, into meaningless fields.
  EXPECT_TRUE(read_pump_amm_global_config(launchlab_global_config().data));
}

}  // namespace
}  // namespace kestrom::program_interfaces
