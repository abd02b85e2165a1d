/*
 * Reads an oracle account of one of four kinds into a price, a deviation and a last-update slot,
 * then turns one or two such readings into a market's oracle price. read_oracle_reading picks the
 * reader by Pyth magic, account discriminator or account owner. market_oracle_price applies the
 * market's staleness and confidence checks and divides two readings when a second oracle is set.
 * It then scales the price by the market's decimal difference and converts it to Fix48. Parse
 * failures come back as errors, while a missing account, a stale reading or poor confidence yields
 * no price.
 */
#include "pools/openbook_v2/oracle.h"

#include <array>
#include <cmath>
#include <string>

#include "base/log.h"
#include "math/decimal.h"
#include "math/wide_uint.h"
#include "pools/common/le_words.h"
#include "pools/openbook_v2/errors.h"
#include "pools/pyth/price_account.h"
#include "program-interfaces/dex_program_ids.h"

namespace kestrom::pools::openbook_v2 {
namespace {

using u128 = unsigned __int128;

constexpr std::string_view LOG_TARGET = "kestrom_pools::openbook_v2";

// Index e+12 holds 10^e, for e from -12 to 12.
constexpr std::array<double, 25> POWERS_OF_TEN = {
    1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,
    1e1,   1e2,   1e3,   1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12};

constexpr solana::Discriminator MANUAL_ORACLE_DISCRIMINATOR = {0xe0, 0xfb, 0xfe, 0x63,
                                                               0xb1, 0xae, 0x89, 0x04};
constexpr solana::Discriminator SWITCHBOARD_DISCRIMINATOR = {0xd9, 0xe6, 0x41, 0x65,
                                                             0xc9, 0xa2, 0x1b, 0x7d};
// Length limits that the readers check before reading at fixed offsets.
constexpr std::size_t MANUAL_ORACLE_MIN_LEN = 208;
constexpr std::size_t SWITCHBOARD_LEN = 3851;
constexpr std::size_t RAYDIUM_CLMM_POOL_LEN = 1544;

bool starts_with(std::span<const std::uint8_t> data, const solana::Discriminator& d) {
  return data.size() >= d.size() && std::equal(d.begin(), d.end(), data.begin());
}

// Fails for exponents outside -12..12 rather than computing any other power.
Result<double> scale(double value, std::int8_t exponent) {
  const auto p = power_of_ten(exponent);
  if (!p) return failf("Oracle exponent {} is outside -12..12", exponent);
  return value * *p;
}

Result<OracleReading> read_pyth(std::span<const std::uint8_t> data) {
  const auto account = pyth::read_price_account(data);
  if (!account) {
    switch (account.error()) {
      case pyth::PriceAccountFault::TooShort:
        return fail("Pyth price account is shorter than 3312 bytes");
      case pyth::PriceAccountFault::BadMagic:
        return fail("Pyth price account has a wrong magic number");
      case pyth::PriceAccountFault::BadVersion:
        return fail("Pyth price account is not version 2");
      case pyth::PriceAccountFault::NotPriceAccount:
        return fail("Pyth account is not a price account");
    }
  }
  // A trading account gives its aggregate price, confidence and slot; otherwise the previous three
  // are used, all from the same source.
  const bool trading = account->trading();
  const std::int64_t price = trading ? account->agg.price : account->prev_price;
  const std::uint64_t conf = trading ? account->agg.conf : account->prev_conf;
  // Only the low byte of the exponent is used, read as signed: 0xf8 gives -8, so a price of 12,345
  // scales to 0.00012345.
  const auto exponent = static_cast<std::int8_t>(account->exponent & 0xff);
  OracleReading r;
  r.kind = OracleKind::Pyth;
  r.price = KESTROM_TRY(scale(static_cast<double>(price), exponent));
  r.deviation = KESTROM_TRY(scale(static_cast<double>(conf), exponent));
  r.last_update_slot = trading ? account->agg.pub_slot : account->prev_slot;
  return r;
}

Result<OracleReading> read_manual(const OracleAccount& account) {
  // Refused before any read when the OpenBook V2 program does not own the account.
  if (account.owner != program_interfaces::OPENBOOK_V2_PROGRAM_ID)
    return fail(account_owned_by_wrong_program());
  if (account.data.size() < MANUAL_ORACLE_MIN_LEN)
    return fail("ManualOracle account is shorter than 208 bytes");
  const std::uint8_t* d = account.data.data();
  OracleReading r;
  r.kind = OracleKind::ManualOracle;
  r.price = read_le_at<double>(d + 72);
  const auto slot = read_le_at<std::uint64_t>(d + 88);
  // A slot of 0 is read as UINT64_MAX, which oracle_is_stale never counts as stale.
  r.last_update_slot = slot == 0 ? UINT64_MAX : slot;
  r.deviation = read_le_at<double>(d + 96);
  return r;
}

SbDecimal sb_decimal_at(const std::uint8_t* at) {
  return SbDecimal{read_le_at<__int128>(at), read_le_at<std::uint32_t>(at + 16)};
}

Result<OracleReading> read_switchboard(std::span<const std::uint8_t> data) {
  if (data.size() != SWITCHBOARD_LEN)
    return fail("Switchboard aggregator account is not 3851 bytes");
  // The reads are gathered in a lambda so that any of their failures can be wrapped once below.
  const auto read = [&]() -> Result<OracleReading> {
    OracleReading r;
    r.kind = OracleKind::SwitchboardV2;
    r.price = KESTROM_TRY(sb_decimal_to_f64(KESTROM_TRY(sb_get_result(data))));
    r.deviation = KESTROM_TRY(sb_decimal_to_f64(sb_decimal_at(data.data() + 86)));
    r.last_update_slot = read_le_at<std::uint64_t>(data.data() + 50);
    return r;
  }();
  // Any failure inside is reported as SomeError with the underlying error as its cause; the length
  // check above is not wrapped.
  if (!read) return fail(openbook_error(OpenBookErrorCode::SomeError).with_cause(read.error()));
  return read;
}

Result<OracleReading> read_raydium_clmm(std::span<const std::uint8_t> data) {
  if (data.size() != RAYDIUM_CLMM_POOL_LEN)
    return fail("Raydium CLMM pool account is not 1544 bytes");
  const std::uint8_t* d = data.data();
  const auto sqrt_price = read_le_at<u128>(d + 253);
  // The square root price has 64 fractional bits, so its 256-bit square has 128; shifting right by
  // 64 leaves a price with 64 fractional bits.
  const auto square = math::WideUint<2>(sqrt_price).widening_mul(math::WideUint<2>(sqrt_price));
  const auto price_x64 = (square >> 64).to_u128();
  if (!price_x64) return fail("Raydium CLMM price overflows 64 integer bits");
  // The difference of the two decimal bytes, wrapped to signed 8 bits: 9 and 6 give 3, and 6 and 9
  // give -3.
  const auto decimals = static_cast<std::int8_t>(static_cast<std::uint8_t>(d[233] - d[234]));
  OracleReading r;
  r.kind = OracleKind::RaydiumClmm;
  // ldexp by -64 removes the fractional scaling before the decimal scale is applied.
  r.price = KESTROM_TRY(scale(std::ldexp(static_cast<double>(*price_x64), -64), decimals));
  r.deviation = 0;
  // Deviation 0 and a slot that never goes stale, so this reading passes both checks whenever its
  // price is non-negative.
  r.last_update_slot = UINT64_MAX;
  return r;
}

}  // namespace

std::optional<double> power_of_ten(std::int8_t e) {
  if (e < -12 || e > 12) return std::nullopt;
  return POWERS_OF_TEN[static_cast<std::size_t>(e + 12)];
}

Result<SbDecimal> sb_get_result(std::span<const std::uint8_t> aggregator) {
  if (aggregator.size() != SWITCHBOARD_LEN)
    return fail("Switchboard aggregator account is not 3851 bytes");
  const std::uint8_t* d = aggregator.data();
  const auto successes = read_le_at<std::uint32_t>(d + 42);
  const auto min_results = read_le_at<std::uint32_t>(d + 2433);
  // Fails only when the byte at 2204 is zero and fewer rounds succeeded than the minimum;
  // otherwise the decimal at 66 is returned.
  if (d[2204] == 0 && min_results > successes)
    return fail("Aggregator is not currently populated with a valid round");
  return sb_decimal_at(d + 66);
}

Result<double> sb_decimal_to_f64(const SbDecimal& value) {
  const auto decimal = math::Decimal::from_i128_with_scale(value.mantissa, value.scale);
  // Both a mantissa and scale the decimal cannot hold and a result too large for a double are
  // reported as overflow.
  if (!decimal) return fail("An integer overflow occurred");
  const double f = decimal->to_f64();
  if (!std::isfinite(f)) return fail("An integer overflow occurred");
  return f;
}

Result<OracleReading> read_oracle_reading(const OracleAccount& account) {
  const auto data = account.data;
  // With fewer than 8 bytes no discriminator can match, so the type is unknown.
  if (data.size() < 8) return fail(openbook_error(OpenBookErrorCode::UnknownOracleType));
  OracleReading r;
  // Checked in this order: Pyth magic, ManualOracle discriminator, Switchboard discriminator, then
  // a Raydium CLMM owner; the first match decides.
  if (pyth::has_pyth_magic(data)) {
    r = KESTROM_TRY(read_pyth(data));
  } else if (starts_with(data, MANUAL_ORACLE_DISCRIMINATOR)) {
    return read_manual(account);  // no sign check
  } else if (starts_with(data, SWITCHBOARD_DISCRIMINATOR)) {
    r = KESTROM_TRY(read_switchboard(data));
  } else if (account.owner == program_interfaces::RAYDIUM_CLMM_PROGRAM_ID) {
    r = KESTROM_TRY(read_raydium_clmm(data));
  } else {
    return fail(openbook_error(OpenBookErrorCode::UnknownOracleType));
  }
  // A negative price from the readers that reach this point fails as framework error 2506.
  if (r.price < 0) return fail(require_gte_violated());
  return r;
}

bool oracle_is_stale(const OracleReading& reading, std::int64_t max_staleness_slots,
                     std::uint64_t slot) {
  // A negative limit turns the staleness check off.
  if (max_staleness_slots < 0) return false;
  std::uint64_t until;
  // The add saturates, so a reading near UINT64_MAX never goes stale. For example, a last update
  // at 100 with a limit of 10 is fresh through slot 110 and stale from 111.
  if (__builtin_add_overflow(reading.last_update_slot,
                             static_cast<std::uint64_t>(max_staleness_slots), &until))
    until = UINT64_MAX;
  return until < slot;
}

bool oracle_confidence_ok(const OracleReading& reading, const solana::Pubkey& key,
                          double conf_filter) {
  // For example, a price of 100 with a filter of 0.1 accepts a deviation up to 10. A NaN anywhere
  // fails the comparison and is logged.
  if (reading.deviation <= reading.price * conf_filter) return true;
  KLOG_INFO(
      LOG_TARGET,
      "Oracle confidence not good enough: pubkey {}, price: {}, deviation: {}, conf_filter: {}",
      key.to_base58(), reading.price, reading.deviation, conf_filter);
  return false;
}

bool combined_confidence_ok(const OracleReading& a, const OracleReading& b, double conf_filter) {
  // Relative deviations are combined as a root sum of squares and compared squared: 0.03 and 0.04
  // give 0.0025, within the 0.01 of a 0.1 filter.
  const double ra = a.deviation / a.price;
  const double rb = b.deviation / b.price;
  const double s = ra * ra + rb * rb;
  const double limit = conf_filter * conf_filter;
  if (s <= limit) return true;
  KLOG_INFO(LOG_TARGET, "Combined confidence too high: computed^2: {}, conf_filter^2: {}", s,
            limit);
  return false;
}

Result<std::optional<Fix48>> market_oracle_price(const OpenBookMarket& market,
                                                 const std::optional<OracleAccount>& oracle_a,
                                                 const std::optional<OracleAccount>& oracle_b,
                                                 std::uint64_t slot) {
  using None = std::optional<Fix48>;
  // With no primary oracle configured, or no account for it, there is no price, which is not an
  // error.
  if (!market.oracle_a() || !oracle_a) return None();
  const std::int64_t staleness = market.max_staleness_slots();
  const double filter = market.conf_filter();
  double price;
  if (market.oracle_b()) {
    // Oracle a is read, and may fail, before the code checks whether oracle b's account is
    // present.
    const auto a = KESTROM_TRY(read_oracle_reading(*oracle_a));
    if (!oracle_b) return None();
    const auto b = KESTROM_TRY(read_oracle_reading(*oracle_b));
    if (oracle_is_stale(a, staleness, slot) || oracle_is_stale(b, staleness, slot) ||
        !combined_confidence_ok(a, b, filter))
      return None();
    // Gives a's price in units of b's.
    price = a.price / b.price;
  } else {
    const auto a = KESTROM_TRY(read_oracle_reading(*oracle_a));
    if (oracle_is_stale(a, staleness, slot) || !oracle_confidence_ok(a, oracle_a->key, filter))
      return None();
    price = a.price;
  }
  // Quote decimals minus base decimals, wrapped to signed 8 bits: quote 6 and base 9 give -3, so a
  // price of 150 becomes 0.15.
  const auto decimals = static_cast<std::int8_t>(
      static_cast<std::uint8_t>(market.quote_decimals() - market.base_decimals()));
  const auto p = power_of_ten(decimals);
  if (!p) return failf("Market decimals difference {} is outside -12..12", decimals);
  // A price outside Fix48's range gives an empty optional rather than an error.
  return Fix48::from_f64(price * *p);
}

}  // namespace kestrom::pools::openbook_v2
