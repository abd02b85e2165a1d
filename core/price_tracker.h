#pragma once
// US-dollar prices of every mint the pools reach from USDC, and the decimals of every known mint.
// A price is derived from the pools themselves: a graph-wide search spends 10 USDC and a mint's
// price is 10 dollars divided by the best amount obtained, in whole tokens. Quotes read prices
// and decimals at any time; the background task refreshes the prices every few seconds.

#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <variant>

#include "base/concurrent_map.h"
#include "core/amm_metadata.h"
#include "core/amms/token2022.h"
#include "core/quoters/amm_quoter.h"
#include "core/quoters/records.h"
#include "core/route/token_route_segments.h"
#include "math/decimal.h"
#include "solana/pubkey.h"

namespace kestrom::core {

inline constexpr std::string_view PRICE_TRACKER_LOG_TARGET = "kestrom_core::price_tracker";

// The reference: prices are quoted against 10 USDC.
inline constexpr Pubkey USDC_MINT =
    Pubkey::from_str_unchecked("EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v");
inline constexpr std::uint64_t REFERENCE_AMOUNT = 10'000'000;  // 10 USDC at 6 decimals
inline constexpr math::Decimal REFERENCE_VALUE = math::Decimal::TEN;

inline constexpr std::chrono::seconds PRICE_TRACKER_PERIOD{5};
// Mints whose accounts are fetched per chunk when decimals are missing.
inline constexpr std::size_t MINT_FETCH_CHUNK_SIZE = 5000;

// Mint -> the best amount of it obtained for the reference amount.
using MaxOutput = std::unordered_map<Pubkey, std::uint64_t>;
using PriceMap = ConcurrentMap<Pubkey, math::Decimal>;
using DecimalsMap = std::unordered_map<Pubkey, std::uint8_t>;

// What update_prices derives the prices from.
struct PriceSource {
  // Search the graph now.
  struct Compute {
    const AmmMap* amm_key_to_amm_map = nullptr;
    const AmmMetadataMap* amm_key_to_amm_metadata_map = nullptr;
    const TokenRouteSegments* token_route_segments = nullptr;
    const PubkeySet* intermediate_tokens = nullptr;
  };
  // A search already run, and the instant it started.
  struct Precomputed {
    MaxOutput max_output;
    std::chrono::steady_clock::time_point started;
  };
  std::variant<Compute, Precomputed> source;
};

// The prices and decimals of one quote's two mints, taken when the quote starts.
struct PairPriceImpactCalculator {
  std::optional<math::Decimal> input_price{};
  std::optional<math::Decimal> output_price{};
  std::uint8_t input_decimals = 0;
  std::uint8_t output_decimals = 0;
  bool operator==(const PairPriceImpactCalculator&) const = default;
};

struct PriceAndDecimals {
  std::uint8_t decimals = 0;
  math::Decimal price;
  bool operator==(const PriceAndDecimals&) const = default;
};

// How reports look prices up.
class PriceLookup {
 public:
  virtual ~PriceLookup() = default;
  // Present only when both the decimals and a price are known.
  virtual std::optional<PriceAndDecimals> price_and_decimals(const Pubkey& mint) const = 0;
  // The amount of `mint`, in base units rounded down, worth `value` dollars.
  virtual std::optional<std::uint64_t> amount_for_usd_value(const Pubkey& mint,
                                                            const math::Decimal& value) const = 0;
  // The price impact of the swap, or none when either mint's decimals are unknown.
  virtual std::optional<math::Decimal> pair_price_impact(const Pubkey& input_mint,
                                                         const Pubkey& output_mint,
                                                         std::uint64_t in_amount,
                                                         std::uint64_t out_amount) const = 0;
};

class PriceTracker final : public PriceLookup {
 public:
  explicit PriceTracker(const DecimalsMap& decimals);

  std::optional<PriceAndDecimals> price_and_decimals(const Pubkey& mint) const override;
  std::optional<std::uint64_t> amount_for_usd_value(const Pubkey& mint,
                                                    const math::Decimal& value) const override;
  std::optional<math::Decimal> pair_price_impact(const Pubkey& input_mint,
                                                 const Pubkey& output_mint, std::uint64_t in_amount,
                                                 std::uint64_t out_amount) const override;

  // Dollars per whole token; written only by update_prices.
  PriceMap prices;
  // Only grows: from the mint repository, added markets and mints loaded by the task.
  MintDecimalsMap decimals;
};

// The best amount of every mint reachable from USDC for the reference amount, through at most
// three pools: the search restricted to the intermediate tokens, completed with the unrestricted
// search for mints the restricted one does not reach.
MaxOutput compute_max_output(const AmmMap& amm_key_to_amm_map,
                             const AmmMetadataMap& amm_key_to_amm_metadata_map,
                             const TokenRouteSegments& token_route_segments,
                             const PubkeySet& intermediate_tokens);

// Sets the price of every mint of the max output whose decimals are known (removing the price of
// a mint whose computation fails) and returns the mints without decimals.
PubkeySet update_prices(PriceTracker& tracker, PriceSource source);

// Inserts every entry, replacing existing decimals.
void add_mint_decimals(PriceTracker& tracker, const DecimalsMap& decimals);

// None when the decimals of either mint are unknown; prices may be absent.
std::optional<PairPriceImpactCalculator> pair_price_impact_calculator(const PriceTracker& tracker,
                                                                      const Pubkey& input_mint,
                                                                      const Pubkey& output_mint);

// The dollar value of `amount` of the input (or output) mint; none without a price or on
// overflow.
std::optional<math::Decimal> swap_usd_value(const PairPriceImpactCalculator& calculator,
                                            std::uint64_t amount, bool is_input);

// How much worse than the tracked prices the swap's rate is, as a fraction of its rate: 0 when
// it is better, 1 without prices or when it cannot be computed.
math::Decimal price_impact(const PairPriceImpactCalculator& calculator, std::uint64_t in_amount,
                           std::uint64_t out_amount);

}  // namespace kestrom::core
