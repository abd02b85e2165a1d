#pragma once
// The swap quote of a Meteora dynamic pool, as the pool program computes a swap on the same
// account state: the trade fee with the protocol's cut, the deposit into the input vault and what
// it adds after the vault's rounding, the curve step (constant product, or stable-swap on scaled
// amounts with token B at its virtual price), and the withdrawal from the output vault. Exact in.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "math/decimal.h"
#include "pools/meteora/pool.h"
#include "pools/meteora_vault/vault.h"

namespace kestrom::pools::meteora {

using u128 = unsigned __int128;

// The virtual price's unit: 1,000,000 = 1.
inline constexpr std::uint64_t DEPEG_PRICE_PRECISION = 1'000'000;
// The program trusts its cached virtual price for this many seconds.
inline constexpr std::uint64_t DEPEG_CACHE_SECONDS = 600;

// The depeg source accounts of kinds 1 and 2; kind 3 names its own.
inline constexpr Pubkey MARINADE_STATE =
    Pubkey::from_str_unchecked("8szGkuLTAux9XMgZ2vtY39jVSowEcpBfFfD8hXSEqdGC");
inline constexpr Pubkey SOLIDO_STATE =
    Pubkey::from_str_unchecked("49Yi1TKkNyYjPAFdR9LBvoHcUjuPX4Df5T5yv39w2XTn");

// The accounts a quote reads besides the pool.
struct MeteoraSnapshot {
  meteora_vault::LendingVaultState vault_a;
  meteora_vault::LendingVaultState vault_b;
  // The pool's vault LP balances.
  std::uint64_t pool_vault_a_lp = 0;
  std::uint64_t pool_vault_b_lp = 0;
  std::uint64_t vault_a_lp_supply = 0;
  std::uint64_t vault_b_lp_supply = 0;
  // What each vault's token account holds.
  std::uint64_t vault_a_reserve = 0;
  std::uint64_t vault_b_reserve = 0;
  std::uint64_t pool_lp_supply = 0;  // kept, not read

  friend bool operator==(const MeteoraSnapshot&, const MeteoraSnapshot&) = default;
};

// Depeg source account data by key.
using DepegAccounts = std::unordered_map<Pubkey, std::vector<std::uint8_t>>;

struct MeteoraQuote {
  std::uint64_t in_amount = 0;
  std::uint64_t out_amount = 0;
  // The whole trade fee, in the input token.
  std::uint64_t fee_amount = 0;
  math::Decimal fee_pct;
};

// Token B's price in token A (1,000,000 = 1): the pool's cached price without a depeg kind or
// while the cache is at most 600 s old, else read from the depeg account (Marinade's mSOL price,
// Solido's balance per supply at bytes 81 and 73, or a stake pool's lamports per pool token).
// None when that account is missing or unreadable, or a divisor is 0.
std::optional<std::uint64_t> meteora_depeg_virtual_price(const DepegAccounts& accounts,
                                                         const std::optional<Pubkey>& depeg_key,
                                                         const MeteoraStableCurve& curve,
                                                         std::uint64_t now);

// Token amounts to curve amounts and back: the token's multiplier and, under a depeg, 1,000,000
// for token A and the virtual price for token B. Rounded down.
Result<u128> meteora_upscale(u128 amount, bool token_a, const MeteoraStableCurve& curve,
                             std::uint64_t virtual_price);
Result<u128> meteora_downscale(u128 amount, bool token_a, const MeteoraStableCurve& curve,
                               std::uint64_t virtual_price);

// numerator / denominator; none for a zero denominator.
std::optional<math::Decimal> meteora_fee_pct(std::uint64_t numerator, std::uint64_t denominator);

// The quote of `amount` of `input_mint` (token A when it is `mint_a`, else token B) at unix time
// `now`, each failed step with its own message.
Result<MeteoraQuote> meteora_compute_quote(const MeteoraPoolState& pool,
                                           const MeteoraSnapshot& snapshot,
                                           const DepegAccounts& depeg_accounts,
                                           const std::optional<Pubkey>& depeg_key,
                                           std::uint64_t now, std::uint64_t amount,
                                           const Pubkey& input_mint);

}  // namespace kestrom::pools::meteora
