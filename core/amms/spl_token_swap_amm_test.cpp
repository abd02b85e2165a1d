/*
 * Tests SplTokenSwapAmm and the second-version pool class side by side through the registry. The
 * pools are built from a hand-serialised 324-byte pool account, plus token and mint accounts whose
 * layout the helpers write byte by byte. The first tests cover construction, labels, update,
 * quoting and swap metas of the first version. The section after the divider covers the second
 * version, which also reads the mints, charges epoch-dependent transfer fees, quotes every curve
 * kind and names each mint's token program.
 */
#include "core/amms/spl_token_swap_amm.h"

#include <gtest/gtest.h>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/amms/spl_token_swap_v2_amm.h"
#include "core/testing/amm_checks.h"
#include "pools/token_swap/vectors_testing.h"
#include "solana/borsh.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using pools::token_swap::testing::load_vectors;

namespace ts = pools::token_swap;
using amm::AccountMap;
using amm::AmmContext;
using amm::AmmPtr;
using amm::KeyedAccount;
using amm::SwapParams;
using solana::Account;
using solana::AccountMeta;
using solana::BorshWriter;
using solana::Pubkey;
using testing::exact_in;

const Pubkey ORCA_V2 = Pubkey::from_str_unchecked("9W959DqEETiGZocYWCQPaJ6sBmUzgfxXfqGeTEdp3aQP");
const Pubkey FLUXBEAM = Pubkey::from_str_unchecked("FLUXubRmkEi2q6K3Y9kBPg9248ggaZVsoSFhtJHSrm1X");

// Deterministic keys. The prefix keeps them apart from other test files' keys that use the same
// names.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:token-swap:") + std::string(name));
}

const Pubkey POOL = key("pool");
const Pubkey MINT_A = key("mint-a");
const Pubkey MINT_B = key("mint-b");
const Pubkey RESERVE_A = key("reserve-a");
const Pubkey RESERVE_B = key("reserve-b");
const Pubkey LP_MINT = key("lp-mint");
const Pubkey FEE_ACCOUNT = key("fee-account");

// 25 + 5 per 10,000 is 30 bp, which the quotes report as fee_pct 0.0030. The fee fields not named
// stay 0.
constexpr ts::TradeFees FEES_25_5{.trade_fee_numerator = 25,
                                  .trade_fee_denominator = 10'000,
                                  .owner_trade_fee_numerator = 5,
                                  .owner_trade_fee_denominator = 10'000};

// The 324-byte pool account.
struct PoolFixture {
  // Written to byte 1. The construction cases overwrite that byte to test the check.
  std::uint8_t initialized = 1;
  Pubkey token_program = solana::TOKEN_PROGRAM_ID;
  ts::TradeFees fees = FEES_25_5;
  // Written to byte 291: 3 leading bytes, 7 keys (224 bytes) and 8 fee fields (64 bytes) come
  // before it.
  std::uint8_t curve_type = 0;
  std::uint64_t curve_parameter = 0;

  std::vector<std::uint8_t> bytes() const {
    BorshWriter w;
    // A leading byte of 1, the initialised flag, then one more byte before the keys.
    w.u8(1).u8(initialized).u8(254);
    for (const Pubkey& k :
         {token_program, RESERVE_A, RESERVE_B, LP_MINT, MINT_A, MINT_B, FEE_ACCOUNT})
      w.pubkey(k);
    for (std::uint64_t v :
         {fees.trade_fee_numerator, fees.trade_fee_denominator, fees.owner_trade_fee_numerator,
          fees.owner_trade_fee_denominator, fees.owner_withdraw_fee_numerator,
          fees.owner_withdraw_fee_denominator, fees.host_fee_numerator, fees.host_fee_denominator})
      w.u64(v);
    // Curve type, its u64 parameter and 24 zero bytes end the account at 291 + 1 + 8 + 24 = 324
    // bytes.
    w.u8(curve_type).u64(curve_parameter).bytes(std::vector<std::uint8_t>(24, 0));
    return std::move(w).take();
  }

  KeyedAccount keyed(const Pubkey& owner) const {
    KeyedAccount k;
    k.key = POOL;
    k.account.owner = owner;
    k.account.data = bytes();
    return k;
  }
};

// Values written as the token account's state byte.
enum class State : std::uint8_t { Uninitialized = 0, Initialized = 1, Frozen = 2 };

// A token account of `mint` holding `amount`; `token_2022` appends the account-type byte that
// Token-2022 accounts with extensions carry.
Account token_account(const Pubkey& mint, std::uint64_t amount, State state = State::Initialized,
                      bool token_2022 = false) {
  // The classic layout is 32 + 32 + 8 + 4 + 32 + 1 + 4 + 8 + 8 + 4 + 32 = 165 bytes. The
  // Token-2022 form adds one byte, which makes 166.
  BorshWriter w;
  w.pubkey(mint).pubkey(key("reserve-owner")).u64(amount);
  w.u32(0).pubkey(Pubkey());  // no delegate
  w.u8(static_cast<std::uint8_t>(state));
  w.u32(0).u64(0).u64(0);     // not native, nothing delegated
  w.u32(0).pubkey(Pubkey());  // no close authority
  if (token_2022) w.u8(2);
  return Account{.data = std::move(w).take(),
                 .owner = token_2022 ? solana::TOKEN_2022_PROGRAM_ID : solana::TOKEN_PROGRAM_ID};
}

// epoch is the first epoch a fee applies from, maximum caps the fee, and bps is the rate.
struct Fee {
  std::uint64_t epoch;
  std::uint64_t maximum;
  std::uint16_t bps;
};

// A mint; with fees, a Token-2022 mint with a transfer-fee configuration (older, newer).
Account mint_account(std::optional<std::pair<Fee, Fee>> fees = std::nullopt) {
  BorshWriter w;
  // The base mint is 4 + 32 + 8 + 1 + 1 + 4 + 32 = 82 bytes, owned by the classic token program.
  w.u32(0).pubkey(Pubkey()).u64(1'000'000'000).u8(6).u8(1).u32(0).pubkey(Pubkey());
  if (!fees) return Account{.data = std::move(w).take(), .owner = solana::TOKEN_PROGRAM_ID};
  // Padding up to 165 bytes so that the account-type byte follows at the same place as in a token
  // account.
  w.bytes(std::vector<std::uint8_t>(165 - 82, 0)).u8(1);
  // The length 108 covers what follows: two keys and a u64 (72 bytes), then two fees of 18 bytes
  // each.
  w.u16(1).u16(108).pubkey(Pubkey()).pubkey(Pubkey()).u64(0);
  for (const Fee& f : {fees->first, fees->second}) w.u64(f.epoch).u64(f.maximum).u16(f.bps);
  return Account{.data = std::move(w).take(), .owner = solana::TOKEN_2022_PROGRAM_ID};
}

// Classic mints are included for the second version, which reads them. The first version never
// looks at them.
AccountMap accounts_with(std::uint64_t reserve_a, std::uint64_t reserve_b) {
  AccountMap accounts;
  accounts[RESERVE_A] = token_account(MINT_A, reserve_a);
  accounts[RESERVE_B] = token_account(MINT_B, reserve_b);
  accounts[MINT_A] = mint_account();
  accounts[MINT_B] = mint_account();
  return accounts;
}

// Goes through the registry, which picks the class by owner. A nullptr return lets the callers'
// ASSERT_TRUE stop the test.
AmmPtr build(const PoolFixture& pool, const Pubkey& owner, const AmmContext& context = {}) {
  auto built = amm_from_keyed_account(pool.keyed(owner), context);
  EXPECT_TRUE(built) << built.error().message();
  return built ? std::move(*built) : nullptr;
}

AccountMeta r(const Pubkey& k) {
  return AccountMeta::readonly(k);
}
AccountMeta w(const Pubkey& k) {
  return AccountMeta::writable(k);
}

SwapParams swap_params(const Pubkey& source_mint, const Pubkey& destination_mint) {
  SwapParams params;
  params.source_mint = source_mint;
  params.destination_mint = destination_mint;
  params.source_token_account = key("user-source");
  params.destination_token_account = key("user-destination");
  params.token_transfer_authority = key("user");
  return params;
}

// Each case runs against both constructors. The first version is owned by one program in its label
// table, the second by another, so the two columns show where the versions differ.
TEST(SplTokenSwapAmm, ConstructionRefusesBadPools) {
  const std::string condition =
      "Condition failed: `curve_type == CurveType::ConstantProduct || curve_type == "
      "CurveType::Stable`";
  struct Case {
    const char* name;
    std::function<void(KeyedAccount&)> change;
    std::string v1_error;  // empty: builds
    std::string v2_error;
  };
  const std::string invalid(solana::INVALID_ACCOUNT_DATA_MESSAGE);
  const std::string uninitialized(solana::UNINITIALIZED_ACCOUNT_MESSAGE);
  const std::vector<Case> cases = {
      {"short", [](KeyedAccount& k) { k.account.data.pop_back(); }, invalid, invalid},
      {"long", [](KeyedAccount& k) { k.account.data.push_back(0); }, invalid, invalid},
      {"empty", [](KeyedAccount& k) { k.account.data.clear(); }, invalid, invalid},
      {"uninitialised", [](KeyedAccount& k) { k.account.data[1] = 0; }, uninitialized,
       uninitialized},
      {"initialized 2", [](KeyedAccount& k) { k.account.data[1] = 2; }, invalid, invalid},
      {"curve type 4", [](KeyedAccount& k) { k.account.data[291] = 4; }, invalid, invalid},
      {"constant price", [](KeyedAccount& k) { k.account.data[291] = 1; }, condition, ""},
      {"stable", [](KeyedAccount& k) { k.account.data[291] = 2; }, "", ""},
      {"offset", [](KeyedAccount& k) { k.account.data[291] = 3; }, condition, ""},
      {"foreign owner", [](KeyedAccount& k) { k.account.owner = key("other-program"); },
       "Label not found", "Label not found"},
      // The curve check comes before the label.
      {"offset of a foreign owner",
       [](KeyedAccount& k) {
         k.account.data[291] = 3;
         k.account.owner = key("other-program");
       },
       condition, "Label not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [owner, constructor, expected] :
         {std::tuple{ORCA_V2, &SplTokenSwapAmm::from_keyed_account, c.v1_error},
          std::tuple{FLUXBEAM, &SplTokenSwapV2Amm::from_keyed_account, c.v2_error}}) {
      KeyedAccount keyed = PoolFixture{}.keyed(owner);
      c.change(keyed);
      // The constructors are called directly rather than through the registry, so each is tried on
      // both owners.
      auto built = constructor(keyed, AmmContext{});
      if (expected.empty()) {
        EXPECT_TRUE(built) << built.error().message();
      } else {
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().message(), expected);
      }
    }
  }
}

TEST(SplTokenSwapAmm, EveryProgramGetsItsLabelAndTheRegistryAnswers) {
  // The first six build the first version, the last two the second. The labels come from whichever
  // class the registry picks.
  const std::vector<std::pair<const char*, const char*>> programs = {
      {"DjVE6JNiYqPL2QXyCUUh8rNjHrbz9hXHNYt99MQ59qw1", "Orca V1"},
      {"9W959DqEETiGZocYWCQPaJ6sBmUzgfxXfqGeTEdp3aQP", "Orca V2"},
      {"Dooar9JkhdZ7J3LHN3A7YCuoGRUggXhQaG4kijfLGU2j", "StepN"},
      {"SSwapUtytfBdBn1b9NUGG6foMVPtcWgpRU32HToDUZr", "Saros"},
      {"PSwapMdSai8tjrEXcxFeQth87xC4rRsa4VA5mhGhXkP", "Penguin"},
      {"SwaPpA9LAaLfeLi3a68M4DjnLqgtticKg6CnyNwgAC8", "Token Swap"},
      {"FLUXubRmkEi2q6K3Y9kBPg9248ggaZVsoSFhtJHSrm1X", "FluxBeam"},
      {"DSwpgjMvXhtGn6BsbqmacdBZyfLj6jSWf3HJpdJtmg6N", "DexLab"},
  };
  for (const auto& [program, label] : programs) {
    SCOPED_TRACE(label);
    const Pubkey program_id = Pubkey::from_str_unchecked(program);
    const AmmPtr pool = build(PoolFixture{}, program_id);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->label(), label);
    EXPECT_EQ(pool->program_id(), program_id);
    EXPECT_EQ(pool->key(), POOL);
    EXPECT_EQ(pool->get_reserve_mints(), (std::vector{MINT_A, MINT_B}));
    testing::expect_registry_answers(*pool);
    // These are the interface's answers for a plain pool: no dependent programs, no underlying
    // liquidities, trading enabled.
    EXPECT_TRUE(pool->dependent_programs().empty());
    EXPECT_EQ(pool->underlying_liquidities(), std::nullopt);
    EXPECT_TRUE(pool->is_trading_enabled());
  }
}

TEST(SplTokenSwapAmm, UpdateReadsBothClassicReservesOrNeither) {
  const AmmPtr pool = build(PoolFixture{}, ORCA_V2);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->get_accounts_to_update(), (std::vector{RESERVE_A, RESERVE_B}));
  // Before the first update the reserves are 0.
  EXPECT_EQ(pool->quote(exact_in(100, MINT_A, MINT_B)).error().message(), "quote failed");

  ASSERT_TRUE(pool->update(accounts_with(900, 900)));
  // The quote taken at 900 each, which every failed update below must leave unchanged.
  const auto reference = pool->quote(exact_in(100, MINT_A, MINT_B));
  ASSERT_TRUE(reference);

  struct Case {
    const char* name;
    std::function<void(AccountMap&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing", [](AccountMap& m) { m.erase(RESERVE_B); },
       "Could not find address: " + RESERVE_B.to_base58()},
      {"with extensions",
       [](AccountMap& m) { m[RESERVE_B] = token_account(MINT_B, 5, State::Initialized, true); },
       std::string(solana::INVALID_ACCOUNT_DATA_MESSAGE)},
      {"uninitialised",
       [](AccountMap& m) { m[RESERVE_B] = token_account(MINT_B, 5, State::Uninitialized); },
       std::string(solana::UNINITIALIZED_ACCOUNT_MESSAGE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountMap accounts = accounts_with(5'000, 5'000);
    c.change(accounts);
    auto updated = pool->update(accounts);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message(), c.error);
    // Reserve A read fine, but neither amount was taken.
    EXPECT_EQ(pool->quote(exact_in(100, MINT_A, MINT_B))->out_amount, reference->out_amount);
  }

  // A frozen reserve still quotes.
  AccountMap frozen = accounts_with(1'000, 2'000);
  frozen[RESERVE_A] = token_account(MINT_A, 1'000, State::Frozen);
  // The first version does not read the state beyond initialised, unlike the second, which refuses
  // a frozen reserve.
  EXPECT_TRUE(pool->update(frozen));
}

TEST(SplTokenSwapAmm, QuotesFollowTheDirectionAndReportTheInputTaken) {
  const AmmPtr pool = build(PoolFixture{}, ORCA_V2);
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->update(accounts_with(1'000, 2'000)));
  struct Case {
    Pubkey input, output;
    std::uint64_t in, out;
  };
  // Fees 25 and 5 per 10,000 of 100 are one unit each; 98 reaches the curve.
  // A to B: 2,000,000 / 1,098 rounds up to 1,822, paying 178; 98 more input is needed.
  // B to A: 2,000,000 / 2,098 rounds up to 954, paying 46; that reserve needs only 97 more.
  for (const auto& c : {Case{MINT_A, MINT_B, 100, 178}, Case{MINT_B, MINT_A, 99, 46},
                        Case{key("other-mint"), MINT_A, 99, 46}}) {
    auto q = pool->quote(exact_in(100, c.input, c.output));
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_EQ(q->in_amount, c.in);
    EXPECT_EQ(q->out_amount, c.out);
    EXPECT_EQ(q->fee_amount, 2u);
    EXPECT_EQ(q->fee_mint, c.input);
    EXPECT_EQ(q->fee_pct.to_string(), "0.0030");
  }
  // The swap mode is not read.
  auto exact_out = exact_in(100, MINT_A, MINT_B);
  exact_out.swap_mode = amm::SwapMode::ExactOut;
  // Still the exact-in answer of 178.
  EXPECT_EQ(pool->quote(exact_out)->out_amount, 178u);
  // Fees above the amount.
  EXPECT_EQ(pool->quote(exact_in(1, MINT_A, MINT_B)).error().message(), "quote failed");

  // A stable pool takes the whole input.
  const AmmPtr stable = build(PoolFixture{.curve_type = 2, .curve_parameter = 100}, ORCA_V2);
  ASSERT_TRUE(stable);
  ASSERT_TRUE(stable->update(accounts_with(1'000'000'000, 1'000'000'000)));
  auto q = stable->quote(exact_in(1'000'000, MINT_B, MINT_A));
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->in_amount, 1'000'000u);
  // 0.3% of 1,000,000 is 3,000. The bounds only bracket the stable curve's output near parity.
  EXPECT_EQ(q->fee_amount, 3'000u);
  EXPECT_GT(q->out_amount, 990'000u);
  EXPECT_LT(q->out_amount, 997'000u);
}

TEST(SplTokenSwapAmm, CopiesShareTheCurveAndKeepTheirOwnReserves) {
  const AmmPtr pool = build(PoolFixture{}, ORCA_V2);
  ASSERT_TRUE(pool);
  ASSERT_TRUE(pool->update(accounts_with(1'000, 2'000)));
  // The copy takes the same decoded curve and fees. Its own update with reversed reserves does not
  // reach the original.
  const AmmPtr copy = pool->clone_boxed();
  ASSERT_TRUE(copy->update(accounts_with(2'000, 1'000)));
  EXPECT_EQ(pool->quote(exact_in(100, MINT_A, MINT_B))->out_amount, 178u);
  // 46 equals the B-to-A example above, since the reserves are mirrored.
  EXPECT_EQ(copy->quote(exact_in(100, MINT_A, MINT_B))->out_amount, 46u);
}

// The pool authority of each program's pools, as Solana's JavaScript library derives it.
TEST(SplTokenSwapAmm, PoolAuthorityMatchesTheReferenceDerivation) {
  const auto vectors = load_vectors("authority");
  // Each vector is program id, pool key and expected authority in base58.
  ASSERT_EQ(vectors.size(), 5u);
  for (const auto& v : vectors)
    EXPECT_EQ(
        token_swap_authority(Pubkey::from_str_unchecked(v[0]), Pubkey::from_str_unchecked(v[1]))
            .to_base58(),
        v[2]);
}

TEST(SplTokenSwapAmm, SwapAccountsListTheTokenSwapInstruction) {
  // The pool stores the Token-2022 program, which the metas must not pick up.
  const AmmPtr pool = build(PoolFixture{.token_program = solana::TOKEN_2022_PROGRAM_ID}, ORCA_V2);
  ASSERT_TRUE(pool);
  const Pubkey authority = token_swap_authority(ORCA_V2, POOL);
  for (const bool a_to_b : {true, false}) {
    SCOPED_TRACE(a_to_b);
    const auto params = a_to_b ? swap_params(MINT_A, MINT_B) : swap_params(MINT_B, MINT_A);
    auto swap = pool->get_swap_and_account_metas(params);
    ASSERT_TRUE(swap) << swap.error().message();
    // The first version's swap variant, with no payload.
    EXPECT_EQ(aggregator::swap_variant(swap->swap), 3);
    const std::vector<AccountMeta> expected = {
        r(ORCA_V2),
        r(solana::TOKEN_PROGRAM_ID),  // the fixed program, not the pool's
        r(POOL),
        r(authority),
        r(key("user")),
        w(key("user-source")),
        w(a_to_b ? RESERVE_A : RESERVE_B),
        w(a_to_b ? RESERVE_B : RESERVE_A),
        w(key("user-destination")),
        w(LP_MINT),
        w(FEE_ACCOUNT),
    };
    // Eleven accounts, as swap_accounts_len reports. Only the user and pool-side token accounts,
    // the pool mint and the fee account are writable.
    EXPECT_EQ(swap->account_metas, expected);
  }
}

// --- second version ----------------------------------------------------------------------------

TEST(SplTokenSwapV2Amm, RefusesQuotesUntilMintsAndUsableReservesArrive) {
  const AmmPtr pool = build(PoolFixture{}, FLUXBEAM);
  ASSERT_TRUE(pool);
  // The mints are interleaved with their reserves, since the second version reads both.
  EXPECT_EQ(pool->get_accounts_to_update(), (std::vector{RESERVE_A, MINT_A, RESERVE_B, MINT_B}));
  EXPECT_EQ(pool->quote(exact_in(100, MINT_A, MINT_B)).error().message(), "Missing mints");
  // Swap metas also need the mints, because they name each mint's token program.
  EXPECT_EQ(pool->get_swap_and_account_metas(swap_params(MINT_A, MINT_B)).error().message(),
            "Missing mints");

  struct Case {
    const char* name;
    std::function<void(AccountMap&)> change;
    std::string error;  // empty: quotes
  };
  const std::string no_reserves = "Missing reserves or reserves frozen";
  // Unlike the first version, a Token-2022 reserve is read, while a frozen, foreign-owned or
  // unreadable reserve is refused.
  const std::vector<Case> cases = {
      {"usable", [](AccountMap&) {}, ""},
      {"Token-2022 reserve",
       [](AccountMap& m) { m[RESERVE_A] = token_account(MINT_A, 900, State::Initialized, true); },
       ""},
      {"frozen", [](AccountMap& m) { m[RESERVE_B] = token_account(MINT_B, 900, State::Frozen); },
       no_reserves},
      {"missing reserve", [](AccountMap& m) { m.erase(RESERVE_A); }, no_reserves},
      {"foreign owner", [](AccountMap& m) { m[RESERVE_A].owner = key("other-program"); },
       no_reserves},
      {"unreadable", [](AccountMap& m) { m[RESERVE_B].data.resize(100); }, no_reserves},
      {"missing mint", [](AccountMap& m) { m.erase(MINT_B); }, "Missing mints"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountMap accounts = accounts_with(900, 900);
    c.change(accounts);
    ASSERT_TRUE(pool->update(accounts));  // never fails
    auto q = pool->quote(exact_in(100, MINT_A, MINT_B));
    if (c.error.empty()) {
      ASSERT_TRUE(q) << q.error().message();
      // 98 of 100 reaches the curve: 810,000 / 998 rounds up to 812, so 900 − 812 = 88 is paid.
      EXPECT_EQ(q->out_amount, 88u);
    } else {
      ASSERT_FALSE(q);
      EXPECT_EQ(q.error().message(), c.error);
    }
  }
}

TEST(SplTokenSwapV2Amm, ChargesTransferFeesOnBothSidesForTheCurrentEpoch) {
  AmmContext context;
  // Pool fees are zeroed so that only the transfer fees move the result.
  const AmmPtr pool = build(PoolFixture{.fees = {}}, FLUXBEAM, context);
  ASSERT_TRUE(pool);
  AccountMap accounts = accounts_with(1'000'000, 1'000'000);
  // Input: 1% before epoch 10, 3% from it on. Output: 2%.
  accounts[MINT_A] = mint_account(std::pair{Fee{0, 1'000'000, 100}, Fee{10, 1'000'000, 300}});
  accounts[MINT_B] = mint_account(std::pair{Fee{0, 1'000'000, 200}, Fee{0, 1'000'000, 200}});
  ASSERT_TRUE(pool->update(accounts));

  struct Case {
    std::uint64_t epoch;
    std::uint64_t out;
  };
  // Epoch 9: 9,900 reaches the pool; 10^12 / 1,009,900 rounds up to 990,198, paying 9,802,
  // of which 2% (196.04, rounded up to 197) stays with the output mint.
  // Epoch 10: 9,700 reaches the pool; 10^12 / 1,009,700 rounds up to 990,394, paying 9,606,
  // less 193 (192.12 rounded up).
  for (const auto& c : {Case{9, 9'605}, Case{10, 9'413}}) {
    // The pool reads the epoch through the context, so a store here changes the fee schedule it
    // uses.
    context.clock_ref.epoch->store(c.epoch);
    auto q = pool->quote(exact_in(10'000, MINT_A, MINT_B));
    ASSERT_TRUE(q) << q.error().message();
    // Reported before any fee is taken.
    EXPECT_EQ(q->in_amount, 10'000u);  // the requested amount, before the transfer fee
    EXPECT_EQ(q->out_amount, c.out);
    EXPECT_EQ(q->fee_amount, 0u);  // transfer fees are not pool fees
    EXPECT_EQ(q->fee_mint, MINT_A);
  }

  // A transfer fee of 100% leaves nothing for the curve.
  accounts[MINT_A] = mint_account(std::pair{Fee{0, ~0ull, 10'000}, Fee{0, ~0ull, 10'000}});
  ASSERT_TRUE(pool->update(accounts));
  // The constant-product curve fails on a zero input.
  EXPECT_EQ(pool->quote(exact_in(10'000, MINT_A, MINT_B)).error().message(), "quote failed");
  const AmmPtr stable =
      build(PoolFixture{.fees = {}, .curve_type = 2, .curve_parameter = 10}, FLUXBEAM, context);
  ASSERT_TRUE(stable->update(accounts));
  auto q = stable->quote(exact_in(10'000, MINT_A, MINT_B));
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->in_amount, 10'000u);
  // The stable curve instead quotes 0 out for the same zero input, while still reporting the
  // 10,000 requested.
  EXPECT_EQ(q->out_amount, 0u);
}

TEST(SplTokenSwapV2Amm, QuotesEveryCurveKind) {
  // Curve type 1 with parameter 3: three units of A per unit of B.
  const AmmPtr price =
      build(PoolFixture{.fees = {}, .curve_type = 1, .curve_parameter = 3}, FLUXBEAM);
  const AmmPtr offset =
      build(PoolFixture{.fees = {}, .curve_type = 3, .curve_parameter = 1'000}, FLUXBEAM);
  ASSERT_TRUE(price && offset);
  ASSERT_TRUE(price->update(accounts_with(1'000, 1'000)));
  ASSERT_TRUE(offset->update(accounts_with(1'000, 1'000)));
  // Three units of A buy one of B: 10 buys 3, and the quote still reports the 10 requested.
  auto q = price->quote(exact_in(10, MINT_A, MINT_B));
  ASSERT_TRUE(q) << q.error().message();
  EXPECT_EQ(q->in_amount, 10u);
  // 10 / 3 rounds down to 3, and the leftover unit still counts in in_amount.
  EXPECT_EQ(q->out_amount, 3u);
  // The price does not look at the reserves, but the pool cannot pay out more than it holds.
  ASSERT_TRUE(price->update(accounts_with(1'000, 2)));
  // Paying 3 exceeds the 2 units the B reserve holds.
  EXPECT_EQ(price->quote(exact_in(10, MINT_A, MINT_B)).error().message(), "quote failed");
  // Token B's reserve counts as 2,000 in both directions.
  q = offset->quote(exact_in(100, MINT_A, MINT_B));
  ASSERT_TRUE(q) << q.error().message();
  // A to B: 1,000 × 2,000 / 1,100 rounds up to 1,819, so 2,000 − 1,819 = 181.
  EXPECT_EQ(q->out_amount, 181u);
  q = offset->quote(exact_in(100, MINT_B, MINT_A));
  ASSERT_TRUE(q) << q.error().message();
  // B to A: 2,000,000 / 2,100 rounds up to 953, so 1,000 − 953 = 47.
  EXPECT_EQ(q->out_amount, 47u);
}

TEST(SplTokenSwapV2Amm, SwapAccountsNameEachMintsTokenProgram) {
  const AmmPtr pool = build(PoolFixture{.token_program = key("pool-token-program")}, FLUXBEAM);
  ASSERT_TRUE(pool);
  AccountMap accounts = accounts_with(900, 900);
  // A zero fee configuration is enough to make mint A a Token-2022 mint.
  accounts[MINT_A] = mint_account(std::pair{Fee{0, 0, 0}, Fee{0, 0, 0}});  // Token-2022
  ASSERT_TRUE(pool->update(accounts));
  const Pubkey authority = token_swap_authority(FLUXBEAM, POOL);
  for (const bool a_to_b : {true, false}) {
    SCOPED_TRACE(a_to_b);
    const auto params = a_to_b ? swap_params(MINT_A, MINT_B) : swap_params(MINT_B, MINT_A);
    auto swap = pool->get_swap_and_account_metas(params);
    ASSERT_TRUE(swap) << swap.error().message();
    // The second version's swap variant.
    EXPECT_EQ(aggregator::swap_variant(swap->swap), 30);
    const Pubkey& t22 = solana::TOKEN_2022_PROGRAM_ID;
    const Pubkey& classic = solana::TOKEN_PROGRAM_ID;
    // Fifteen accounts, with no token program after the program id. The source and destination
    // mints come next, then each mint's token program in swap order, and the pool's stored token
    // program comes last.
    const std::vector<AccountMeta> expected = {
        r(FLUXBEAM),
        r(POOL),
        r(authority),
        r(key("user")),
        w(key("user-source")),
        w(a_to_b ? RESERVE_A : RESERVE_B),
        w(a_to_b ? RESERVE_B : RESERVE_A),
        w(key("user-destination")),
        w(LP_MINT),
        w(FEE_ACCOUNT),
        r(params.source_mint),
        r(params.destination_mint),
        r(a_to_b ? t22 : classic),
        r(a_to_b ? classic : t22),
        r(key("pool-token-program")),
    };
    EXPECT_EQ(swap->account_metas, expected);
  }
}

}  // namespace
}  // namespace kestrom::core
