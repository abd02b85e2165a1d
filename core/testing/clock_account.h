#pragma once
// The Clock sysvar account as a node holds it, for tests that serve it from the node double.
// Header-only; used by tests only.

#include <cstring>

#include "solana/account.h"
#include "solana/clock.h"
#include "solana/pubkey.h"

namespace kestrom::testing {

inline const solana::Pubkey SYSVAR_OWNER =
    solana::Pubkey::from_str_unchecked("Sysvar1111111111111111111111111111111111111");

inline solana::Account clock_account(const solana::Clock& clock = {}) {
  solana::Account account;
  account.data.resize(solana::Clock::LEN);
  std::memcpy(account.data.data(), &clock.slot, 8);
  std::memcpy(account.data.data() + 8, &clock.epoch_start_timestamp, 8);
  std::memcpy(account.data.data() + 16, &clock.epoch, 8);
  std::memcpy(account.data.data() + 24, &clock.leader_schedule_epoch, 8);
  std::memcpy(account.data.data() + 32, &clock.unix_timestamp, 8);
  account.owner = SYSVAR_OWNER;
  account.lamports = 1;
  return account;
}

}  // namespace kestrom::testing
