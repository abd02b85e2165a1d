#pragma once
// The Balansol pool account: an 8-byte discriminator (not compared), then a Borsh body with the
// swap fee and tax, the tax recipient, and the pool's mints with the treasury, reserve and weight
// of each by position.

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::pools::balansol {

struct BalansolPool {
  std::uint64_t fee = 0;      // swap fee in units of 10^-9, taken from the input
  std::uint64_t tax_fee = 0;  // tax in units of 10^-9, taken from the output
  solana::Pubkey tax_recipient;
  std::vector<solana::Pubkey> mints;
  std::vector<solana::Pubkey> treasuries;  // the pool's token account of each mint
  std::vector<std::uint64_t> reserves;
  std::vector<std::uint64_t> weights;
};

// The body after the discriminator: "failed to fill whole buffer" when it ends early,
// "Unexpected variant index: <byte>" for an enum byte of 4 or more. Later bytes are ignored.
Result<BalansolPool> decode_balansol_pool(std::span<const std::uint8_t> body);

// The whole account: "Not enough data for discriminator" below 8 bytes, then the body.
Result<BalansolPool> read_balansol_pool_account(std::span<const std::uint8_t> data);

}  // namespace kestrom::pools::balansol
