/*
 * Turns raw accounts into MintInfo and fills, merges and exports the per-mint concurrent map.
 */
#include "core/mint_repository.h"

#include "core/amms/token2022.h"
#include "solana/token.h"

namespace kestrom::core {

namespace {

// The byte size of a TransferFeeConfig extension value.
constexpr std::size_t TRANSFER_FEE_CONFIG_LEN = 108;

}  // namespace

std::optional<MintInfo> mint_info_from_account(const solana::Account& account) {
  // The owner is checked first, so data of other programs is never parsed as a mint.
  if (!is_token_program(account.owner)) return std::nullopt;
  const Result<solana::Mint> mint = solana::unpack_mint(account.data);
  if (!mint) return std::nullopt;
  // The fee flag needs the extension present with exactly 108 bytes; any other length leaves it
  // false.
  const auto fee_config = mint->extensions.get_bytes(solana::ExtensionType::TransferFeeConfig);
  return MintInfo{.token_program = account.owner,
                  .decimals = mint->decimals,
                  .has_transfer_fee_config =
                      fee_config.has_value() && fee_config->size() == TRANSFER_FEE_CONFIG_LEN};
}

void MintRepository::merge(const MintRepository& other) {
  // Each entry goes through insert, so mints already here take other's info.
  other.map_.for_each(
      [&](const solana::Pubkey& mint, const MintInfo& info) { insert(mint, info); });
}

std::unordered_map<solana::Pubkey, std::uint8_t> MintRepository::decimals_map() const {
  std::unordered_map<solana::Pubkey, std::uint8_t> out;
  map_.for_each(
      [&](const solana::Pubkey& mint, const MintInfo& info) { out.emplace(mint, info.decimals); });
  return out;
}

void insert_mint_accounts(MintRepository& repository,
                          const std::unordered_map<solana::Pubkey, solana::Account>& accounts) {
  for (const auto& [mint, account] : accounts) {
    // Accounts that fail the owner or mint check are skipped without error.
    if (auto info = mint_info_from_account(account)) repository.insert(mint, *info);
  }
}

}  // namespace kestrom::core
