#pragma once
// How a swap pays its priority fee, as the swap answers carry it: a Jito tip, or a compute-unit
// price with the estimate it came from. Written externally tagged:
// {"jito":{"lamports":N}} or {"computeBudget":{"microLamports":N,"estimatedMicroLamports":M}}.

#include <cstdint>
#include <optional>
#include <variant>

#include "base/error.h"
#include "core/swap_transaction/prioritization_and_compute_units.h"
#include "json/value.h"
#include "json/write.h"

namespace kestrom::api {

// The record the swap builder fills in.
using PrioritizationType = core::PrioritizationType;
using JitoPrioritization = core::PrioritizationType::Jito;
using ComputeBudgetPrioritization = core::PrioritizationType::ComputeBudget;

void prioritization_type_serialize(json::Writer& out, const PrioritizationType& type);

// An object with one member, `jito` or `computeBudget`, whose value holds the variant's fields
// as an object (a missing estimate is absent, unknown keys skipped) or as an array of all of
// them. Another tag fails with the unknown-variant message, a bare string with "invalid type:
// unit variant, expected struct variant", another JSON kind with "expected value". The caller
// deals with null.
Result<PrioritizationType> prioritization_type_deserialize(const json::Value& v);

}  // namespace kestrom::api
