/*
 * Parses the Clock sysvar: checks the data holds at least 40 bytes, then reads five 64-bit fields
 * in order.
 */
#include "solana/clock.h"

#include "solana/borsh.h"

namespace kestrom::solana {

Result<Clock> Clock::from_account_data(std::span<const std::uint8_t> data) {
  // With this check first, no read below can run short.
  if (data.size() < LEN)
    return failf("Clock sysvar data is {} bytes, expected {}", data.size(), LEN);
  BorshReader r(data);
  Clock clock;
  clock.slot = KESTROM_TRY(r.u64());
  clock.epoch_start_timestamp = KESTROM_TRY(r.i64());
  clock.epoch = KESTROM_TRY(r.u64());
  clock.leader_schedule_epoch = KESTROM_TRY(r.u64());
  clock.unix_timestamp = KESTROM_TRY(r.i64());
  return clock;
}

}  // namespace kestrom::solana
