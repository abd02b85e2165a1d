#pragma once
// The published Pyth version-2 price account: the header that identifies it and the price
// fields that pools priced from Pyth read. Each such pool applies its own choice between the
// aggregate and the previous price and maps a refused account to its own error text.

#include <cstdint>
#include <expected>
#include <span>

namespace kestrom::pools::pyth {

inline constexpr std::uint32_t PYTH_MAGIC = 0xa1b2c3d4;
inline constexpr std::uint32_t PYTH_VERSION_2 = 2;
inline constexpr std::uint32_t ACCOUNT_TYPE_PRICE = 3;
inline constexpr std::size_t PRICE_ACCOUNT_LEN = 3312;
inline constexpr std::uint32_t PRICE_STATUS_TRADING = 1;

// One price with its confidence interval, status and slot (the aggregate at byte 208).
struct PythPriceInfo {
  std::int64_t price = 0;
  std::uint64_t conf = 0;
  std::uint32_t status = 0;  // 1: trading
  std::uint32_t corp_act = 0;
  std::uint64_t pub_slot = 0;
};

struct PythPriceAccount {
  std::uint32_t magic = 0;
  std::uint32_t version = 0;
  std::uint32_t account_type = 0;
  std::uint32_t size = 0;
  std::uint32_t price_type = 0;
  std::int32_t exponent = 0;
  std::uint32_t num_components = 0;
  std::uint32_t num_quoters = 0;
  std::uint64_t last_slot = 0;
  std::uint64_t valid_slot = 0;
  std::int64_t timestamp = 0;  // publish time of the aggregate, unix seconds
  std::uint64_t prev_slot = 0;
  std::int64_t prev_price = 0;
  std::uint64_t prev_conf = 0;
  std::int64_t prev_timestamp = 0;
  PythPriceInfo agg;

  bool trading() const { return agg.status == PRICE_STATUS_TRADING; }
};

// Why an account is not a version-2 price account, in the order the checks run.
enum class PriceAccountFault {
  TooShort,        // fewer than 3,312 bytes
  BadMagic,        // the u32 at byte 0 is not 0xa1b2c3d4
  BadVersion,      // the u32 at byte 4 is not 2
  NotPriceAccount  // the u32 at byte 8 is not 3
};

// Whether the first four bytes are the Pyth magic (false for data of fewer than four bytes).
bool has_pyth_magic(std::span<const std::uint8_t> data);

std::expected<PythPriceAccount, PriceAccountFault> read_price_account(
    std::span<const std::uint8_t> data);

}  // namespace kestrom::pools::pyth
