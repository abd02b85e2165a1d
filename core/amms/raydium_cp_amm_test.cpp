/*
 * Tests RaydiumCpAmm through the amm::Amm interface on pools that CpPool builds from encoded
 * account bytes. The tests cover construction and registry answers, quotes net of the protocol,
 * fund and creator fees withheld in the vaults, the open time and the swap-status bit, Token-2022
 * transfer fees, update failures, swap account order and copies. Each test constructs with
 * from_keyed_account and then calls update with an AccountMap before it quotes, because quotes and
 * swap building need what update read. The clock lives in the fixture's AmmContext, so a store
 * into it after update changes later quotes. A last test replays SDK-generated vectors from a text
 * file.
 */
#include "core/amms/raydium_cp_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/raydium_cp/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using amm::Quote;
using amm::QuoteParams;
using pools::raydium_cp::AmmConfig;
using pools::raydium_cp::PoolState;
using solana::AccountMeta;
using solana::Pubkey;
using testing::TransferFeeConfigFixture;

using u128 = unsigned __int128;

const Pubkey kProgram = program_interfaces::RAYDIUM_CP_PROGRAM_ID;

// Builds an address from a readable label; every account in these tests is named this way.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(name);
}

using testing::error_of;

// A pool with its configuration, vaults and mints, and the clock the pool reads.
struct CpPool {
  Pubkey pool = key("cp-pool");
  PoolState state;
  AmmConfig config;
  // Each vault holds the withheld fees on top of the tradable reserve: 10,000,150 − (100 + 50) =
  // 10,000,000 for token 0 and 20,000,300 − (200 + 100) = 20,000,300 − 300 = 20,000,000 for token
  // 1, with the fees set in the constructor.
  std::uint64_t vault_0 = 10'000'150;
  std::uint64_t vault_1 = 20'000'300;
  // When set, the mint is written as a Token-2022 mint with this transfer-fee configuration; when
  // empty, as a classic token mint.
  std::optional<TransferFeeConfigFixture> fee_0;
  std::optional<TransferFeeConfigFixture> fee_1;
  // Holds the shared clock handles that the AMM keeps and reads at quote time.
  amm::AmmContext context;

  CpPool() {
    state.amm_config = key("cp-config");
    state.token_0_vault = key("cp-vault-0");
    state.token_1_vault = key("cp-vault-1");
    state.token_0_mint = key("cp-mint-0");
    state.token_1_mint = key("cp-mint-1");
    state.observation_key = key("cp-observation");
    state.auth_bump = 253;
    state.protocol_fees_token_0 = 100;
    state.fund_fees_token_0 = 50;
    state.protocol_fees_token_1 = 200;
    state.fund_fees_token_1 = 100;
    // The clock below starts exactly at this open time, so the pool trades from the start; epoch 5
    // selects the older transfer-fee entry in tests whose newer entry begins at epoch 10.
    state.open_time = 1'700'000'000;
    // 2,500 parts per million, a 0.25% trade fee.
    config.trade_fee_rate = 2500;
    context.clock_ref.unix_timestamp->store(1'700'000'000);
    context.clock_ref.epoch->store(5);
  }

  amm::KeyedAccount keyed_account() const {
    return {
        pool,
        testing::program_account(pools::raydium_cp::testing::pool_account_data(state), kProgram),
        std::nullopt};
  }

  // Rebuilds every account that update reads from the current fields, so changing a field and
  // calling accounts() again models an on-chain change.
  AccountMap accounts() const {
    AccountMap map;
    map[pool] = keyed_account().account;
    map[state.amm_config] =
        testing::program_account(pools::raydium_cp::testing::amm_config_data(config), kProgram);
    map[state.token_0_vault] = testing::program_account(
        testing::token_account_data(state.token_0_mint, vault_0), solana::TOKEN_PROGRAM_ID);
    map[state.token_1_vault] = testing::program_account(
        testing::token_account_data(state.token_1_mint, vault_1), solana::TOKEN_PROGRAM_ID);
    map[state.token_0_mint] = mint(fee_0);
    map[state.token_1_mint] = mint(fee_1);
    return map;
  }

  // The owner program follows the fee: Token-2022 when a transfer-fee configuration is given, the
  // classic token program otherwise.
  static solana::Account mint(const std::optional<TransferFeeConfigFixture>& fee) {
    return testing::program_account(testing::mint_data(fee),
                                    fee ? solana::TOKEN_2022_PROGRAM_ID : solana::TOKEN_PROGRAM_ID);
  }

  amm::AmmPtr updated() const { return updated_with(accounts()); }

  // Makes a fresh AMM and applies one update; a failed update is recorded as a test failure, but
  // the AMM is still returned so the test can check what its quotes then say.
  amm::AmmPtr updated_with(const AccountMap& map) const {
    auto amm = RaydiumCpAmm::from_keyed_account(keyed_account(), context).value();
    const auto r = amm->update(map);
    EXPECT_TRUE(r) << r.error().message();
    return amm;
  }

  // Quotes are exact-in only; these helpers fix the direction by mint order.
  QuoteParams zero_for_one(std::uint64_t amount) const {
    return {amount, state.token_0_mint, state.token_1_mint, amm::SwapMode::ExactIn};
  }
  QuoteParams one_for_zero(std::uint64_t amount) const {
    return {amount, state.token_1_mint, state.token_0_mint, amm::SwapMode::ExactIn};
  }
};

TEST(RaydiumCpAmm, ConstructionReadsThePoolAndAnswersLikeItsRegistryRow) {
  CpPool p;
  auto keyed = p.keyed_account();
  // Seven bytes cannot hold the account discriminator.
  keyed.account.data.resize(7);
  EXPECT_EQ(error_of(RaydiumCpAmm::from_keyed_account(keyed, p.context)),
            "Not enough data for discriminator");
  keyed.account.data = p.keyed_account().account.data;
  // 636 bytes get past the discriminator but still fall short of the pool state.
  keyed.account.data.resize(636);
  EXPECT_EQ(error_of(RaydiumCpAmm::from_keyed_account(keyed, p.context)), "Not enough data");

  // The registry builds the pool for accounts of the program.
  auto built = amm_from_keyed_account(p.keyed_account(), p.context);
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_NE(*built, nullptr);
  const amm::Amm& amm = **built;
  EXPECT_EQ(amm.label(), "Raydium CP");
  EXPECT_EQ(amm.program_id(), kProgram);
  EXPECT_EQ(amm.key(), p.pool);
  EXPECT_THAT(amm.get_reserve_mints(),
              ::testing::ElementsAre(p.state.token_0_mint, p.state.token_1_mint));
  EXPECT_THAT(
      amm.get_accounts_to_update(),
      ::testing::ElementsAre(p.pool, p.state.token_0_vault, p.state.token_1_vault,
                             p.state.amm_config, p.state.token_0_mint, p.state.token_1_mint));

  testing::expect_registry_answers(amm);

  // Nothing is known before the first update.
  EXPECT_EQ(error_of(amm.quote(p.zero_for_one(1'000))), "Missing AmmConfig");
  EXPECT_EQ(error_of(amm.get_swap_and_account_metas({})), "Missing programs");
}

TEST(RaydiumCpAmm, QuotesOnTheVaultsLessWithheldFees) {
  CpPool p;
  const auto amm = p.updated();
  // Reserves 10,000,000 and 20,000,000 after the protocol and fund fees; trade fee 0.25%.
  Quote q = amm->quote(p.zero_for_one(1'000'000)).value();
  EXPECT_EQ(q.in_amount, 997'500u);
  EXPECT_EQ(q.out_amount, 1'814'048u);
  EXPECT_EQ(q.fee_amount, 2'500u);
  EXPECT_EQ(q.fee_mint, p.state.token_0_mint);
  EXPECT_EQ(q.fee_pct.to_string(), "0.0025");

  // The in amount is the input after the fee, all of which the program adds to the pool.
  q = amm->quote(p.one_for_zero(1'000'000)).value();
  // 10,000,000 × 997,500 / 20,997,500 = 475,056.5, rounded down to 475,056.
  EXPECT_EQ(q.in_amount, 997'500u);
  EXPECT_EQ(q.out_amount, 475'056u);
  EXPECT_EQ(q.fee_amount, 2'500u);
  EXPECT_EQ(q.fee_mint, p.state.token_1_mint);
}

TEST(RaydiumCpAmm, TradesFromTheOpenTimeWhileTheSwapBitIsClear) {
  CpPool p;
  const auto amm = p.updated();
  auto& now = *p.context.clock_ref.unix_timestamp;
  now.store(1'699'999'999);  // the pool reads the shared clock at quote time
  EXPECT_EQ(error_of(amm->quote(p.zero_for_one(1'000))), "Pool is not trading");
  now.store(1'700'000'000);
  // The open time itself is allowed, so trading starts at open_time and not after it.
  EXPECT_EQ(error_of(amm->quote(p.zero_for_one(1'000))), "ok");

  // Only bit 4 of status stops swaps: 1 and 2 leave the pool trading, while 4 and 7 both include
  // bit 4.
  for (std::uint8_t status : {1, 2, 3, 4, 7}) {
    CpPool q;
    q.state.status = status;
    const std::string want = (status & 4) ? "Pool is not trading" : "ok";
    EXPECT_EQ(error_of(q.updated()->quote(q.zero_for_one(1'000))), want) << int(status);
  }
}

TEST(RaydiumCpAmm, TransferFeesComeOffTheInputBeforeAndTheOutputAfterTheCurve) {
  CpPool p;
  // Token 1 charges 1% until epoch 10, then 0.5% capped at 5,000.
  p.fee_1 = TransferFeeConfigFixture{{0, 1'000'000'000, 100}, {10, 5'000, 50}};
  const auto amm = p.updated();

  Quote q = amm->quote(p.zero_for_one(1'000'000)).value();
  // 1% of the 1,814,048 output is 18,140.48; the transfer fee rounds up to 18,141.
  EXPECT_EQ(q.out_amount, 1'814'048u - 18'141u);
  EXPECT_EQ(q.fee_amount, 2'500u);  // transfer fees never count as the quote's fee
  p.context.clock_ref.epoch->store(10);
  // At epoch 10 the newer entry applies: 0.5% would be 9,071, so the 5,000 cap is what comes off.
  EXPECT_EQ(amm->quote(p.zero_for_one(1'000'000))->out_amount, 1'814'048u - 5'000u);

  // Selling token 1 at epoch 5: 10,000 of 1,000,000 is withheld before the trade fee.
  p.context.clock_ref.epoch->store(5);
  // 990,000 remain after the transfer fee; the 0.25% trade fee on that is 2,475, leaving 987,525
  // to go in, and 10,000,000 × 987,525 / 20,987,525 rounds down to 470,529.
  q = amm->quote(p.one_for_zero(1'000'000)).value();
  EXPECT_EQ(q.fee_amount, 2'475u);
  EXPECT_EQ(q.in_amount, 987'525u);
  EXPECT_EQ(q.out_amount, 470'529u);

  // An amount the transfer fee takes whole.
  EXPECT_EQ(error_of(amm->quote(p.one_for_zero(1))), "Amount too low");
}

TEST(RaydiumCpAmm, VaultProblemsBlockQuotesNotUpdates) {
  {
    CpPool p;
    auto map = p.accounts();
    // Update still succeeds without the vault; only the quote fails, because the amount stays
    // absent.
    map.erase(p.state.token_0_vault);
    EXPECT_EQ(error_of(p.updated_with(map)->quote(p.zero_for_one(1'000))),
              "Vault 0 missing or frozen");
  }
  {
    CpPool p;
    auto map = p.accounts();
    map[p.state.token_1_vault].data =
        testing::token_account_data(p.state.token_1_mint, p.vault_1, solana::AccountState::Frozen);
    EXPECT_EQ(error_of(p.updated_with(map)->quote(p.zero_for_one(1'000))),
              "Vault 1 missing or frozen");
  }
  {
    // A vault that holds exactly the withheld fees leaves nothing to trade against.
    CpPool p;
    // 300 equals token 1's withheld 200 + 100, so the reserve is zero and the curve refuses; with
    // 299 the subtraction of the withheld fees underflows.
    p.vault_1 = 300;
    EXPECT_EQ(error_of(p.updated()->quote(p.zero_for_one(1'000))), "Swap failed");
    p.vault_1 = 299;
    EXPECT_EQ(error_of(p.updated()->quote(p.zero_for_one(1'000))), "Vault amount underflow");
  }
}

TEST(RaydiumCpAmm, UpdateStopsAtTheFirstErrorKeepingWhatItReplaced) {
  CpPool p;
  auto amm = RaydiumCpAmm::from_keyed_account(p.keyed_account(), p.context).value();
  // The pool account is read first, so an empty map names the pool in its error.
  EXPECT_EQ(error_of(amm->update({})), "Could not find address: " + p.pool.to_base58());

  auto map = p.accounts();
  map.erase(p.state.amm_config);
  EXPECT_EQ(error_of(amm->update(map)),
            "Could not find address: " + p.state.amm_config.to_base58());
  // The mints were read before the configuration failed: swap accounts can be built.
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas({})), "ok");
  EXPECT_EQ(error_of(amm->quote(p.zero_for_one(1'000))), "Missing AmmConfig");

  map = p.accounts();
  // A truncated configuration fails decoding, so the update fails.
  map[p.state.amm_config].data.resize(100);
  EXPECT_EQ(error_of(amm->update(map)), "Unexpected length of input");

  // Unreadable mints are no update error, but they stop quotes and swap building.
  map = p.accounts();
  map.erase(p.state.token_1_mint);
  amm = p.updated_with(map);
  EXPECT_EQ(error_of(amm->quote(p.zero_for_one(1'000))), "Missing mints");
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas({})), "Missing programs");

  // A configuration changed on chain takes effect at the next update.
  amm = p.updated();
  // The changed copy models the new on-chain configuration; the AMM keeps the old rate until
  // update reads the new one.
  CpPool changed = p;
  changed.config.trade_fee_rate = 10'000;
  EXPECT_EQ(amm->quote(p.zero_for_one(1'000'000))->fee_amount, 2'500u);
  ASSERT_TRUE(amm->update(changed.accounts()));
  EXPECT_EQ(amm->quote(p.zero_for_one(1'000'000))->fee_amount, 10'000u);
}

TEST(RaydiumCpAmm, SwapAccountsFollowTheDirection) {
  CpPool p;
  // Both fee entries are zero; the fixture only makes token 1 a Token-2022 mint, so that the two
  // token programs differ.
  p.fee_1 = TransferFeeConfigFixture{{0, 0, 0}, {0, 0, 0}};  // a Token-2022 mint
  const auto amm = p.updated();
  // The pool authority of the program (its published address, bump 253).
  const Pubkey authority =
      Pubkey::from_str_unchecked("GpMZbSM2GgvTKHJirzeGfMFoaZ8UR2X7F4v8vHTvxFbL");
  const Pubkey user = key("user"), source = key("user-source"), destination = key("user-dest");
  const auto r = AccountMeta::readonly, w = AccountMeta::writable;

  // Selling token 1: the vault, token program and mint of the input side come before those of the
  // output side.
  amm::SwapParams params;
  params.source_mint = p.state.token_1_mint;
  params.destination_mint = p.state.token_0_mint;
  params.source_token_account = source;
  params.destination_token_account = destination;
  params.token_transfer_authority = user;
  auto swap = amm->get_swap_and_account_metas(params).value();
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 46);
  // Fourteen accounts, matching swap_accounts_len: program, user, pool authority, configuration
  // and pool, the user's source and destination, the input and output vaults, token programs and
  // mints, and the observation account; pool, user token accounts, vaults and observation are
  // writable.
  EXPECT_THAT(swap.account_metas,
              ::testing::ElementsAre(
                  r(kProgram, false), r(user, false), r(authority, false),
                  r(p.state.amm_config, false), w(p.pool, false), w(source, false),
                  w(destination, false), w(p.state.token_1_vault, false),
                  w(p.state.token_0_vault, false), r(solana::TOKEN_2022_PROGRAM_ID, false),
                  r(solana::TOKEN_PROGRAM_ID, false), r(p.state.token_1_mint, false),
                  r(p.state.token_0_mint, false), w(p.state.observation_key, false)));

  // Reversing the direction swaps each input/output pair: vaults, token programs and mints.
  params.source_mint = p.state.token_0_mint;
  params.destination_mint = p.state.token_1_mint;
  swap = amm->get_swap_and_account_metas(params).value();
  EXPECT_EQ(swap.account_metas[7], w(p.state.token_0_vault, false));
  EXPECT_EQ(swap.account_metas[8], w(p.state.token_1_vault, false));
  EXPECT_EQ(swap.account_metas[9], r(solana::TOKEN_PROGRAM_ID, false));
  EXPECT_EQ(swap.account_metas[10], r(solana::TOKEN_2022_PROGRAM_ID, false));
  EXPECT_EQ(swap.account_metas[11], r(p.state.token_0_mint, false));

  // A bump whose address falls on the curve cannot make an authority: no swap accounts.
  CpPool bad = p;
  bad.state.auth_bump = testing::bump_without_address(pools::raydium_cp::AUTH_SEED, kProgram);
  // Guards that the helper really produced a different bump, so the failure below comes from it.
  ASSERT_NE(bad.state.auth_bump, p.state.auth_bump);
  EXPECT_THAT(error_of(bad.updated()->get_swap_and_account_metas(params)),
              ::testing::StartsWith("Cannot create the pool authority"));
}

TEST(RaydiumCpAmm, CopiesShareTheClockButNotTheState) {
  CpPool p;
  const auto amm = p.updated();
  // The copy keeps the same clock handles but its own configuration and reserves.
  auto copy = amm->clone_boxed();
  CpPool changed = p;
  changed.config.trade_fee_rate = 0;
  ASSERT_TRUE(copy->update(changed.accounts()));
  EXPECT_EQ(amm->quote(p.zero_for_one(1'000'000))->fee_amount, 2'500u);
  EXPECT_EQ(copy->quote(p.zero_for_one(1'000'000))->fee_amount, 0u);
  // One store into the fixture's clock reaches the copy as well, since both hold the context's
  // clock.
  p.context.clock_ref.unix_timestamp->store(0);
  EXPECT_EQ(error_of(copy->quote(p.zero_for_one(1'000))), "Pool is not trading");
}

// Parses "none" or "older_epoch,older_max,older_bps,newer_epoch,newer_max,newer_bps".
std::optional<TransferFeeConfigFixture> parse_fee(const std::string& text) {
  // "none" gives a classic token mint.
  if (text == "none") return std::nullopt;
  std::uint64_t v[6];
  char comma;
  std::istringstream in(text);
  in >> v[0] >> comma >> v[1] >> comma >> v[2] >> comma >> v[3] >> comma >> v[4] >> comma >> v[5];
  // The basis points are narrowed to 16 bits.
  return TransferFeeConfigFixture{{v[0], v[1], static_cast<std::uint16_t>(v[2])},
                                  {v[3], v[4], static_cast<std::uint16_t>(v[5])}};
}

// Exact-in quotes computed by Raydium's SDK (pools/raydium_cp/testdata/gen) through pools built
// from account bytes: transfer fees in and out, the protocol, fund and creator fees withheld in
// the vaults, the trade fee and the creator fee on either side, all compared exactly.
TEST(RaydiumCpAmm, QuotesMatchTheSdk) {
  // KESTROM_SOURCE_DIR comes from the build, so the file is found whatever the working directory.
  const auto path = std::filesystem::path(KESTROM_SOURCE_DIR) / "pools" / "raydium_cp" /
                    "testdata" / "sdk_vectors.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::size_t vectors = 0, matched = 0, creator_on_input = 0, creator_on_output = 0;
  std::size_t sdk_cannot_quote = 0, pays_nothing = 0, invalid_side = 0, over_quotes = 0;
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' are skipped.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    int zero_for_one, enable, side;
    std::uint64_t amount, epoch, input_fee;
    std::string fee_0, fee_1, trade_fee, creator_fee, curve_out, output_fee, out;
    CpPool p;
    // One vector per line: direction, amount, epoch, both fee rates, the creator-fee switch and
    // side, each vault with its protocol, fund and creator fees, both transfer-fee configurations,
    // then the SDK's input transfer fee, trade fee, creator fee, curve output, output transfer fee
    // and final output.
    f >> zero_for_one >> amount >> epoch >> p.config.trade_fee_rate >> p.config.creator_fee_rate >>
        enable >> side >> p.vault_0 >> p.state.protocol_fees_token_0 >> p.state.fund_fees_token_0 >>
        p.state.creator_fees_token_0 >> p.vault_1 >> p.state.protocol_fees_token_1 >>
        p.state.fund_fees_token_1 >> p.state.creator_fees_token_1 >> fee_0 >> fee_1 >> input_fee >>
        trade_fee >> creator_fee >> curve_out >> output_fee >> out;
    ASSERT_TRUE(f) << line;
    ++vectors;
    p.state.enable_creator_fee = enable == 1;
    p.state.creator_fee_on = static_cast<std::uint8_t>(side);
    p.fee_0 = parse_fee(fee_0);
    p.fee_1 = parse_fee(fee_1);
    p.context.clock_ref.epoch->store(epoch);
    const auto amm = p.updated();
    const auto q = amm->quote(zero_for_one ? p.zero_for_one(amount) : p.one_for_zero(amount));

    // Sides above 2 are rejected by the AMM whatever else the line holds.
    if (side > 2) {
      EXPECT_EQ(error_of(q), "Invalid creator fee side") << line;
      ++invalid_side;
    } else if (out == "-") {
      // Fees above the amount or above the output.
      EXPECT_EQ(error_of(q), "Swap failed") << line;
      ++sdk_cannot_quote;
    } else if (curve_out == "0") {
      // The program refuses a swap that pays nothing.
      EXPECT_EQ(error_of(q), "Swap failed") << line;
      ++pays_nothing;
    } else {
      ASSERT_TRUE(q) << line << ": " << q.error().message();
      // Side 0 takes the creator fee from the input; side 1 takes it from token 0 and side 2 from
      // token 1, which is the input only when that token is sold.
      const bool on_input = side == 0 || (side == 1) == (zero_for_one == 1);
      const std::uint64_t creator = std::stoull(creator_fee);
      EXPECT_EQ(std::to_string(q->out_amount), out) << line;
      // The quote's fee counts the creator fee only when it comes off the input; a creator fee on
      // the output only lowers out_amount.
      EXPECT_EQ(q->fee_amount, std::stoull(trade_fee) + (on_input ? creator : 0)) << line;
      // The in amount is what reaches the curve: the request less the input transfer fee and every
      // input-side fee.
      EXPECT_EQ(q->in_amount, amount - input_fee - q->fee_amount) << line;
      if (q->out_amount > std::stoull(out)) ++over_quotes;
      ++matched;
      if (creator > 0) ++(on_input ? creator_on_input : creator_on_output);
    }
  }
  // The file must hold exactly 600 vectors, and enough of them must exercise a creator fee on each
  // side.
  EXPECT_EQ(vectors, 600u);
  EXPECT_EQ(over_quotes, 0u);
  EXPECT_GT(matched, 300u);
  EXPECT_GT(creator_on_input, 50u);
  EXPECT_GT(creator_on_output, 30u);
  std::printf(
      "%zu vectors: %zu equal to the SDK (%zu with a creator fee from the input, %zu from the "
      "output), refused: %zu fees above the amount or output, %zu paying nothing, %zu with an "
      "invalid creator-fee side; %zu over-quotes\n",
      vectors, matched, creator_on_input, creator_on_output, sdk_cannot_quote, pays_nothing,
      invalid_side, over_quotes);
}

// A creator-fee pool charges the fee on its side and keeps the withheld creator fees out of the
// reserves; with the switch off the same bytes quote as a pool without a creator fee.
TEST(RaydiumCpAmm, CreatorFeeFollowsItsSideAndSwitch) {
  CpPool p;  // reserves 10,000,000 and 20,000,000 once the withheld fees are off
  p.config.creator_fee_rate = 5000;
  p.state.creator_fees_token_0 = 1'000;
  p.state.creator_fees_token_1 = 2'000;
  // The vaults grow by the withheld creator fees, so the tradable reserves stay at 10,000,000 and
  // 20,000,000.
  p.vault_0 += 1'000;
  p.vault_1 += 2'000;
  p.state.creator_fee_on = 2;  // token 1 only

  // With enable_creator_fee still false, the creator rate and side change nothing.
  const auto off = p.updated();
  const auto plain = off->quote(p.zero_for_one(1'000'000));
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->out_amount, 1'814'048u);
  EXPECT_EQ(plain->fee_amount, 2'500u);
  EXPECT_EQ(plain->fee_pct.to_string(), "0.0025");

  p.state.enable_creator_fee = true;
  const auto on = p.updated();
  // Selling token 0: the fee comes off the token-1 output.
  const auto sell_0 = on->quote(p.zero_for_one(1'000'000));
  ASSERT_TRUE(sell_0) << sell_0.error().message();
  // The 0.5% creator fee on the 1,814,048 output is 9,070.24, rounded up to 9,071, giving
  // 1,804,977; fee_amount keeps only the 2,500 trade fee, while fee_pct reports both rates as
  // 0.0075.
  EXPECT_EQ(sell_0->out_amount, 1'804'977u);
  EXPECT_EQ(sell_0->fee_amount, 2'500u);
  EXPECT_EQ(sell_0->in_amount, 997'500u);
  EXPECT_EQ(sell_0->fee_pct.to_string(), "0.0075");
  // Selling token 1: the fee comes off the token-1 input.
  const auto sell_1 = on->quote(p.one_for_zero(2'000'000));
  ASSERT_TRUE(sell_1) << sell_1.error().message();
  // Both fees come off the 2,000,000 input: 0.25% + 0.5% = 15,000, leaving 1,985,000 against
  // reserves of 20,000,000 and 10,000,000.
  EXPECT_EQ(sell_1->fee_amount, 15'000u);
  EXPECT_EQ(sell_1->in_amount, 1'985'000u);
  EXPECT_EQ(sell_1->out_amount, 10'000'000ull * 1'985'000 / 21'985'000);

  // Side 3 lies outside 0 to 2 and makes the quote fail.
  p.state.creator_fee_on = 3;
  EXPECT_EQ(error_of(p.updated()->quote(p.zero_for_one(1'000'000))), "Invalid creator fee side");
}

}  // namespace
}  // namespace kestrom::core
