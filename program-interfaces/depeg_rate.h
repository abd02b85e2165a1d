#pragma once
// The virtual price of a staked-SOL token read from its stake pool's state account, for stable
// pools that price one side at that rate. Depeg type 1: the Marinade state account.

#include <cstdint>
#include <optional>
#include <span>

namespace kestrom::program_interfaces {

// Precision of the virtual price: 1,000,000 stands for 1.
inline constexpr std::uint64_t DEPEG_PRICE_PRECISION = 1'000'000;
// The Marinade state account: an 8-byte discriminator (not compared) and a 568-byte body.
inline constexpr std::size_t MARINADE_STATE_LEN = 576;

// The mSOL price (u64 at byte 512, 32 fractional bits) of a Marinade state account, scaled to
// DEPEG_PRICE_PRECISION and rounded down. None when the data is too short for the state;
// bytes after it are ignored.
std::optional<std::uint64_t> decode_discriminated_account(std::span<const std::uint8_t> data);

}  // namespace kestrom::program_interfaces
