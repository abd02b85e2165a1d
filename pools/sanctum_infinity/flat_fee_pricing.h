#pragma once
// The flat-fee pricing program of the Infinity pool: one fee account per LST with a fee in basis
// points for selling it into the pool and one for buying it out, and a program state holding the
// fee on redeeming LP tokens. The pool values what enters in SOL; these functions turn that value
// into the SOL value that leaves.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "amm-interface/keyed_account.h"
#include "base/error.h"
#include "solana/account.h"
#include "solana/pubkey.h"

namespace kestrom::pools::sanctum_infinity {

using solana::AccountMeta;
using solana::Pubkey;

inline constexpr Pubkey FLAT_FEE_PRICING_PROGRAM_ID =
    Pubkey::from_str_unchecked("f1tUoNEKrDp1oeGn4zxr7bh41eN6VcfHjfrL3ZqQday");

enum class FlatFeeError : std::uint32_t {
  InvalidProgramStateData = 0,
  IncorrectProgramState = 1,
  UnsupportedLstMint = 2,
  SignedFeeOutOfBound = 3,
  UnsignedFeeOutOfBound = 4,
  MathError = 5,
};
std::string_view display_text(FlatFeeError error);
std::string_view debug_text(FlatFeeError error);
struct FlatFeeErrorDetail : ErrorDetail {
  explicit FlatFeeErrorDetail(FlatFeeError e) : error(e) {}
  FlatFeeError error;
};
Error to_error(FlatFeeError error);

// Choosing the pricing model from the pool state's pricing program.
enum class PricingProgError : std::uint32_t { UnknownPricingProg = 0, WrongPricingProg = 1 };
// "Unknown pricing program", "Wrong pricing program".
std::string_view display_text(PricingProgError error);
struct PricingProgErrorDetail : ErrorDetail {
  explicit PricingProgErrorDetail(PricingProgError e) : error(e) {}
  PricingProgError error;
};
Error to_error(PricingProgError error);

// The 34-byte program state at the address of the seed "state".
struct ProgramState {
  static constexpr std::size_t kSize = 34;
  Pubkey manager{};
  std::uint16_t lp_withdrawal_fee_bps = 0;
};
// Exactly 34 bytes, else InvalidProgramStateData.
Result<ProgramState> decode_program_state(std::span<const std::uint8_t> data);

// The 6-byte fee account of an LST at the address of the seeds "fee" and the mint.
struct FeeAccount {
  static constexpr std::size_t kSize = 6;
  std::uint8_t bump = 0;
  std::uint8_t padding = 0;
  std::int16_t input_fee_bps = 0;
  std::int16_t output_fee_bps = 0;
};
// Exactly 6 bytes, else UnsupportedLstMint.
Result<FeeAccount> decode_fee_account(std::span<const std::uint8_t> data);

Pubkey flat_fee_state_address();
// Found by search from bump 255 down.
Pubkey fee_account_address(const Pubkey& mint);
// Created from a read account's stored bump; fails with the chain library's derivation text.
Result<Pubkey> fee_account_address_from_bump(const Pubkey& mint, std::uint8_t bump);

struct FlatFeePricing {
  // One entry per LST of the pool, absent until its fee account has been read.
  std::unordered_map<Pubkey, std::optional<FeeAccount>> fee_accounts;
  Pubkey pricing_program_id = FLAT_FEE_PRICING_PROGRAM_ID;
  std::optional<ProgramState> program_state;
};

// Only the flat-fee program gives a pricing object (else UnknownPricingProg); one empty fee entry
// per mint, duplicates collapsing.
Result<FlatFeePricing> pricing_from_program(const Pubkey& pricing_program,
                                            std::span<const Pubkey> lst_mints);

// The state address, then each entry's fee account (from its stored bump where one was read).
std::vector<Pubkey> pricing_accounts_to_update(const FlatFeePricing& pricing);

// Refreshes the program state and the fee accounts the map holds; absent accounts keep what they
// were. The first failure ends the update, entries refreshed before it keep their new values.
Result<void> update_pricing(FlatFeePricing& pricing, const amm::AccountMap& accounts);

// The SOL value the pool pays out for `sol_value` entering as `input_mint`, leaving as
// `output_mint`. The amount itself is not consulted.
Result<std::uint64_t> price_exact_in(const FlatFeePricing& pricing, const Pubkey& input_mint,
                                     const Pubkey& output_mint, std::uint64_t amount,
                                     std::uint64_t sol_value);
// The largest input SOL value that prices to `sol_value` out; u64 maximum for 0 at a 100 % fee.
Result<std::uint64_t> price_exact_out(const FlatFeePricing& pricing, const Pubkey& input_mint,
                                      const Pubkey& output_mint, std::uint64_t amount,
                                      std::uint64_t sol_value);
// The SOL value paid out for LP tokens worth `sol_value`, less the withdrawal fee rounded up.
Result<std::uint64_t> price_lp_tokens_to_redeem(const FlatFeePricing& pricing,
                                                const Pubkey& output_mint, std::uint64_t amount,
                                                std::uint64_t sol_value);

// [input mint, output mint, input fee account, output fee account], all read-only.
Result<std::vector<AccountMeta>> pricing_swap_accounts(const FlatFeePricing& pricing,
                                                       const Pubkey& input_mint,
                                                       const Pubkey& output_mint);
// [LST mint].
std::vector<AccountMeta> pricing_add_liquidity_accounts(const Pubkey& lst_mint);
// [LST mint, program state].
std::vector<AccountMeta> pricing_remove_liquidity_accounts(const Pubkey& lst_mint);

}  // namespace kestrom::pools::sanctum_infinity
