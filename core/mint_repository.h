#pragma once
// What swap building needs to know of a mint beyond the pools: its token program, its decimals
// and whether it charges a transfer fee; kept per mint by the router.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "base/concurrent_map.h"
#include "solana/account.h"
#include "solana/pubkey.h"

namespace kestrom::core {

struct MintInfo {
  solana::Pubkey token_program{};  // the SPL Token or the Token-2022 program
  std::uint8_t decimals = 0;
  // The mint carries a Token-2022 transfer-fee configuration.
  bool has_transfer_fee_config = false;
  bool operator==(const MintInfo&) const = default;
};

// Mint -> its information; shards are locked one at a time.
class MintRepository {
 public:
  std::optional<MintInfo> get(const solana::Pubkey& mint) const { return map_.get(mint); }
  bool contains(const solana::Pubkey& mint) const { return map_.contains(mint); }
  std::size_t len() const { return map_.size(); }
  void insert(const solana::Pubkey& mint, const MintInfo& info) { map_.insert(mint, info); }
  // Copies every entry of `other` in, replacing the entries of the same mints.
  void merge(const MintRepository& other);
  // Mint -> decimals over all entries, for the price tracker.
  std::unordered_map<solana::Pubkey, std::uint8_t> decimals_map() const;

 private:
  ConcurrentMap<solana::Pubkey, MintInfo> map_;
};

// The information of a mint account owned by either token program; none for another owner or
// data that is not a mint.
std::optional<MintInfo> mint_info_from_account(const solana::Account& account);

// Adds the fetched accounts that are mints of either token program; the others are left out.
void insert_mint_accounts(MintRepository& repository,
                          const std::unordered_map<solana::Pubkey, solana::Account>& accounts);

}  // namespace kestrom::core
