#pragma once
// The four swap settings whose JSON forms are richer than a plain value: how the priority fee or
// tip is chosen, the compute-unit price, the bounds of dynamic slippage and the side whose mint
// the platform fee is taken in. Readers take an already parsed JSON value; writers append the
// setting to a JSON writer in the form the readers read back.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "core/swap_transaction/dynamic_slippage.h"
#include "core/swap_transaction/prioritization_settings.h"
#include "core/swap_transaction/transaction_config.h"
#include "json/value.h"
#include "json/write.h"
#include "solana/pubkey.h"

namespace kestrom::api {

// The priority options are the swap builder's own records.
using core::ComputeUnitPriceMicroLamports;
using core::PrioritizationFeeLamports;
using core::PriorityLevel;

// Bounds of dynamic slippage in basis points; swap building fills an absent bound.
using core::DynamicSlippageSettings;

using core::FeeMint;

std::string_view to_string(PriorityLevel level);  // "medium", "high", "veryHigh"
std::string_view to_string(FeeMint fee_mint);     // "InputMint", "OutputMint"

// Tries, in this order and taking the first that fits: an object with one key naming a variant
// with data (`autoMultiplier`, `jitoTipLamports`, `priorityLevelWithMaxLamports`,
// `jitoTipLamportsWithPayer`; the two records also as arrays), "auto", an unsigned 64-bit
// integer (lamports), "disabled". Anything else fails with "data did not match any variant of
// untagged enum PrioritizationFeeLamports", whatever part of it is wrong.
Result<PrioritizationFeeLamports> read_prioritization_fee_lamports(const json::Value& v);
// The same from a text holding one JSON value (white space around it allowed); text that is not
// JSON fails with the parser's message.
Result<PrioritizationFeeLamports> prioritization_fee_lamports_from_json_text(std::string_view text);

// "auto", or an unsigned 64-bit integer; else "data did not match any variant of untagged enum
// ComputeUnitPriceMicroLamports".
Result<ComputeUnitPriceMicroLamports> read_compute_unit_price_micro_lamports(const json::Value& v);

// null or false: none; true: both bounds absent; an object of `minBps` and `maxBps` (u16 or
// null each, other keys ignored, a repeated key refused); a number, string or array fails with
// "Invalid format".
Result<std::optional<DynamicSlippageSettings>> dynamic_slippage_deserialize(const json::Value& v);

// "InputMint" or "OutputMint", or an object with the name as its only key and null or {} as
// its value.
Result<FeeMint> read_fee_mint(const json::Value& v);

void write_prioritization_fee_lamports(json::Writer& out, const PrioritizationFeeLamports& fee);
void write_compute_unit_price_micro_lamports(json::Writer& out,
                                             const ComputeUnitPriceMicroLamports& price);
void write_dynamic_slippage_settings(json::Writer& out, const DynamicSlippageSettings& settings);
void write_fee_mint(json::Writer& out, FeeMint fee_mint);

}  // namespace kestrom::api
