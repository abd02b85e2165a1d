/*
 * Tests the stake-pool state against byte-built accounts: labels and derived keys on construction,
 * freshness through the shared clock, and update order and failure. They also cover deposit cap
 * decoding, the validator list's count handling, the program addresses against recorded vectors,
 * and the error texts. Each state test starts from `Fixture`, whose clock and pool agree on epoch
 * 5. The fixture's account map holds the pool, a one-entry validator list and a funded reserve, so
 * `update_pool` succeeds until a test changes the map.
 */
#include "pools/spl_stake_pool/state.h"

#include <gtest/gtest.h>

#include <limits>

#include "pools/common/account_testing.h"
#include "pools/common/vectors_testing.h"
#include "pools/spl_stake_pool/stake_pool_testing.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::pools::spl_stake_pool {
namespace {

using pools::testing::account_with;

using fixtures::encode;
using fixtures::key;

const Pubkey kPoolAddress = Pubkey::from_seed_text("spl pool");
const Pubkey kProgram = Pubkey::from_str_unchecked("SPoo1Ku8WFXoNDMHPsrGSTSG1Y47rzgn41SLUNakuHy");

// The stake deposit authority is the pool's own derived deposit authority, and the SOL one is
// absent, so this pool is not guarded. An epoch of 5 matches the fixture's clock.
StakePoolAccount pool_account() {
  StakePoolAccount s;
  s.account_type = 1;
  s.validator_list = key(4);
  s.reserve_stake = key(5);
  s.pool_mint = key(6);
  s.manager_fee_account = key(7);
  s.token_program_id = solana::TOKEN_PROGRAM_ID;
  s.stake_deposit_authority = deposit_authority_address(kProgram, kPoolAddress);
  s.total_lamports = 1'000;
  s.pool_token_supply = 900;
  s.last_update_epoch = 5;
  return s;
}

// The count is passed apart from the entries, so tests can write a count the data does not back.
std::vector<std::uint8_t> validator_list_bytes(std::uint32_t count,
                                               const std::vector<ValidatorStakeEntry>& entries) {
  solana::BorshWriter w;
  // Account type 2, a maximum of 50, then the count.
  w.u8(2).u32(50).u32(count);
  for (const auto& e : entries) {
    w.u64(e.active_stake_lamports).u64(e.transient_stake_lamports).u64(e.last_update_epoch);
    w.u64(e.transient_seed_suffix).u32(e.unused).u32(e.validator_seed_suffix).u8(e.status);
    w.pubkey(e.vote_account);
  }
  return std::move(w).take();
}

std::vector<std::uint8_t> cap_bytes(std::uint64_t amount, std::uint8_t kind) {
  solana::BorshWriter w;
  w.u64(amount).u8(kind);
  return std::move(w).take();
}

struct Fixture {
  amm::ClockRef clock;
  SplStakePoolState state;
  amm::AccountMap accounts;

  // The state is built first, so before any update it holds only the decoded pool and the derived
  // keys.
  explicit Fixture(const StakePoolAccount& account) {
    clock.epoch->store(5);
    amm::KeyedAccount keyed{.key = kPoolAddress,
                            .account = {.lamports = 1, .data = encode(account), .owner = kProgram},
                            .params = std::nullopt};
    // Dereferenced unchecked, so a pool account that fails to decode would break the fixture
    // itself.
    state = *SplStakePoolState::from_keyed_account(keyed, clock);
    accounts[kPoolAddress] = keyed.account;
    ValidatorStakeEntry entry{.active_stake_lamports = 10'000, .vote_account = key(20)};
    accounts[account.validator_list] = account_with(validator_list_bytes(1, {entry}));
    // The reserve holds 7,000,000 lamports, which is non-zero, so the reserve step of an update
    // passes.
    accounts[account.reserve_stake] = account_with({}, 7'000'000);
  }
};

TEST(SplStakePoolState, BuildsFromTheAccountWithItsLabelAndDerivedKeys) {
  Fixture f(pool_account());
  EXPECT_EQ(f.state.label, key(6).to_base58() + " stake pool");
  EXPECT_EQ(f.state.program_id, kProgram);
  EXPECT_EQ(f.state.main_account(), kPoolAddress);
  EXPECT_EQ(f.state.lst_mint(), key(6));
  EXPECT_EQ(f.state.deposit_cap_address, deposit_cap_address(kPoolAddress));
  // Construction reads only the pool account, so the list stays empty and the reserve stays at 0
  // until `update_pool`.
  EXPECT_TRUE(f.state.validator_list.validators.empty());
  EXPECT_EQ(f.state.reserve_lamports, 0u);

  amm::KeyedAccount named{.key = kPoolAddress,
                          .account = {.data = encode(pool_account()), .owner = kProgram},
                          .params = json::Value("Jito Staked SOL")};
  EXPECT_EQ(SplStakePoolState::from_keyed_account(named, f.clock)->label,
            "Jito Staked SOL stake pool");
  named.params = json::Value(true);  // not a string: the mint names it
  EXPECT_EQ(SplStakePoolState::from_keyed_account(named, f.clock)->label,
            key(6).to_base58() + " stake pool");

  // Truncating the data to 100 bytes makes the pool decoder run out of input partway through the
  // record.
  named.account.data.resize(100);
  EXPECT_EQ(SplStakePoolState::from_keyed_account(named, f.clock).error().message(),
            "failed to fill whole buffer");
}

TEST(SplStakePoolState, FreshnessFollowsTheSharedEpochAcrossCopies) {
  Fixture f(pool_account());
  // The copy shares the fixture's epoch cell, so a store made through the clock reaches it.
  const SplStakePoolState copy = f.state;
  EXPECT_TRUE(copy.is_fresh());
  // At epoch 6 the pool's `last_update_epoch` of 5 is behind the clock, so the copy turns stale
  // and stake withdrawals are refused.
  f.clock.epoch->store(6);
  EXPECT_FALSE(copy.is_fresh());
  EXPECT_FALSE(copy.can_accept_stake_withdrawals());
}

TEST(SplStakePoolState, UpdateReadsPoolListAndReserve) {
  Fixture f(pool_account());
  // The pool is not guarded, so there are three keys: pool, list (`key(4)`) and reserve
  // (`key(5)`).
  EXPECT_EQ(f.state.pool_accounts_to_update(), (std::vector<Pubkey>{kPoolAddress, key(4), key(5)}));
  ASSERT_TRUE(f.state.update_pool(f.accounts));
  ASSERT_EQ(f.state.validator_list.validators.size(), 1u);
  EXPECT_EQ(f.state.validator_list.validators[0].vote_account, key(20));
  EXPECT_EQ(f.state.reserve_lamports, 7'000'000u);
  EXPECT_EQ(f.state.deposit_cap.kind, DepositCap::Kind::None);  // not guarded: never read

  // A reserve of 0 lamports fails the update and keeps the lamports read before.
  f.accounts[key(5)].lamports = 0;
  auto failed = f.state.update_pool(f.accounts);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "WrongStakeStake");
  EXPECT_EQ(failed.error().detail<SplStakePoolErrorDetail>()->error,
            SplStakePoolError::WrongStakeStake);
  // The failure came at the reserve step, after the earlier parts had been replaced, so the value
  // read before is kept.
  EXPECT_EQ(f.state.reserve_lamports, 7'000'000u);

  // Without the list account, the update fails at its second step, with a message naming the
  // missing key.
  f.accounts.erase(key(4));
  EXPECT_EQ(f.state.update_pool(f.accounts).error().message(),
            key(4).to_base58() + " missing in accounts_map");
}

TEST(SplStakePoolState, GuardedPoolReadsItsDepositCap) {
  StakePoolAccount account = pool_account();
  // Handing the SOL deposit authority to the cap address is enough to guard the pool.
  account.sol_deposit_authority = deposit_cap_address(kPoolAddress);
  Fixture f(account);
  const Pubkey cap = f.state.deposit_cap_address;
  EXPECT_TRUE(f.state.is_guarded());
  // The cap key sits between the list and the reserve.
  EXPECT_EQ(f.state.pool_accounts_to_update(),
            (std::vector<Pubkey>{kPoolAddress, key(4), cap, key(5)}));

  // Missing: the pool and list are replaced before the failure.
  auto missing = f.state.update_pool(f.accounts);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), cap.to_base58() + " missing in accounts_map");
  EXPECT_EQ(f.state.validator_list.validators.size(), 1u);
  // The reserve step is never reached, so `reserve_lamports` stays at 0.
  EXPECT_EQ(f.state.reserve_lamports, 0u);

  struct Case {
    std::vector<std::uint8_t> data;
    std::optional<DepositCap> cap;
    const char* error;
  };
  // A lamports cap of 9 padded to 40 bytes with 0xff shows that bytes after the kind are ignored.
  std::vector<std::uint8_t> long_cap = cap_bytes(9, 1);
  long_cap.resize(40, 0xff);
  // Kind 2 decodes as pool tokens. Kinds 3 and 0 fail the kind check, and 8 zero bytes fail the
  // 9-byte length check before any read.
  const Case cases[] = {
      {cap_bytes(5'000, 2), DepositCap{DepositCap::Kind::PoolTokens, 5'000}, nullptr},
      {long_cap, DepositCap{DepositCap::Kind::Lamports, 9}, nullptr},
      {cap_bytes(5'000, 3), std::nullopt, "invalid deposit cap"},
      {cap_bytes(5'000, 0), std::nullopt, "invalid deposit cap"},
      {std::vector<std::uint8_t>(8, 0), std::nullopt, "Invalid deposit cap state account data"},
  };
  // The same state is updated once per case, so each success overwrites the cap the previous case
  // left.
  for (const auto& c : cases) {
    f.accounts[cap] = account_with(c.data);
    auto r = f.state.update_pool(f.accounts);
    if (c.cap) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(f.state.deposit_cap, *c.cap);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(ValidatorList, CountIsTrustedUpToTheDataAndNeverSizesAnAllocation) {
  ValidatorStakeEntry e{.active_stake_lamports = 1,
                        .transient_stake_lamports = 2,
                        .last_update_epoch = 3,
                        .transient_seed_suffix = 4,
                        .unused = 5,
                        .validator_seed_suffix = 6,
                        .status = 7,
                        .vote_account = key(8)};
  auto one = validator_list_bytes(1, {e});
  // Nine header bytes (u8, u32, u32) plus one 73-byte entry (four u64, two u32, a u8 and a key).
  ASSERT_EQ(one.size(), 9u + 73u);
  auto decoded = decode_validator_list(one);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->validators, std::vector<ValidatorStakeEntry>{e});
  EXPECT_EQ(decoded->max_validators, 50u);

  auto empty = validator_list_bytes(0, {});
  // A zero count ignores the 491 padding bytes that follow the header.
  empty.resize(500, 0xee);
  EXPECT_TRUE(decode_validator_list(empty)->validators.empty());

  // Each count claims more entries than are written, so decoding fails at the second entry; the
  // largest u32 fails the same way instead of allocating.
  for (std::uint32_t count : {2u, std::numeric_limits<std::uint32_t>::max()}) {
    auto short_list = validator_list_bytes(count, {e});
    EXPECT_EQ(decode_validator_list(short_list).error().message(), "failed to fill whole buffer");
  }
  auto bad_type = one;
  // Tag 3 is one past the highest tag the decoder accepts.
  bad_type[0] = 3;
  EXPECT_EQ(decode_validator_list(bad_type).error().message(), "Unexpected variant tag: 3");
}

// The pool's program addresses against Solana's own @solana/web3.js.
TEST(SplStakePoolAddresses, MatchSolanasOwnDerivations) {
  // Expected addresses are read from a text file of recorded vectors, with each group selected by
  // its label.
  const auto path = pools::testing::source_root() / "pools/stakedex/testdata/addresses.txt";
  auto pk = [](const std::string& text) { return *Pubkey::from_base58(text); };
  int compared = 0;
  for (const auto& v : pools::testing::load_vector_lines(path, "spl_deposit_authority")) {
    EXPECT_EQ(deposit_authority_address(pk(v[0]), pk(v[1])), pk(v[2]));
    ++compared;
  }
  for (const auto& v : pools::testing::load_vector_lines(path, "spl_withdraw_authority")) {
    EXPECT_EQ(withdraw_authority_address(pk(v[0]), pk(v[1])), pk(v[2]));
    ++compared;
  }
  for (const auto& v : pools::testing::load_vector_lines(path, "spl_validator_stake")) {
    // The fourth field is the seed suffix in decimal, narrowed to the u32 the derivation takes.
    EXPECT_EQ(validator_stake_address(pk(v[0]), pk(v[1]), pk(v[2]),
                                      static_cast<std::uint32_t>(std::stoul(v[3]))),
              pk(v[4]));
    ++compared;
  }
  for (const auto& v : pools::testing::load_vector_lines(path, "deposit_cap")) {
    EXPECT_EQ(deposit_cap_address(pk(v[0])), pk(v[1]));
    ++compared;
  }
  // The total guards against a file that is missing or read only in part, which would otherwise
  // pass with few or no comparisons.
  EXPECT_EQ(compared, 80);
}

TEST(SplStakePoolError, TextsAndNames) {
  // Most variants display their own name, while some carry a sentence; `debug_text` always gives
  // the name.
  EXPECT_EQ(display_text(SplStakePoolError::AlreadyInUse), "AlreadyInUse");
  EXPECT_EQ(display_text(SplStakePoolError::WrongStakeStake), "WrongStakeStake");
  EXPECT_EQ(display_text(SplStakePoolError::ExceededSlippage),
            "Instruction exceeds desired slippage limit");
  EXPECT_EQ(debug_text(SplStakePoolError::ExceededSlippage), "ExceededSlippage");
  EXPECT_EQ(display_text(SplStakePoolError::MissingRequiredSysvar),
            "Missing required sysvar account");
  EXPECT_EQ(display_text(SplStakePoolError::ReserveDepleted), "ReserveDepleted");
}

}  // namespace
}  // namespace kestrom::pools::spl_stake_pool
