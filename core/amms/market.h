#pragma once
// A market record of the market source: the pool account's address, its owner program and the
// market's optional parameters, kept as JSON for the pool kinds that read them.

#include <optional>

#include "json/value.h"
#include "solana/pubkey.h"

namespace kestrom::core {

struct Market {
  solana::Pubkey pubkey;
  solana::Pubkey owner;
  std::optional<json::Value> params;
};

}  // namespace kestrom::core
