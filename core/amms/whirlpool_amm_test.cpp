/*
 * Tests the Whirlpool adapter against a small hand-built pool and against swap vectors from Orca's
 * SDK. WpPool holds the pool state, its tick arrays, the mint kinds, an optional oracle and a
 * clock, and encodes them into an account map under whichever program owns the pool. Its
 * direct_swap runs whirlpool_swap over chosen array starts, so quotes can be checked against the
 * bare arithmetic. accounts() rebuilds the map from the fields on every call, so a test edits a
 * WpPool and then calls built() or updated() to see the change.
 */
#include "core/amms/whirlpool_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/whirlpool/errors.h"
#include "pools/whirlpool/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using amm::QuoteParams;
using amm::SwapMode;
using pools::whirlpool::AdaptiveFeeInput;
using pools::whirlpool::i128;
using pools::whirlpool::MAX_SQRT_PRICE;
using pools::whirlpool::MIN_SQRT_PRICE;
using pools::whirlpool::oracle_address;
using pools::whirlpool::tick_array_address;
using pools::whirlpool::tick_to_sqrt_price;
using pools::whirlpool::TickArraySequence;
using pools::whirlpool::TickArrayView;
using pools::whirlpool::u128;
using pools::whirlpool::whirlpool_swap;
using pools::whirlpool::WhirlpoolOracle;
using pools::whirlpool::WhirlpoolState;
using pools::whirlpool::WhirlpoolSwapResult;
using pools::whirlpool::WhirlpoolTickArray;
using pools::whirlpool::testing::tick_array;
using solana::Pubkey;
using testing::error_of;

// The pool's owner. accounts() derives every tick-array and oracle address from the owner, so
// switching p.owner moves them all at once.
const Pubkey WHIRLPOOL = program_interfaces::WHIRLPOOL_PROGRAM_ID;
const Pubkey CROPPER = program_interfaces::CROPPER_PROGRAM_ID;
// 2^64 is a sqrt price of 1.0 in Q64.64, the price at tick 0, where the pool starts.
constexpr u128 Q64 = u128{1} << 64;
// L is the pool's active liquidity. POSITION is the liquidity of the one position, so crossing its
// lower tick while moving down leaves 600,000,000,000 active.
constexpr u128 L = 1'000'000'000'000;
constexpr i128 POSITION = 400'000'000'000;
// The clock the adapter reads. Oracle times and reward times in the tests are set relative to it.
constexpr std::int64_t NOW = 1'700'000'000;

// Gives a fixed key for each name, so the same name always means the same account across pools and
// tests.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(name);
}

enum class MintKind { Token, Token2022, TransferFee, TransferHook };

// A mint of the kind: SPL Token, Token-2022 without fee, with a 1 % fee, with a hook program.
solana::Account mint_account(MintKind kind) {
  using testing::program_account;
  // Each kind is encoded as mint data owned by its token program. Swap-form selection and the fee
  // checks depend on that owner and on the extensions.
  switch (kind) {
    case MintKind::Token:
      return program_account(testing::mint_data(), solana::TOKEN_PROGRAM_ID);
    case MintKind::Token2022:
      // The default transfer-fee config is used here as a Token-2022 mint whose fee leads to
      // nothing.
      return program_account(testing::mint_data(testing::TransferFeeConfigFixture{}),
                             solana::TOKEN_2022_PROGRAM_ID);
    case MintKind::TransferFee:
      // Both the older and the newer schedule start at epoch 0 with no cap and 100 basis points (1
      // %), so any epoch the adapter reads sees the same fee.
      return program_account(testing::mint_data(testing::TransferFeeConfigFixture{
                                 {0, UINT64_MAX, 100}, {0, UINT64_MAX, 100}}),
                             solana::TOKEN_2022_PROGRAM_ID);
    case MintKind::TransferHook: {
      auto data = testing::mint_data(testing::TransferFeeConfigFixture{});
      // Appends a Token-2022 TransferHook extension in TLV form: the type, the length, then a
      // default authority and the hook program key.
      solana::BorshWriter w;
      w.u16(static_cast<std::uint16_t>(solana::ExtensionType::TransferHook))
          .u16(solana::TransferHook::LEN);
      w.pubkey(Pubkey()).pubkey(key("hook-program"));
      const auto hook = std::move(w).take();
      data.insert(data.end(), hook.begin(), hook.end());
      return program_account(std::move(data), solana::TOKEN_2022_PROGRAM_ID);
    }
  }
  // Reached only by a MintKind value outside the enumerators; it gives an empty account.
  return {};
}

// A pool at tick 0, spacing 64, with one position from −640 to 640 and the arrays around it.
struct WpPool {
  Pubkey pool = key("wp-pool");
  Pubkey owner = WHIRLPOOL;
  WhirlpoolState state;
  std::map<std::int32_t, WhirlpoolTickArray> arrays;      // the arrays that exist on chain
  std::set<std::int32_t> dynamic;                         // arrays written in the dynamic layout
  std::map<std::int32_t, std::vector<std::uint8_t>> raw;  // array accounts as these bytes
  // Set only by make_adaptive. accounts() adds the oracle account only while this is set.
  std::optional<WhirlpoolOracle> oracle;
  MintKind mint_a = MintKind::Token;
  MintKind mint_b = MintKind::Token;
  // Shares its clock atomics with every adapter built from this pool. Storing into it after
  // building changes what those adapters read.
  amm::AmmContext context;

  // fee_rate 3000 is the 0.3 % fee that the quote reports as fee_pct 0.003. Each array holds 88
  // ticks, so at spacing 64 it covers 5,632 ticks, which is where the array starts come from.
  WpPool() {
    state.tick_spacing = 64;
    state.fee_tier_number = 64;
    state.fee_rate = 3000;
    state.protocol_fee_rate = 1300;
    state.liquidity = L;
    state.sqrt_price = Q64;
    state.token_mint_a = key("wp-mint-a");
    state.token_mint_b = key("wp-mint-b");
    state.token_vault_a = key("wp-vault-a");
    state.token_vault_b = key("wp-vault-b");
    // Tick offset 10 of the array at 0 is tick 640, the position's upper end. Offset 78 of the
    // array at −5,632 is −5,632 + 78·64 = −640, its lower end.
    arrays[0] = tick_array(0, {{10, -POSITION}});
    arrays[-5632] = tick_array(-5632, {{78, POSITION}});
    // Empty arrays two steps out on each side, so a three-array walk in either direction finds
    // every array on chain.
    arrays[-11264] = tick_array(-11264);
    arrays[5632] = tick_array(5632);
    arrays[11264] = tick_array(11264);
    // Epoch 5 lies past the transfer-fee schedules' epoch 0, so those schedules are in force.
    context.clock_ref.unix_timestamp->store(NOW);
    context.clock_ref.epoch->store(5);
  }

  // An adaptive-fee pool: fee tier 1,088 on spacing 64, and its oracle.
  void make_adaptive() {
    // Trading opened 100 s before NOW and the oracle's reference was set 1,000 s before, so quotes
    // at NOW pass the timestamp checks. QuoteFailuresNameTheirCause breaks those checks by moving
    // these values.
    state.fee_tier_number = 1088;
    WhirlpoolOracle o;
    o.pool = pool;
    o.trading_opens_at = NOW - 100;
    o.params = {30, 600, 5'000, 4'000, 350'000, 64, 64};
    o.vars = {NOW - 1'000, NOW - 1'000, 0, 0, 0};
    oracle = o;
  }

  // The pool state encoded as the pool account, owned by the current owner.
  amm::KeyedAccount keyed_account() const {
    return {pool,
            testing::program_account(pools::whirlpool::testing::pool_account_data(state), owner),
            std::nullopt};
  }

  // Entries in raw are written after the decoded arrays, so raw bytes replace an array at the same
  // start. This is how the tests spoil an array or leave an empty account.
  AccountMap accounts() const {
    AccountMap map;
    map[pool] = keyed_account().account;
    map[state.token_mint_a] = mint_account(mint_a);
    map[state.token_mint_b] = mint_account(mint_b);
    for (const auto& [start, array] : arrays) {
      map[tick_array_address(owner, pool, start).first] = testing::program_account(
          dynamic.contains(start) ? pools::whirlpool::testing::dynamic_tick_array_data(array)
                                  : pools::whirlpool::testing::tick_array_data(array),
          owner);
    }
    for (const auto& [start, data] : raw)
      map[tick_array_address(owner, pool, start).first] = testing::program_account(data, owner);
    if (oracle) {
      map[oracle_address(owner, pool)] =
          testing::program_account(pools::whirlpool::testing::oracle_account_data(*oracle), owner);
    }
    return map;
  }

  // Builds the adapter without an update, so it holds no arrays or mints yet. A failure is
  // reported and yields null.
  amm::AmmPtr built() const {
    auto amm = WhirlpoolAmm::from_keyed_account(keyed_account(), context);
    EXPECT_TRUE(amm) << amm.error().message();
    return std::move(amm).value_or(nullptr);
  }
  // Built and then updated with the full map. Most tests quote from this.
  amm::AmmPtr updated() const {
    auto amm = built();
    const auto r = amm->update(accounts());
    EXPECT_TRUE(r) << r.error().message();
    return amm;
  }

  QuoteParams params(std::uint64_t amount, bool sells_a, SwapMode mode = SwapMode::ExactIn) const {
    return {amount, sells_a ? state.token_mint_a : state.token_mint_b,
            sells_a ? state.token_mint_b : state.token_mint_a, mode};
  }
  // The swap the quote must equal, over the given starts.
  Result<WhirlpoolSwapResult> direct_swap(std::uint64_t amount, bool amount_is_input, bool sells_a,
                                          std::vector<std::int32_t> starts, std::uint64_t now,
                                          bool with_oracle) const {
    // A start missing from arrays becomes an empty view, matching how a Whirlpool pool treats an
    // array that does not exist. starts must hold at least one entry for views[0].
    std::optional<TickArrayView> views[3];
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const auto it = arrays.find(starts[i]);
      views[i] =
          it != arrays.end() ? TickArrayView::loaded(it->second) : TickArrayView::empty(starts[i]);
    }
    std::optional<AdaptiveFeeInput> adaptive;
    // with_oracle requires oracle to be set, since it is dereferenced here.
    if (with_oracle) adaptive = AdaptiveFeeInput{oracle->params, oracle->vars};
    // The limit is the extreme price in the swap's direction, so only the arrays and the amount
    // end the walk. now is UINT64_MAX for static-fee pools, as the adapter quotes them at the end
    // of time.
    return whirlpool_swap(state, TickArraySequence(*views[0], views[1], views[2]), amount,
                          sells_a ? MIN_SQRT_PRICE : MAX_SQRT_PRICE, amount_is_input, sells_a, now,
                          adaptive ? &*adaptive : nullptr);
  }
};

// Checks the owner, then the decoding, then building through the registry for each program.
TEST(WhirlpoolAmm, BothProgramsBuildThePoolWithTheirOwnLabel) {
  WpPool p;
  auto keyed = p.keyed_account();
  keyed.account.owner = key("someone-else");
  EXPECT_EQ(error_of(WhirlpoolAmm::from_keyed_account(keyed, p.context)),
            "Invalid program id for Whirlpool AMM: " + key("someone-else").to_base58());
  keyed = p.keyed_account();
  // Cut to 600 bytes, the pool account runs out of data while decoding.
  keyed.account.data.resize(600);
  EXPECT_EQ(error_of(WhirlpoolAmm::from_keyed_account(keyed, p.context)),
            "failed to fill whole buffer");

  for (const auto& [owner, label] : {std::pair(WHIRLPOOL, std::string_view("Whirlpool")),
                                     std::pair(CROPPER, std::string_view("Cropper"))}) {
    p.owner = owner;
    // The registry picks this adapter by the account's owner, and the label follows the owner.
    auto built = amm_from_keyed_account(p.keyed_account(), p.context);
    ASSERT_TRUE(built && *built) << label;
    const amm::Amm& amm = **built;
    EXPECT_EQ(amm.label(), label);
    EXPECT_EQ(amm.program_id(), owner);
    EXPECT_EQ(amm.key(), p.pool);
    EXPECT_THAT(amm.get_reserve_mints(),
                ::testing::ElementsAre(p.state.token_mint_a, p.state.token_mint_b));
    // Before any update the pool watches only itself and its mints. A static-fee pool adds no
    // oracle.
    EXPECT_THAT(amm.get_accounts_to_update(),
                ::testing::ElementsAre(p.pool, p.state.token_mint_a, p.state.token_mint_b));
    testing::expect_registry_answers(amm);
    // Never updated: no arrays to walk.
    EXPECT_EQ(error_of(amm.quote(p.params(1'000, true))), "Could not get_swap_tick_sequence");
    EXPECT_EQ(error_of(amm.get_swap_and_account_metas({})), "Missing ticks");
  }
}

// The swap form depends on the program, the fee kind and the mints. A Cropper pool with a
// Token-2022 mint keeps the 11-account form, while an adaptive pool always takes the 15-account
// form. Exact out is offered only to classic pools with plain mints.
TEST(WhirlpoolAmm, SwapFormAndExactOutFollowTheMintsAndTheFee) {
  struct Case {
    const char* name;
    Pubkey owner;
    bool adaptive;
    MintKind mint_b;
    std::size_t len;
    bool exact_out;
    std::uint8_t variant;
  };
  for (const Case& c : {
           Case{"classic Whirlpool", WHIRLPOOL, false, MintKind::Token, 11, true, 17},
           {"adaptive Whirlpool", WHIRLPOOL, true, MintKind::Token, 15, false, 47},
           {"Whirlpool with a Token-2022 mint", WHIRLPOOL, false, MintKind::Token2022, 15, false,
            47},
           {"classic Cropper", CROPPER, false, MintKind::Token, 11, true, 17},
           {"Cropper with a Token-2022 mint", CROPPER, false, MintKind::Token2022, 11, false, 17},
           {"adaptive Cropper", CROPPER, true, MintKind::Token2022, 15, false, 47},
       }) {
    WpPool p;
    p.owner = c.owner;
    p.mint_b = c.mint_b;
    if (c.adaptive) p.make_adaptive();
    const auto amm = p.updated();
    EXPECT_EQ(amm->swap_accounts_len(), c.len) << c.name;
    EXPECT_EQ(amm->can_quote_exact_out(), c.exact_out) << c.name;
    amm::SwapParams params;
    params.source_mint = p.state.token_mint_a;
    params.source_token_account = key("user-a");
    params.destination_token_account = key("user-b");
    params.token_transfer_authority = key("authority");
    const auto leg = amm->get_swap_and_account_metas(params);
    ASSERT_TRUE(leg) << c.name << ": " << leg.error().message();
    EXPECT_EQ(leg->swap.index(), c.variant) << c.name;
    // One account more than swap_accounts_len: in every form the metas start with the program and
    // end with the oracle address.
    EXPECT_EQ(leg->account_metas.size(), c.len + 1) << c.name;
    EXPECT_EQ(leg->account_metas.front().pubkey, c.owner) << c.name;
    EXPECT_EQ(leg->account_metas.back().pubkey, oracle_address(c.owner, p.pool)) << c.name;
    testing::expect_registry_answers(*amm);
  }
}

// An adaptive pool watches its oracle from the start. The update then adds the arrays around the
// price in both directions.
TEST(WhirlpoolAmm, UpdateWatchesTheArraysAroundThePriceAndTheOracle) {
  WpPool p;
  p.make_adaptive();
  auto amm = p.built();
  const Pubkey oracle = oracle_address(WHIRLPOOL, p.pool);
  EXPECT_THAT(amm->get_accounts_to_update(),
              ::testing::ElementsAre(p.pool, p.state.token_mint_a, p.state.token_mint_b, oracle));
  // Without its oracle an adaptive pool fails its update.
  auto map = p.accounts();
  map.erase(oracle);
  // The oracle is required for an adaptive pool, so the update fails on it.
  EXPECT_EQ(error_of(amm->update(map)), "Could not find address: " + oracle.to_base58());
  ASSERT_TRUE(amm->update(p.accounts()));
  const auto keys = amm->get_accounts_to_update();
  ASSERT_EQ(keys.size(), 3u + 5u + 1u);  // five distinct arrays: 0 serves both directions
  EXPECT_EQ(keys.back(), oracle);
  for (const std::int32_t start : {0, -5632, -11264, 5632, 11264})
    EXPECT_THAT(keys, ::testing::Contains(tick_array_address(WHIRLPOOL, p.pool, start).first));

  // A Cropper pool derives its arrays and oracle under its own program.
  p.owner = CROPPER;
  const auto cropper = p.updated();
  EXPECT_THAT(cropper->get_accounts_to_update(),
              ::testing::Contains(tick_array_address(CROPPER, p.pool, -5632).first));
  EXPECT_EQ(cropper->get_accounts_to_update().back(), oracle_address(CROPPER, p.pool));

  // The price moves on: the watched arrays only grow.
  p.owner = WHIRLPOOL;
  // Tick −6,000 lies in the array at −11,264. The downward walk adds −16,896 and −22,528, and the
  // upward walk covers arrays already known. With the five old arrays that makes seven, since none
  // are dropped.
  p.state.current_tick = -6000;
  p.state.sqrt_price = tick_to_sqrt_price(-6000);
  ASSERT_TRUE(amm->update(p.accounts()));
  const auto moved = amm->get_accounts_to_update();
  EXPECT_EQ(moved.size(), 3u + 7u + 1u);
  for (const std::int32_t start : {0, 5632, 11264, -5632, -11264, -16896, -22528})
    EXPECT_THAT(moved, ::testing::Contains(tick_array_address(WHIRLPOOL, p.pool, start).first));
}

// For each direction, the exact-in quote must equal the swap over the three arrays in that
// direction, at the static fee.
TEST(WhirlpoolAmm, QuotesAreTheSwapOfTheArraysAroundThePrice) {
  WpPool p;
  const auto amm = p.updated();
  for (const bool sells_a : {true, false}) {
    const std::vector<std::int32_t> starts =
        sells_a ? std::vector{0, -5632, -11264} : std::vector{0, 5632, 11264};
    const auto in = amm->quote(p.params(50'000'000'000, sells_a));
    const auto direct = p.direct_swap(50'000'000'000, true, sells_a, starts, UINT64_MAX, false);
    ASSERT_TRUE(in && direct) << (in ? direct.error().message() : in.error().message());
    EXPECT_EQ(in->in_amount, 50'000'000'000u);
    EXPECT_EQ(in->out_amount, sells_a ? direct->amount_b : direct->amount_a);
    EXPECT_EQ(in->fee_amount, direct->lp_fee + direct->protocol_fee);
    EXPECT_EQ(in->fee_mint, p.params(1, sells_a).input_mint);
    EXPECT_EQ(in->fee_pct.to_string(), "0.003");

    // Exact out on the plain path: the input the swap needs for exactly that output.
    const auto out = amm->quote(p.params(in->out_amount, sells_a, SwapMode::ExactOut));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->out_amount, in->out_amount);
    // Asking exactly for the exact-in output must cost no more than that input and at most one
    // unit less.
    EXPECT_LE(out->in_amount, in->in_amount);
    EXPECT_GE(out->in_amount, in->in_amount - 1);
  }
}

// Each case sets up a fresh pool and expects the quote to fail with the given message.
TEST(WhirlpoolAmm, QuoteFailuresNameTheirCause) {
  struct Case {
    const char* name;
    std::function<void(WpPool&)> setup;
    QuoteParams (*params)(const WpPool&);
    std::string want;
  };
  // One unit of A buys nothing, which hits the zero-out refusal.
  const auto small_in = [](const WpPool& p) { return p.params(1, true); };
  const auto in = [](const WpPool& p) { return p.params(1'000'000, true); };
  const auto huge_out = [](const WpPool& p) {
    return p.params(5'000'000'000'000, true, SwapMode::ExactOut);
  };
  const Case cases[] = {
      {"a mint with a transfer hook", [](WpPool& p) { p.mint_b = MintKind::TransferHook; }, in,
       "Transfer hook is not supported"},
      {"a mint with a transfer fee", [](WpPool& p) { p.mint_a = MintKind::TransferFee; }, in,
       "Transfer fee config leading to non zero fee is not supported"},
      {"an adaptive pool before trading opens",
       [](WpPool& p) {
         p.make_adaptive();
         p.oracle->trading_opens_at = NOW + 1;
       },
       in, "Pool is not tradable"},
      {"a clock behind the oracle's reference",
       [](WpPool& p) {
         p.make_adaptive();
         p.oracle->vars.reference_set_at = NOW + 5;
       },
       in, "Timestamp should be greater than the last updated timestamp"},
      {"a clock behind the rewards",
       [](WpPool& p) {
         p.make_adaptive();
         p.state.rewards_updated_at = NOW + 5;
       },
       in, "Timestamp should be greater than the last updated timestamp"},
      {"a negative clock on an adaptive pool",
       [](WpPool& p) {
         p.make_adaptive();
         // The adaptive path converts the clock to u64, so a negative clock fails there.
         p.context.clock_ref.unix_timestamp->store(-1);
       },
       in, "Timestamp should be convertible from i64 to u64"},
      {"an input that buys nothing", [](WpPool&) {}, small_in, "Zero out amount"},
      // Past tick −32,896 nothing is left: the arrays hold only the position's liquidity.
      {"an exact output the pool cannot fill",
       [](WpPool& p) {
         // Only the position's liquidity is active, the array below 0 is emptied, and array 0
         // keeps only tick 0.
         p.state.liquidity = POSITION;
         p.arrays[-5632] = tick_array(-5632);
         p.arrays[0] = tick_array(0, {{0, POSITION}});
       },
       huge_out, "Invalid index for tick array sequence"},
      {"a walk off the arrays", [](WpPool&) {},
       [](const WpPool& p) { return p.params(UINT64_MAX / 2, true); },
       "Invalid index for tick array sequence"},
  };
  for (const Case& c : cases) {
    WpPool p;
    c.setup(p);
    const auto amm = p.updated();
    EXPECT_EQ(error_of(amm->quote(c.params(p))), c.want) << c.name;
  }

  // The static fee ignores the clock: rewards ahead of it do not matter there.
  WpPool ahead;
  // Rewards updated after NOW would fail an adaptive pool, as in the case above. A static-fee pool
  // still quotes.
  ahead.state.rewards_updated_at = NOW + 5;
  EXPECT_TRUE(ahead.updated()->quote(in(ahead)));

  // Mints missing from the map: the fee checks cannot run.
  WpPool p;
  auto map = p.accounts();
  // The update still succeeds without the mint. Exact in needs both mints for the transfer-fee
  // checks, so it fails with "Missing mints".
  map.erase(p.state.token_mint_b);
  auto amm = p.built();
  ASSERT_TRUE(amm->update(map));
  EXPECT_EQ(error_of(amm->quote(in(p))), "Missing mints");
  // The plain exact-out path does not need them.
  EXPECT_TRUE(amm->quote(p.params(1'000, true, SwapMode::ExactOut)));
}

// At spacing 32,896 an array covers 88·32,896 = 2,894,848 ticks. Offset 1 of array 0 is tick
// 32,896 and offset 87 of the array below is −32,896, so L is active only between those ticks.
TEST(WhirlpoolAmm, ExactOutFailsWhenTheLimitStopsTheSwapShort) {
  // At the bottom of the range the walk reaches MIN_SQRT_PRICE without filling the output.
  WpPool p;
  p.state.tick_spacing = 32896;
  p.state.fee_tier_number = 32896;
  p.arrays.clear();
  p.arrays[0] = tick_array(0, {{1, -static_cast<i128>(L)}});
  p.arrays[-2894848] = tick_array(-2894848, {{87, static_cast<i128>(L)}});
  const auto amm = p.updated();
  // Selling A from price 1 down to tick −32,896 yields about L·(1 − 1.0001^−16,448), roughly
  // 0.81·L of B. An output of L cannot be filled, while L/2 can.
  EXPECT_EQ(error_of(amm->quote(p.params(L, true, SwapMode::ExactOut))),
            "Partial fill in exact out not allowed");
  EXPECT_TRUE(amm->quote(p.params(L / 2, true, SwapMode::ExactOut)));
}

// The adaptive quote is checked against the swap at NOW with the oracle's fee input. The static
// fee at the same time serves as a comparison.
TEST(WhirlpoolAmm, AdaptivePoolsQuoteAtTheClockAndOthersAtTheEndOfTime) {
  WpPool p;
  p.make_adaptive();
  const auto amm = p.updated();
  const auto q = amm->quote(p.params(50'000'000'000, true));
  const auto at_now = p.direct_swap(50'000'000'000, true, true, {0, -5632, -11264}, NOW, true);
  ASSERT_TRUE(q && at_now);
  EXPECT_EQ(q->out_amount, at_now->amount_b);
  EXPECT_EQ(q->fee_amount, at_now->lp_fee + at_now->protocol_fee);
  // The adaptive fee costs more than the static one.
  const auto static_fee = p.direct_swap(50'000'000'000, true, true, {0, -5632, -11264}, NOW, false);
  EXPECT_LT(q->out_amount, static_fee->amount_b);
  // Exact out goes through the swap too (the router only sends it exact in).
  const auto out = amm->quote(p.params(q->out_amount, true, SwapMode::ExactOut));
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->out_amount, q->out_amount);
}

TEST(WhirlpoolAmm, MissingArraysActAsEmptyExceptOnCropper) {
  WpPool p;
  // Below the price nothing exists on chain, and array 0 is emptied so no tick is crossed. The
  // liquidity stays L for the whole walk down.
  p.arrays.erase(-5632);
  p.arrays.erase(-11264);
  p.arrays[0] = tick_array(0);
  p.state.liquidity = L;
  for (const Pubkey& owner : {WHIRLPOOL, CROPPER}) {
    p.owner = owner;
    const auto amm = p.updated();
    // Into the second array, which does not exist on chain, both ways.
    const auto in = amm->quote(p.params(500'000'000'000, true));
    const auto out = amm->quote(p.params(300'000'000'000, true, SwapMode::ExactOut));
    // A small output stays in the first array.
    EXPECT_TRUE(amm->quote(p.params(1'000, false, SwapMode::ExactOut))) << error_of(out);
    if (owner == WHIRLPOOL) {
      // The program takes an array that does not exist for an empty one.
      const auto empty =
          p.direct_swap(500'000'000'000, true, true, {0, -5632, -11264}, UINT64_MAX, false);
      ASSERT_TRUE(in && empty) << error_of(in);
      EXPECT_EQ(in->out_amount, empty->amount_b);
      const auto empty_out =
          p.direct_swap(300'000'000'000, false, true, {0, -5632, -11264}, UINT64_MAX, false);
      ASSERT_TRUE(out && empty_out) << error_of(out);
      EXPECT_EQ(out->in_amount, empty_out->amount_a);
    } else {
      // Cropper walks only the arrays it holds.
      EXPECT_EQ(error_of(in), "Invalid index for tick array sequence");
      EXPECT_EQ(error_of(out), "Invalid index for tick array sequence");
    }
  }
  // A Cropper walk without its first array.
  p.arrays.erase(0);
  const auto amm = p.updated();
  EXPECT_EQ(error_of(amm->quote(p.params(1'000, true))), "Could not get_swap_tick_sequence");
  p.owner = WHIRLPOOL;
  EXPECT_TRUE(p.updated()->quote(p.params(1'000, true, SwapMode::ExactOut)));
}

// Selling A walks 0, −5,632 and −11,264.
TEST(WhirlpoolAmm, DynamicArraysQuoteLikeFixedOnes) {
  // The position's lower end and a second position in the arrays below, crossed selling A.
  WpPool fixed;
  // Offset 60 of the array at −5,632 is tick −1,792 and offset 85 of the array at −11,264 is tick
  // −5,824. They bound a second position with POSITION/2, which a large enough walk crosses.
  fixed.arrays[-5632] = tick_array(-5632, {{78, POSITION}, {60, POSITION / 2}});
  fixed.arrays[-11264] = tick_array(-11264, {{85, -POSITION / 2}});
  // dynamic writes all three arrays in the dynamic layout and mixed writes only one. Both must
  // quote exactly as fixed does.
  WpPool dynamic = fixed;
  dynamic.dynamic = {0, -5632, -11264};
  WpPool mixed = fixed;
  mixed.dynamic = {-5632};
  for (const bool sells_a : {true, false}) {
    for (const auto mode : {SwapMode::ExactIn, SwapMode::ExactOut}) {
      const auto want = fixed.updated()->quote(fixed.params(150'000'000'000, sells_a, mode));
      ASSERT_TRUE(want) << error_of(want);
      for (const WpPool* p : {&dynamic, &mixed}) {
        const auto got = p->updated()->quote(p->params(150'000'000'000, sells_a, mode));
        ASSERT_TRUE(got) << error_of(got);
        EXPECT_EQ(got->in_amount, want->in_amount);
        EXPECT_EQ(got->out_amount, want->out_amount);
        EXPECT_EQ(got->fee_amount, want->fee_amount);
      }
    }
  }
  // Walked as empty, the dynamic arrays' ticks would have changed the quote.
  WpPool empty = fixed;
  // Without the second position, a 300,000,000,000 walk gives a different output. This shows the
  // dynamic arrays' ticks are actually read.
  empty.arrays[-5632] = tick_array(-5632, {{78, POSITION}});
  empty.arrays[-11264] = tick_array(-11264);
  EXPECT_NE(empty.updated()->quote(empty.params(300'000'000'000, true))->out_amount,
            dynamic.updated()->quote(dynamic.params(300'000'000'000, true))->out_amount);
}

// A dynamic array missing its last byte fails to decode. The error names its address and the
// decoder's reason.
TEST(WhirlpoolAmm, AnArrayThatCannotBeDecodedFailsTheQuotesThatWalkIt) {
  WpPool p;
  p.dynamic = {-5632};
  auto spoiled = pools::whirlpool::testing::dynamic_tick_array_data(p.arrays.at(-5632));
  spoiled.pop_back();
  const Pubkey address = tick_array_address(WHIRLPOOL, p.pool, -5632).first;
  const std::string want =
      "Tick array " + address.to_base58() + " cannot be decoded: Not enough data";

  // Decoded once, then spoiled: the old array is not used either.
  const auto amm = p.updated();
  ASSERT_TRUE(amm->quote(p.params(1'000'000, true)));
  // After a good update, a spoiled copy of the same array replaces it. The quote must fail rather
  // than fall back on the array decoded before.
  p.raw[-5632] = spoiled;
  ASSERT_TRUE(amm->update(p.accounts()));
  for (const auto mode : {SwapMode::ExactIn, SwapMode::ExactOut})
    EXPECT_EQ(error_of(amm->quote(p.params(1'000'000, true, mode))), want);
  // The other direction does not walk it.
  EXPECT_TRUE(amm->quote(p.params(1'000'000, false)));
  // Strict swap accounts take it for a missing array.
  amm::SwapParams params;
  params.source_mint = p.state.token_mint_a;
  // In strict form the undecodable array counts as absent, so its slot repeats the array at index
  // 8 instead of naming it.
  params.swap_option_flag = true;
  const auto leg = amm->get_swap_and_account_metas(params);
  ASSERT_TRUE(leg) << error_of(leg);
  EXPECT_EQ(leg->account_metas[9].pubkey, leg->account_metas[8].pubkey);
  // Decodable again: quoted again.
  p.raw.clear();
  ASSERT_TRUE(amm->update(p.accounts()));
  EXPECT_TRUE(amm->quote(p.params(1'000'000, true)));

  // An account without data at the address (lamports sent there) is a missing array: empty.
  WpPool bare;
  bare.arrays.erase(-5632);
  // An account with no data at the array's address quotes like no account at all.
  bare.raw[-5632] = {};
  WpPool missing;
  missing.arrays.erase(-5632);
  const auto q = bare.updated()->quote(bare.params(300'000'000'000, true));
  ASSERT_TRUE(q) << error_of(q);
  EXPECT_EQ(q->out_amount,
            missing.updated()->quote(missing.params(300'000'000'000, true))->out_amount);
}

// Each case leaves the pool with no arrays to walk in the upward direction. Quotes fail, strict
// legs fail, and loose legs fill the tick-array slots with default keys.
TEST(WhirlpoolAmm, PoolsWithoutArraysInTheDirectionFailCleanly) {
  amm::SwapParams params;
  params.source_mint = key("wp-mint-b");  // buying A: the price moves up
  struct Case {
    const char* name;
    std::uint16_t spacing;
    std::int32_t tick;
  };
  for (const Case& c : {
           // The last spacing of the highest array (spacing 5,098: 443,526 and above).
           Case{"the top of the range moving up", 5098, 443600},
           // A spacing the program never stores.
           {"spacing 0", 0, 0},
           // A tick far outside the range.
           {"a tick far below the range", 64, INT32_MIN},
       }) {
    WpPool p;
    p.arrays.clear();
    p.state.tick_spacing = c.spacing;
    p.state.fee_tier_number = c.spacing;
    p.state.current_tick = c.tick;
    const auto amm = p.updated();
    EXPECT_EQ(error_of(amm->quote(p.params(1'000, false))), "Could not get_swap_tick_sequence")
        << c.name;
    params.swap_option_flag = true;
    // params is shared across cases, so the flag is set here and reset just below for the loose
    // check.
    EXPECT_EQ(error_of(amm->get_swap_and_account_metas(params)), "No tick array") << c.name;
    params.swap_option_flag = false;
    const auto loose = amm->get_swap_and_account_metas(params);
    ASSERT_TRUE(loose) << c.name;
    // In the 11-account form the three tick arrays sit at indexes 8 to 10.
    for (std::size_t i = 8; i <= 10; ++i)
      EXPECT_TRUE(loose->account_metas[i].pubkey.is_default()) << c.name;
  }
}

// Buying A walks 0, 5,632 and 11,264, all on chain, so the leg names them in that order.
TEST(WhirlpoolAmm, LegsNameTheirTickArrays) {
  WpPool p;
  p.arrays.erase(-11264);
  amm::SwapParams params;
  params.source_mint = p.state.token_mint_b;  // buying A
  params.source_token_account = key("user-b");
  params.destination_token_account = key("user-a");
  params.token_transfer_authority = key("authority");
  const auto address = [&](Pubkey owner, std::int32_t start) {
    return tick_array_address(owner, p.pool, start).first;
  };

  const auto amm = p.updated();
  auto leg = amm->get_swap_and_account_metas(params);
  ASSERT_TRUE(leg) << leg.error().message();
  EXPECT_EQ(leg->swap, aggregator::make_swap<17>(std::uint8_t{0}));
  const auto& m = leg->account_metas;
  // Eleven accounts in the classic form, plus the oracle address at the end.
  ASSERT_EQ(m.size(), 12u);
  EXPECT_EQ(m[0], solana::AccountMeta::readonly(WHIRLPOOL));
  EXPECT_EQ(m[1].pubkey, solana::TOKEN_PROGRAM_ID);
  EXPECT_EQ(m[2].pubkey, params.token_transfer_authority);
  EXPECT_EQ(m[3].pubkey, p.pool);
  EXPECT_EQ(m[4].pubkey, key("user-a"));  // owner account A: the destination when buying A
  EXPECT_EQ(m[5].pubkey, p.state.token_vault_a);
  EXPECT_EQ(m[6].pubkey, key("user-b"));
  EXPECT_EQ(m[7].pubkey, p.state.token_vault_b);
  EXPECT_EQ(m[8].pubkey, address(WHIRLPOOL, 0));
  EXPECT_EQ(m[9].pubkey, address(WHIRLPOOL, 5632));
  EXPECT_EQ(m[10].pubkey, address(WHIRLPOOL, 11264));

  // Selling A: the third array does not exist. Not strict: its address all the same; strict:
  // the held ones, the last repeated.
  params.source_mint = p.state.token_mint_a;
  leg = amm->get_swap_and_account_metas(params);
  ASSERT_TRUE(leg);
  EXPECT_EQ(leg->account_metas[10].pubkey, address(WHIRLPOOL, -11264));
  params.swap_option_flag = true;
  leg = amm->get_swap_and_account_metas(params);
  ASSERT_TRUE(leg);
  EXPECT_EQ(leg->account_metas[8].pubkey, address(WHIRLPOOL, 0));
  EXPECT_EQ(leg->account_metas[9].pubkey, address(WHIRLPOOL, -5632));
  EXPECT_EQ(leg->account_metas[10].pubkey, address(WHIRLPOOL, -5632));

  // Strict without the first array: no tick array, unless placeholders are asked for.
  WpPool q = p;
  q.arrays.erase(0);
  const auto bare = q.updated();
  EXPECT_EQ(error_of(bare->get_swap_and_account_metas(params)), "No tick array");
  // With this set, a missing first array gives default keys instead of the "No tick array" error.
  params.default_missing_dynamic_accounts = true;
  leg = bare->get_swap_and_account_metas(params);
  ASSERT_TRUE(leg);
  for (std::size_t i = 8; i <= 10; ++i) EXPECT_TRUE(leg->account_metas[i].pubkey.is_default());

  // Cropper is always strict; swap v2 for an adaptive pool.
  WpPool c;
  c.owner = CROPPER;
  c.make_adaptive();
  const auto cropper = c.updated();
  amm::SwapParams plain;
  plain.source_mint = c.state.token_mint_a;
  leg = cropper->get_swap_and_account_metas(plain);
  ASSERT_TRUE(leg) << leg.error().message();
  EXPECT_EQ(leg->swap, aggregator::make_swap<47>(std::uint8_t{1}, aggregator::OptionalBytePairs{}));
  // Fifteen accounts plus the oracle.
  ASSERT_EQ(leg->account_metas.size(), 16u);
  EXPECT_EQ(leg->account_metas[0].pubkey, CROPPER);
  EXPECT_EQ(leg->account_metas[1].pubkey, solana::TOKEN_PROGRAM_ID);
  EXPECT_EQ(leg->account_metas[3].pubkey, solana::MEMO_PROGRAM_ID);
  EXPECT_EQ(leg->account_metas[6].pubkey, c.state.token_mint_a);
  EXPECT_EQ(leg->account_metas[12].pubkey, address(CROPPER, 0));
  EXPECT_EQ(leg->account_metas[15].pubkey, oracle_address(CROPPER, c.pool));

  // Swap v2 needs the mints' programs.
  WpPool v;
  v.make_adaptive();
  auto map = v.accounts();
  map.erase(v.state.token_mint_a);
  auto no_mints = v.built();
  ASSERT_TRUE(no_mints->update(map));
  EXPECT_EQ(error_of(no_mints->get_swap_and_account_metas(plain)), "Missing mints");
}

// Quotes with Token-2022 transfer fees against Orca's SDK (pools/whirlpool/testdata): the fee
// comes off the input before the swap and off the output after it.
TEST(WhirlpoolAmm, TransferFeeSwapsMatchTheSdk) {
  // No fee gives a plain SPL Token mint. Otherwise a Token-2022 mint with the vector's cap and
  // rate in both schedules from epoch 0, so epoch 7 below reads that schedule.
  const auto mint = [](const std::optional<pools::whirlpool::testing::VectorTransferFee>& fee) {
    if (!fee) {
      return MintWithProgram{
          unpack_mint_checked(testing::mint_data(), solana::TOKEN_PROGRAM_ID).value(),
          solana::TOKEN_PROGRAM_ID};
    }
    const testing::TransferFeeFixture schedule{0, fee->max_fee, fee->bps};
    return MintWithProgram{unpack_mint_checked(testing::mint_data(testing::TransferFeeConfigFixture{
                                                   schedule, schedule}),
                                               solana::TOKEN_2022_PROGRAM_ID)
                               .value(),
                           solana::TOKEN_2022_PROGRAM_ID};
  };
  std::size_t compared = 0, matched = 0, both_failed = 0;
  for (const auto& v : pools::whirlpool::testing::load_swap_vectors()) {
    // Only vectors with a transfer fee on at least one side are compared here.
    if (!v.fee_a && !v.fee_b) continue;
    ++compared;
    const MintPair mints{mint(v.fee_a), mint(v.fee_b)};
    const auto sequence = pools::whirlpool::testing::sequence_of(v.arrays);
    const u128 limit = v.sells_a ? MIN_SQRT_PRICE : MAX_SQRT_PRICE;
    const auto r =
        swap_with_transfer_fees(v.pool, mints, sequence, v.amount, limit, v.exact_in, v.sells_a, 7,
                                v.timestamp, v.adaptive ? &*v.adaptive : nullptr);
    if (!v.ok) {
      // Vectors the SDK refuses because the pool already sits at the limit price are skipped, not
      // checked either way.
      if (v.error == "Invalid sqrt price limit direction" && v.pool.sqrt_price == limit) continue;
      EXPECT_FALSE(r) << v.line;
      if (!r) ++both_failed;
      continue;
    }
    ASSERT_TRUE(r) << v.line << ": " << r.error().message();
    const auto& out_mint = v.sells_a ? mints.second : mints.first;
    const std::uint64_t swap_out = v.sells_a ? r->amount_b : r->amount_a;
    const std::uint64_t in = v.sells_a ? r->amount_a : r->amount_b;
    // The output fee is taken here, since swap_with_transfer_fees returns the swap's own output
    // side.
    const auto out = amount_after_transfer_fee(out_mint, swap_out, 7);
    ASSERT_TRUE(out) << v.line;
    bool same = r->lp_fee + r->protocol_fee == v.trade_fee;
    // Exact in is judged by the output net of its fee. Exact out is judged by the input the swap
    // answers, which is gross of the input fee.
    same = same && (v.exact_in ? out->amount == v.out : in == v.in);
    EXPECT_TRUE(same) << v.line << "\n ours: in " << in << " out " << out->amount << " fee "
                      << r->lp_fee + r->protocol_fee;
    if (same) ++matched;
  }
  std::printf("%zu with transfer fees compared: %zu matched, %zu failed on both sides\n", compared,
              matched, both_failed);
  // Enough vectors must match for the comparison to mean anything: at least 251.
  EXPECT_GT(matched, 250u);
}

}  // namespace
}  // namespace kestrom::core
