/*
 * Table-driven tests of the calculator conversions plus tests of state updates and of building
 * calculators from the embedded LST list. check runs each Conversion forward (lst_to_sol) or
 * backward (sol_to_lst) and compares the range, or expects the math error when none is given. The
 * builders stamp state fresh for the current epoch so the preconditions pass and only the
 * arithmetic is under test. Other tests walk the precondition refusals in order, the account each
 * kind reads with its decode failures, and the entries of the embedded list.
 */
#include "pools/sanctum_infinity/sol_value_calculator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "pools/marinade/stake_pool.h"
#include "pools/spl_stake_pool/stake_pool_testing.h"

namespace kestrom::pools::sanctum_infinity {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// The message tests expect from calculator_math_error.
constexpr std::string_view kMathError = "Custom program error: 0xaa289";
const Pubkey kMint = Pubkey::from_seed_text("spl lst");
const Pubkey kPool = Pubkey::from_seed_text("spl pool");

std::shared_ptr<std::atomic<std::uint64_t>> epoch(std::uint64_t e) {
  return std::make_shared<std::atomic<std::uint64_t>>(e);
}

amm::Account account(std::vector<std::uint8_t> data) {
  amm::Account a;
  a.data = std::move(data);
  return a;
}

// The state's update epoch and the shared counter get the same value, so the freshness check
// passes; default 7.
SolValueCalculator spl(SplCalcState state, std::uint64_t at_epoch = 7) {
  state.last_update_epoch = at_epoch;
  SolValueCalculator c;
  c.kind = CalculatorKind::Spl;
  c.lst_mint = kMint;
  c.stake_pool = kPool;
  c.spl = state;
  c.epoch = epoch(at_epoch);
  return c;
}

// computed_in_epoch and the counter both 3, for the same reason.
SolValueCalculator lido(std::uint64_t supply, std::uint64_t balance) {
  SolValueCalculator c;
  c.kind = CalculatorKind::Lido;
  c.lido = LidoCalcState{3, supply, balance};
  c.epoch = epoch(3);
  return c;
}

// Withdrawal enabled so that only the arithmetic can fail; Marinade needs no epoch.
SolValueCalculator marinade(MarinadeCalcState state) {
  SolValueCalculator c;
  c.kind = CalculatorKind::Marinade;
  state.withdraw_stake_account_enabled = true;
  c.marinade = state;
  return c;
}

struct Conversion {
  SolValueCalculator calculator;
  bool forward;
  std::uint64_t amount;
  std::optional<ValueRange> range;  // absent: the math error
};

// The row index in each message points at the failing case; an ASSERT leaves only this helper, not
// the whole test.
void check(const std::vector<Conversion>& cases) {
  int row = 0;
  for (const auto& c : cases) {
    const auto r =
        c.forward ? lst_to_sol(c.calculator, c.amount) : sol_to_lst(c.calculator, c.amount);
    if (c.range) {
      ASSERT_TRUE(r) << "row " << row << ": " << r.error().message();
      EXPECT_EQ(r->min, c.range->min) << "row " << row;
      EXPECT_EQ(r->max, c.range->max) << "row " << row;
    } else {
      ASSERT_FALSE(r) << "row " << row << ": " << r->min << " " << r->max;
      EXPECT_EQ(r.error().message(), kMathError) << "row " << row;
    }
    ++row;
  }
}

TEST(SolValueCalculator, WsolAndLido) {
  SolValueCalculator wsol;
  // wSOL is the identity both ways; Lido with supply 100 and balance 110 converts 10 to 11, a zero
  // rate gives 0 forward and everything for 0 back, and u64 max overflows both ways.
  check({
      {wsol, true, 0, ValueRange{0, 0}},
      {wsol, true, kMax, ValueRange{kMax, kMax}},
      {wsol, false, 0, ValueRange{0, 0}},
      {wsol, false, kMax, ValueRange{kMax, kMax}},
      {lido(100, 110), true, 10, ValueRange{11, 11}},
      // floor(1100 / 110) and ceil(1200 / 110)
      {lido(100, 110), false, 11, ValueRange{10, 11}},
      {lido(0, 110), true, 10, ValueRange{0, 0}},
      {lido(100, 0), false, 0, ValueRange{0, kMax}},
      {lido(100, 0), false, 1, std::nullopt},
      {lido(1, 2), true, kMax, std::nullopt},
      {lido(2, 1), false, kMax, std::nullopt},
  });
}

TEST(SolValueCalculator, Spl) {
  // A 5 / 4 fee fails even for 0, a denominator of 0 means no fee, and at 1 lamport per 2 tokens
  // u64 max gives u64 max / 2 while 2 per token overflows.
  check({
      // A fee of 1/3 on 10 takes 4 (rounded up) and converts 6.
      {spl({.total_lamports = 1, .pool_token_supply = 1, .numerator = 1, .denominator = 3}), true,
       10, ValueRange{6, 6}},
      {spl({.total_lamports = 3, .pool_token_supply = 2, .numerator = 1, .denominator = 3}), true,
       10, ValueRange{9, 9}},
      {spl({.total_lamports = 1, .pool_token_supply = 1, .numerator = 5, .denominator = 4}), true,
       0, std::nullopt},
      {spl({.total_lamports = 1, .pool_token_supply = 1, .numerator = 5, .denominator = 0}), true,
       10, ValueRange{10, 10}},
      // An empty pool: 0 forward, everything for 0 back, nothing for 1.
      {spl({.total_lamports = 5, .pool_token_supply = 0}), true, 1'000, ValueRange{0, 0}},
      {spl({.total_lamports = 5, .pool_token_supply = 0}), false, 0, ValueRange{0, kMax}},
      {spl({.total_lamports = 5, .pool_token_supply = 0}), false, 1, std::nullopt},
      // 2 lamports a token: 10 lamports come from [5, 5.5]; no fee.
      {spl({.total_lamports = 2, .pool_token_supply = 1}), false, 10, ValueRange{5, 6}},
      // 1/4 withdrawal fee undone: [5, 6] under 4/3 gives [6, 10].
      {spl({.total_lamports = 2, .pool_token_supply = 1, .numerator = 1, .denominator = 4}), false,
       10, ValueRange{6, 10}},
      {spl({.total_lamports = 2, .pool_token_supply = 1, .numerator = 4, .denominator = 4}), false,
       10, std::nullopt},
      {spl({.total_lamports = 2, .pool_token_supply = 0, .numerator = 4, .denominator = 4}), false,
       0, std::nullopt},  // [0, max] is not [0, 0]
      {spl({.total_lamports = 1, .pool_token_supply = 2}), true, kMax,
       ValueRange{kMax / 2, kMax / 2}},
      {spl({.total_lamports = 2, .pool_token_supply = 1}), true, kMax, std::nullopt},
  });
}

TEST(SolValueCalculator, Marinade) {
  // Backing is 300 + 100 - 100 tickets = 300 lamports for 200 mSOL, with a fee of 1,000
  // millionths.
  const MarinadeCalcState valued{.total_active_balance = 300,
                                 .available_reserve_balance = 100,
                                 .circulating_ticket_balance = 100,
                                 .msol_supply = 200,
                                 .withdraw_stake_account_fee = 1'000};
  MarinadeCalcState empty = valued;
  empty.msol_supply = 0;
  MarinadeCalcState no_fee = valued;
  no_fee.withdraw_stake_account_fee = 0;
  MarinadeCalcState full_fee = valued;
  full_fee.withdraw_stake_account_fee = 1'000'000;
  // Built from the empty state, so lamports are 0 and only the fee check can fail.
  MarinadeCalcState over_fee = empty;
  over_fee.withdraw_stake_account_fee = 1'000'001;
  MarinadeCalcState overflow = valued;
  // Makes the sum of Marinade's balances overflow 64 bits.
  overflow.emergency_cooling_down = kMax;
  check({
      // 300 lamports back 200 mSOL; 0.1 % of 1,500 is 1.
      {marinade(valued), true, 1'000, ValueRange{1'499, 1'499}},
      {marinade(no_fee), true, 1'000, ValueRange{1'500, 1'500}},
      {marinade(over_fee), true, 0, std::nullopt},  // checked when the value is 0
      {marinade(overflow), true, 1, std::nullopt},
      // sol_to_lst(0): [0, 0], then [0, ceil(200 / 300)] with value, everything without.
      {marinade(valued), false, 0, ValueRange{0, 1}},
      {marinade(empty), false, 0, ValueRange{0, kMax}},
      {marinade(empty), false, 1, std::nullopt},
      // A 100 % fee: [0, u64 max] before the fee, then under 200 / 300 up to ceil(2^64 * 2 / 3).
      {marinade(full_fee), false, 0, ValueRange{0, 12'297'829'382'473'034'411u}},
      {marinade(full_fee), false, 1, std::nullopt},
      // The fee undone: [floor(1,498e6 / 999,000), ceil(1,499e6 / 999,000)] = [1,499, 1,501];
      // then under 200 / 300: [floor(1,499 * 2 / 3), ceil(1,502 * 2 / 3)] = [999, 1,002].
      {marinade(valued), false, 1'499, ValueRange{999, 1'002}},
      {marinade(no_fee), false, 3, ValueRange{2, 3}},
  });
}

TEST(SolValueCalculator, PreconditionsInOrder) {
  SolValueCalculator c;
  c.kind = CalculatorKind::Lido;
  c.epoch = epoch(9);
  // Missing state is refused before freshness is looked at.
  EXPECT_EQ(lst_to_sol(c, 1).error().message(), "lido state not yet fetched");
  c.lido = LidoCalcState{8, 1, 1};
  EXPECT_EQ(sol_to_lst(c, 1).error().message(), "Lido exchange rate not yet updated");
  // The counter is read at each conversion, so storing the matching epoch clears the refusal.
  c.epoch->store(8);
  EXPECT_TRUE(lst_to_sol(c, 1));

  SolValueCalculator m;
  m.kind = CalculatorKind::Marinade;
  EXPECT_EQ(lst_to_sol(m, 1).error().message(), "marinade state not yet fetched");
  m.marinade = MarinadeCalcState{.paused = true, .withdraw_stake_account_enabled = false};
  EXPECT_EQ(lst_to_sol(m, 1).error().message(), "Marinade program is currently paused");
  m.marinade->paused = false;
  EXPECT_EQ(sol_to_lst(m, 1).error().message(), "Marinade currently has stake withdrawal disabled");

  SolValueCalculator s = spl({}, 4);
  s.spl.reset();
  EXPECT_EQ(lst_to_sol(s, 1).error().message(), "stake pool not yet fetched");
  s = spl({}, 4);
  // Moving the clock past the stamped epoch makes the stake pool stale.
  s.epoch->store(5);
  EXPECT_EQ(sol_to_lst(s, 1).error().message(), "SPL stake pool not yet updated for this epoch");
}

TEST(SolValueCalculator, UpdateReadsEachKindsAccount) {
  using spl_stake_pool::StakePoolAccount;
  StakePoolAccount pool;
  pool.account_type = 1;
  pool.pool_mint = kMint;
  pool.total_lamports = 1'000;
  pool.pool_token_supply = 900;
  pool.last_update_epoch = 12;
  pool.stake_withdrawal_fee = {.denominator = 1'000, .numerator = 3};
  pool.sol_withdrawal_fee = {.denominator = 1'000, .numerator = 9};
  SolValueCalculator c = spl({}, 0);
  // State cleared so the first update shows an absent account leaving it absent.
  c.spl.reset();

  amm::AccountMap map;
  EXPECT_TRUE(update_calculator(c, map));  // absent: stays absent
  EXPECT_FALSE(c.spl);
  map[kPool] = account(spl_stake_pool::fixtures::encode(pool));
  ASSERT_TRUE(update_calculator(c, map));
  // The SOL withdrawal fee of 9 / 1,000 is not carried into the state.
  EXPECT_EQ(*c.spl, (SplCalcState{12, 1'000, 900, 3, 1'000}));

  StakePoolAccount other = pool;
  other.pool_mint = Pubkey::from_seed_text("other mint");
  other.total_lamports = 1;
  map[kPool] = account(spl_stake_pool::fixtures::encode(other));
  EXPECT_EQ(update_calculator(c, map).error().message(), "LST mint and stake pool does not match");
  // The mismatched pool's 1 lamport was not taken; the old state stays.
  EXPECT_EQ(c.spl->total_lamports, 1'000u);
  other = pool;
  other.account_type = 2;
  map[kPool] = account(spl_stake_pool::fixtures::encode(other));
  EXPECT_EQ(update_calculator(c, map).error().message(), "Invalid stake pool program data");
  map[kPool] = account({1, 2});
  // Undecodable bytes give the same error as a wrong account type.
  EXPECT_EQ(update_calculator(c, map).error().message(), "Invalid stake pool program data");
  EXPECT_EQ(c.spl->total_lamports, 1'000u);

  SolValueCalculator l;
  l.kind = CalculatorKind::Lido;
  std::vector<std::uint8_t> data(LIDO_CALC_STATE_LEN, 0);
  const std::uint64_t fields[] = {5, 100, 110};
  // The three fields at offset 66 onward, with tag 0 in byte 0.
  std::memcpy(data.data() + 66, fields, sizeof fields);
  map[LIDO_STATE] = account(data);
  ASSERT_TRUE(update_calculator(l, map));
  EXPECT_EQ(*l.lido, (LidoCalcState{5, 100, 110}));
  // A tag of 5 fails although the length is right.
  data[0] = 5;
  map[LIDO_STATE] = account(data);
  EXPECT_EQ(update_calculator(l, map).error().message(), "Unexpected variant tag: 5");
  // A valid tag but one byte short.
  data[0] = 4;
  data.pop_back();
  map[LIDO_STATE] = account(data);
  EXPECT_EQ(update_calculator(l, map).error().message(), "failed to fill whole buffer");
  EXPECT_EQ(l.lido->sol_balance, 110u);

  SolValueCalculator m;
  m.kind = CalculatorKind::Marinade;
  std::vector<std::uint8_t> state(marinade::MARINADE_STATE_DECODED_LEN, 0);
  state[504] = 42;  // mSOL supply
  map[MARINADE_STATE] = account(state);
  ASSERT_TRUE(update_calculator(m, map));
  EXPECT_EQ(m.marinade->msol_supply, 42u);
  // A bool byte other than 0 or 1 is refused by the Marinade decoder.
  state[608] = 5;  // paused
  map[MARINADE_STATE] = account(state);
  EXPECT_EQ(update_calculator(m, map).error().message(), "Invalid bool representation: 5");
}

TEST(SolValueCalculator, FromListEntryAndAccounts) {
  const auto& list = *sanctum_lst_list::embedded_sanctum_lst_list();
  const Pubkey msol = Pubkey::from_str_unchecked("mSoLzYCxHdYgdzU16g5QSh3i5K3z3KZK7ytfqcJm7So");
  const Pubkey stsol = Pubkey::from_str_unchecked("7dHbWXmci3dT8UFYWYZweBLXgycu7Y3iL6trKn1Y7ARj");
  const auto e = epoch(1);

  const auto m = calculator_from_lst_entry(list, msol, MARINADE_CALCULATOR_PROGRAM_ID, e);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->calculator.kind, CalculatorKind::Marinade);
  EXPECT_FALSE(m->calculator.marinade);
  EXPECT_EQ(calculator_accounts_to_update(m->calculator), std::vector{MARINADE_STATE});
  // The mSOL entry names another calculator program, so no calculator.
  EXPECT_FALSE(calculator_from_lst_entry(list, msol, SPL_CALCULATOR_PROGRAM_ID, e));
  // A mint not in the list gives none.
  EXPECT_FALSE(calculator_from_lst_entry(list, kMint, SPL_CALCULATOR_PROGRAM_ID, e));

  const auto w = calculator_from_lst_entry(list, WSOL_MINT, WSOL_CALCULATOR_PROGRAM_ID, e);
  ASSERT_TRUE(w);
  EXPECT_EQ(calculator_swap_accounts(w->calculator), std::vector{AccountMeta::readonly(WSOL_MINT)});
  EXPECT_TRUE(calculator_accounts_to_update(w->calculator).empty());

  const auto l = calculator_from_lst_entry(list, stsol, LIDO_CALCULATOR_PROGRAM_ID, e);
  ASSERT_TRUE(l);
  const auto accounts = calculator_swap_accounts(l->calculator);
  ASSERT_EQ(accounts.size(), 5u);
  EXPECT_EQ(accounts[0].pubkey, stsol);
  EXPECT_EQ(accounts[2].pubkey, LIDO_STATE);
  // Every swap account is read-only and none signs.
  for (const auto& a : accounts) EXPECT_FALSE(a.is_signer || a.is_writable);

  // Every SPL-family entry takes its mint and its list pool; an S pool gives none.
  int spl_family = 0;
  // Each entry is tried with each SPL-family program; only the matching kind yields a calculator.
  for (const auto& lst : list.sanctum_lst_list) {
    using Kind = sanctum_lst_list::PoolInfo::Kind;
    for (const CalculatorKind kind :
         {CalculatorKind::Spl, CalculatorKind::SanctumSpl, CalculatorKind::SanctumSplMulti}) {
      const auto c = calculator_from_lst_entry(list, lst.mint, calculator_program(kind), e);
      if (!c || lst.pool.kind == Kind::SPool) continue;
      ++spl_family;
      EXPECT_EQ(c->calculator.kind, kind);
      EXPECT_EQ(c->calculator.stake_pool, lst.pool.spl()->pool);
      EXPECT_EQ(c->token_program, lst.token_program);
      const auto metas = calculator_swap_accounts(c->calculator);
      EXPECT_EQ(metas[0].pubkey, lst.mint);
      EXPECT_EQ(metas[2].pubkey, lst.pool.spl()->pool);
    }
    if (lst.pool.kind == Kind::SPool) {
      for (const CalculatorKind kind :
           {CalculatorKind::Lido, CalculatorKind::Marinade, CalculatorKind::Spl,
            CalculatorKind::SanctumSpl, CalculatorKind::Wsol, CalculatorKind::SanctumSplMulti}) {
        // An S pool entry gives no calculator whichever program is asked for.
        EXPECT_FALSE(calculator_from_lst_entry(list, lst.mint, calculator_program(kind), e));
      }
    }
  }
  // The embedded list has to hold more than ten SPL-family entries for this loop to count as
  // coverage.
  EXPECT_GT(spl_family, 10);
}

}  // namespace
}  // namespace kestrom::pools::sanctum_infinity
