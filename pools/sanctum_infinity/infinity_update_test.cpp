/*
 * Tests the Infinity pool's update path, where infinity_accounts_to_update lists the keys to fetch
 * and infinity_update with its per-step functions reads those accounts from an amm::AccountMap
 * into an InfinityPoolModel. A Fixture builds a two-LST model (wSOL and one SPL-calculator LST)
 * whose controller addresses derive from a seeded program key, and helpers forge raw token-account
 * and mint bytes. The tests cover the first pass, which error is reported when several steps fail,
 * how a changed LST list keeps or drops each LST's data, and how the pricing model follows the
 * pool state's pricing program.
 */
#include "pools/sanctum_infinity/infinity_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "pools/sanctum_infinity/infinity_testing.h"
#include "pools/spl_stake_pool/stake_pool_testing.h"
#include "solana/program_ids.h"

namespace kestrom::pools::sanctum_infinity {
namespace {

const Pubkey kProgram = Pubkey::from_seed_text("infinity controller");
const Pubkey& kToken = solana::TOKEN_PROGRAM_ID;
const Pubkey kB = Pubkey::from_seed_text("spl lst");
const Pubkey kStakePool = Pubkey::from_seed_text("spl stake pool");
const Pubkey kLp = Pubkey::from_seed_text("lp mint");
// The message update_lst_data and update_lp_mint_supply are expected to give when a reserves
// account or the LP mint is refused.
constexpr std::string_view kInvalidData = "An account's data contents was invalid";

amm::Account account(std::vector<std::uint8_t> data) {
  amm::Account a;
  a.data = std::move(data);
  return a;
}

// A 165-byte token account with the amount at offset 64 and the state byte at 108; a state of 0
// marks it uninitialised, which the update refuses.
std::vector<std::uint8_t> token_account(std::uint64_t amount, std::uint8_t state = 1) {
  std::vector<std::uint8_t> data(165, 0);
  std::memcpy(data.data() + 64, &amount, 8);
  data[108] = state;
  return data;
}

// An 82-byte mint with the supply at offset 36 and the initialised flag at 45.
std::vector<std::uint8_t> mint(std::uint64_t supply, std::uint8_t initialized = 1) {
  std::vector<std::uint8_t> data(82, 0);
  std::memcpy(data.data() + 36, &supply, 8);
  data[45] = initialized;
  return data;
}

struct Fixture {
  ControllerAddresses addresses = controller_addresses(kProgram);
  std::vector<LstState> records;
  InfinityPoolModel model;

  // The bump is that of the associated-token-account derivation from pool state, token program and
  // mint, so reserves_address can rebuild the reserves key from the record; sol_value starts at 0.
  LstState record(const Pubkey& m, const Pubkey& calculator) const {
    return LstState{
        .pool_reserves_bump = Pubkey::find_program_address(
                                  {addresses.pool_state.as_span(), kToken.as_span(), m.as_span()},
                                  solana::ASSOCIATED_TOKEN_PROGRAM_ID)
                                  .second,
        .sol_value = 0,
        .mint = m,
        .sol_value_calculator = calculator};
  }
  // Dereferences reserves_address unchecked, so it relies on the derivation succeeding for the
  // fixture's records.
  Pubkey reserves(std::size_t i) const { return *reserves_address(addresses, records[i], kToken); }

  // lst_data_list is kept parallel to records: entry 0 is wSOL with a default calculator of kind
  // Wsol, entry 1 the SPL LST whose calculator reads kStakePool. The encoded records become the
  // stored list account, so a later list update has something to compare against.
  Fixture() {
    records = {record(WSOL_MINT, WSOL_CALCULATOR_PROGRAM_ID),
               record(kB, SPL_CALCULATOR_PROGRAM_ID)};
    SolValueCalculator spl;
    spl.kind = CalculatorKind::Spl;
    spl.lst_mint = kB;
    spl.stake_pool = kStakePool;
    // A shared epoch counter starting at 0; nothing in these tests refreshes the stake pool, so
    // the value is never compared.
    spl.epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
    model.lst_data_list = {LstData{std::nullopt, SolValueCalculator{}, kToken},
                           LstData{std::nullopt, spl, kToken}};
    model.lst_state_list_account.data = fixtures::encode_lst_state_list(records);
    model.program_id = kProgram;
    model.lst_state_list_addr = addresses.lst_state_list;
    model.pool_state_addr = addresses.pool_state;
  }

  // Flat-fee pricing unless told otherwise, total SOL value 1 and kLp as the LP mint, so the LP
  // supply step knows which mint to read.
  std::vector<std::uint8_t> pool_state(const Pubkey& pricing = FLAT_FEE_PRICING_PROGRAM_ID) const {
    return fixtures::encode_pool_state(
        {.total_sol_value = 1, .pricing_program = pricing, .lp_token_mint = kLp});
  }
};

TEST(InfinityUpdate, FirstPassFillsTheModel) {
  Fixture f;
  // Before any state is known: the list, the pool state, then each LST's calculator account
  // followed by its reserves; wSOL's calculator needs no account, so reserves(0) follows directly.
  EXPECT_EQ(infinity_accounts_to_update(f.model),
            (std::vector<Pubkey>{f.addresses.lst_state_list, f.addresses.pool_state, f.reserves(0),
                                 kStakePool, f.reserves(1)}));
  amm::AccountMap map;
  map[f.addresses.pool_state] = account(f.pool_state());
  map[f.reserves(0)] = account(token_account(700));
  map[f.reserves(1)] = account(token_account(300));
  map[kLp] = account(mint(5'000));
  // The map has no stake pool account, so the SPL calculator keeps its absent state and the update
  // still succeeds.
  ASSERT_TRUE(infinity_update(f.model, map));
  EXPECT_EQ(f.model.lst_data_list[0]->reserves_balance, 700u);
  EXPECT_EQ(f.model.lst_data_list[1]->reserves_balance, 300u);
  ASSERT_TRUE(f.model.pricing_prog);
  EXPECT_EQ(f.model.pricing_prog->fee_accounts.size(), 2u);
  EXPECT_EQ(f.model.lp_mint_supply, 5'000u);
  const auto keys = infinity_accounts_to_update(f.model);
  // Two fixed keys, the pricing state and two fee accounts, the three LST keys, then the LP mint;
  // the pricing keys come right after the two fixed ones.
  ASSERT_EQ(keys.size(), 2 + 3 + 3 + 1u);  // pricing: the state and two fee accounts
  EXPECT_EQ(keys[2], flat_fee_state_address());
  EXPECT_EQ(keys.back(), kLp);

  // An uninitialised reserves account or LP mint is refused; the old values stay.
  map[f.reserves(1)] = account(token_account(1, 0));
  map[kLp] = account(mint(9, 0));
  // The step fails on the uninitialised reserves account while the stored balance stays 300.
  EXPECT_EQ(update_lst_data(f.model, map).error().message(), kInvalidData);
  EXPECT_EQ(update_lp_mint_supply(f.model, map).error().message(), kInvalidData);
  EXPECT_EQ(f.model.lst_data_list[1]->reserves_balance, 300u);
  EXPECT_EQ(f.model.lp_mint_supply, 5'000u);
}

TEST(InfinityUpdate, EveryStepFailingReportsTheFirst) {
  Fixture f;
  // The model's stored pool state is made undecodable, alongside the undecodable list and pool
  // state accounts in the map.
  f.model.pool_state_account = account(std::vector<std::uint8_t>(10));  // unreadable
  amm::AccountMap map;
  // A valid stake pool account (type 1) for a different mint, so the SPL calculator update fails
  // on the mint mismatch.
  spl_stake_pool::StakePoolAccount other;
  other.account_type = 1;
  other.pool_mint = Pubkey::from_seed_text("another mint");
  map[kStakePool] = account(spl_stake_pool::fixtures::encode(other));
  map[f.addresses.lst_state_list] = account(std::vector<std::uint8_t>(81));
  map[f.addresses.pool_state] = account(std::vector<std::uint8_t>(177));
  EXPECT_EQ(update_lst_state_list(f.model, map).error().message(), "Invalid lst state data");
  EXPECT_EQ(update_pool_state(f.model, map).error().message(), "Invalid pool state data");
  // The LP supply step fails on the pool state as well, before it reaches any mint.
  EXPECT_EQ(update_lp_mint_supply(f.model, map).error().message(), "Invalid pool state data");
  // infinity_update reports the calculator's mismatch, so that step's error is the one it surfaces
  // among all the failing steps.
  EXPECT_EQ(infinity_update(f.model, map).error().message(),
            "LST mint and stake pool does not match");
}

TEST(InfinityUpdate, ListChanges) {
  Fixture f;
  f.model.lst_data_list[0]->reserves_balance = 11;
  f.model.lst_data_list[1]->reserves_balance = 22;
  // Each case runs on a copy of the fixture model, updates only the list, and checks that the
  // stored list account now decodes to the new list.
  const auto apply = [&](std::vector<LstState> list) {
    InfinityPoolModel m = f.model;
    amm::AccountMap map;
    map[f.addresses.lst_state_list] = account(fixtures::encode_lst_state_list(list));
    EXPECT_TRUE(update_lst_state_list(m, map));
    EXPECT_EQ(*decode_lst_state_list(m.lst_state_list_account.data), list);
    return m;
  };
  // A missing LST entry shows as nullopt, a present one as its reserves balance.
  const auto balances = [](const InfinityPoolModel& m) {
    std::vector<std::optional<std::uint64_t>> out;
    for (const auto& d : m.lst_data_list) out.push_back(d ? d->reserves_balance : std::nullopt);
    return out;
  };
  using Balances = std::vector<std::optional<std::uint64_t>>;

  // Flags and values alone keep the data.
  auto flags = f.records;
  // Mint and calculator unchanged, so the data survives changes to flags and values.
  flags[0].is_input_disabled = 1;
  flags[1].sol_value = 99;
  EXPECT_EQ(balances(apply(flags)), (Balances{11, 22}));

  // An appended LST is unsupported; the others keep theirs.
  auto appended = f.records;
  // A mint with no data in the model gets an absent entry; the existing entries keep their
  // balances.
  appended.push_back(f.record(Pubkey::from_seed_text("new lst"), SPL_CALCULATOR_PROGRAM_ID));
  const auto m = apply(appended);
  EXPECT_EQ(balances(m), (Balances{11, 22, std::nullopt}));
  EXPECT_FALSE(m.lst_data_list[2]);

  // Swapped places: each keeps its data.
  const auto swapped = apply({f.records[1], f.records[0]});
  EXPECT_EQ(balances(swapped), (Balances{22, 11}));
  EXPECT_EQ(swapped.lst_data_list[0]->calculator.kind, CalculatorKind::Spl);

  // A calculator of another kind drops the LST.
  auto changed = f.records;
  // Same mint but another calculator program, so the old calculator no longer fits and the entry
  // is cleared.
  changed[1].sol_value_calculator = SANCTUM_SPL_CALCULATOR_PROGRAM_ID;
  const auto dropped = apply(changed);
  EXPECT_EQ(balances(dropped), (Balances{11, std::nullopt}));
  EXPECT_FALSE(dropped.lst_data_list[1]);
}

TEST(InfinityUpdate, PricingFollowsThePoolState) {
  Fixture f;
  amm::AccountMap map;
  map[f.addresses.pool_state] = account(f.pool_state());
  // The first flat-fee pool state creates the pricing object.
  ASSERT_TRUE(update_pool_state(f.model, map));
  ASSERT_TRUE(f.model.pricing_prog);
  f.model.pricing_prog->program_state = ProgramState{};  // marks this pricing object

  // The same program keeps it.
  ASSERT_TRUE(update_pool_state(f.model, map));
  EXPECT_TRUE(f.model.pricing_prog->program_state);

  // Another program that is unknown drops it with no error.
  map[f.addresses.pool_state] = account(f.pool_state(Pubkey::from_seed_text("other pricing")));
  ASSERT_TRUE(update_pool_state(f.model, map));
  EXPECT_FALSE(f.model.pricing_prog);

  // Back to the flat-fee program: created afresh and updated from the same map.
  map[f.addresses.pool_state] = account(f.pool_state());
  // A 34-byte flat-fee state whose byte 32 is read as lp_withdrawal_fee_bps = 100.
  std::vector<std::uint8_t> state(34, 0);
  state[32] = 100;
  map[flat_fee_state_address()] = account(state);
  ASSERT_TRUE(update_pool_state(f.model, map));
  ASSERT_TRUE(f.model.pricing_prog && f.model.pricing_prog->program_state);
  EXPECT_EQ(f.model.pricing_prog->program_state->lp_withdrawal_fee_bps, 100);

  // A new pricing model whose update fails is still kept, and the error reported.
  f.model.pricing_prog.reset();
  // One byte short of that state, so decoding the new pricing model fails.
  map[flat_fee_state_address()] = account(std::vector<std::uint8_t>(33));
  EXPECT_EQ(update_pool_state(f.model, map).error().message(), "Invalid program state data");
  // The new pricing object is set before its own update runs, so it survives that update's
  // failure.
  EXPECT_TRUE(f.model.pricing_prog);
}

}  // namespace
}  // namespace kestrom::pools::sanctum_infinity
