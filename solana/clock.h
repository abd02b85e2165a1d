#pragma once
// The Clock sysvar: five little-endian 64-bit values.

#include <cstdint>
#include <span>

#include "base/error.h"

namespace kestrom::solana {

struct Clock {
  static constexpr std::size_t LEN = 40;

  std::uint64_t slot = 0;
  std::int64_t epoch_start_timestamp = 0;
  std::uint64_t epoch = 0;
  std::uint64_t leader_schedule_epoch = 0;
  std::int64_t unix_timestamp = 0;

  // Reads the first 40 bytes of the sysvar account; bytes after them are ignored.
  static Result<Clock> from_account_data(std::span<const std::uint8_t> data);

  friend bool operator==(const Clock&, const Clock&) = default;
};

}  // namespace kestrom::solana
