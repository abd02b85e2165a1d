#pragma once
// Token-2022 transfer fees and hooks of a pool's mints, and token-program checked decoding.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "amm-interface/keyed_account.h"
#include "base/concurrent_map.h"
#include "solana/token.h"

namespace kestrom::core {

inline constexpr std::string_view TOKEN2022_LOG_TARGET = "kestrom_core::amms::token2022";

// A decoded mint with the token program that owns it.
struct MintWithProgram {
  solana::Mint mint;
  solana::Pubkey program_id;
};

struct AmountAndFee {
  std::uint64_t amount = 0;
  std::uint64_t fee = 0;
  friend bool operator==(const AmountAndFee&, const AmountAndFee&) = default;
};

// Both mints decoded from the account map, or nothing when either is missing or undecodable.
std::optional<std::pair<MintWithProgram, MintWithProgram>> get_transfer_fee_configs(
    const amm::AccountMap& accounts, const solana::Pubkey& mint_a, const solana::Pubkey& mint_b);

bool pair_has_transfer_hook(const std::pair<MintWithProgram, MintWithProgram>& mints);
bool pair_has_transfer_fee(const std::pair<MintWithProgram, MintWithProgram>& mints);

// The published Token-2022 fee of an amount: ceil(amount × bps / 10,000), capped at the maximum.
std::optional<std::uint64_t> calculate_transfer_fee(const solana::TransferFee& fee, std::uint64_t amount);
// The fee of the transfer-fee configuration for a transfer of `amount` in `epoch`: the newer fee
// from its epoch on, the older one before it; nothing when it cannot be computed.
std::optional<std::uint64_t> calculate_epoch_transfer_fee(const solana::TransferFeeConfig& config,
                                                          std::uint64_t epoch, std::uint64_t amount);
// The mint's transfer fee on `amount` in `epoch`: 0 for a mint without a transfer-fee
// configuration, "Fee calculation failure" when the fee cannot be computed.
Result<std::uint64_t> mint_transfer_fee(const MintWithProgram& mint, std::uint64_t epoch,
                                        std::uint64_t amount);
// The mint's fee to add in `epoch` so that `post_fee_amount` arrives: 0 for a mint without a
// transfer-fee configuration, nothing when it cannot be computed.
std::optional<std::uint64_t> mint_inverse_transfer_fee(const MintWithProgram& mint,
                                                       std::uint64_t epoch,
                                                       std::uint64_t post_fee_amount);
// The fee to add so that `post_fee_amount` arrives.
std::optional<std::uint64_t> calculate_inverse_transfer_fee(const solana::TransferFee& fee,
                                                            std::uint64_t post_fee_amount);

// (amount − fee, fee) for a transfer of `amount`; "TransferFeeCalculationError" on failure.
Result<AmountAndFee> amount_after_transfer_fee(const MintWithProgram& mint, std::uint64_t amount,
                                               std::uint64_t epoch);
// (amount + fee, fee) so that `amount` arrives; "TransferFeeCalculationError" on failure.
Result<AmountAndFee> amount_before_transfer_fee(const MintWithProgram& mint, std::uint64_t amount,
                                                std::uint64_t epoch);

bool is_token_program(const solana::Pubkey& owner);
Result<solana::TokenAccount> unpack_token_account_checked(std::span<const std::uint8_t> data,
                                                          const solana::Pubkey& owner);
Result<solana::Mint> unpack_mint_checked(std::span<const std::uint8_t> data,
                                         const solana::Pubkey& owner);

using MintDecimalsMap = ConcurrentMap<solana::Pubkey, std::uint8_t>;
// Decimals of every account that is a mint of a token program; the others are skipped.
std::shared_ptr<MintDecimalsMap> collect_price_tracker_map(
    const std::vector<std::pair<solana::Pubkey, solana::Account>>& accounts);

}  // namespace kestrom::core
