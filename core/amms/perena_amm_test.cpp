/*
 * Exercises PerenaAmm on fixture pools holding tokens A and B at W each. The tests cover registry
 * construction and size checks, the update's need for all three accounts, swap and LP quotes with
 * their fees, a mint index that stays fixed across updates, config rates taking effect at update,
 * the swap's account list, and randomised pools that must quote or fail without faults. Helpers
 * decode and rewrite the pool record, so each case can change single fields and rebuild.
 */
#include "core/amms/perena_amm.h"

#include <gtest/gtest.h>

#include <random>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/real_pools.h"
#include "pools/numeraire/swap.h"
#include "program-interfaces/anchor_account.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace nm = pools::numeraire;
using amm::AccountMap;
using amm::AmmPtr;
using amm::QuoteParams;
using amm::SwapMode;
using solana::Pubkey;
using testing::exact_in;
using nm::u128;

// The fixture pool holds only A and B, so C serves as a mint the pool does not know unless a test
// adds it.
const Pubkey A = testing::real_pool_key("perena-mints", "a");
const Pubkey B = testing::real_pool_key("perena-mints", "b");
const Pubkey C = testing::real_pool_key("perena-mints", "c");
// Amount per fixture token; two tokens of W match the LP test's total of 2 × 10^12 numeraire.
constexpr std::uint64_t W = 1'000'000'000'000;

testing::PoolAccounts fixture() { return testing::perena_pool("perena", {A, B}, W); }

nm::NumerairePool decoded(const testing::PoolAccounts& accounts) {
  return parse_numeraire_pool(accounts.pool.account.data).value();
}

// The pool account of `accounts` rewritten from `pool`.
void rewrite(testing::PoolAccounts& accounts, const nm::NumerairePool& pool) {
  accounts.pool.account.data = nm::testing::pool_account_data(pool);
}

// Builds through the registry and updates with all three accounts. A failure is recorded by EXPECT
// and returns null, so callers can ASSERT on the pointer.
AmmPtr updated(const testing::PoolAccounts& accounts) {
  auto built = amm_from_keyed_account(accounts.pool, {});
  EXPECT_TRUE(built && *built);
  if (!built || !*built) return nullptr;
  const auto r = (*built)->update(accounts.all());
  EXPECT_TRUE(r) << r.error().message();
  return std::move(*built);
}

std::optional<std::uint32_t> code_of(const Error& e) { return nm::numeraire_error_number(e); }

TEST(PerenaAmm, BuiltByTheRegistryFromAPoolAccountOfExactly4024Bytes) {
  const auto accounts = fixture();
  const AmmPtr pool = updated(accounts);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->label(), "Perena");
  EXPECT_EQ(pool->program_id(), program_interfaces::PERENA_PROGRAM_ID);
  EXPECT_EQ(pool->get_reserve_mints(), (std::vector{A, B}));
  const Pubkey lp = decoded(accounts).lp_mint;
  EXPECT_EQ(pool->get_accounts_to_update(), (std::vector{accounts.pool.key, nm::config_address(), lp}));
  EXPECT_EQ(nm::config_address(),
            Pubkey::find_program_address({solana::seed_bytes("config")},
                                         program_interfaces::PERENA_PROGRAM_ID)
                .first);
  testing::expect_registry_answers(*pool);

  // 7 bytes is below the discriminator, and the other two sizes miss 4,024 by one. Each bad record
  // must also fail an update of a clone of the good pool.
  for (const std::size_t size : {std::size_t{4'023}, std::size_t{4'025}, std::size_t{7}}) {
    SCOPED_TRACE(size);
    auto bad = accounts;
    bad.pool.account.data = nm::testing::pool_account_data(decoded(accounts), size);
    const auto built = PerenaAmm::from_keyed_account(bad.pool, {});
    ASSERT_FALSE(built);
    if (size == 7) {
      EXPECT_EQ(built.error().message(), "Not enough data for discriminator");
    } else {
      EXPECT_EQ(built.error().message(),
                fmt::format("Account data size mismatch: {} bytes, expected 4024", size));
    }
    // Cloning leaves the test's pool untouched for the next size.
    EXPECT_FALSE(pool->clone_boxed()->update(bad.all()));
  }
}

TEST(PerenaAmm, UpdatesNeedAllThreeAccounts) {
  const auto accounts = fixture();
  const Pubkey lp = decoded(accounts).lp_mint;
  const AmmPtr pool = updated(accounts);
  ASSERT_TRUE(pool);
  // Removing any one of the three accounts gives the same message.
  for (const Pubkey& gone : {accounts.pool.key, nm::config_address(), lp}) {
    AccountMap map = accounts.all();
    map.erase(gone);
    EXPECT_EQ(pool->clone_boxed()->update(map).error().message(), "Missing account in AMM");
  }
  AccountMap map = accounts.all();
  // A config shorter than the discriminator is also reported as missing.
  map[nm::config_address()].data.resize(7);
  EXPECT_EQ(pool->clone_boxed()->update(map).error().message(), "Missing account in AMM");
  map = accounts.all();
  // 1,481 bytes passes the discriminator check but fails the config size check.
  map[nm::config_address()].data.resize(1'481);
  EXPECT_FALSE(pool->clone_boxed()->update(map));
  map = accounts.all();
  // An 83-byte LP mint fails the exact mint-length check.
  map[lp].data.resize(83);
  EXPECT_FALSE(pool->clone_boxed()->update(map));
}

TEST(PerenaAmm, QuotesSwapsBothWaysWithTheRatioFee) {
  const auto accounts = fixture();
  const AmmPtr pool = updated(accounts);
  ASSERT_TRUE(pool);
  // 501 in gives 498 out. The fee of 1 means 500 was swapped, and fee_pct 0.0004 comes from the
  // ratio words, not from 1/501.
  const auto in = pool->quote(exact_in(501, A, B));
  ASSERT_TRUE(in) << in.error().message();
  EXPECT_EQ(in->in_amount, 501u);
  EXPECT_EQ(in->out_amount, 498u);
  EXPECT_EQ(in->fee_amount, 1u);
  EXPECT_EQ(in->fee_mint, A);
  EXPECT_EQ(in->fee_pct, *math::Decimal::from_str("0.0004"));
  // Asking for those 498 back out requires the same 501 in with the same fee, so both directions
  // agree here.
  const auto out = pool->quote({.amount = 498, .input_mint = A, .output_mint = B,
                                .swap_mode = SwapMode::ExactOut});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->in_amount, 501u);
  EXPECT_EQ(out->out_amount, 498u);
  EXPECT_EQ(out->fee_amount, 1u);
  // C has no index in the pool, so the swap path reports a missing account.
  EXPECT_EQ(pool->quote(exact_in(501, A, C)).error().message(), "Missing account in AMM");

  // Equal ratio words: no fee.
  auto free = fixture();
  nm::NumerairePool record = decoded(free);
  // Equal numerator and denominator make fee_pct_of return zero before any division.
  record.swap_ratio_numerator = record.swap_ratio_denominator = 10'000;
  rewrite(free, record);
  const auto no_fee = updated(free)->quote(exact_in(501, A, B));
  ASSERT_TRUE(no_fee);
  EXPECT_EQ(no_fee->fee_amount, 0u);
  EXPECT_EQ(no_fee->fee_pct, math::Decimal::ZERO);

  // A pool whose header is unset is not quoted.
  auto unset = fixture();
  record = decoded(unset);
  // The header check runs before any mint lookup, so this message comes first.
  record.header_key = Pubkey();
  rewrite(unset, record);
  EXPECT_EQ(updated(unset)->quote(exact_in(501, A, B)).error().message(),
            "The pool should be updated before quoting");
}

TEST(PerenaAmm, QuotesDepositsAndRedemptionsOnTheLpMint) {
  const auto accounts = fixture();
  const Pubkey lp = decoded(accounts).lp_mint;
  auto built = PerenaAmm::from_keyed_account(accounts.pool, {});
  ASSERT_TRUE(built);
  // Before the first update there is no LP supply.
  EXPECT_EQ(code_of((*built)->quote(exact_in(1'000'000, A, lp)).error()),
            nm::error_number(nm::NumeraireError::IncorrectAccounts));
  ASSERT_TRUE((*built)->update(accounts.all()));
  const AmmPtr& pool = *built;

  // LP supply 10^9 against a total of 2 × 10^12 numeraire: 1 LP per 2,000 numeraire.
  const auto deposit = pool->quote(exact_in(1'000'000'000, A, lp));
  ASSERT_TRUE(deposit) << deposit.error().message();
  EXPECT_NEAR(static_cast<double>(deposit->out_amount), 500'000.0, 500.0);
  EXPECT_GT(deposit->fee_amount, 0u);  // the balancing swap's fee, in A
  EXPECT_EQ(deposit->fee_mint, A);
  // Redeeming those 500,000 LP into B returns about 10^9, within 10^6.
  const auto redeem = pool->quote(exact_in(500'000, lp, B));
  ASSERT_TRUE(redeem) << redeem.error().message();
  EXPECT_NEAR(static_cast<double>(redeem->out_amount), 1'000'000'000.0, 1'000'000.0);
  EXPECT_EQ(redeem->fee_amount, 200'000u);  // the half swapped from A, at 0.04 %
  // On an LP path an unknown mint gives IncorrectAccounts, not the missing-account error.
  EXPECT_EQ(code_of(pool->quote(exact_in(500'000, lp, C)).error()),
            nm::error_number(nm::NumeraireError::IncorrectAccounts));
  // Exact-out is handled before the LP checks, so the LP mint falls through to the swap lookup and
  // its missing-account error.
  EXPECT_EQ(pool->quote({.amount = 5, .input_mint = lp, .output_mint = B,
                         .swap_mode = SwapMode::ExactOut})
                .error()
                .message(),
            "Missing account in AMM");
  // Quoting never changes the pool.
  EXPECT_EQ(pool->quote(exact_in(1'000'000'000, A, lp))->out_amount, deposit->out_amount);
}

TEST(PerenaAmm, UpdatesKeepTheMintIndexAndApplyConfigRates) {
  auto accounts = fixture();
  const AmmPtr pool = updated(accounts);
  ASSERT_TRUE(pool);
  const std::uint64_t before = pool->quote(exact_in(1'000'000, A, B))->out_amount;

  // A token added after construction is listed but cannot be quoted or swapped.
  nm::NumerairePool record = decoded(accounts);
  // Slot 2 is the third entry, and token_count 3 makes C live in the record, while the AMM's mint
  // index still holds only A and B.
  record.tokens[2] = nm::testing::balanced_token(accounts.pool.key, C, 2, W);
  record.token_count = 3;
  rewrite(accounts, record);
  ASSERT_TRUE(pool->update(accounts.all()));
  EXPECT_EQ(pool->get_reserve_mints(), (std::vector{A, B, C}));
  // Quoting and swap building both go through that index, so C fails in each.
  EXPECT_EQ(pool->quote(exact_in(1'000, A, C)).error().message(), "Missing account in AMM");
  amm::SwapParams params;
  params.source_mint = C;
  params.destination_mint = A;
  EXPECT_EQ(pool->get_swap_and_account_metas(params).error().message(), "Missing account in AMM");

  // A config rate of 3/2 for A takes effect at the next update, whatever the pool stores.
  nm::NumeraireConfig config;
  // Slot 4 is chosen freely; the rate is tied to A by its mint.
  config.rate_mints[4] = A;
  config.rate_numerators[4] = 3;
  config.rate_denominators[4] = 2;
  accounts.dependents[nm::config_address()].data = nm::testing::config_account_data(config);
  // Changing the account map alone has no effect until update runs.
  EXPECT_EQ(pool->quote(exact_in(1'000'000, A, B))->out_amount, before);
  ASSERT_TRUE(pool->update(accounts.all()));
  // The expectation applies the same rate to a local copy of the record and runs the same exact-in
  // computation, so the AMM must match it exactly and beat the earlier output.
  record.tokens[0].rate_numerator = 3;
  record.tokens[0].rate_denominator = 2;
  const auto expected =
      nm::swap_exact_in_compute(1'000'000, 0, std::nullopt, record.tokens[0], record.tokens[1], record);
  ASSERT_TRUE(expected);
  EXPECT_EQ(pool->quote(exact_in(1'000'000, A, B))->out_amount, expected->amount_out);
  EXPECT_GT(expected->amount_out, before);
}

TEST(PerenaAmm, SwapsNameBothTokenIndexesAndTheElevenAccounts) {
  const auto accounts = fixture();
  const AmmPtr pool = updated(accounts);
  ASSERT_TRUE(pool);
  const nm::NumerairePool record = decoded(accounts);
  amm::SwapParams params;
  params.source_mint = B;
  params.destination_mint = A;
  params.source_token_account = Pubkey::from_seed_text("user-b");
  params.destination_token_account = Pubkey::from_seed_text("user-a");
  params.token_transfer_authority = Pubkey::from_seed_text("user");
  const auto swap = pool->get_swap_and_account_metas(params);
  ASSERT_TRUE(swap) << swap.error().message();
  // B is the second pool token and A the first, so the swap names index 1 and then index 0.
  EXPECT_EQ(swap->swap, aggregator::make_swap<71>(std::uint8_t{1}, std::uint8_t{0}));
  // Twelve metas in all: the program id first, then the eleven accounts in PerenaSwapAccounts
  // order.
  const std::vector<Pubkey> keys = {program_interfaces::PERENA_PROGRAM_ID,
                                    accounts.pool.key,
                                    B,
                                    A,
                                    params.source_token_account,
                                    params.destination_token_account,
                                    record.tokens[1].token_vault,
                                    record.tokens[0].token_vault,
                                    nm::config_address(),
                                    params.token_transfer_authority,
                                    solana::TOKEN_PROGRAM_ID,
                                    solana::TOKEN_2022_PROGRAM_ID};
  ASSERT_EQ(swap->account_metas.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(swap->account_metas[i].pubkey, keys[i]) << i;
    // Positions 1 to 7 are writable: the pool, both mints, both user accounts and both vaults.
    // Nothing is a signer.
    EXPECT_EQ(swap->account_metas[i].is_writable, i >= 1 && i <= 7) << i;
    EXPECT_FALSE(swap->account_metas[i].is_signer);
  }
}

TEST(PerenaAmm, PoolsWithArbitraryFieldsGiveResultsOrErrorsNeverFaults) {
  // Balanced pools with fields overwritten by random values of every magnitude (token counts
  // above 10, decimals above 25, zero rates and weights, empty vaults, odd estimate scales):
  // every quote is a result or an error of that quote. Under the sanitizers this also shows
  // that nothing reads outside the records.
  std::mt19937_64 random(29);
  // Picks a bit width from 0 to 64 and shifts a random word down to it, so magnitudes spread
  // evenly over widths; for example, width 3 gives 0 to 7. Width 0 is handled separately because
  // shifting a 64-bit word by 64 is undefined.
  const auto any = [&]() -> std::uint64_t {
    const unsigned bits = static_cast<unsigned>(random() % 65);
    return bits == 0 ? 0 : random() >> (64 - bits);
  };
  int quoted = 0;
  for (int round = 0; round < 300; ++round) {
    auto accounts = testing::perena_pool("perena-random", {A, B, C}, W);
    nm::NumerairePool p = decoded(accounts);
    const Pubkey lp = p.lp_mint;
    for (int changes = 0; changes < 3; ++changes) {
      nm::NumeraireToken& t = p.tokens[random() % 3];
      // Values 0 to 14 pick the named fields and 15 falls to the default, so each of the sixteen
      // changes is reachable.
      switch (random() % 16) {
        case 0: t.vault_amount = any(); break;
        case 1: t.numeraire_reserve = any(); break;
        case 2: t.curvature = (u128{any()} << (random() % 64)); break;
        case 3: t.token_offset = any(); break;
        case 4: t.numeraire_offset = any(); break;
        case 5: t.unit_scale = (u128{any()} << (random() % 64)); break;
        case 6: t.token_decimals = static_cast<std::uint8_t>(random()); break;
        case 7: t.plan_bound_low = static_cast<double>(any()) / static_cast<double>(any()); break;
        case 8: t.plan_bound_high = -static_cast<double>(any()); break;
        // Counts up to 12 go past the ten token slots.
        case 9: p.token_count = static_cast<std::uint8_t>(random() % 13); break;
        case 10: p.weights[random() % 10] = static_cast<std::uint32_t>(any()); break;
        case 11: p.weight_sum = any(); break;
        case 12: p.swap_ratio_numerator = static_cast<std::uint32_t>(any()); break;
        case 13: p.swap_ratio_denominator = static_cast<std::uint32_t>(any()); break;
        case 14: p.estimate_decimals = static_cast<std::uint8_t>(random()); break;
        default: p.total_numeraire = any(); break;
      }
    }
    rewrite(accounts, p);
    nm::NumeraireConfig config;
    // The random config rate lands on A or B, with any numerator and denominator, zero included.
    config.rate_mints[0] = random() % 2 ? A : B;
    config.rate_numerators[0] = static_cast<std::uint32_t>(any());
    config.rate_denominators[0] = static_cast<std::uint32_t>(any());
    accounts.dependents[nm::config_address()].data = nm::testing::config_account_data(config);
    auto built = PerenaAmm::from_keyed_account(accounts.pool, {});
    ASSERT_TRUE(built);
    // Pools the update refuses are skipped; only updated pools are quoted.
    if (!(*built)->update(accounts.all())) continue;
    const std::uint64_t amount = any();
    // These cover a swap each way, a deposit and a redemption, with one exact-out swap after them.
    for (const auto& [in, out] : {std::pair{A, B}, std::pair{C, A}, std::pair{A, lp},
                                  std::pair{lp, B}}) {
      quoted += (*built)->quote(exact_in(amount, in, out)).has_value();
    }
    quoted += (*built)
                  ->quote({.amount = amount, .input_mint = B, .output_mint = C,
                           .swap_mode = SwapMode::ExactOut})
                  .has_value();
  }
  // At least one success shows the random pools do not all fail, so the quote paths actually ran.
  EXPECT_GT(quoted, 0);
}

}  // namespace
}  // namespace kestrom::core
