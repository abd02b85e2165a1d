/*
 * Reads and writes the JSON forms of the swap settings: the prioritization fee, the compute unit
 * price, dynamic slippage and the fee mint. The name arrays at the top serve both directions.
 * Readers turn a matched name into its index and cast it to the enum, and to_string indexes the
 * array with the enum, so each array's order must follow its enum's order. The fee and the price
 * are untagged, so their readers try each accepted form in turn and keep the first one that reads.
 * The writers emit the same forms.
 */
#include "swap-api/types/swap_settings.h"

#include <array>

#include "json/error.h"
#include "json/parse.h"
#include "json/read.h"
#include "swap-api/types/json_values.h"

namespace kestrom::api {
namespace {

constexpr std::array<std::string_view, 3> kPriorityLevels = {"medium", "high", "veryHigh"};
constexpr std::array<std::string_view, 2> kFeeMints = {"InputMint", "OutputMint"};
constexpr std::array<std::string_view, 1> kAuto = {"auto"};
constexpr std::array<std::string_view, 1> kDisabled = {"disabled"};

using Fee = PrioritizationFeeLamports;

// The value of a one-key object naming one of the four variants with data.
Result<Fee> read_tagged_fee(const json::Value& v) {
  // A tagged variant is an object with exactly one member. The key picks the variant and the value
  // holds its data, for example {"jitoTipLamports":5000}.
  if (!v.is_object() || v.members().size() != 1) return fail("not a tagged variant");
  const json::Member& m = v.members().front();
  if (m.key == "autoMultiplier") {
    return Fee{Fee::AutoMultiplier{KESTROM_TRY(json::as_integer<std::uint32_t>(m.value))}};
  }
  if (m.key == "jitoTipLamports") {
    return Fee{Fee::JitoTipLamports{KESTROM_TRY(json::as_u64(m.value))}};
  }
  if (m.key == "priorityLevelWithMaxLamports") {
    Fee::PriorityLevelWithMaxLamports fee{};
    // priorityLevel must be one of the three names in kPriorityLevels. Unlike the two required
    // keys, global may be left out.
    KESTROM_TRY(json::ObjectReader("struct PriorityLevelWithMaxLamports")
                    .required("priorityLevel",
                              [&](const json::Value& x) -> Result<void> {
                                fee.priority_level = static_cast<PriorityLevel>(
                                    KESTROM_TRY(json::as_unit_variant(x, kPriorityLevels)));
                                return {};
                              })
                    .required("maxLamports",
                              [&](const json::Value& x) -> Result<void> {
                                fee.max_lamports = KESTROM_TRY(json::as_u64(x));
                                return {};
                              })
                    .defaulted("global",
                               [&](const json::Value& x) -> Result<void> {
                                 fee.global = KESTROM_TRY(json::as_bool(x));
                                 return {};
                               })
                    .read(m.value));
    return Fee{fee};
  }
  if (m.key == "jitoTipLamportsWithPayer") {
    Fee::JitoTipLamportsWithPayer fee{};
    KESTROM_TRY(json::ObjectReader("struct JitoTipLamportsWithPayer")
                    .required("lamports",
                              [&](const json::Value& x) -> Result<void> {
                                fee.lamports = KESTROM_TRY(json::as_u64(x));
                                return {};
                              })
                    .required("payer",
                              [&](const json::Value& x) -> Result<void> {
                                fee.payer = KESTROM_TRY(pubkey_from_json(x));
                                return {};
                              })
                    .read(m.value));
    return Fee{fee};
  }
  // A one-member object with any other key fails, so the caller moves on to the next form.
  return fail("not a tagged variant");
}

// A try of an untagged enum: whether `v` fits the form.
template <class T>
bool fits(const Result<T>& r) {
  return r.has_value();
}

}  // namespace

std::string_view to_string(PriorityLevel level) {
  return kPriorityLevels[static_cast<std::size_t>(level)];
}

std::string_view to_string(FeeMint fee_mint) {
  return kFeeMints[static_cast<std::size_t>(fee_mint)];
}

Result<PrioritizationFeeLamports> read_prioritization_fee_lamports(const json::Value& v) {
  // The forms are tried in this order: a tagged object, the string "auto", an unsigned integer,
  // then "disabled". Each try's own error is dropped, and if none fits, one generic message is
  // returned. For example, 5000 is neither an object nor "auto", so it reads as Lamports{5000}; -1
  // fits no form and fails.
  if (Result<Fee> tagged = read_tagged_fee(v); fits(tagged)) return *tagged;
  if (fits(json::as_unit_variant(v, kAuto))) return Fee{Fee::Auto{}};
  if (Result<std::uint64_t> lamports = json::as_u64(v); fits(lamports)) {
    return Fee{Fee::Lamports{*lamports}};
  }
  if (fits(json::as_unit_variant(v, kDisabled))) return Fee{Fee::Disabled{}};
  return fail(json::make_error(json::Category::data,
                               "data did not match any variant of untagged enum "
                               "PrioritizationFeeLamports"));
}

Result<PrioritizationFeeLamports> prioritization_fee_lamports_from_json_text(
    std::string_view text) {
  return json::read_text(text, [](const json::Value& v) -> Result<PrioritizationFeeLamports> {
    Result<PrioritizationFeeLamports> fee = read_prioritization_fee_lamports(v);
    // Gives the failure the position just after the value, so the message can point into the text.
    if (!fee) return fail(json::at(std::move(fee).error(), v.position_after()));
    return fee;
  });
}

Result<ComputeUnitPriceMicroLamports> read_compute_unit_price_micro_lamports(const json::Value& v) {
  using Price = ComputeUnitPriceMicroLamports;
  // "auto" is tried before an integer. Any other value, including a negative or fractional number,
  // fails with one generic message.
  if (fits(json::as_unit_variant(v, kAuto))) return Price{Price::Auto{}};
  if (Result<std::uint64_t> micro = json::as_u64(v); fits(micro)) {
    return Price{Price::MicroLamports{*micro}};
  }
  return fail(json::make_error(json::Category::data,
                               "data did not match any variant of untagged enum "
                               "ComputeUnitPriceMicroLamports"));
}

Result<std::optional<DynamicSlippageSettings>> dynamic_slippage_deserialize(const json::Value& v) {
  // Both null and false mean no dynamic slippage. false must be caught here, before the next line
  // treats any remaining bool as true.
  if (v.is_null() || (v.is_bool() && !v.boolean())) return std::nullopt;
  // true turns dynamic slippage on with both bounds empty.
  if (v.is_bool()) return DynamicSlippageSettings{};
  if (!v.is_object()) return fail(json::make_error(json::Category::data, "Invalid format"));
  DynamicSlippageSettings settings;
  // Each bound is a u16. For example, {"minBps":50} sets min_bps to 50 and leaves max_bps empty,
  // while 70000 fails the range check.
  auto bound = [](std::optional<std::uint16_t>& target) {
    return [&target](const json::Value& x) -> Result<void> {
      target = KESTROM_TRY(json::as_integer<std::uint16_t>(x));
      return {};
    };
  };
  KESTROM_TRY(json::ObjectReader("struct DynamicSlippageSettings")
                  .optional("minBps", bound(settings.min_bps))
                  .optional("maxBps", bound(settings.max_bps))
                  .read(v));
  return settings;
}

Result<FeeMint> read_fee_mint(const json::Value& v) {
  return static_cast<FeeMint>(KESTROM_TRY(json::as_unit_variant(v, kFeeMints, true)));
}

void write_prioritization_fee_lamports(json::Writer& out, const PrioritizationFeeLamports& fee) {
  std::visit(
      [&out](const auto& f) {
        using T = std::decay_t<decltype(f)>;
        // Mirrors read_prioritization_fee_lamports: the four data-carrying variants become
        // one-member objects, Auto and Disabled become bare strings, and Lamports becomes a bare
        // integer.
        if constexpr (std::is_same_v<T, Fee::AutoMultiplier>) {
          out.begin_object().member("autoMultiplier", f.multiplier).end_object();
        } else if constexpr (std::is_same_v<T, Fee::JitoTipLamports>) {
          out.begin_object().member("jitoTipLamports", f.lamports).end_object();
        } else if constexpr (std::is_same_v<T, Fee::PriorityLevelWithMaxLamports>) {
          out.begin_object().key("priorityLevelWithMaxLamports").begin_object();
          out.member("priorityLevel", to_string(f.priority_level));
          // global is always written, even though reading lets it be defaulted.
          out.member("maxLamports", f.max_lamports).member("global", f.global);
          out.end_object().end_object();
        } else if constexpr (std::is_same_v<T, Fee::JitoTipLamportsWithPayer>) {
          out.begin_object().key("jitoTipLamportsWithPayer").begin_object();
          out.member("lamports", f.lamports).member("payer", f.payer.to_base58());
          out.end_object().end_object();
        } else if constexpr (std::is_same_v<T, Fee::Auto>) {
          out.value("auto");
        } else if constexpr (std::is_same_v<T, Fee::Lamports>) {
          out.value(f.lamports);
        } else {
          out.value("disabled");
        }
      },
      fee.value);
}

void write_compute_unit_price_micro_lamports(json::Writer& out,
                                             const ComputeUnitPriceMicroLamports& price) {
  // Only MicroLamports writes a number; every other alternative writes "auto".
  if (const auto* micro = std::get_if<ComputeUnitPriceMicroLamports::MicroLamports>(&price.value)) {
    out.value(micro->micro_lamports);
  } else {
    out.value("auto");
  }
}

void write_dynamic_slippage_settings(json::Writer& out, const DynamicSlippageSettings& settings) {
  out.begin_object();
  // Both bounds are always written, an unset one as null, so the object always has exactly two
  // keys.
  for (const auto& [key, bound] :
       {std::pair{"minBps", settings.min_bps}, std::pair{"maxBps", settings.max_bps}}) {
    out.key(key);
    if (bound) {
      out.value(*bound);
    } else {
      out.null();
    }
  }
  out.end_object();
}

void write_fee_mint(json::Writer& out, FeeMint fee_mint) {
  out.value(to_string(fee_mint));
}

}  // namespace kestrom::api
