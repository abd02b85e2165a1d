/*
 * Token-program helpers for quoting. Mints are decoded only when the classic or the 2022 token
 * program owns them, and a mint pair is flagged when either mint has a transfer hook or a nonzero
 * fee. Fees are computed both ways. The forward fee is the basis-point share of an amount, rounded
 * up and capped at maximum_fee. The inverse finds the gross amount whose fee leaves a given net.
 * The fee rate comes from the configuration for the given epoch, and a mint without a fee
 * configuration costs nothing.
 */
#include "core/amms/token2022.h"

#include <algorithm>

#include "base/log.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using u128 = unsigned __int128;
constexpr u128 ONE_IN_BASIS_POINTS = 10'000;
constexpr std::string_view kFeeError = "TransferFeeCalculationError";

// Rounds up as (n + d - 1) / d, so 15 / 10 gives 24 / 10 = 2. A zero denominator or an overflowing
// sum gives nullopt.
std::optional<u128> ceil_div(u128 numerator, u128 denominator) {
  if (denominator == 0) return std::nullopt;
  u128 sum;
  if (__builtin_add_overflow(numerator, denominator, &sum)) return std::nullopt;
  return (sum - 1) / denominator;
}

std::optional<solana::TransferFeeConfig> fee_config(const solana::Mint& mint) {
  auto config = mint.get_extension<solana::TransferFeeConfig>();
  if (!config) return std::nullopt;
  return *config;
}

bool has_hook(const solana::Mint& mint) {
  auto hook = mint.get_extension<solana::TransferHook>();
  // A hook extension counts only when it names a program.
  return hook && hook->program_id.has_value();
}

bool has_fee(const solana::Mint& mint) {
  // Both the older and the newer fee are checked, since either may be the one in force for an
  // epoch.
  auto config = fee_config(mint);
  return config && (config->older_transfer_fee.transfer_fee_basis_points != 0 ||
                    config->newer_transfer_fee.transfer_fee_basis_points != 0);
}

}  // namespace

std::optional<std::pair<MintWithProgram, MintWithProgram>> get_transfer_fee_configs(
    const amm::AccountMap& accounts, const solana::Pubkey& mint_a, const solana::Pubkey& mint_b) {
  // A mint missing from the map gives nullopt without a log; one that fails to decode is logged
  // first.
  const auto decode = [&](const solana::Pubkey& key) -> std::optional<MintWithProgram> {
    auto it = accounts.find(key);
    if (it == accounts.end()) return std::nullopt;
    auto mint = unpack_mint_checked(it->second.data, it->second.owner);
    if (!mint) {
      KLOG_ERROR(TOKEN2022_LOG_TARGET, "err deser mint: {} {}", key, mint.error().message());
      return std::nullopt;
    }
    return MintWithProgram{std::move(*mint), it->second.owner};
  };
  // Both mints are decoded before the check, so a failure of each one is logged.
  auto a = decode(mint_a);
  auto b = decode(mint_b);
  if (!a || !b) return std::nullopt;
  return std::pair{std::move(*a), std::move(*b)};
}

bool pair_has_transfer_hook(const std::pair<MintWithProgram, MintWithProgram>& mints) {
  return has_hook(mints.first.mint) || has_hook(mints.second.mint);
}

bool pair_has_transfer_fee(const std::pair<MintWithProgram, MintWithProgram>& mints) {
  return has_fee(mints.first.mint) || has_fee(mints.second.mint);
}

std::optional<std::uint64_t> calculate_transfer_fee(const solana::TransferFee& fee, std::uint64_t amount) {
  const u128 bps = fee.transfer_fee_basis_points;
  if (bps == 0 || amount == 0) return 0;
  // Example: 1001 at 50 basis points is 50050 / 10000, rounded up to 6, then capped at
  // maximum_fee.
  auto raw = ceil_div(u128{amount} * bps, ONE_IN_BASIS_POINTS);
  if (!raw || *raw > UINT64_MAX) return std::nullopt;
  return std::min(static_cast<std::uint64_t>(*raw), fee.maximum_fee);
}

std::optional<std::uint64_t> calculate_epoch_transfer_fee(const solana::TransferFeeConfig& config,
                                                          std::uint64_t epoch, std::uint64_t amount) {
  return calculate_transfer_fee(config.get_epoch_fee(epoch), amount);
}

Result<std::uint64_t> mint_transfer_fee(const MintWithProgram& mint, std::uint64_t epoch,
                                        std::uint64_t amount) {
  const auto config = fee_config(mint.mint);
  // No fee configuration means a fee of 0; a fee that cannot be computed becomes an error here
  // rather than nullopt.
  if (!config) return 0;
  const auto fee = calculate_epoch_transfer_fee(*config, epoch, amount);
  if (!fee) return fail("Fee calculation failure");
  return *fee;
}

std::optional<std::uint64_t> mint_inverse_transfer_fee(const MintWithProgram& mint,
                                                       std::uint64_t epoch,
                                                       std::uint64_t post_fee_amount) {
  const auto config = fee_config(mint.mint);
  // Same rule as mint_transfer_fee, but a fee that cannot be computed stays nullopt.
  if (!config) return 0;
  return calculate_inverse_transfer_fee(config->get_epoch_fee(epoch), post_fee_amount);
}

// Recovers the pre-fee amount for a post-fee amount, then returns the forward fee charged on it.
// Rates above 10000 basis points leave pre_fee empty and give nullopt.
std::optional<std::uint64_t> calculate_inverse_transfer_fee(const solana::TransferFee& fee,
                                                            std::uint64_t post_fee_amount) {
  const u128 bps = fee.transfer_fee_basis_points;
  std::optional<std::uint64_t> pre_fee;
  if (bps == 0) {
    pre_fee = post_fee_amount;
  } else if (post_fee_amount == 0) {
    pre_fee = 0;
  } else if (bps == ONE_IN_BASIS_POINTS) {
    // At 10000 basis points everything up to the cap is taken, so the gross is the net plus
    // maximum_fee.
    std::uint64_t sum;
    if (!__builtin_add_overflow(fee.maximum_fee, post_fee_amount, &sum)) pre_fee = sum;
  } else if (bps < ONE_IN_BASIS_POINTS) {
    // Example: net 995 at 50 basis points gives ceil(9950000 / 9950) = 1000, a fee of 5.
    auto raw = ceil_div(u128{post_fee_amount} * ONE_IN_BASIS_POINTS, ONE_IN_BASIS_POINTS - bps);
    if (raw) {
      // Once the uncapped fee reaches the cap, the gross is the net plus the cap alone.
      if (*raw - post_fee_amount >= fee.maximum_fee) {
        std::uint64_t sum;
        if (!__builtin_add_overflow(post_fee_amount, fee.maximum_fee, &sum)) pre_fee = sum;
      } else if (*raw <= UINT64_MAX) {
        pre_fee = static_cast<std::uint64_t>(*raw);
      }
    }
  }
  if (!pre_fee) return std::nullopt;
  return calculate_transfer_fee(fee, *pre_fee);
}

Result<AmountAndFee> amount_after_transfer_fee(const MintWithProgram& mint, std::uint64_t amount,
                                               std::uint64_t epoch) {
  auto config = fee_config(mint.mint);
  if (!config) return AmountAndFee{amount, 0};
  auto fee = calculate_transfer_fee(config->get_epoch_fee(epoch), amount);
  // A fee above the amount fails instead of underflowing; 1000 at 50 basis points gives {995, 5}.
  if (!fee || *fee > amount) return fail(std::string(kFeeError));
  return AmountAndFee{amount - *fee, *fee};
}

Result<AmountAndFee> amount_before_transfer_fee(const MintWithProgram& mint, std::uint64_t amount,
                                                std::uint64_t epoch) {
  if (amount == 0) return AmountAndFee{0, 0};
  auto config = fee_config(mint.mint);
  if (!config) return AmountAndFee{amount, 0};
  const auto& epoch_fee = config->get_epoch_fee(epoch);
  std::optional<std::uint64_t> fee;
  // At 10000 basis points the fee is taken as maximum_fee directly.
  if (epoch_fee.transfer_fee_basis_points == ONE_IN_BASIS_POINTS) {
    fee = epoch_fee.maximum_fee;
  } else {
    fee = calculate_inverse_transfer_fee(epoch_fee, amount);
  }
  if (!fee) return fail(std::string(kFeeError));
  std::uint64_t gross;
  // Example: net 995 at 50 basis points gives a fee of 5 and a gross of 1000, and the check below
  // finds 5 charged on 1000.
  if (__builtin_add_overflow(amount, *fee, &gross)) return fail(std::string(kFeeError));
  // The fee charged on the gross amount must be the fee we added, or the wrong amount arrives.
  if (calculate_transfer_fee(epoch_fee, gross) != fee) return fail(std::string(kFeeError));
  return AmountAndFee{gross, *fee};
}

bool is_token_program(const solana::Pubkey& owner) {
  return owner == solana::TOKEN_PROGRAM_ID || owner == solana::TOKEN_2022_PROGRAM_ID;
}

namespace {
// Only the classic and the 2022 token program are accepted as owners, and any other owner fails
// before the data is read.
Result<void> check_token_program(const solana::Pubkey& owner) {
  if (!is_token_program(owner))
    return fail(condition_failed("check_spl_token_program_account(account_owner).is_ok()"));
  return {};
}
}  // namespace

Result<solana::TokenAccount> unpack_token_account_checked(std::span<const std::uint8_t> data,
                                                          const solana::Pubkey& owner) {
  KESTROM_TRY(check_token_program(owner));
  return solana::unpack_token_account(data);
}

Result<solana::Mint> unpack_mint_checked(std::span<const std::uint8_t> data,
                                         const solana::Pubkey& owner) {
  KESTROM_TRY(check_token_program(owner));
  return solana::unpack_mint(data);
}

std::shared_ptr<MintDecimalsMap> collect_price_tracker_map(
    const std::vector<std::pair<solana::Pubkey, solana::Account>>& accounts) {
  auto map = std::make_shared<MintDecimalsMap>();
  // Accounts that are not token-program mints, or that fail to decode, are skipped without a log.
  for (const auto& [key, account] : accounts) {
    auto mint = unpack_mint_checked(account.data, account.owner);
    if (mint) map->insert(key, mint->decimals);
  }
  return map;
}

}  // namespace kestrom::core
