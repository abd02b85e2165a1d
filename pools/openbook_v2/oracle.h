#pragma once
// OpenBook V2 oracle prices: an oracle account of any of four kinds (a Pyth version-2 price
// account, the exchange's own ManualOracle, a Switchboard V2 aggregator, a Raydium CLMM pool) read
// into a price with its deviation and last update slot; the market's staleness and confidence
// rules; one or two readings turned into the market's price in native quote per native base.
// A stale or doubtful oracle gives no price (pegged orders then take no part); a malformed oracle
// account is an error.

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "pools/openbook_v2/accounts.h"
#include "pools/openbook_v2/fix48.h"
#include "solana/pubkey.h"

namespace kestrom::pools::openbook_v2 {

enum class OracleKind : std::uint8_t { Pyth, ManualOracle, SwitchboardV2, RaydiumClmm };

struct OracleReading {
  double price = 0;      // whole quote tokens per whole base token
  double deviation = 0;  // same unit
  std::uint64_t last_update_slot = 0;
  OracleKind kind = OracleKind::Pyth;
};

// An oracle account as the account map holds it.
struct OracleAccount {
  solana::Pubkey key;
  solana::Pubkey owner;
  std::span<const std::uint8_t> data;
};

// 10^e from a table of the 25 values 10^-12 .. 10^12; nothing outside that range.
std::optional<double> power_of_ten(std::int8_t e);

// A Switchboard decimal: mantissa / 10^scale.
struct SbDecimal {
  __int128 mantissa = 0;
  std::uint32_t scale = 0;
};

// The latest confirmed result of a 3,851-byte Switchboard V2 aggregator account, or
// "Aggregator is not currently populated with a valid round" (6000) when too few oracles answered
// and the count check is not bypassed.
Result<SbDecimal> sb_get_result(std::span<const std::uint8_t> aggregator);
// Through the 96-bit decimal; "An integer overflow occurred" (6003) when it has no such form.
Result<double> sb_decimal_to_f64(const SbDecimal& value);

Result<OracleReading> read_oracle_reading(const OracleAccount& account);

bool oracle_is_stale(const OracleReading& reading, std::int64_t max_staleness_slots,
                     std::uint64_t slot);
// Both log the reason at info when they fail; a comparison with NaN fails them.
bool oracle_confidence_ok(const OracleReading& reading, const solana::Pubkey& key,
                          double conf_filter);
bool combined_confidence_ok(const OracleReading& a, const OracleReading& b, double conf_filter);

// The market's oracle price, nothing when it has none (no oracle A, a configured oracle whose
// account is not given, a stale or doubtful reading, a value beyond Fix48), or the error of an
// unreadable oracle account.
Result<std::optional<Fix48>> market_oracle_price(const OpenBookMarket& market,
                                                 const std::optional<OracleAccount>& oracle_a,
                                                 const std::optional<OracleAccount>& oracle_b,
                                                 std::uint64_t slot);

}  // namespace kestrom::pools::openbook_v2
