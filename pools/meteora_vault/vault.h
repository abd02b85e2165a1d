#pragma once
// The lending vault of Meteora's vault program: the account record and the conversions between
// vault LP shares and token amounts, with the vault's locked profit released linearly over time.
// Pure functions of the record and a Unix time; every overflow, underflow or zero divisor is "no
// result", worded by the caller.

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "solana/hash.h"
#include "solana/pubkey.h"

namespace kestrom::pools::meteora_vault {

inline constexpr solana::Pubkey VAULT_PROGRAM_ID =
    solana::Pubkey::from_str_unchecked("24Uqj9JCLxUeoC3hGfh5W3s9FM9uCHDS2SG3LYwBpyTi");

inline constexpr solana::Discriminator VAULT_DISCRIMINATOR = {0xd3, 0x08, 0xe8, 0x2b,
                                                              0x02, 0x98, 0x75, 0x77};
// The whole account with its discriminator; later bytes are ignored.
inline constexpr std::size_t VAULT_LEN = 1227;
// The release rate is in units of 10^-12 per second.
inline constexpr std::uint64_t LOCKED_PROFIT_DEGRADATION_DENOMINATOR = 1'000'000'000'000;

// The fields the share arithmetic reads.
struct LendingVaultState {
  std::uint64_t total_amount = 0;
  // Profit still locked at `report_time`.
  std::uint64_t locked_profit_base = 0;
  std::uint64_t report_time = 0;
  std::uint64_t profit_release_rate = 0;

  friend bool operator==(const LendingVaultState&, const LendingVaultState&) = default;
};

// Account errors 3001 (under 8 bytes), 3002 (another discriminator, naming "Vault") and 3003 (a
// body too short for its fields).
Result<LendingVaultState> decode_lending_vault(std::span<const std::uint8_t> data);

// The profit still locked at `now`; none before `report_time`.
std::optional<std::uint64_t> vault_locked_profit(const LendingVaultState& vault, std::uint64_t now);

// The tokens `share` LP tokens stand for, rounded down; none for a zero LP supply.
std::optional<std::uint64_t> vault_amount_by_share(const LendingVaultState& vault,
                                                   std::uint64_t now, std::uint64_t share,
                                                   std::uint64_t lp_supply);

// The LP tokens `amount` tokens stand for, rounded down; none when nothing is unlocked. A zero LP
// supply gives 0.
std::optional<std::uint64_t> vault_share_by_amount(const LendingVaultState& vault,
                                                   std::uint64_t now, std::uint64_t amount,
                                                   std::uint64_t lp_supply);

}  // namespace kestrom::pools::meteora_vault
