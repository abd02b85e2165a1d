/*
 * Tests the Saber stable-swap adapter against fixture accounts built from a SaberSwapInfo. Helpers
 * serialize the info into a pool account owned by the Saber program. They pair it with two classic
 * token reserve accounts and build the pool at a chosen wall-clock second. The cases cover
 * decoding and clock failures at construction, the registry's answers, and quotes that match the
 * program's fee rounding. They also cover paused pools, the fixed fee_pct against the updated fee,
 * amplification along a ramp driven by the shared chain clock, updates that fail without losing
 * prior state, and the ten swap accounts in each direction.
 */
#include "core/amms/saber_amm.h"

#include <gtest/gtest.h>

#include <functional>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/saber/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using amm::AmmContext;
using amm::AmmPtr;
using amm::KeyedAccount;
using pools::saber::SaberSwapInfo;
using solana::AccountMeta;
using solana::Pubkey;
using std::chrono::system_clock;
using testing::exact_in;

const Pubkey SABER = program_interfaces::SABER_PROGRAM_ID;

// Deterministic keys from seeded text; the suite-specific prefix keeps them apart from keys other
// suites derive from the same names.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("kestrom-test:saber:") + std::string(name));
}

const Pubkey POOL = key("pool");
const Pubkey MINT_A = key("mint-a");
const Pubkey MINT_B = key("mint-b");

// A flat pool: amp_initial equals amp_target, so every clock time gives amp 100. The trade fee is
// 4/10,000, which is 0.04 %, and the admin's share of it is 50/100.
SaberSwapInfo pool_info() {
  SaberSwapInfo s;
  s.initialized = true;
  s.nonce = 255;
  s.amp_initial = 100;
  s.amp_target = 100;
  s.reserve_a = key("reserve-a");
  s.reserve_b = key("reserve-b");
  s.lp_mint = key("lp-mint");
  s.mint_a = MINT_A;
  s.mint_b = MINT_B;
  s.admin_fee_account_a = key("admin-fee-a");
  s.admin_fee_account_b = key("admin-fee-b");
  s.fees = {.admin_trade_fee_numerator = 50,
            .admin_trade_fee_denominator = 100,
            .trade_fee_numerator = 4,
            .trade_fee_denominator = 10'000};
  return s;
}

KeyedAccount keyed(const SaberSwapInfo& info) {
  return {POOL, testing::program_account(pools::saber::testing::swap_info_data(info), SABER),
          std::nullopt};
}

// The map an update reads: the pool account under POOL, plus token-program-owned reserve accounts
// holding a units of MINT_A and b units of MINT_B. The reserves are stored under whatever keys the
// given info names.
AccountMap accounts(const SaberSwapInfo& info, std::uint64_t a, std::uint64_t b) {
  AccountMap map;
  map[POOL] = keyed(info).account;
  map[info.reserve_a] =
      testing::program_account(testing::token_account_data(MINT_A, a), solana::TOKEN_PROGRAM_ID);
  map[info.reserve_b] =
      testing::program_account(testing::token_account_data(MINT_B, b), solana::TOKEN_PROGRAM_ID);
  return map;
}

// A time_point at that many seconds from the Unix epoch; a negative count lands before the epoch.
system_clock::time_point at(std::int64_t seconds) {
  return system_clock::time_point(std::chrono::seconds(seconds));
}

// The default now of 0 is the epoch itself. A failed build records the error and returns nullptr,
// so callers ASSERT on the pointer before using it.
AmmPtr build(const SaberSwapInfo& info, const AmmContext& context = {}, std::int64_t now = 0) {
  auto built = SaberAmm::from_keyed_account_at(keyed(info), context, at(now));
  EXPECT_TRUE(built) << built.error().message();
  return built ? std::move(*built) : nullptr;
}

// Each case may change the info before it is serialized, or the raw bytes after. Byte 0 holds the
// initialised flag and byte 1 the paused flag, so the value 2 in either is not a valid flag. At
// second 999 the ramp has not yet started at 1,000, so no amplification can be computed.
TEST(SaberAmm, ConstructionErrors) {
  struct Case {
    const char* name;
    std::function<void(SaberSwapInfo&, std::vector<std::uint8_t>&)> change;
    system_clock::time_point now;
    std::string error;
  };
  const std::string invalid = "An account's data contents was invalid";
  const std::vector<Case> cases = {
      {"short", [](auto&, auto& d) { d.pop_back(); }, at(0), invalid},
      {"long", [](auto&, auto& d) { d.push_back(0); }, at(0), invalid},
      {"initialised byte 2", [](auto&, auto& d) { d[0] = 2; }, at(0), invalid},
      {"paused byte 2", [](auto&, auto& d) { d[1] = 2; }, at(0), invalid},
      {"uninitialised", [](auto&, auto& d) { d[0] = 0; }, at(0),
       "An attempt to operate on an account that hasn't been initialized"},
      {"paused", [](auto&, auto& d) { d[1] = 1; }, at(0),
       "SwapInfo wasn't initialized or was paused"},
      {"wall clock before the epoch", [](auto&, auto&) {}, at(-1),
       "second time provided was later than self"},
      {"before the ramp's start",
       [](auto& s, auto&) {
         s.ramp_start = 1'000;
         s.ramp_stop = 2'000;
       },
       at(999), "Failed to compute amp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaberSwapInfo info = pool_info();
    // The buffer has the full data length so that byte-index lambdas such as d[0] = 2 stay in
    // bounds on this first call, whose byte changes are thrown away.
    std::vector<std::uint8_t> unused(pools::saber::SWAP_INFO_LEN);  // the info changes first
    c.change(info, unused);
    KeyedAccount k = keyed(info);
    // The second call applies the byte changes to the serialized data. Info-only lambdas change
    // the info again here, but it has already been serialized, so this has no effect.
    c.change(info, k.account.data);
    auto built = SaberAmm::from_keyed_account_at(k, AmmContext{}, c.now);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), c.error);
  }
}

// The registry picks the adapter from the account alone. Updates need the pool, then the clock
// sysvar, then reserve A and reserve B, in that order.
TEST(SaberAmm, BuiltByTheRegistryWithItsAnswers) {
  auto built = amm_from_keyed_account(keyed(pool_info()), AmmContext{});
  ASSERT_TRUE(built && *built);
  const amm::Amm& pool = **built;
  EXPECT_EQ(pool.label(), "Saber");
  EXPECT_EQ(pool.program_id(), SABER);
  EXPECT_EQ(pool.key(), POOL);
  EXPECT_EQ(pool.get_reserve_mints(), (std::vector{MINT_A, MINT_B}));
  EXPECT_EQ(pool.get_accounts_to_update(),
            (std::vector{POOL, solana::SYSVAR_CLOCK_ID, key("reserve-a"), key("reserve-b")}));
  testing::expect_registry_answers(pool);
  // The wall clock is past any ramp of the fixture: the target.
  EXPECT_EQ(dynamic_cast<const SaberAmm&>(pool).amp(), 100u);
}

TEST(SaberAmm, QuotesWhatTheProgramPays) {
  const AmmPtr pool = build(pool_info());
  ASSERT_TRUE(pool);
  // Before the first update the pool is empty.
  EXPECT_EQ(pool->quote(exact_in(10'000, MINT_A, MINT_B)).error().message(), "quote failed");
  ASSERT_TRUE(pool->update(accounts(pool_info(), 1'000'000, 1'000'000)));

  // dy = 10,000; the fee 4 is taken off it, half of it the admin's (not the user's concern).
  for (const auto& [input, output] : {std::pair{MINT_A, MINT_B}, std::pair{MINT_B, MINT_A}}) {
    // The pool is balanced, so both directions give the same numbers.
    const auto q = pool->quote(exact_in(10'000, input, output));
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_EQ(q->in_amount, 10'000u);
    EXPECT_EQ(q->out_amount, 9'996u);
    // The fee rounds down: 10,000 × 4 / 10,000 = 4. It is counted in the output token because it
    // comes off the output.
    EXPECT_EQ(q->fee_amount, 4u);
    EXPECT_EQ(q->fee_mint, output);
    EXPECT_EQ(q->fee_pct.to_string(), "0.0004");
  }
  // A zero input is a valid quote and pays nothing.
  const auto zero = pool->quote(exact_in(0, MINT_A, MINT_B));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->out_amount, 0u);

  // Any input other than token A is token B: an unbalanced pool shows the direction.
  ASSERT_TRUE(pool->update(accounts(pool_info(), 1'000'000, 3'000'000)));
  EXPECT_EQ(pool->quote(exact_in(10'000, key("other"), MINT_A))->out_amount,
            pool->quote(exact_in(10'000, MINT_B, MINT_A))->out_amount);
  // A holds 1,000,000 against B's 3,000,000, so A is the scarce side and 10,000 A buys more than
  // 10,000 B.
  EXPECT_GT(pool->quote(exact_in(10'000, MINT_A, MINT_B))->out_amount, 10'000u);

  // One-sided: the invariant divides by zero.
  ASSERT_TRUE(pool->update(accounts(pool_info(), 1'000'000, 0)));
  EXPECT_EQ(pool->quote(exact_in(10'000, MINT_A, MINT_B)).error().message(), "quote failed");
}

// Construction rejects a paused pool, but an update accepts one. Only quoting checks the flag, so
// the pause follows the latest update in both directions.
TEST(SaberAmm, PausedPoolsUpdateButDoNotQuote) {
  const AmmPtr pool = build(pool_info());
  ASSERT_TRUE(pool);
  auto paused = pool_info();
  paused.paused = true;
  ASSERT_TRUE(pool->update(accounts(paused, 1'000'000, 1'000'000)));
  EXPECT_EQ(pool->quote(exact_in(10'000, MINT_A, MINT_B)).error().message(), "SwapInfo is paused");
  ASSERT_TRUE(pool->update(accounts(pool_info(), 1'000'000, 1'000'000)));
  EXPECT_TRUE(pool->quote(exact_in(10'000, MINT_A, MINT_B)));
}

TEST(SaberAmm, FeePctStaysAsBuiltWhileTheFeeFollowsThePool) {
  const AmmPtr pool = build(pool_info());
  ASSERT_TRUE(pool);
  auto raised = pool_info();
  // 100/10,000 is 1 %. On the balanced pool the 10,000 output loses a fee of 100, leaving 9,900,
  // while fee_pct still reports the 0.0004 the pool was built with.
  raised.fees.trade_fee_numerator = 100;  // 1 %
  ASSERT_TRUE(pool->update(accounts(raised, 1'000'000, 1'000'000)));
  const auto q = pool->quote(exact_in(10'000, MINT_A, MINT_B));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->fee_amount, 100u);
  EXPECT_EQ(q->out_amount, 9'900u);
  EXPECT_EQ(q->fee_pct.to_string(), "0.0004");
}

// The expected amps fit a linear ramp rounded down. At 2,000: 1 + 200 × 1,000 / 2,000 = 101. At
// 1,001: 1 + 200 × 1 / 2,000 = 1.1, giving 1. At 2,999: 1 + 200 × 1,999 / 2,000 = 200.9, giving
// 200.
TEST(SaberAmm, AmplificationFollowsTheChainClockAlongTheRamp) {
  AmmContext context;
  auto ramping = pool_info();
  ramping.amp_initial = 1;
  ramping.amp_target = 201;
  ramping.ramp_start = 1'000;
  ramping.ramp_stop = 3'000;
  const AmmPtr pool = build(ramping, context, 2'000);
  ASSERT_TRUE(pool);
  const auto& saber = dynamic_cast<const SaberAmm&>(*pool);
  EXPECT_EQ(saber.amp(), 101u);  // construction reads the wall clock

  // The pool holds the context's clock pointer, so this store reaches the pool without rebuilding
  // it. Construction used wall-clock second 2,000 instead.
  context.clock_ref.unix_timestamp->store(1'001);
  ASSERT_TRUE(pool->update(accounts(ramping, 1'000'000, 3'000'000)));
  EXPECT_EQ(saber.amp(), 1u);
  const auto early = pool->quote(exact_in(100'000, MINT_A, MINT_B));

  // A copy shares the clock.
  const AmmPtr copy = pool->clone_boxed();
  // Only the shared pointer is copied, so this store is also the clock the original pool reads.
  context.clock_ref.unix_timestamp->store(2'999);
  ASSERT_TRUE(copy->update(accounts(ramping, 1'000'000, 3'000'000)));
  EXPECT_EQ(dynamic_cast<const SaberAmm&>(*copy).amp(), 200u);
  const auto late = copy->quote(exact_in(100'000, MINT_A, MINT_B));
  ASSERT_TRUE(early && late);
  // Token A is scarce: near amp 1 the curve prices it like a constant-product pool, high, and
  // amp 200 keeps the price nearer one to one.
  EXPECT_GT(early->out_amount, late->out_amount);

  // A clock before the ramp fails the update after storing the pool but keeps amp and balances.
  context.clock_ref.unix_timestamp->store(500);
  auto changed = ramping;
  changed.fees.trade_fee_numerator = 100;
  // The raised fee and the 5/5 balances are both refused. The quote still equals late, which shows
  // that neither the balances nor the fee of this update took effect.
  EXPECT_EQ(copy->update(accounts(changed, 5, 5)).error().message(), "Failed to compute amp");
  EXPECT_EQ(dynamic_cast<const SaberAmm&>(*copy).amp(), 200u);
  EXPECT_EQ(copy->quote(exact_in(100'000, MINT_A, MINT_B))->out_amount, late->out_amount);
}

// Every failing update uses balances of 5 and 5. If any of them were written, the 9,996 quote from
// the 1,000,000/1,000,000 pool would change.
TEST(SaberAmm, UpdateErrorsKeepTheBalances) {
  const AmmPtr pool = build(pool_info());
  ASSERT_TRUE(pool);
  const auto good = accounts(pool_info(), 1'000'000, 1'000'000);
  ASSERT_TRUE(pool->update(good));
  struct Case {
    const char* name;
    std::function<void(AccountMap&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"pool missing", [](AccountMap& m) { m.erase(POOL); },
       "Could not find address: " + POOL.to_base58()},
      {"pool long", [](AccountMap& m) { m[POOL].data.push_back(0); },
       "An account's data contents was invalid"},
      {"pool uninitialised", [](AccountMap& m) { m[POOL].data[0] = 0; },
       "An attempt to operate on an account that hasn't been initialized"},
      {"reserve b missing", [](AccountMap& m) { m.erase(key("reserve-b")); },
       "Could not find address: " + key("reserve-b").to_base58()},
      {"reserve a short", [](AccountMap& m) { m[key("reserve-a")].data.pop_back(); },
       "An account's data contents was invalid"},
      {"reserve b uninitialised",
       [](AccountMap& m) {
         // The reserve still decodes as a token account but carries the Uninitialized state.
         m[key("reserve-b")].data =
             testing::token_account_data(MINT_B, 5, solana::AccountState::Uninitialized);
       },
       "An attempt to operate on an account that hasn't been initialized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto changed = accounts(pool_info(), 5, 5);
    c.change(changed);
    EXPECT_EQ(pool->update(changed).error().message(), c.error);
    EXPECT_EQ(pool->quote(exact_in(10'000, MINT_A, MINT_B))->out_amount, 9'996u);
  }
  // Frozen reserves still count.
  auto frozen = accounts(pool_info(), 1'000'000, 3'000'000);
  frozen[key("reserve-a")].data =
      testing::token_account_data(MINT_A, 1'000'000, solana::AccountState::Frozen);
  // A frozen token account is accepted, and its balance drives the quote like any other.
  ASSERT_TRUE(pool->update(frozen));
  EXPECT_GT(pool->quote(exact_in(10'000, MINT_A, MINT_B))->out_amount, 10'000u);
}

TEST(SaberAmm, SwapAccountsFollowTheDirection) {
  const AmmPtr pool = build(pool_info());
  ASSERT_TRUE(pool);
  // The address half of the derivation from the pool key's bytes under the Saber program; the bump
  // is dropped.
  const Pubkey authority = Pubkey::find_program_address({POOL.as_span()}, SABER).first;
  for (const bool a_to_b : {true, false}) {
    SCOPED_TRACE(a_to_b);
    amm::SwapParams params;
    params.source_mint = a_to_b ? MINT_A : MINT_B;
    params.destination_mint = a_to_b ? MINT_B : MINT_A;
    params.source_token_account = key("user-source");
    params.destination_token_account = key("user-destination");
    params.token_transfer_authority = key("user");
    const auto swap = pool->get_swap_and_account_metas(params);
    ASSERT_TRUE(swap);
    // The swap variant takes no arguments. The accounts run: program, token program, pool,
    // authority, user, user source, the reserve of the input mint, user destination, the reserve
    // of the output mint, and the admin fee account of the output mint. That makes ten, the
    // swap_accounts_len.
    EXPECT_EQ(swap->swap, aggregator::make_swap<0>());
    const auto r = [](const Pubkey& k) { return AccountMeta::readonly(k); };
    const auto w = [](const Pubkey& k) { return AccountMeta::writable(k); };
    EXPECT_EQ(swap->account_metas,
              (std::vector<AccountMeta>{
                  r(SABER), r(solana::TOKEN_PROGRAM_ID), r(POOL), r(authority), r(key("user")),
                  w(key("user-source")), w(key(a_to_b ? "reserve-a" : "reserve-b")),
                  w(key("user-destination")), w(key(a_to_b ? "reserve-b" : "reserve-a")),
                  w(key(a_to_b ? "admin-fee-b" : "admin-fee-a"))}));
  }
}

}  // namespace
}  // namespace kestrom::core
