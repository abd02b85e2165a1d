#pragma once
// Account data from the account map, for pool kinds whose own message names a missing account.

#include <cstdint>
#include <span>
#include <string>

#include "amm-interface/keyed_account.h"
#include "base/error.h"

namespace kestrom::core {

inline Result<std::span<const std::uint8_t>> account_data_or(const amm::AccountMap& accounts,
                                                             const solana::Pubkey& key,
                                                             std::string missing_message) {
  const auto it = accounts.find(key);
  if (it == accounts.end()) return fail(std::move(missing_message));
  return std::span<const std::uint8_t>(it->second.data);
}

}  // namespace kestrom::core
