#pragma once
// The built-in intermediate tokens: the set quoting routes through when a request turns the
// category-based intermediate tokens off. Wrapped SOL, stablecoins, liquid-staking tokens and
// widely held tokens; every mint is taken from an exchange's own published token list.

#include "core/quoters/records.h"

namespace kestrom::core {

// Built on first use (safe when several threads arrive at once), read-only afterwards.
const PubkeySet& default_intermediate_mints();

}  // namespace kestrom::core
