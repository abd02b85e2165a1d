/*
 * Decodes Lifinity V2 and V1 pool accounts, the V1 config account and Pyth price accounts into the
 * records declared in the header. Both pool decoders skip the 8-byte discriminator, read the
 * shared head and then their own field order; the public readers wrap any fault as
 * "AmmAccountDidNotDeserialize" with the fault as its cause. Price reads go through read_pyth,
 * which gives each Pyth fault its own message. feed_from then picks aggregate or previous values
 * by status, and each version sets its own time field.
 */
#include "pools/lifinity/accounts.h"

#include "pools/pyth/price_account.h"
#include "solana/borsh.h"

namespace kestrom::pools::lifinity {
namespace {

constexpr std::size_t DISCRIMINATOR_LEN = 8;

// The shared head after the discriminator: 3 keys, 2 words and 6 single bytes, 96 + 16 + 6 = 118
// bytes, ending at byte 126.
Result<PoolHead> read_head(solana::BorshReader& r) {
  PoolHead h;
  for (auto& key : h.keys) key = KESTROM_TRY(r.pubkey());
  for (auto& word : h.words) word = KESTROM_TRY(r.u64());
  h.initialized = KESTROM_TRY(r.boolean());
  h.bump = KESTROM_TRY(r.u8());
  h.trade_frozen = KESTROM_TRY(r.u8());
  for (auto& flag : h.flags) flag = KESTROM_TRY(r.u8());
  h.price_scale_decimals = KESTROM_TRY(r.u8());
  return h;
}

// 64 bytes: four named fee words, then four more kept in other.
Result<PoolFees> read_fees(solana::BorshReader& r) {
  PoolFees f;
  f.trade_fee_numerator = KESTROM_TRY(r.u64());
  f.trade_fee_denominator = KESTROM_TRY(r.u64());
  f.owner_trade_fee_numerator = KESTROM_TRY(r.u64());
  f.owner_trade_fee_denominator = KESTROM_TRY(r.u64());
  for (auto& word : f.other) word = KESTROM_TRY(r.u64());
  return f;
}

Result<PoolCurve> read_curve(solana::BorshReader& r) {
  PoolCurve c;
  c.curve_code = KESTROM_TRY(r.u8());
  c.curve_parameter = KESTROM_TRY(r.u64());
  return c;
}

// V2 layout: the head ends at 126, then 10 keys (320) reach 446, fees (64) 510, curve (9) 519, 29
// config words (232) 751, and 5 keys (160) 911, which is LIFINITY_V2_POOL_LEN.
Result<LifinityV2Pool> decode_v2(std::span<const std::uint8_t> data) {
  if (data.size() < DISCRIMINATOR_LEN) return fail("account data shorter than its discriminator");
  solana::BorshReader r(data.subspan(DISCRIMINATOR_LEN));
  LifinityV2Pool p;
  p.head = KESTROM_TRY(read_head(r));
  // The pointer list fixes the read order, which is the on-chain field order; reordering it shifts
  // every key after the change.
  for (auto* key :
       {&p.token_program, &p.token_a_vault, &p.token_b_vault, &p.pool_mint, &p.token_a_mint,
        &p.token_b_mint, &p.fee_account, &p.oracle_main, &p.oracle_sub, &p.oracle_pc})
    *key = KESTROM_TRY(r.pubkey());
  p.fees = KESTROM_TRY(read_fees(r));
  p.curve = KESTROM_TRY(read_curve(r));
  for (auto& word : p.config) word = KESTROM_TRY(r.u64());
  for (auto& key : p.trailing_keys) key = KESTROM_TRY(r.pubkey());
  return p;
}

// V1 layout: 126 + 10 keys (320) + 3 keys (96) = 542, then fees and curve reach 615, which is
// LIFINITY_V1_POOL_LEN; V1 reads oracle_pc and then config_account where V2 reads oracle_sub and
// then oracle_pc.
Result<LifinityV1Pool> decode_v1(std::span<const std::uint8_t> data) {
  if (data.size() < DISCRIMINATOR_LEN) return fail("account data shorter than its discriminator");
  solana::BorshReader r(data.subspan(DISCRIMINATOR_LEN));
  LifinityV1Pool p;
  p.head = KESTROM_TRY(read_head(r));
  for (auto* key :
       {&p.token_program, &p.token_a_vault, &p.token_b_vault, &p.pool_mint, &p.token_a_mint,
        &p.token_b_mint, &p.fee_account, &p.oracle_main, &p.oracle_pc, &p.config_account})
    *key = KESTROM_TRY(r.pubkey());
  for (auto& key : p.other_keys) key = KESTROM_TRY(r.pubkey());
  p.fees = KESTROM_TRY(read_fees(r));
  p.curve = KESTROM_TRY(read_curve(r));
  return p;
}

// Success passes through unchanged; a failure becomes an outer error whose cause is the decoding
// fault, so callers see one fixed message.
template <class T>
Result<T> as_pool_error(Result<T> decoded) {
  if (decoded) return decoded;
  Error error("AmmAccountDidNotDeserialize");
  error.with_cause(std::move(decoded.error()));
  return fail(std::move(error));
}

Result<pyth::PythPriceAccount> read_pyth(std::span<const std::uint8_t> data) {
  const auto account = pyth::read_price_account(data);
  if (account) return *account;
  // TooShort and BadMagic share one message; NotPriceAccount leaves the switch and gets the
  // account-type message.
  switch (account.error()) {
    case pyth::PriceAccountFault::TooShort:
    case pyth::PriceAccountFault::BadMagic:
      return fail("Failed to convert account into a Pyth account");
    case pyth::PriceAccountFault::BadVersion:
      return fail("Incorrect version number for Pyth account");
    case pyth::PriceAccountFault::NotPriceAccount:
      break;
  }
  return fail("Incorrect account type");
}

// The status is the single byte at 224, the low byte of the aggregate's status word.
PriceFeedRecord feed_from(const pyth::PythPriceAccount& a) {
  PriceFeedRecord f;
  f.status = static_cast<std::uint8_t>(a.agg.status & 0xff);
  f.exponent = a.exponent;
  if (f.trading()) {
    f.price = a.agg.price;
    f.confidence = a.agg.conf;
  } else {
    f.price = a.prev_price;
    f.confidence = a.prev_conf;
  }
  return f;
}

}  // namespace

Result<LifinityV2Pool> read_lifinity_v2_pool(std::span<const std::uint8_t> data) {
  return as_pool_error(decode_v2(data));
}

Result<LifinityV1Pool> read_lifinity_v1_pool(std::span<const std::uint8_t> data) {
  return as_pool_error(decode_v1(data));
}

Result<LifinityV1Config> read_lifinity_v1_config(std::span<const std::uint8_t> data) {
  // 136 bytes cover the 8-byte discriminator and all 16 words (8 + 128), so no word read below can
  // fail.
  if (data.size() < LIFINITY_V1_CONFIG_LEN) return fail("ConfigAccountDidNotDeserialize");
  solana::BorshReader r(data.subspan(DISCRIMINATOR_LEN));
  LifinityV1Config c;
  for (auto& word : c.words) word = KESTROM_TRY(r.u64());
  return c;
}

Result<PriceFeedRecord> read_price_feed_v2(std::span<const std::uint8_t> data) {
  const auto account = KESTROM_TRY(read_pyth(data));
  auto feed = feed_from(account);
  feed.time =
      static_cast<std::uint64_t>(feed.trading() ? account.timestamp : account.prev_timestamp);
  return feed;
}

Result<PriceFeedRecord> read_price_feed_v1(std::span<const std::uint8_t> data) {
  const auto account = KESTROM_TRY(read_pyth(data));
  auto feed = feed_from(account);
  feed.time = account.agg.pub_slot;
  return feed;
}

}  // namespace kestrom::pools::lifinity
