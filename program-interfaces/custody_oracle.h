#pragma once
// The oracle parameters block inside a perpetuals custody account (45 bytes of Borsh).

#include <cstdint>

#include "base/error.h"
#include "solana/borsh.h"
#include "solana/pubkey.h"

namespace kestrom::program_interfaces {

struct OracleParams {
  static constexpr std::size_t LEN = 45;
  static constexpr std::uint8_t ORACLE_KIND_VARIANTS = 3;

  solana::Pubkey oracle_account;
  std::uint8_t oracle_kind = 0;  // 0, 1 or 2
  std::uint64_t buffer = 0;
  std::uint32_t max_price_age_sec = 0;

  friend bool operator==(const OracleParams&, const OracleParams&) = default;
};

// Reads the block at the reader's position and moves the reader past it. Fails with "failed
// to fill whole buffer" when the data ends inside a field (the reader then stands after the
// last complete field) and with "Unexpected variant index: <n>" for an oracle kind above 2.
Result<OracleParams> decode_custody_oracle_params(solana::BorshReader& reader);

}  // namespace kestrom::program_interfaces
