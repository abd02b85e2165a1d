#pragma once
// Byte image of a lending-vault account for tests. Header-only; used by tests only.

#include <cstdint>
#include <cstring>
#include <vector>

#include "pools/meteora_vault/vault.h"

namespace kestrom::pools::meteora_vault::testing {

// A 1,227-byte vault account holding `vault`; every byte the record does not read is 0x5a.
inline std::vector<std::uint8_t> vault_account_data(const LendingVaultState& vault) {
  std::vector<std::uint8_t> data(VAULT_LEN, 0x5a);
  std::memcpy(data.data(), VAULT_DISCRIMINATOR.data(), VAULT_DISCRIMINATOR.size());
  const auto put = [&](std::size_t at, std::uint64_t v) { std::memcpy(data.data() + at, &v, 8); };
  put(11, vault.total_amount);
  put(1203, vault.locked_profit_base);
  put(1211, vault.report_time);
  put(1219, vault.profit_release_rate);
  return data;
}

}  // namespace kestrom::pools::meteora_vault::testing
