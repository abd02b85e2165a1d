/*
 * Decodes Obric V2 SSTradingPair accounts and turns their oracle sources into prices and times.
 * read_oracle_prices dispatches on the pair's oracle mode: two price accounts each read through
 * read_oracle_price, a reference pool priced from its two vault balances, fixed prices stored in
 * the pair, or raw u32 records at offsets into the price_x account's data. scale_prices then
 * writes the prices back into the pair, lifting the one whose token has fewer decimals so both
 * share the same decimal base. unpack_token_account_165 supplies the vault balances for the
 * reference-pool mode.
 */
#include "pools/obric_v2/pair.h"

#include <limits>

#include "math/checked.h"
#include "pools/common/le_words.h"
#include "pools/obric_v2/deployment.h"
#include "pools/obric_v2/errors.h"
#include "pools/pyth/price_account.h"
#include "program-interfaces/anchor_account.h"
#include "solana/program_error.h"

namespace kestrom::pools::obric_v2 {
namespace {

using E = ObricErrorCode;
using solana::BorshReader;

std::unexpected<Error> fail_with(E code) {
  return std::unexpected(obric_error(code));
}

// The 8 bytes an account must begin with to decode as a PriceFeed.
constexpr solana::Discriminator PRICE_FEED_DISCRIMINATOR = {0xbd, 0x67, 0xfc, 0x17,
                                                            0x98, 0x23, 0xf3, 0x9c};
// The reference account must be exactly this long; the two offsets read from it at 192 and 200 lie
// inside.
constexpr std::size_t REFERENCE_ACCOUNT_LEN = 752;
// Every price is brought to units of 10^-8 before it leaves this file.
constexpr std::int32_t TARGET_EXPONENT = -8;

struct PriceFeed {
  std::int64_t price = 0;
  std::int8_t exponent = 0;
  std::int64_t publish_time = 0;
};

// After the discriminator, 65 bytes are skipped, then price, exponent and publish time are read,
// and one more byte must be present or decoding fails.
Result<PriceFeed> decode_price_feed(std::span<const std::uint8_t> data) {
  return program_interfaces::read_anchor_account(data, PRICE_FEED_DISCRIMINATOR, "PriceFeed",
                                                 [](BorshReader& r) -> Result<PriceFeed> {
                                                   PriceFeed f;
                                                   KESTROM_TRY(r.skip(32 + 33));
                                                   f.price = KESTROM_TRY(r.i64());
                                                   f.exponent = KESTROM_TRY(r.i8());
                                                   f.publish_time = KESTROM_TRY(r.i64());
                                                   KESTROM_TRY(r.u8());
                                                   return f;
                                                 });
}

// A Pyth price moved to exponent -8 one power of ten at a time, its confidence alongside.
Result<std::int64_t> rescale_pyth(std::int64_t price, std::uint64_t conf, std::int32_t exponent) {
  // delta is the number of powers of ten to move: exponent -6 gives delta -2, so price 123 becomes
  // 12,300; exponent -10 gives delta 2, so 12,345 becomes 123.
  std::int32_t delta = 0;
  if (__builtin_sub_overflow(TARGET_EXPONENT, exponent, &delta)) return fail_with(E::PythError);
  // Once both are 0 no further step changes them.
  for (; delta > 0 && (price != 0 || conf != 0); --delta) {
    price /= 10;
    conf /= 10;
  }
  // The confidence is scaled with the price, so an overflow in either one fails the read, even
  // though only the price is returned.
  for (; delta < 0 && (price != 0 || conf != 0); ++delta) {
    if (__builtin_mul_overflow(price, 10, &price) || __builtin_mul_overflow(conf, 10, &conf))
      return fail_with(E::PythError);
  }
  return price;
}

// The u32 price and u32 unix time at `offset`, refused unless all 8 bytes lie inside `data`.
Result<OraclePrice> raw_price_record(std::span<const std::uint8_t> data, std::uint64_t offset) {
  // Testing offset > size first keeps size - offset from wrapping; with 100 bytes, offset 93
  // leaves 7 and is refused.
  if (offset > data.size() || data.size() - offset < 8) return fail_with(E::InvalidPriceAccount);
  return OraclePrice{read_le_at<std::uint32_t>(data.data() + offset),
                     read_le_at<std::uint32_t>(data.data() + offset + 4)};
}

}  // namespace

// Fields are read in account order; the reads whose results are dropped step over fields the
// struct does not keep, so removing one would misalign every field after it.
Result<SSTradingPair> decode_ss_trading_pair(std::span<const std::uint8_t> data) {
  return program_interfaces::read_anchor_account(
      data, SSTradingPair::DISCRIMINATOR, "SSTradingPair",
      [](BorshReader& r) -> Result<SSTradingPair> {
        SSTradingPair p;
        KESTROM_TRY(r.boolean());
        p.price_account_x = KESTROM_TRY(r.pubkey());
        p.price_account_y = KESTROM_TRY(r.pubkey());
        p.vault_x = KESTROM_TRY(r.pubkey());
        p.vault_y = KESTROM_TRY(r.pubkey());
        p.reference_account = KESTROM_TRY(r.pubkey());
        p.reference_vault_a = KESTROM_TRY(r.pubkey());
        KESTROM_TRY(r.u8());
        p.mint_x = KESTROM_TRY(r.pubkey());
        p.mint_y = KESTROM_TRY(r.pubkey());
        KESTROM_TRY(r.u64());
        p.concentration = KESTROM_TRY(r.u128_());
        p.target_x = KESTROM_TRY(r.u64());
        KESTROM_TRY(r.u64());
        p.price_x = KESTROM_TRY(r.u64());
        p.price_y = KESTROM_TRY(r.u64());
        p.fee_ppm = KESTROM_TRY(r.u64());
        p.oracle_ref_x = KESTROM_TRY(r.u64());
        p.oracle_ref_y = KESTROM_TRY(r.u64());
        // 130 bytes skipped: two groups of eight u64 words plus two bytes.
        KESTROM_TRY(r.skip(2 * 8 * 8 + 2));
        p.max_age_x = KESTROM_TRY(r.u8());
        p.max_age_y = KESTROM_TRY(r.u8());
        p.oracle_decimals = KESTROM_TRY(r.u8());
        p.oracle_mode = static_cast<OracleMode>(KESTROM_TRY(r.enum_index(4)));
        p.decimals_x = KESTROM_TRY(r.u8());
        p.decimals_y = KESTROM_TRY(r.u8());
        p.reference_vault_b = KESTROM_TRY(r.pubkey());
        KESTROM_TRY(r.skip(3 * 32));
        p.reference_multiplier = KESTROM_TRY(r.u32());
        KESTROM_TRY(r.u16());
        KESTROM_TRY(r.boolean());
        p.rebalance_only = KESTROM_TRY(r.boolean());
        KESTROM_TRY(r.u64());
        p.deviation_steps = KESTROM_TRY(r.fixed_bytes<4>());
        p.surcharge_steps = KESTROM_TRY(r.fixed_bytes<4>());
        KESTROM_TRY(r.skip(4 * 8));
        return p;
      });
}

Result<OraclePrice> read_oracle_price(std::span<const std::uint8_t> data, const Pubkey& owner) {
  // The owner alone selects the format; any owner other than the PriceFeed program is read as a
  // Pyth price account.
  if (owner == price_feed_oracle_program_id()) {
    const auto feed = KESTROM_TRY(decode_price_feed(data));
    // A PriceFeed exponent above -8 cannot be reached by dividing, so it is refused; for exponent
    // -10, price 12,345 loses two digits and becomes 123.
    if (feed.exponent > TARGET_EXPONENT) return fail_with(E::PythError);
    if (feed.price < 0) return fail_with(E::NegativePrice);
    std::uint64_t price = static_cast<std::uint64_t>(feed.price);
    for (int step = TARGET_EXPONENT - feed.exponent; step > 0 && price != 0; --step) price /= 10;
    return OraclePrice{price, feed.publish_time};
  }
  const auto account = pyth::read_price_account(data);
  if (!account) return fail_with(E::PythError);
  // Outside trading status, the previous price, confidence and timestamp are used instead of the
  // aggregate ones.
  const bool trading = account->trading();
  const auto price = KESTROM_TRY(rescale_pyth(trading ? account->agg.price : account->prev_price,
                                              trading ? account->agg.conf : account->prev_conf,
                                              account->exponent));
  // Rescaling keeps the sign, so a negative price is caught only after it.
  if (price < 0) return fail_with(E::NegativePrice);
  return OraclePrice{static_cast<std::uint64_t>(price),
                     trading ? account->timestamp : account->prev_timestamp};
}

Result<OraclePrices> read_oracle_prices(const SSTradingPair& pair, const OracleAccounts& accounts) {
  switch (pair.oracle_mode) {
    case OracleMode::TwoPriceAccounts: {
      const auto x = KESTROM_TRY(read_oracle_price(accounts.price_x.data, accounts.price_x.owner));
      const auto y = KESTROM_TRY(read_oracle_price(accounts.price_y.data, accounts.price_y.owner));
      // Prices arrive in 10^-8 units; oracle_decimals 6 divides them by 10^2. Since 10^8 at most
      // is needed, the power always exists.
      if (pair.oracle_decimals > 8) return fail_with(E::PriceLacksPrecision);
      const auto divisor = *math::checked_pow<std::uint64_t>(10, 8 - pair.oracle_decimals);
      return OraclePrices{x.price / divisor, y.price / divisor, x.time, y.time};
    }
    case OracleMode::ReferencePool: {
      if (accounts.reference_account.size() != REFERENCE_ACCOUNT_LEN)
        return fail_with(E::InvalidPriceAccount);
      // Both records are read from the price_x account's data, at the pair's two reference
      // offsets.
      const auto px = KESTROM_TRY(raw_price_record(accounts.price_x.data, pair.oracle_ref_x));
      const auto y = KESTROM_TRY(raw_price_record(accounts.price_x.data, pair.oracle_ref_y));
      const auto offset_a = read_le_at<std::uint64_t>(accounts.reference_account.data() + 192);
      const auto offset_b = read_le_at<std::uint64_t>(accounts.reference_account.data() + 200);
      const std::uint64_t a =
          KESTROM_TRY(unpack_token_account_165(accounts.reference_vault_a)).amount;
      const std::uint64_t b =
          KESTROM_TRY(unpack_token_account_165(accounts.reference_vault_b)).amount;
      // Besides keeping the subtractions from wrapping, b > offset_b makes the divisor below
      // nonzero.
      if (a < offset_a || b <= offset_b) return fail_with(E::NumOverflowing);
      // At most (2^64 - 1)(2^32 - 1)^2: the product fits in 128 bits.
      const u128 numerator = static_cast<u128>(a - offset_a) * px.price * pair.reference_multiplier;
      // Example: a - offset_a = 2,000, price 50,000,000, multiplier 1 and b - offset_b = 1,000
      // give 2,000 × 50,000,000 / 1,000 / 10^8 = 1.
      const u128 x = numerator / (b - offset_b) / 100'000'000;
      if (x > std::numeric_limits<std::uint64_t>::max()) return fail_with(E::NumOverflowing);
      // Only x is derived from the reference pool; y's price and both times come straight from the
      // raw records.
      return OraclePrices{static_cast<std::uint64_t>(x), y.price, px.time, y.time};
    }
    // In this mode the oracle_ref fields serve as the prices' times.
    case OracleMode::FixedPrices:
      // Times beyond the signed range read as long past.
      return OraclePrices{pair.price_x, pair.price_y,
                          static_cast<std::int64_t>(std::min<std::uint64_t>(
                              pair.oracle_ref_x, std::numeric_limits<std::int64_t>::max())),
                          static_cast<std::int64_t>(std::min<std::uint64_t>(
                              pair.oracle_ref_y, std::numeric_limits<std::int64_t>::max()))};
    case OracleMode::RawPriceAccount: {
      const auto x = KESTROM_TRY(raw_price_record(accounts.price_x.data, pair.oracle_ref_x));
      const auto y = KESTROM_TRY(raw_price_record(accounts.price_x.data, pair.oracle_ref_y));
      return OraclePrices{x.price, y.price, x.time, y.time};
    }
  }
  // Reached only for a mode value outside the four cases.
  return fail_with(E::InvalidOracleMode);
}

Result<void> scale_prices(SSTradingPair& pair, std::uint64_t x, std::uint64_t y) {
  const auto scaled = [](std::uint64_t price, int gap) -> Result<std::uint64_t> {
    const auto power = math::checked_pow<std::uint64_t>(10, static_cast<std::uint32_t>(gap));
    const auto product = power ? math::checked_mul(price, *power) : std::nullopt;
    if (!product) return fail_with(E::NumOverflowing);
    return *product;
  };
  // gap = decimals_x - decimals_y; with 6 and 9, gap is -3, so price_x becomes x × 1,000 and
  // price_y stays y.
  const int gap = int{pair.decimals_x} - int{pair.decimals_y};
  // price_x is assigned only after its scaling succeeds, so a failure leaves the pair's prices
  // unchanged.
  pair.price_x = gap < 0 ? KESTROM_TRY(scaled(x, -gap)) : x;
  pair.price_y = gap > 0 ? KESTROM_TRY(scaled(y, gap)) : y;
  return {};
}

Result<solana::TokenAccount> unpack_token_account_165(std::span<const std::uint8_t> data) {
  // Only exactly sized token accounts are accepted, before the general unpack.
  if (data.size() != solana::TOKEN_ACCOUNT_LEN)
    return fail(solana::invalid_account_data(fmt::format("token account of {} bytes, expected {}",
                                                         data.size(), solana::TOKEN_ACCOUNT_LEN)));
  return solana::unpack_token_account(data);
}

}  // namespace kestrom::pools::obric_v2
