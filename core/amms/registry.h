#pragma once
// The pool registry: which on-chain program's accounts become which pool kind.

#include <cstddef>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"

namespace kestrom::core {

using amm::AmmContext;
using amm::AmmPtr;
using amm::KeyedAccount;
using solana::Pubkey;

using AmmConstructor = Result<AmmPtr> (*)(const KeyedAccount&, const AmmContext&);

// The fixed answers of a pool kind's optional operations. An absent value depends on the
// pool's state and is answered by the kind itself.
struct AmmKindAnswers {
  std::optional<bool> has_changing_accounts;
  std::optional<bool> needs_update_for_reserve_mints;
  std::optional<bool> can_quote_exact_out;
  std::optional<bool> is_one_way;
  std::optional<std::size_t> swap_accounts_len;
};

struct AmmRegistryEntry {
  std::string_view label;
  // Null while the kind's adapter is not available: its pools count as unsupported.
  AmmConstructor constructor;
  AmmKindAnswers answers;
};

// Markets of the stake-pool program are served by the stake-pool routes, not by the registry.
inline constexpr Pubkey STAKE_POOL_PROGRAM_ID =
    Pubkey::from_str_unchecked("stkitrT1Uoy18Dk1fTrgPw8W6MVzoCfYoAFT4MLsmhq");

// Built once, on first use, by whichever thread asks first; read-only afterwards.
const std::unordered_map<Pubkey, AmmRegistryEntry>& amm_registry();

// The label that belongs to a program, for every program of the registry.
std::optional<std::string_view> label_of_program(const Pubkey& program_id);

// The registry entry of a label (each label belongs to exactly one program).
const AmmRegistryEntry* registry_entry_for_label(std::string_view label);

// Builds the pool of a keyed account by its owner. Success with a null pointer: the owner is
// not a supported pool program. A constructor's error passes through unchanged.
Result<AmmPtr> amm_from_keyed_account(const KeyedAccount& keyed_account, const AmmContext& context);

}  // namespace kestrom::core
