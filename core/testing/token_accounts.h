#pragma once
// Byte images of SPL Token and Token-2022 accounts and mints for pool tests. Header-only; used by
// tests only.

#include <cstdint>
#include <optional>
#include <vector>

#include "solana/account.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"
#include "solana/token.h"

namespace kestrom::testing {

// A 165-byte token account holding `amount` of `mint`.
inline std::vector<std::uint8_t> token_account_data(
    const solana::Pubkey& mint, std::uint64_t amount,
    solana::AccountState state = solana::AccountState::Initialized) {
  solana::BorshWriter w;
  w.pubkey(mint).pubkey(solana::Pubkey()).u64(amount);
  w.u32(0).pubkey(solana::Pubkey());  // no delegate
  w.u8(static_cast<std::uint8_t>(state));
  w.u32(0).u64(0);                    // not native
  w.u64(0);                           // delegated amount
  w.u32(0).pubkey(solana::Pubkey());  // no close authority
  return std::move(w).take();
}

struct TransferFeeFixture {
  std::uint64_t epoch = 0;
  std::uint64_t maximum_fee = 0;
  std::uint16_t basis_points = 0;
};

// A transfer-fee configuration: the older fee, then the newer one.
using TransferFeeConfigFixture = std::pair<TransferFeeFixture, TransferFeeFixture>;

// An initialised mint with 6 decimals; with a fee configuration it carries the Token-2022
// transfer-fee extension.
inline std::vector<std::uint8_t> mint_data(
    std::optional<TransferFeeConfigFixture> transfer_fee = std::nullopt) {
  solana::BorshWriter w;
  w.u32(0).pubkey(solana::Pubkey());  // no mint authority
  w.u64(1'000'000'000).u8(6).u8(1);   // supply, decimals, initialised
  w.u32(0).pubkey(solana::Pubkey());  // no freeze authority
  if (!transfer_fee) return std::move(w).take();
  w.bytes(std::vector<std::uint8_t>(solana::TOKEN_ACCOUNT_LEN - solana::MINT_LEN, 0));
  w.u8(static_cast<std::uint8_t>(solana::AccountType::Mint));
  w.u16(static_cast<std::uint16_t>(solana::ExtensionType::TransferFeeConfig))
      .u16(solana::TransferFeeConfig::LEN);
  w.pubkey(solana::Pubkey()).pubkey(solana::Pubkey()).u64(0);  // authorities, withheld
  for (const auto& fee : {transfer_fee->first, transfer_fee->second})
    w.u64(fee.epoch).u64(fee.maximum_fee).u16(fee.basis_points);
  return std::move(w).take();
}

inline solana::Account program_account(std::vector<std::uint8_t> data,
                                       const solana::Pubkey& owner) {
  solana::Account account;
  account.lamports = 1'000'000;
  account.data = std::move(data);
  account.owner = owner;
  return account;
}

}  // namespace kestrom::testing
