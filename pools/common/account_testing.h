#pragma once
// Test helpers: accounts made from data bytes, and bytes from a vector file's hex text.
// Header-only; used by tests only.

#include <cstdint>
#include <string>
#include <vector>

#include "solana/account.h"

namespace kestrom::pools::testing {

inline solana::Account account_with(std::vector<std::uint8_t> data, std::uint64_t lamports = 1) {
  solana::Account a;
  a.lamports = lamports;
  a.data = std::move(data);
  return a;
}

inline std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace kestrom::pools::testing
