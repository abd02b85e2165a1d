/*
 * Implements the SOL value calculators: building one from a Sanctum LST list entry, refreshing its
 * state from a fetched account, and converting LST amounts to lamports and back. Forward
 * conversions follow each pool's exchange-rate arithmetic with 128-bit intermediates and floor
 * division and give one value; backward conversions invert that arithmetic with inverse_range into
 * the range of LST amounts that map onto the given lamports. Each conversion first passes
 * check_preconditions, which refuses missing state and, for Lido and the SPL family, state not
 * refreshed in the epoch read from the shared atomic counter. Arithmetic failures surface as
 * calculator_math_error.
 */
#include "pools/sanctum_infinity/sol_value_calculator.h"

#include <limits>
#include <string>

#include "pools/marinade/stake_pool.h"
#include "pools/sanctum_infinity/bytes.h"
#include "pools/sanctum_infinity/errors.h"
#include "pools/spl_stake_pool/stake_pool.h"

namespace kestrom::pools::sanctum_infinity {
namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr u128 kU128Max = ~u128{0};
constexpr std::uint64_t kMillion = 1'000'000;
// The answer when every amount maps onto the value, as with a zero rate and a value of 0.
constexpr ValueRange kEverything{0, kU64Max};

std::unexpected<Error> math_fail() {
  return std::unexpected(calculator_math_error());
}

// (n + d - 1) / d; absent for d zero, a sum beyond 128 bits or a quotient beyond 64 bits.
std::optional<std::uint64_t> ceil_div_u64(u128 n, u128 d) {
  // The guard keeps n + d - 1 inside 128 bits; e.g. n 10, d 3 gives 12 / 3 = 4.
  if (d == 0 || n > kU128Max - (d - 1)) return std::nullopt;
  const u128 q = (n + d - 1) / d;
  if (q > kU64Max) return std::nullopt;
  return static_cast<std::uint64_t>(q);
}

std::optional<std::uint64_t> floor_div_u64(u128 n, u128 d) {
  if (d == 0) return std::nullopt;
  const u128 q = n / d;
  if (q > kU64Max) return std::nullopt;
  return static_cast<std::uint64_t>(q);
}

// The values whose image under Q/P is v: [floor(v P / Q), ceil((v + 1) P / Q)].
Result<ValueRange> inverse_range(std::uint64_t v, std::uint64_t p, std::uint64_t q) {
  // v and p are both below 2^64, so the product fits in 128 bits. Lido backward with v 11, p 100,
  // q 110: product 1,100, lower floor(1,100 / 110) = 10, upper ceil(1,200 / 110) = 11, giving [10,
  // 11].
  const u128 product = u128{v} * p;
  const auto lower = floor_div_u64(product, q);
  const auto upper = ceil_div_u64(product + p, q);  // (v + 1) * p < 2^128
  // A lower bound past 64 bits fails here, e.g. v near 2^64 with p 2 and q 1.
  if (!lower || !upper || *upper < *lower) return math_fail();
  return ValueRange{*lower, *upper};
}

// The lower end of min's preimage and the upper end of max's cover every amount mapping into the
// range.
Result<ValueRange> inverse_range(const ValueRange& range, std::uint64_t p, std::uint64_t q) {
  const ValueRange lo = KESTROM_TRY(inverse_range(range.min, p, q));
  const ValueRange hi = KESTROM_TRY(inverse_range(range.max, p, q));
  if (hi.max < lo.min) return math_fail();
  return ValueRange{lo.min, hi.max};
}

std::uint64_t current_epoch(const SolValueCalculator& c) {
  // Without a shared counter the epoch is 0, so only state stamped with epoch 0 counts as fresh.
  return c.epoch ? c.epoch->load() : 0;
}

// Checked in order: state present, then freshness or Marinade's flags; wSOL needs nothing and
// Marinade has no epoch check.
Result<void> check_preconditions(const SolValueCalculator& c) {
  switch (c.kind) {
    case CalculatorKind::Lido:
      if (!c.lido) return fail("lido state not yet fetched");
      if (c.lido->computed_in_epoch != current_epoch(c))
        return fail("Lido exchange rate not yet updated");
      return {};
    case CalculatorKind::Marinade:
      if (!c.marinade) return fail("marinade state not yet fetched");
      if (c.marinade->paused) return fail("Marinade program is currently paused");
      if (!c.marinade->withdraw_stake_account_enabled)
        return fail("Marinade currently has stake withdrawal disabled");
      return {};
    case CalculatorKind::Wsol:
      return {};
    case CalculatorKind::Spl:
    case CalculatorKind::SanctumSpl:
    case CalculatorKind::SanctumSplMulti:
      break;
  }
  if (!c.spl) return fail("stake pool not yet fetched");
  if (c.spl->last_update_epoch != current_epoch(c))
    return fail("SPL stake pool not yet updated for this epoch");
  return {};
}

// Lamports under Marinade's control, each addition checked.
Result<std::uint64_t> marinade_total(const MarinadeCalcState& s) {
  // The four balances summed; any overflow of 64 bits is a math error.
  std::uint64_t total = 0;
  for (const std::uint64_t part : {s.delayed_unstake_cooling_down, s.emergency_cooling_down,
                                   s.total_active_balance, s.available_reserve_balance}) {
    if (__builtin_add_overflow(total, part, &total)) return math_fail();
  }
  return total;
}

// lamports = floor(x (total - tickets) / supply), 0 when tickets cover the total or the supply is
// 0, then a fee of floor(lamports × fee / 1e6). E.g. total 400, tickets 100, supply 200, x 1,000:
// 1,500 lamports, fee 1 at 1,000 millionths, result 1,499.
Result<std::uint64_t> marinade_lst_to_sol(const MarinadeCalcState& s, std::uint64_t x) {
  const std::uint64_t total = KESTROM_TRY(marinade_total(s));
  std::uint64_t lamports = 0;
  if (total > s.circulating_ticket_balance && s.msol_supply != 0) {
    const auto r = floor_div_u64(u128{x} * (total - s.circulating_ticket_balance), s.msol_supply);
    if (!r) return math_fail();
    lamports = *r;
  }
  // Checked even when lamports is 0, so an over-100 % fee fails for any input.
  if (s.withdraw_stake_account_fee > kMillion) return math_fail();
  const std::uint64_t fee =
      static_cast<std::uint64_t>(u128{lamports} * s.withdraw_stake_account_fee / kMillion);
  // The fee rate is at most one million millionths, so fee ≤ lamports and the subtraction cannot
  // wrap.
  return lamports - fee;
}

// The fee is undone first, then the exchange rate; the result lists the mSOL amounts whose forward
// value is y.
Result<ValueRange> marinade_sol_to_lst(const MarinadeCalcState& s, std::uint64_t y) {
  // Undo the withdrawal fee.
  const std::uint64_t f = s.withdraw_stake_account_fee;
  if (f > kMillion) return math_fail();
  ValueRange before_fee;
  if (f == 0) {
    before_fee = {y, y};
  } else if (f == kMillion) {
    if (y != 0) return math_fail();
    before_fee = kEverything;
  } else if (y == 0) {
    // Below 100 %, only 0 lamports yield 0 after the fee.
    before_fee = {0, 0};
  } else {
    // Lamports L with L - floor(L f / 1e6) = y lie in [floor((y - 1) 1e6 / (1e6 - f)), ceil(y 1e6
    // / (1e6 - f))]; y 1,499 at f 1,000 gives [1,499, 1,501].
    const auto lower = floor_div_u64(u128{y - 1} * kMillion, kMillion - f);
    const auto upper = ceil_div_u64(u128{y} * kMillion, kMillion - f);
    if (!lower || !upper || *upper < *lower) return math_fail();
    before_fee = {*lower, *upper};
  }
  const std::uint64_t total = KESTROM_TRY(marinade_total(s));
  // Continuing the example, [1,499, 1,501] under 200 / 300 becomes [floor(999.3), ceil(1,001.3)] =
  // [999, 1,002].
  if (total > s.circulating_ticket_balance && s.msol_supply != 0)
    return inverse_range(before_fee, s.msol_supply, total - s.circulating_ticket_balance);
  // With no backing value forward gives 0 for everything, so only [0, 0] before the fee is
  // reachable.
  if (before_fee != ValueRange{0, 0}) return math_fail();
  return kEverything;
}

Result<std::uint64_t> spl_lst_to_sol(const SplCalcState& s, std::uint64_t x) {
  // A fee above 1 fails first, even for x 0; a denominator of 0 means no fee.
  if (s.denominator != 0 && s.numerator > s.denominator) return math_fail();
  std::uint64_t fee = 0;
  if (s.numerator != 0 && s.denominator != 0) {
    // The fee rounds up: 10 at 1 / 3 takes ceil(3.3) = 4, leaving 6 to convert.
    const auto f = ceil_div_u64(u128{x} * s.numerator, s.denominator);
    if (!f || *f > x) return math_fail();
    fee = *f;
  }
  // An empty pool values anything at 0, but only after the fee checks above.
  if (s.total_lamports == 0 || s.pool_token_supply == 0) return 0;
  const auto r = floor_div_u64(u128{x - fee} * s.total_lamports, s.pool_token_supply);
  if (!r) return math_fail();
  return *r;
}

Result<ValueRange> spl_sol_to_lst(const SplCalcState& s, std::uint64_t y) {
  ValueRange after_fee;
  if (s.total_lamports != 0 && s.pool_token_supply != 0) {
    // Tokens after the fee: 10 lamports at 2 per token give [floor(10 / 2), ceil(11 / 2)] = [5,
    // 6].
    after_fee = KESTROM_TRY(inverse_range(y, s.pool_token_supply, s.total_lamports));
  } else {
    if (y != 0) return math_fail();
    after_fee = kEverything;
  }
  // Undo the stake withdrawal fee.
  if (s.denominator != 0 && s.denominator < s.numerator) return math_fail();
  if (s.numerator == 0 || s.denominator == 0) {
    if (after_fee.min > after_fee.max) return math_fail();
    return after_fee;
  }
  // A 100 % fee leaves nothing to convert, so only [0, 0] after the fee is reachable; an empty
  // pool's [0, u64 max] fails here.
  if (s.numerator == s.denominator) {
    if (after_fee != ValueRange{0, 0}) return math_fail();
    return kEverything;
  }
  // Undoing the fee: [5, 6] under 4 / 3 for a 1 / 4 fee gives [floor(20 / 3), ceil(28 / 3)] = [6,
  // 10].
  return inverse_range(after_fee, s.denominator, s.denominator - s.numerator);
}

// Absent key gives nullopt, not an error; the span points into the map's own data.
Result<std::optional<std::span<const std::uint8_t>>> account_data(const amm::AccountMap& accounts,
                                                                  const Pubkey& key) {
  const auto it = accounts.find(key);
  if (it == accounts.end()) return std::nullopt;
  return std::span<const std::uint8_t>(it->second.data);
}

// The three per-kind accounts of the swap list besides the mint and the pool.
struct FixedAccounts {
  Pubkey calculator_state;
  Pubkey pool_program;
  Pubkey program_data;
};

FixedAccounts fixed_accounts(CalculatorKind kind) {
  switch (kind) {
    case CalculatorKind::Lido:
      return {Pubkey::from_str_unchecked("7Dv8K2G3DqfkNNdPDx6qaQKmzGQu18fg6S7AjRnew6aX"),
              Pubkey::from_str_unchecked("CrX7kMhLC3cSsXJdT7JDgqrRVWGnUpX3gfEfxxU2NVLi"),
              Pubkey::from_str_unchecked("CHZNLhDXKrsXBmmv947RFciquwBsn2NdABmhpxoX3wgZ")};
    case CalculatorKind::Marinade:
      return {Pubkey::from_str_unchecked("FMbUjYFtqgm4Zfpg7MguZp33RQ3tvkd22NgaCCAs3M6E"),
              Pubkey::from_str_unchecked("MarBmsSgKXdrN1egZf5sqe1TMai9K1rChYNDJgjq7aD"),
              Pubkey::from_str_unchecked("4PQH9YmfuKrVyZaibkLYpJZPv2FPaybhq2GAuBcWMSBf")};
    case CalculatorKind::Spl:
      return {Pubkey::from_str_unchecked("7orJ4kDhn1Ewp54j29tBzUWDFGhyimhYi7sxybZcphHd"),
              Pubkey::from_str_unchecked("SPoo1Ku8WFXoNDMHPsrGSTSG1Y47rzgn41SLUNakuHy"),
              Pubkey::from_str_unchecked("EmiU8AQkB2sswTxVB6aCmsAJftoowZGGDXuytm6X65R3")};
    case CalculatorKind::SanctumSpl:
      return {Pubkey::from_str_unchecked("84C2M1NcmqFiP37qHKzuz8ydyyjCrzNqY77GhvHtCpyf"),
              Pubkey::from_str_unchecked("SP12tWFxD9oJsVWNavTTBZvMbA6gkAmxtVgxdqvyvhY"),
              Pubkey::from_str_unchecked("Cn5fegqLh8Fmvffisr4Wk3LmuaUgMMzTFfEuidpZFsvV")};
    case CalculatorKind::SanctumSplMulti:
      return {Pubkey::from_str_unchecked("Ehcuy2BzuY9BscqcH2K43tDKqoi6xQHxChtVjzrMfvU8"),
              Pubkey::from_str_unchecked("SPMBzsVUuoHA4Jm6KunbsotaahvVikZs1JyTW6iJvbn"),
              Pubkey::from_str_unchecked("HxBTMuB7cFBPVWVJjTi9iBF8MPd7mfY1QnrrWfLAySFd")};
    case CalculatorKind::Wsol:
      break;
  }
  // wSOL has none; calculator_swap_accounts returns before reaching here for it.
  return {};
}

}  // namespace

const Pubkey& calculator_program(CalculatorKind kind) {
  switch (kind) {
    case CalculatorKind::Lido:
      return LIDO_CALCULATOR_PROGRAM_ID;
    case CalculatorKind::Marinade:
      return MARINADE_CALCULATOR_PROGRAM_ID;
    case CalculatorKind::Spl:
      return SPL_CALCULATOR_PROGRAM_ID;
    case CalculatorKind::SanctumSpl:
      return SANCTUM_SPL_CALCULATOR_PROGRAM_ID;
    case CalculatorKind::SanctumSplMulti:
      return SANCTUM_SPL_MULTI_CALCULATOR_PROGRAM_ID;
    case CalculatorKind::Wsol:
      break;
  }
  // wSOL's program is also the fallback after the switch.
  return WSOL_CALCULATOR_PROGRAM_ID;
}

Result<LidoCalcState> decode_lido_calc_state(std::span<const std::uint8_t> data) {
  // Empty data and the tag are checked before the length, so a short account with a tag of 5 or
  // more reports the tag.
  if (data.empty()) return fail("failed to fill whole buffer");
  if (data[0] >= 5) return failf("Unexpected variant tag: {}", data[0]);
  if (data.size() < LIDO_CALC_STATE_LEN) return fail("failed to fill whole buffer");
  // Three u64 values at 66, 74 and 82 fill the fields in declaration order.
  return LidoCalcState{read_u64_at(data, 66), read_u64_at(data, 74), read_u64_at(data, 82)};
}

std::optional<CalculatorAndTokenProgram> calculator_from_lst_entry(
    const sanctum_lst_list::SanctumLstList& list, const Pubkey& lst_mint,
    const Pubkey& sol_value_calculator, std::shared_ptr<std::atomic<std::uint64_t>> epoch) {
  using Kind = sanctum_lst_list::PoolInfo::Kind;
  const sanctum_lst_list::SanctumLst* entry = nullptr;
  // Linear scan; the first entry with the mint wins.
  for (const auto& lst : list.sanctum_lst_list) {
    if (lst.mint == lst_mint) {
      entry = &lst;
      break;
    }
  }
  if (entry == nullptr) return std::nullopt;
  SolValueCalculator calculator;
  switch (entry->pool.kind) {
    case Kind::Lido:
      calculator.kind = CalculatorKind::Lido;
      break;
    case Kind::Marinade:
      calculator.kind = CalculatorKind::Marinade;
      break;
    // A reserve pool entry is valued by the wSOL calculator.
    case Kind::ReservePool:
      calculator.kind = CalculatorKind::Wsol;
      break;
    case Kind::SanctumSpl:
      calculator.kind = CalculatorKind::SanctumSpl;
      break;
    case Kind::Spl:
      calculator.kind = CalculatorKind::Spl;
      break;
    case Kind::SanctumSplMulti:
      calculator.kind = CalculatorKind::SanctumSplMulti;
      break;
    case Kind::SPool:
      return std::nullopt;
  }
  // The list's kind must agree with the calculator program the pool names, otherwise no
  // calculator.
  if (calculator_program(calculator.kind) != sol_value_calculator) return std::nullopt;
  // Only the SPL family records mint and stake pool; an entry without SPL pool info gives none.
  if (calculator.is_spl_family()) {
    const auto* spl = entry->pool.spl();
    if (spl == nullptr) return std::nullopt;
    calculator.lst_mint = lst_mint;
    calculator.stake_pool = spl->pool;
  }
  // The epoch counter is shared, so one store reaches every calculator holding it.
  calculator.epoch = std::move(epoch);
  return CalculatorAndTokenProgram{std::move(calculator), entry->token_program};
}

std::vector<Pubkey> calculator_accounts_to_update(const SolValueCalculator& calculator) {
  switch (calculator.kind) {
    case CalculatorKind::Lido:
      return {LIDO_STATE};
    case CalculatorKind::Marinade:
      return {MARINADE_STATE};
    case CalculatorKind::Wsol:
      return {};
    case CalculatorKind::Spl:
    case CalculatorKind::SanctumSpl:
    case CalculatorKind::SanctumSplMulti:
      break;
  }
  // The SPL family reads its stake pool; update_calculator uses element 0 of this list.
  return {calculator.stake_pool};
}

Result<void> update_calculator(SolValueCalculator& calculator, const amm::AccountMap& accounts) {
  // wSOL returns early since its key list is empty and element 0 would not exist.
  if (calculator.kind == CalculatorKind::Wsol) return {};
  const auto data =
      KESTROM_TRY(account_data(accounts, calculator_accounts_to_update(calculator)[0]));
  // A missing account leaves the previous state untouched.
  if (!data) return {};
  switch (calculator.kind) {
    case CalculatorKind::Lido:
      // Assigned only on a successful decode, so a failure keeps the old state.
      calculator.lido = KESTROM_TRY(decode_lido_calc_state(*data));
      return {};
    case CalculatorKind::Marinade: {
      const auto state = KESTROM_TRY(marinade::decode_marinade_state(*data));
      calculator.marinade =
          MarinadeCalcState{state.delayed_unstake_cooling_down,  state.emergency_cooling_down,
                            state.total_active_balance,          state.available_reserve_balance,
                            state.circulating_ticket_balance,    state.msol_supply,
                            state.withdraw_stake_account_fee,    state.paused,
                            state.withdraw_stake_account_enabled};
      return {};
    }
    default:
      break;
  }
  const auto pool = spl_stake_pool::decode_stake_pool_state(*data);
  // Only account type 1 is taken as a stake pool; undecodable data gives the same error.
  if (!pool || pool->account_type != 1)
    return std::unexpected(to_error(CalculatorError::InvalidStakePoolProgramData));
  // The pool must mint this calculator's LST, otherwise the state is kept and the update fails.
  if (pool->pool_mint != calculator.lst_mint) return fail("LST mint and stake pool does not match");
  // Only the stake withdrawal fee is carried; the pool's other fields are dropped.
  calculator.spl =
      SplCalcState{pool->last_update_epoch, pool->total_lamports, pool->pool_token_supply,
                   pool->stake_withdrawal_fee.numerator, pool->stake_withdrawal_fee.denominator};
  return {};
}

Result<ValueRange> lst_to_sol(const SolValueCalculator& c, std::uint64_t x) {
  KESTROM_TRY(check_preconditions(c));
  switch (c.kind) {
    case CalculatorKind::Wsol:
      return ValueRange{x, x};
    case CalculatorKind::Lido: {
      // After the preconditions the state exists; a zero supply or balance values anything at 0.
      if (c.lido->st_sol_supply == 0 || c.lido->sol_balance == 0) return ValueRange{0, 0};
      // E.g. 10 stSOL with supply 100 and balance 110 gives floor(1,100 / 100) = 11.
      const auto r = floor_div_u64(u128{x} * c.lido->sol_balance, c.lido->st_sol_supply);
      if (!r) return math_fail();
      return ValueRange{*r, *r};
    }
    case CalculatorKind::Marinade: {
      const std::uint64_t r = KESTROM_TRY(marinade_lst_to_sol(*c.marinade, x));
      return ValueRange{r, r};
    }
    default:
      break;
  }
  const std::uint64_t r = KESTROM_TRY(spl_lst_to_sol(*c.spl, x));
  return ValueRange{r, r};
}

Result<ValueRange> sol_to_lst(const SolValueCalculator& c, std::uint64_t y) {
  KESTROM_TRY(check_preconditions(c));
  switch (c.kind) {
    case CalculatorKind::Wsol:
      return ValueRange{y, y};
    case CalculatorKind::Lido:
      if (c.lido->st_sol_supply != 0 && c.lido->sol_balance != 0)
        return inverse_range(y, c.lido->st_sol_supply, c.lido->sol_balance);
      // With no rate only 0 lamports is reachable, from any amount.
      if (y != 0) return math_fail();
      return kEverything;
    case CalculatorKind::Marinade:
      return marinade_sol_to_lst(*c.marinade, y);
    default:
      break;
  }
  return spl_sol_to_lst(*c.spl, y);
}

std::vector<AccountMeta> calculator_swap_accounts(const SolValueCalculator& calculator) {
  // wSOL needs only its mint.
  if (calculator.kind == CalculatorKind::Wsol) return {AccountMeta::readonly(WSOL_MINT)};
  const FixedAccounts fixed = fixed_accounts(calculator.kind);
  Pubkey mint = calculator.lst_mint;
  Pubkey pool = calculator.stake_pool;
  // Lido and Marinade use fixed mint and state keys; the SPL family uses its own mint and stake
  // pool.
  if (calculator.kind == CalculatorKind::Lido) {
    mint = Pubkey::from_str_unchecked("7dHbWXmci3dT8UFYWYZweBLXgycu7Y3iL6trKn1Y7ARj");
    pool = LIDO_STATE;
  } else if (calculator.kind == CalculatorKind::Marinade) {
    mint = Pubkey::from_str_unchecked("mSoLzYCxHdYgdzU16g5QSh3i5K3z3KZK7ytfqcJm7So");
    pool = MARINADE_STATE;
  }
  // Order: mint, calculator state, pool or state account, pool program, program data.
  return {AccountMeta::readonly(mint), AccountMeta::readonly(fixed.calculator_state),
          AccountMeta::readonly(pool), AccountMeta::readonly(fixed.pool_program),
          AccountMeta::readonly(fixed.program_data)};
}

}  // namespace kestrom::pools::sanctum_infinity
