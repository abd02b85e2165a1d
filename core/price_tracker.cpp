/*
 * Derives dollar prices from the best amounts a route search gets for 10 USDC, and answers value
 * and impact questions from them. update_prices takes a fresh compute_max_output search or a
 * precomputed one. It turns each amount with known decimals into a price and returns the mints
 * lacking decimals, which add_mint_decimals can later supply. Quote code snapshots one pair's
 * prices and decimals into a PairPriceImpactCalculator and derives dollar values and impact from
 * that snapshot.
 */
#include "core/price_tracker.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/duration_text.h"
#include "base/log.h"
#include "core/routing_algorithms/single_route.h"

namespace kestrom::core {

using math::Decimal;

namespace {

// The decimal ten tenths: what price_impact reports when it cannot compute the impact.
constexpr Decimal UNKNOWN_PRICE_IMPACT = Decimal::literal(10, 1);

// A double in plain positional notation with its shortest round-trip digits: 2000000000, 0.05,
// 0.0000001; never an exponent.
std::string plain_number(double value) {
  // fmt gives the shortest round-trip digits but may use an exponent form, which the code below
  // rewrites positionally.
  std::string text = fmt::format("{}", value);
  const std::size_t e = text.find('e');
  if (e == std::string::npos) return text;
  // atoi reads the signed exponent after 'e', whether written with + or -.
  const int exponent = std::atoi(text.c_str() + e + 1);
  std::string mantissa = text.substr(0, e);
  std::string sign;
  if (!mantissa.empty() && mantissa.front() == '-') {
    sign = "-";
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // The mantissa has one integer digit: the point sits after digit 1 + exponent.
  const int point = 1 + exponent;
  // Mantissa 1 with exponent -7 gives point -6, so the result is "0." then six zeros then 1, that
  // is 0.0000001.
  if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  // Mantissa 2 with exponent 9 gives point 10, past the one digit, so nine zeros follow:
  // 2000000000.
  if (static_cast<std::size_t>(point) >= digits.size()) {
    return sign + digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  }
  // Otherwise the point falls inside the digits: digits 125 with point 2 give 12.5.
  return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
         digits.substr(static_cast<std::size_t>(point));
}

// amount / 10^decimals, as a decimal.
std::optional<Decimal> ui_amount(std::uint64_t amount, std::uint8_t decimals) {
  auto scale = Decimal::pow10(decimals);
  if (!scale) return std::nullopt;
  return Decimal::from_u64(amount).checked_div(*scale);
}

// The price is ten dollars divided by the amount in whole tokens: 50000000 at 6 decimals is 50
// tokens, so 0.2 dollars each. A failed division becomes an error result.
Result<Decimal> ui_price(std::uint64_t amount, std::uint8_t decimals) {
  const Decimal scale = KESTROM_TRY(Decimal::pow10(decimals));
  auto ui = Decimal::from_u64(amount).checked_div(scale);
  if (!ui) return fail("div err");
  auto price = REFERENCE_VALUE.checked_div(*ui);
  if (!price) return fail("div err");
  return *price;
}

}  // namespace

PriceTracker::PriceTracker(const DecimalsMap& initial_decimals) {
  for (const auto& [mint, value] : initial_decimals) decimals.insert(mint, value);
}

std::optional<PriceAndDecimals> PriceTracker::price_and_decimals(const Pubkey& mint) const {
  auto mint_decimals = decimals.get(mint);
  auto price = prices.get(mint);
  // The two maps are read separately, so a price without decimals, or decimals without a price,
  // yields none.
  if (!mint_decimals || !price) return std::nullopt;
  return PriceAndDecimals{*mint_decimals, *price};
}

std::optional<std::uint64_t> PriceTracker::amount_for_usd_value(const Pubkey& mint,
                                                                const Decimal& value) const {
  auto known = price_and_decimals(mint);
  if (!known) return std::nullopt;
  // Tokens are dollars over price, then scaled to base units and rounded down: 5 dollars at a
  // price of 0.2 is 25 tokens, which is 25000000 at 6 decimals.
  auto tokens = value.checked_div(known->price);
  auto scale = Decimal::pow10(known->decimals);
  if (!tokens || !scale) return std::nullopt;
  auto amount = tokens->checked_mul(*scale);
  if (!amount) return std::nullopt;
  return amount->floor().to_u64();
}

std::optional<Decimal> PriceTracker::pair_price_impact(const Pubkey& input_mint,
                                                       const Pubkey& output_mint,
                                                       std::uint64_t in_amount,
                                                       std::uint64_t out_amount) const {
  auto calculator = pair_price_impact_calculator(*this, input_mint, output_mint);
  if (!calculator) return std::nullopt;
  return price_impact(*calculator, in_amount, out_amount);
}

MaxOutput compute_max_output(const AmmMap& amm_key_to_amm_map,
                             const AmmMetadataMap& amm_key_to_amm_metadata_map,
                             const TokenRouteSegments& token_route_segments,
                             const PubkeySet& intermediate_tokens) {
  // Both searches start from USDC with the 10 USDC reference, the graph-wide hop budget and the
  // same segments; only the restriction flag differs.
  const AmmQuoteContext context{.amm_key_to_amm_map = &amm_key_to_amm_map};
  const HopBudget budget = HopBudget::graph_wide();
  SingleRouteConfig config{.token_route_segments = &token_route_segments,
                           .source = USDC_MINT,
                           .budget = &budget,
                           .restrict_intermediate_tokens = true,
                           .intermediate_tokens = &intermediate_tokens,
                           .amm_key_to_amm_metadata_map = &amm_key_to_amm_metadata_map,
                           .amount = REFERENCE_AMOUNT};
  MaxOutput restricted = single_route(context, config).best_amounts;
  config.restrict_intermediate_tokens = false;
  MaxOutput unrestricted = single_route(context, config).best_amounts;

  KLOG_DEBUG(PRICE_TRACKER_LOG_TARGET, "max_output.len(): {}, max_output_unrestricted.len(): {}",
             restricted.size(), unrestricted.size());
  // The per-mint comparison runs only when debug logging is on for this target, sparing the
  // lookups otherwise.
  if (log::enabled(log::Level::Debug, PRICE_TRACKER_LOG_TARGET)) {
    for (const Pubkey& mint : intermediate_tokens) {
      auto r_it = restricted.find(mint);
      auto u_it = unrestricted.find(mint);
      if (r_it == restricted.end() || u_it == unrestricted.end()) continue;
      const double r = static_cast<double>(r_it->second);
      const double u = static_cast<double>(u_it->second);
      // The relative difference is negative when the restricted search got less: restricted 900
      // and unrestricted 1000 give about -0.111.
      KLOG_DEBUG(PRICE_TRACKER_LOG_TARGET,
                 "mint: {}, price_difference: {}, output: {}, output_unrestricted: {}", mint,
                 plain_number((r - u) / r), plain_number(r), plain_number(u));
    }
  }

  // try_emplace never overwrites, so the restricted amount wins where both searches reached a
  // mint, and the unrestricted amount only fills the gaps.
  for (auto& [mint, amount] : unrestricted) restricted.try_emplace(mint, amount);
  return restricted;
}

PubkeySet update_prices(PriceTracker& tracker, PriceSource source) {
  std::chrono::steady_clock::time_point started;
  MaxOutput max_output;
  if (auto* compute = std::get_if<PriceSource::Compute>(&source.source)) {
    started = std::chrono::steady_clock::now();
    max_output =
        compute_max_output(*compute->amm_key_to_amm_map, *compute->amm_key_to_amm_metadata_map,
                           *compute->token_route_segments, *compute->intermediate_tokens);
  } else {
    auto& precomputed = std::get<PriceSource::Precomputed>(source.source);
    // A precomputed source keeps its own start instant, so the logged duration includes the
    // earlier search.
    started = precomputed.started;
    max_output = std::move(precomputed.max_output);
  }

  std::vector<Pubkey> missing;
  for (const auto& [mint, amount] : max_output) {
    auto mint_decimals = tracker.decimals.get(mint);
    // A mint without decimals keeps whatever price it had and is reported back to the caller.
    if (!mint_decimals) {
      missing.push_back(mint);
      continue;
    }
    auto price = ui_price(amount, *mint_decimals);
    if (price) {
      tracker.prices.insert(mint, *price);
    } else {
      // A failed computation removes the old price, so no stale value outlives it.
      tracker.prices.erase(mint);
      KLOG_WARN(PRICE_TRACKER_LOG_TARGET,
                "Failed to calculate ui price for mint {} with amount {}: {}", mint, amount,
                price.error().message());
    }
  }

  PubkeySet missing_set(missing.begin(), missing.end());
  if (!missing_set.empty()) {
    KLOG_WARN(PRICE_TRACKER_LOG_TARGET, "Missing decimals for mints: {{{}}}",
              fmt::join(missing_set, ", "));
  }
  // The count covers all stored prices, including mints priced by earlier updates.
  KLOG_INFO(PRICE_TRACKER_LOG_TARGET, "Price tracker updated {} prices in {}",
            tracker.prices.size(), duration_text(std::chrono::steady_clock::now() - started));
  return missing_set;
}

void add_mint_decimals(PriceTracker& tracker, const DecimalsMap& decimals) {
  for (const auto& [mint, value] : decimals) tracker.decimals.insert(mint, value);
}

std::optional<PairPriceImpactCalculator> pair_price_impact_calculator(const PriceTracker& tracker,
                                                                      const Pubkey& input_mint,
                                                                      const Pubkey& output_mint) {
  auto input_price = tracker.prices.get(input_mint);
  auto output_price = tracker.prices.get(output_mint);
  auto input_decimals = tracker.decimals.get(input_mint);
  auto output_decimals = tracker.decimals.get(output_mint);
  // Decimals are required and prices optional: a pair with decimals but no prices still yields a
  // calculator.
  if (!input_decimals || !output_decimals) return std::nullopt;
  return PairPriceImpactCalculator{input_price, output_price, *input_decimals, *output_decimals};
}

std::optional<Decimal> swap_usd_value(const PairPriceImpactCalculator& calculator,
                                      std::uint64_t amount, bool is_input) {
  const auto& price = is_input ? calculator.input_price : calculator.output_price;
  const std::uint8_t decimals = is_input ? calculator.input_decimals : calculator.output_decimals;
  if (!price) return std::nullopt;
  // The value is price times base units over 10^decimals: 0.2 times 25000000 at 6 decimals is 5
  // dollars.
  auto value = price->checked_mul(Decimal::from_u64(amount));
  auto scale = Decimal::pow10(decimals);
  if (!value || !scale) return std::nullopt;
  return value->checked_div(*scale);
}

Decimal price_impact(const PairPriceImpactCalculator& calculator, std::uint64_t in_amount,
                     std::uint64_t out_amount) {
  auto in_ui = ui_amount(in_amount, calculator.input_decimals);
  auto out_ui = ui_amount(out_amount, calculator.output_decimals);
  if (!in_ui || !out_ui) return UNKNOWN_PRICE_IMPACT;
  // The executed rate is input tokens paid per output token, in whole tokens.
  auto executed = in_ui->checked_div(*out_ui);
  if (!executed) return UNKNOWN_PRICE_IMPACT;
  // A missing price is checked only after both amounts convert, and it gives ONE.
  if (!calculator.output_price || !calculator.input_price) return Decimal::ONE;
  // The market rate is the output price over the input price: at 1 dollar in and 100 dollars out,
  // it is 100 input tokens per output token.
  auto market = calculator.output_price->checked_div(*calculator.input_price);
  if (!market) return UNKNOWN_PRICE_IMPACT;
  // A rate better than the market counts as no impact, so the result is never negative.
  if (*executed < *market) return Decimal::ZERO;
  auto difference = executed->checked_sub(*market);
  if (!difference) return UNKNOWN_PRICE_IMPACT;
  // The impact is the excess over the executed rate: paying 1010 for 10 gives an executed rate of
  // 101 against a market of 100, so 1/101, about 0.0099.
  return difference->checked_div(*executed).value_or(UNKNOWN_PRICE_IMPACT);
}

}  // namespace kestrom::core
