/*
 * Implements the flat-fee pricing model: it decodes the program state and per-LST fee accounts
 * from raw account bytes, derives their program addresses, and turns a SOL value entering the pool
 * into the SOL value leaving it. pricing_from_program creates one empty fee entry per mint.
 * pricing_accounts_to_update lists the addresses to fetch, and update_pricing fills the entries
 * from the fetched map. Until an entry is filled, swap pricing on that mint fails with
 * UnsupportedLstMint. A filled entry keeps its stored bump, which rebuilds its address with one
 * derivation instead of a search.
 */
#include "pools/sanctum_infinity/flat_fee_pricing.h"

#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace kestrom::pools::sanctum_infinity {
namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// Basis points in a whole; a fee total of 10000 leaves nothing.
constexpr std::int32_t kBps = 10000;

std::unexpected<Error> fail(FlatFeeError error) {
  return std::unexpected(to_error(error));
}

// 10000 less the two fees, each step in signed 16 bits as the program adds them.
Result<std::uint32_t> fee_rest(const FlatFeePricing& pricing, const Pubkey& input_mint,
                               const Pubkey& output_mint) {
  const auto in = pricing.fee_accounts.find(input_mint);
  if (in == pricing.fee_accounts.end() || !in->second)
    return fail(FlatFeeError::UnsupportedLstMint);
  const auto out = pricing.fee_accounts.find(output_mint);
  if (out == pricing.fee_accounts.end() || !out->second)
    return fail(FlatFeeError::UnsupportedLstMint);
  // Summed in 32 bits so the sum itself cannot overflow before the 16-bit range check; fees 20000
  // and 20000 give 40000, which is above 32767 and fails.
  const std::int32_t total = std::int32_t{in->second->input_fee_bps} + out->second->output_fee_bps;
  if (total < std::numeric_limits<std::int16_t>::min() ||
      total > std::numeric_limits<std::int16_t>::max())
    return fail(FlatFeeError::MathError);
  // The share kept, in bps: fees 10 and 20 give 10000 - 30 = 9970. A net rebate raises it above
  // 10000, e.g. -50 and 20 give 10030. Totals above 10000 or below -22767 push it outside 0..32767
  // and fail.
  const std::int32_t rest = kBps - total;
  if (rest < 0 || rest > std::numeric_limits<std::int16_t>::max())
    return fail(FlatFeeError::MathError);
  return static_cast<std::uint32_t>(rest);
}

Pubkey search_fee_account(const Pubkey& mint) {
  // Only the address is kept; the bump found by the search is dropped, so every call repeats the
  // search.
  return Pubkey::find_program_address({solana::seed_bytes("fee"), mint.as_span()},
                                      FLAT_FEE_PRICING_PROGRAM_ID)
      .first;
}

// The entry's fee-account address: from the stored bump once read, else by search.
Result<Pubkey> entry_address(const Pubkey& mint, const std::optional<FeeAccount>& fee_account) {
  if (fee_account) return fee_account_address_from_bump(mint, fee_account->bump);
  return search_fee_account(mint);
}

}  // namespace

// MathError, and any value outside the listed enumerators, falls out of the switch to the shared
// return.
std::string_view display_text(FlatFeeError error) {
  switch (error) {
    case FlatFeeError::InvalidProgramStateData:
      return "Invalid program state data";
    case FlatFeeError::IncorrectProgramState:
      return "Incorrect program state account";
    case FlatFeeError::UnsupportedLstMint:
      return "FeeAccount is not initialized for the given LST mint";
    case FlatFeeError::SignedFeeOutOfBound:
      return "Given signed fee value is out of bound";
    case FlatFeeError::UnsignedFeeOutOfBound:
      return "Given unsigned fee value is out of bound";
    case FlatFeeError::MathError:
      break;
  }
  return "Math error";
}

std::string_view debug_text(FlatFeeError error) {
  switch (error) {
    case FlatFeeError::InvalidProgramStateData:
      return "InvalidProgramStateData";
    case FlatFeeError::IncorrectProgramState:
      return "IncorrectProgramState";
    case FlatFeeError::UnsupportedLstMint:
      return "UnsupportedLstMint";
    case FlatFeeError::SignedFeeOutOfBound:
      return "SignedFeeOutOfBound";
    case FlatFeeError::UnsignedFeeOutOfBound:
      return "UnsignedFeeOutOfBound";
    case FlatFeeError::MathError:
      break;
  }
  return "MathError";
}

// The message is the display text; the detail keeps the enum so callers can match the kind without
// parsing text.
Error to_error(FlatFeeError error) {
  return Error(std::string(display_text(error)), std::make_shared<FlatFeeErrorDetail>(error));
}

std::string_view display_text(PricingProgError error) {
  // Every value other than UnknownPricingProg gets the second text.
  return error == PricingProgError::UnknownPricingProg ? "Unknown pricing program"
                                                       : "Wrong pricing program";
}

Error to_error(PricingProgError error) {
  return Error(std::string(display_text(error)), std::make_shared<PricingProgErrorDetail>(error));
}

Result<ProgramState> decode_program_state(std::span<const std::uint8_t> data) {
  // The exact-length check is what makes the fixed offsets below fall inside the span: bytes 0..31
  // are the manager key and bytes 32..33 the LP withdrawal fee.
  if (data.size() != ProgramState::kSize) return fail(FlatFeeError::InvalidProgramStateData);
  ProgramState state;
  state.manager = *Pubkey::from_bytes(data.first(32));
  // The two bytes are copied straight into the field without any byte-order conversion.
  std::memcpy(&state.lp_withdrawal_fee_bps, data.data() + 32, 2);
  return state;
}

Result<FeeAccount> decode_fee_account(std::span<const std::uint8_t> data) {
  // A wrong length is reported as an unsupported mint, not as bad data. Layout: bump at 0, padding
  // at 1, input fee at 2..3, output fee at 4..5.
  if (data.size() != FeeAccount::kSize) return fail(FlatFeeError::UnsupportedLstMint);
  FeeAccount account;
  account.bump = data[0];
  account.padding = data[1];
  std::memcpy(&account.input_fee_bps, data.data() + 2, 2);
  std::memcpy(&account.output_fee_bps, data.data() + 4, 2);
  return account;
}

Pubkey flat_fee_state_address() {
  // Function-local static, so the search runs once on first call and C++ guarantees the
  // initialisation happens only once.
  static const Pubkey address =
      Pubkey::find_program_address({solana::seed_bytes("state")}, FLAT_FEE_PRICING_PROGRAM_ID)
          .first;
  return address;
}

Pubkey fee_account_address(const Pubkey& mint) {
  return search_fee_account(mint);
}

Result<Pubkey> fee_account_address_from_bump(const Pubkey& mint, std::uint8_t bump) {
  const std::uint8_t bump_seed[1] = {bump};
  // The stored bump is appended as the last seed; a bump that does not yield a valid program
  // address makes this fail, and callers pass that failure on.
  return Pubkey::create_program_address({solana::seed_bytes("fee"), mint.as_span(), bump_seed},
                                        FLAT_FEE_PRICING_PROGRAM_ID);
}

Result<FlatFeePricing> pricing_from_program(const Pubkey& pricing_program,
                                            std::span<const Pubkey> lst_mints) {
  if (pricing_program != FLAT_FEE_PRICING_PROGRAM_ID)
    return std::unexpected(to_error(PricingProgError::UnknownPricingProg));
  FlatFeePricing pricing;
  // try_emplace leaves an existing key untouched, so a duplicate mint collapses to the single
  // empty entry already there.
  for (const Pubkey& mint : lst_mints) pricing.fee_accounts.try_emplace(mint);
  return pricing;
}

std::vector<Pubkey> pricing_accounts_to_update(const FlatFeePricing& pricing) {
  std::vector<Pubkey> keys;
  keys.reserve(1 + pricing.fee_accounts.size());
  // The state address comes first. The fee accounts follow in unordered_map iteration order, which
  // is not fixed.
  keys.push_back(flat_fee_state_address());
  for (const auto& [mint, fee_account] : pricing.fee_accounts) {
    const auto address = entry_address(mint, fee_account);
    // If a stored bump gives no valid address, this falls back to the search, so the list still
    // holds exactly one key per entry.
    keys.push_back(address ? *address : search_fee_account(mint));
  }
  return keys;
}

Result<void> update_pricing(FlatFeePricing& pricing, const amm::AccountMap& accounts) {
  // The state is replaced only when the map holds it; a decode failure returns before any fee
  // entry is looked at.
  if (const auto it = accounts.find(flat_fee_state_address()); it != accounts.end())
    pricing.program_state = KESTROM_TRY(decode_program_state(it->second.data));
  for (auto& [mint, fee_account] : pricing.fee_accounts) {
    // The address is derived before the lookup, so a bad stored bump fails the update even when
    // that account is absent from the map. Entries visited earlier, in unordered iteration order,
    // keep their new values.
    const Pubkey address = KESTROM_TRY(entry_address(mint, fee_account));
    const auto it = accounts.find(address);
    if (it == accounts.end()) continue;
    fee_account = KESTROM_TRY(decode_fee_account(it->second.data));
  }
  return {};
}

Result<std::uint64_t> price_exact_in(const FlatFeePricing& pricing, const Pubkey& input_mint,
                                     const Pubkey& output_mint, std::uint64_t /*amount*/,
                                     std::uint64_t sol_value) {
  const std::uint32_t rest = KESTROM_TRY(fee_rest(pricing, input_mint, output_mint));
  // A zero share pays nothing for any input, so this returns before the multiply. That is why a
  // value of u64 max still prices to 0 here.
  if (rest == 0) return 0;
  // Floor of sol_value * rest / 10000 in 128 bits: 1,000,000 at rest 9970 gives 997,000. A share
  // above 10000 with a large value can exceed 64 bits and fails below.
  const u128 out = u128{sol_value} * rest / kBps;
  if (out > kU64Max) return fail(FlatFeeError::MathError);
  return static_cast<std::uint64_t>(out);
}

Result<std::uint64_t> price_exact_out(const FlatFeePricing& pricing, const Pubkey& input_mint,
                                      const Pubkey& output_mint, std::uint64_t /*amount*/,
                                      std::uint64_t sol_value) {
  const std::uint32_t rest = KESTROM_TRY(fee_rest(pricing, input_mint, output_mint));
  // At a zero share every input prices to 0, so only a requested 0 has an answer: the largest u64.
  // Any nonzero request fails.
  if (rest == 0) {
    if (sol_value == 0) return kU64Max;
    return fail(FlatFeeError::MathError);
  }
  // The upper end of the inputs that price to sol_value: ceil((s + 1) * 10000 / rest).
  const u128 product = u128{sol_value} * kBps;
  const u128 lower = product / rest;
  // Worked: s = 997, rest = 9970 gives product 9,970,000, lower = 1000, upper = (9,970,000 +
  // 10,000 + 9,969) / 9970 = 1002. At rest 10000 and s = u64 max, upper exceeds 64 bits and fails.
  const u128 upper = (product + kBps + rest - 1) / rest;
  if (lower > kU64Max || upper > kU64Max || upper < lower) return fail(FlatFeeError::MathError);
  return static_cast<std::uint64_t>(upper);
}

Result<std::uint64_t> price_lp_tokens_to_redeem(const FlatFeePricing& pricing,
                                                const Pubkey& /*output_mint*/,
                                                std::uint64_t /*amount*/, std::uint64_t sol_value) {
  // The program state must have been read by update_pricing first.
  if (!pricing.program_state) return fail(FlatFeeError::InvalidProgramStateData);
  const std::uint16_t bps = pricing.program_state->lp_withdrawal_fee_bps;
  if (bps > kBps) return fail(FlatFeeError::MathError);
  std::uint64_t fee = 0;
  if (bps != 0) {
    // The fee rounds up, in the pool's favour: 100 bps on 1000 gives (100,000 + 9,999) / 10000 =
    // 10, so 990 is paid; on a value of 1 it gives 1, so 0 is paid.
    const u128 rounded_up = (u128{sol_value} * bps + kBps - 1) / kBps;
    if (rounded_up > sol_value) return fail(FlatFeeError::MathError);
    fee = static_cast<std::uint64_t>(rounded_up);
  }
  return sol_value - fee;
}

Result<std::vector<AccountMeta>> pricing_swap_accounts(const FlatFeePricing& pricing,
                                                       const Pubkey& input_mint,
                                                       const Pubkey& output_mint) {
  const auto in = pricing.fee_accounts.find(input_mint);
  const auto out = pricing.fee_accounts.find(output_mint);
  Pubkey in_fee, out_fee;
  // Bumps are used only when both entries have been read. Otherwise both addresses are searched,
  // even if one of them was read.
  if (in != pricing.fee_accounts.end() && in->second && out != pricing.fee_accounts.end() &&
      out->second) {
    in_fee = KESTROM_TRY(fee_account_address_from_bump(input_mint, in->second->bump));
    out_fee = KESTROM_TRY(fee_account_address_from_bump(output_mint, out->second->bump));
  } else {
    in_fee = search_fee_account(input_mint);
    out_fee = search_fee_account(output_mint);
  }
  return std::vector<AccountMeta>{AccountMeta::readonly(input_mint),
                                  AccountMeta::readonly(output_mint), AccountMeta::readonly(in_fee),
                                  AccountMeta::readonly(out_fee)};
}

std::vector<AccountMeta> pricing_add_liquidity_accounts(const Pubkey& lst_mint) {
  return {AccountMeta::readonly(lst_mint)};
}

std::vector<AccountMeta> pricing_remove_liquidity_accounts(const Pubkey& lst_mint) {
  // Removing liquidity also needs the program state, which holds the LP withdrawal fee.
  return {AccountMeta::readonly(lst_mint), AccountMeta::readonly(flat_fee_state_address())};
}

}  // namespace kestrom::pools::sanctum_infinity
