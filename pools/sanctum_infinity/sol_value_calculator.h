#pragma once
// The SOL value calculators of the Infinity pool: each LST it holds is valued in lamports by a
// calculator program chosen by the kind of stake pool behind the token. This is their off-chain
// model: the account each reads, the conversions both ways with the chain's rounding, the
// staleness refusals, and the accounts each adds to the pool's instructions.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "amm-interface/keyed_account.h"
#include "base/error.h"
#include "pools/sanctum_lst_list/sanctum_lst_list.h"
#include "solana/account.h"
#include "solana/pubkey.h"

namespace kestrom::pools::sanctum_infinity {

using solana::AccountMeta;
using solana::Pubkey;

// A conversion's answer: one value for a single exchange rate forward, the range of amounts that
// map onto the given value backward.
struct ValueRange {
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  friend bool operator==(const ValueRange&, const ValueRange&) = default;
};

enum class CalculatorKind : std::uint8_t {
  Lido = 0,
  Marinade = 1,
  Spl = 2,
  SanctumSpl = 3,
  Wsol = 4,
  SanctumSplMulti = 5,
};

inline constexpr Pubkey LIDO_CALCULATOR_PROGRAM_ID =
    Pubkey::from_str_unchecked("1idUSy4MGGKyKhvjSnGZ6Zc7Q4eKQcibym4BkEEw9KR");
inline constexpr Pubkey MARINADE_CALCULATOR_PROGRAM_ID =
    Pubkey::from_str_unchecked("mare3SCyfZkAndpBRBeonETmkCCB3TJTTrz8ZN2dnhP");
inline constexpr Pubkey SPL_CALCULATOR_PROGRAM_ID =
    Pubkey::from_str_unchecked("sp1V4h2gWorkGhVcazBc22Hfo2f5sd7jcjT4EDPrWFF");
inline constexpr Pubkey SANCTUM_SPL_CALCULATOR_PROGRAM_ID =
    Pubkey::from_str_unchecked("sspUE1vrh7xRoXxGsg7vR1zde2WdGtJRbyK9uRumBDy");
inline constexpr Pubkey WSOL_CALCULATOR_PROGRAM_ID =
    Pubkey::from_str_unchecked("wsoGmxQLSvwWpuaidCApxN5kEowLe2HLQLJhCQnj4bE");
inline constexpr Pubkey SANCTUM_SPL_MULTI_CALCULATOR_PROGRAM_ID =
    Pubkey::from_str_unchecked("ssmbu3KZxgonUtjEMCKspZzxvUQCxAFnyh1rcHUeEDo");

inline constexpr Pubkey LIDO_STATE =
    Pubkey::from_str_unchecked("49Yi1TKkNyYjPAFdR9LBvoHcUjuPX4Df5T5yv39w2XTn");
inline constexpr Pubkey MARINADE_STATE =
    Pubkey::from_str_unchecked("8szGkuLTAux9XMgZ2vtY39jVSowEcpBfFfD8hXSEqdGC");
inline constexpr Pubkey WSOL_MINT =
    Pubkey::from_str_unchecked("So11111111111111111111111111111111111111112");

// The calculator program of a kind.
const Pubkey& calculator_program(CalculatorKind kind);

// The exchange rate of the Lido state account.
struct LidoCalcState {
  std::uint64_t computed_in_epoch = 0;
  std::uint64_t st_sol_supply = 0;
  std::uint64_t sol_balance = 0;
  friend bool operator==(const LidoCalcState&, const LidoCalcState&) = default;
};
// The calculator's own reading of the 466-byte Lido state: "failed to fill whole buffer" when
// short, "Unexpected variant tag: <n>" for an account type of 5 or more.
inline constexpr std::size_t LIDO_CALC_STATE_LEN = 466;
Result<LidoCalcState> decode_lido_calc_state(std::span<const std::uint8_t> data);

struct MarinadeCalcState {
  std::uint64_t delayed_unstake_cooling_down = 0;
  std::uint64_t emergency_cooling_down = 0;
  std::uint64_t total_active_balance = 0;
  std::uint64_t available_reserve_balance = 0;
  std::uint64_t circulating_ticket_balance = 0;
  std::uint64_t msol_supply = 0;
  std::uint32_t withdraw_stake_account_fee = 0;  // millionths
  bool paused = false;
  bool withdraw_stake_account_enabled = false;
  friend bool operator==(const MarinadeCalcState&, const MarinadeCalcState&) = default;
};

struct SplCalcState {
  std::uint64_t last_update_epoch = 0;
  std::uint64_t total_lamports = 0;
  std::uint64_t pool_token_supply = 0;
  // The stake withdrawal fee as numerator / denominator.
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 0;
  friend bool operator==(const SplCalcState&, const SplCalcState&) = default;
};

// One LST's calculator. The SPL-family kinds carry the LST mint and the stake pool; the state
// matching the kind is absent until the first successful update.
struct SolValueCalculator {
  CalculatorKind kind = CalculatorKind::Wsol;
  Pubkey lst_mint;
  Pubkey stake_pool;
  std::optional<LidoCalcState> lido;
  std::optional<MarinadeCalcState> marinade;
  std::optional<SplCalcState> spl;
  // The clock's epoch, read at each conversion (Lido and the SPL family).
  std::shared_ptr<std::atomic<std::uint64_t>> epoch;

  bool is_spl_family() const {
    return kind == CalculatorKind::Spl || kind == CalculatorKind::SanctumSpl ||
           kind == CalculatorKind::SanctumSplMulti;
  }
};

struct CalculatorAndTokenProgram {
  SolValueCalculator calculator;
  Pubkey token_program;
};

// The calculator of one LST of the pool, from the first list entry with its mint. Absent when no
// entry has the mint, the entry is an S pool, or `sol_value_calculator` is not the program of the
// chosen kind.
std::optional<CalculatorAndTokenProgram> calculator_from_lst_entry(
    const sanctum_lst_list::SanctumLstList& list, const Pubkey& lst_mint,
    const Pubkey& sol_value_calculator, std::shared_ptr<std::atomic<std::uint64_t>> epoch);

// The account each update reads: the Lido or Marinade state, the stake pool, none for wSOL.
std::vector<Pubkey> calculator_accounts_to_update(const SolValueCalculator& calculator);

// Refreshes the state from the map; an absent account leaves it as it was. A failure leaves the
// state unchanged.
Result<void> update_calculator(SolValueCalculator& calculator, const amm::AccountMap& accounts);

// Lamports worth `lst_amount` base units of the LST.
Result<ValueRange> lst_to_sol(const SolValueCalculator& calculator, std::uint64_t lst_amount);
// The LST amounts whose forward conversion gives `lamports`.
Result<ValueRange> sol_to_lst(const SolValueCalculator& calculator, std::uint64_t lamports);

// Mint, calculator state, pool or state account, pool program, its program-data account: five
// read-only entries; wSOL gives its mint alone.
std::vector<AccountMeta> calculator_swap_accounts(const SolValueCalculator& calculator);

}  // namespace kestrom::pools::sanctum_infinity
