/*
 * Plain value types: an instruction (a program id, its ordered account metas and data bytes), a
 * meta's signer and writable flags, and an account's stored state. Each compares member by member
 * through a defaulted ==.
 */
#pragma once
// Accounts and instructions as the chain sees them.

#include <cstdint>
#include <vector>

#include "solana/pubkey.h"

namespace kestrom::solana {

struct AccountMeta {
  Pubkey pubkey;
  bool is_signer = false;
  bool is_writable = false;

  // Both helpers leave the signer flag false unless it is asked for, and differ only in
  // is_writable.
  static AccountMeta writable(const Pubkey& key, bool signer = false) { return {key, signer, true}; }
  static AccountMeta readonly(const Pubkey& key, bool signer = false) { return {key, signer, false}; }

  friend bool operator==(const AccountMeta&, const AccountMeta&) = default;
};

struct Instruction {
  Pubkey program_id;
  std::vector<AccountMeta> accounts;
  std::vector<std::uint8_t> data;

  friend bool operator==(const Instruction&, const Instruction&) = default;
};

struct Account {
  std::uint64_t lamports = 0;
  std::vector<std::uint8_t> data;
  Pubkey owner;
  bool executable = false;
  std::uint64_t rent_epoch = 0;

  friend bool operator==(const Account&, const Account&) = default;
};

}  // namespace kestrom::solana
