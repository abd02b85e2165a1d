#pragma once
// Deployment values of the Obric V2 pools.
//
// PLACEHOLDER: the program id below is the SHA-256 digest of a descriptive seed text
// ("kestrom-placeholder:..."), plainly not a real account. A real deployment puts the id of the
// oracle program that owns the `PriceFeed` accounts here, and only here. Until then, price
// accounts of that program are read as Pyth accounts and the pairs they feed fail their updates.

#include "solana/pubkey.h"

namespace kestrom::pools::obric_v2 {

// The oracle program whose `PriceFeed` accounts some Obric V2 pairs read their prices from.
const solana::Pubkey& price_feed_oracle_program_id();

}  // namespace kestrom::pools::obric_v2
