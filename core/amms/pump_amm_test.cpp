/*
 * Tests PumpAmm through the PumpPool fixture, which Borsh-writes a pool account and a global
 * configuration account and builds classic token vaults that hold the reserves. Each test builds
 * an amm with from_keyed_account, then calls update with the fixture's account map before it
 * quotes or builds swap accounts. Until update succeeds, both quote and swap building fail with
 * "Missing global config". The tests cover exact fee and output amounts, vectors produced by
 * Pump's SDK, the disable flags, the Token-2022 inference from vault addresses, how update fails,
 * and the layout of the swap accounts.
 */
#include "core/amms/pump_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "program-interfaces/anchor_account.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/associated_token.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using amm::QuoteParams;
using solana::AccountMeta;
using solana::Pubkey;

// Every account in the fixture is owned by this program except the vaults, which are owned by the
// classic token program.
const Pubkey kProgram = program_interfaces::PUMP_AMM_PROGRAM_ID;

// The tests rely on the same name always giving the same key, for example when they compare a
// drawn recipient against a second call to recipients().
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(name);
}

using testing::error_of;

// A pool with its global configuration and vaults.
struct PumpPool {
  Pubkey pool = key("pump-pool");
  Pubkey base_mint = key("pump-base");
  Pubkey quote_mint = solana::WSOL_MINT;
  // Both vaults are the pool's classic associated token accounts, so the amm treats both sides as
  // classic tokens; the Token-2022 test replaces one of them with another key.
  Pubkey base_vault = solana::get_associated_token_address(pool, base_mint);
  Pubkey quote_vault = solana::get_associated_token_address(pool, quote_mint);
  // The coin creator of the long pool account; nullopt writes the short (211-byte) account.
  std::optional<Pubkey> coin_creator =
      Pubkey::from_str_unchecked("9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM");
  // At 500,000,000,000 base against 1,000,000,000 quote, one quote unit buys about 500 base units.
  std::uint64_t base_reserve = 500'000'000'000;
  std::uint64_t quote_reserve = 1'000'000'000;
  // These are basis points: 20 + 5 + 5 = 30, which gives the fee_pct of 0.003; without a coin
  // creator the total is 25, which gives 0.0025.
  std::uint64_t lp_fee = 20, protocol_fee = 5, coin_creator_fee = 5;
  // Zero leaves both directions enabled.
  std::uint8_t disable_flags = 0;
  amm::AmmContext context;

  // Eight keys written into the configuration in this order; the tests only check that a drawn
  // recipient is one of them.
  std::array<Pubkey, 8> recipients() const {
    std::array<Pubkey, 8> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = key("recipient-" + std::to_string(i));
    return out;
  }

  // Layout: discriminator (8), a u8 and a u16, then six keys (pool creator, base and quote mints,
  // LP mint, two vaults) and a u64, so 8 + 1 + 2 + 192 + 8 = 211 bytes; the coin creator adds 32
  // more.
  std::vector<std::uint8_t> pool_data() const {
    solana::BorshWriter w;
    w.bytes(program_interfaces::pump_amm::Pool::DISCRIMINATOR);
    w.u8(255).u16(0).pubkey(key("pool-creator"));
    w.pubkey(base_mint).pubkey(quote_mint).pubkey(key("lp-mint"));
    w.pubkey(base_vault).pubkey(quote_vault).u64(1'000);
    if (coin_creator) w.pubkey(*coin_creator);
    return std::move(w).take();
  }

  // The field order here must match what the configuration reader expects: admin, LP fee, protocol
  // fee, the disable-flags byte, the eight recipients, then the coin-creator fee.
  std::vector<std::uint8_t> config_data() const {
    solana::BorshWriter w;
    w.bytes(program_interfaces::pump_amm::GlobalConfig::DISCRIMINATOR);
    w.pubkey(key("admin")).u64(lp_fee).u64(protocol_fee).u8(disable_flags);
    for (const auto& r : recipients()) w.pubkey(r);
    w.u64(coin_creator_fee);
    return std::move(w).take();
  }

  // No params are attached; the pool is read only from its account bytes.
  amm::KeyedAccount keyed_account() const {
    return {pool, testing::program_account(pool_data(), kProgram), std::nullopt};
  }

  // Holds exactly the four addresses that get_accounts_to_update names; the reserves are the
  // amounts stored in the vault token accounts.
  AccountMap accounts() const {
    AccountMap map;
    map[PUMP_AMM_GLOBAL_CONFIG] = testing::program_account(config_data(), kProgram);
    map[pool] = keyed_account().account;
    map[base_vault] = testing::program_account(testing::token_account_data(base_mint, base_reserve),
                                               solana::TOKEN_PROGRAM_ID);
    map[quote_vault] = testing::program_account(
        testing::token_account_data(quote_mint, quote_reserve), solana::TOKEN_PROGRAM_ID);
    return map;
  }

  // Uses EXPECT_TRUE because gtest's ASSERT macros can only be used in functions that return void.
  amm::AmmPtr updated() const {
    auto amm = PumpAmm::from_keyed_account(keyed_account(), context).value();
    const auto r = amm->update(accounts());
    EXPECT_TRUE(r) << r.error().message();
    return amm;
  }

  // Selling base yields quote; sell_quote is the "buy" direction, quote to base.
  QuoteParams sell_base(std::uint64_t amount) const {
    return {amount, base_mint, quote_mint, amm::SwapMode::ExactIn};
  }
  QuoteParams sell_quote(std::uint64_t amount) const {
    return {amount, quote_mint, base_mint, amm::SwapMode::ExactIn};
  }
  // Sets only the mints; the token accounts and the authority keep their default values.
  amm::SwapParams base_to_quote() const {
    amm::SwapParams params;
    params.source_mint = base_mint;
    params.destination_mint = quote_mint;
    return params;
  }
};

// Seven bytes cannot hold the 8-byte discriminator, which gives Anchor error 3001; configuration
// bytes carry the wrong discriminator, which gives 3002.
TEST(PumpAmm, ConstructionReadsThePoolAndAnswersLikeItsRegistryRow) {
  PumpPool p;
  auto keyed = p.keyed_account();
  keyed.account.data.resize(7);
  auto r = PumpAmm::from_keyed_account(keyed, p.context);
  ASSERT_FALSE(r);
  ASSERT_NE(program_interfaces::anchor_error(r.error()), nullptr);
  EXPECT_EQ(program_interfaces::anchor_error(r.error())->number, 3001u);
  keyed.account.data = p.config_data();
  r = PumpAmm::from_keyed_account(keyed, p.context);
  ASSERT_FALSE(r);
  EXPECT_EQ(program_interfaces::anchor_error(r.error())->number, 3002u);

  // Built through the registry factory, so this also checks that the registry dispatches pool
  // accounts of this program to PumpAmm.
  auto built = amm_from_keyed_account(p.keyed_account(), p.context);
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_NE(*built, nullptr);
  const amm::Amm& amm = **built;
  EXPECT_EQ(amm.label(), "Pump.fun Amm");
  EXPECT_EQ(amm.program_id(), kProgram);
  EXPECT_EQ(amm.key(), p.pool);
  EXPECT_THAT(amm.get_reserve_mints(), ::testing::ElementsAre(p.base_mint, p.quote_mint));
  EXPECT_THAT(amm.get_accounts_to_update(),
              ::testing::ElementsAre(PUMP_AMM_GLOBAL_CONFIG, p.pool, p.base_vault, p.quote_vault));

  testing::expect_registry_answers(amm);

  // No update has run yet, so there is no global configuration.
  EXPECT_EQ(error_of(amm.quote(p.sell_quote(1'000))), "Missing global config");
  EXPECT_EQ(error_of(amm.get_swap_and_account_metas({})), "Missing global config");
}

TEST(PumpAmm, QuotesChargeEveryFeeInTheQuoteToken) {
  PumpPool p;
  auto amm = p.updated();
  // 997,007 reaches the pool and 2,993 is taken on top: 997,007 × 1.003 ≈ 1,000,000.
  auto q = amm->quote(p.sell_quote(1'000'000)).value();
  EXPECT_EQ(q.in_amount, 1'000'000u);
  // The pool receives 997,007 of the input, the fees on top of it take the rest.
  EXPECT_EQ(q.out_amount, 498'006'484u);
  EXPECT_EQ(q.fee_amount, 2'993u);
  EXPECT_EQ(q.fee_mint, p.quote_mint);
  EXPECT_EQ(q.fee_pct.to_string(), "0.003");

  // Gross out is 1e9 × 2e9 / (500e9 + 2e9) = 3,984,063. The fees are taken from that output, each
  // rounded up: 7,969 + 1,993 + 1,993 = 11,955, which leaves 3,972,108.
  q = amm->quote(p.sell_base(2'000'000'000)).value();
  EXPECT_EQ(q.in_amount, 2'000'000'000u);
  EXPECT_EQ(q.out_amount, 3'972'108u);
  EXPECT_EQ(q.fee_amount, 11'955u);
  EXPECT_EQ(q.fee_mint, p.quote_mint);

  // 1 unit leaves nothing for the pool once its fees are on top.
  EXPECT_EQ(error_of(amm->quote(p.sell_quote(1))), "Input amount is too low after fees");
  // The pair must be exactly the pool's base and quote mints; a foreign mint and a same-mint pair
  // are both refused.
  EXPECT_EQ(error_of(amm->quote({1'000, p.base_mint, key("other"), amm::SwapMode::ExactIn})),
            "Invalid mints for AMM");
  EXPECT_EQ(error_of(amm->quote({1'000, p.base_mint, p.base_mint, amm::SwapMode::ExactIn})),
            "Invalid mints for AMM");

  // A short pool account has no coin creator, so no coin-creator fee.
  PumpPool no_creator;
  no_creator.coin_creator.reset();
  amm = no_creator.updated();
  q = amm->quote(no_creator.sell_quote(1'000'000)).value();
  // 25 bps: 997,505 reaches the pool, with fees of 1,996 + 499 = 2,495.
  EXPECT_EQ(q.out_amount, 498'254'988u);
  EXPECT_EQ(q.fee_amount, 2'495u);
  EXPECT_EQ(q.fee_pct.to_string(), "0.0025");
}

// Pump's SDK quotes (pools/pump_amm/testdata) through pools built from account bytes: the fee
// rates from the global configuration, the coin creator from the pool account, the reserves from
// the vaults.
TEST(PumpAmm, QuotesFromAccountBytesMatchTheSdk) {
  // Each line reads: kind, amount, base reserve, quote reserve, three fee rates, a creator flag,
  // then two columns, plus a third on sell lines.
  std::ifstream in(std::filesystem::path(KESTROM_SOURCE_DIR) / "pools" / "pump_amm" / "testdata" /
                   "sdk_vectors.txt");
  ASSERT_TRUE(in);
  std::size_t vectors = 0, quoted = 0, refused = 0, over_quotes = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank lines and lines starting with '#' are skipped.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string kind, first, second, third;
    std::uint64_t amount;
    int has_creator;
    PumpPool p;
    f >> kind >> amount >> p.base_reserve >> p.quote_reserve >> p.lp_fee >> p.protocol_fee >>
        p.coin_creator_fee >> has_creator >> first >> second;
    if (kind == "sell") f >> third;
    ASSERT_TRUE(f) << line;
    // No coin creator: a short pool account, or a long one holding zeros.
    if (has_creator == 0)
      p.coin_creator = vectors % 4 == 0 ? std::nullopt : std::optional(Pubkey());
    ++vectors;
    // Every fourth no-creator vector uses the short account and the others use a long account
    // holding a zero key, so both forms must quote as "no creator".
    const auto q = p.updated()->quote(kind == "sell" ? p.sell_base(amount) : p.sell_quote(amount));
    const std::string& out = kind == "sell" ? third : second;
    // "-" means the SDK found nothing left for the pool after fees; a zero payout (the first
    // column on sells, the output on buys) must give "Failed to exchange" instead.
    const bool pays_nothing = kind == "sell" ? first == "0" : out == "0";
    if (out == "-" || pays_nothing) {
      EXPECT_EQ(error_of(q),
                out == "-" ? "Input amount is too low after fees" : "Failed to exchange")
          << line;
      ++refused;
      continue;
    }
    ASSERT_TRUE(q) << line << ": " << q.error().message();
    EXPECT_EQ(std::to_string(q->out_amount), out) << line;
    // On a sell the second column is the fee; on a buy the fee is the input minus what reached the
    // pool, e.g. 1,000,000 − 997,007 = 2,993.
    const std::uint64_t fee = kind == "sell" ? std::stoull(second) : amount - std::stoull(first);
    EXPECT_EQ(q->fee_amount, fee) << line;
    EXPECT_EQ(q->in_amount, amount);
    // Counted separately so that the printed summary reports any quote above the SDK's figure.
    if (q->out_amount > std::stoull(out)) ++over_quotes;
    ++quoted;
  }
  // Fails if the vectors file gains or loses lines, which keeps the file and the test in step.
  EXPECT_EQ(vectors, 800u);
  EXPECT_EQ(over_quotes, 0u);
  std::printf("%zu vectors: %zu quoted equal to the SDK, %zu refused; %zu over-quotes\n", vectors,
              quoted, refused, over_quotes);
}

// 0x07 and 0xe7 set every bit except 3 and 4, so neither direction may be blocked by them.
TEST(PumpAmm, DisableFlagsBlockOneDirectionEach) {
  struct Case {
    std::uint8_t flags;
    std::string sell_base, sell_quote;
  };
  const Case cases[] = {
      // Bit 3 disables buying base with quote, bit 4 selling base for quote.
      {0x08, "ok", "Buy is disabled"},
      {0x10, "Sell is disabled", "ok"},
      {0x18, "Sell is disabled", "Buy is disabled"},
      {0x07, "ok", "ok"},
      {0xe7, "ok", "ok"},
  };
  for (const auto& c : cases) {
    PumpPool p;
    p.disable_flags = c.flags;
    const auto amm = p.updated();
    EXPECT_EQ(error_of(amm->quote(p.sell_base(1'000'000))), c.sell_base) << int(c.flags);
    EXPECT_EQ(error_of(amm->quote(p.sell_quote(1'000'000))), c.sell_quote) << int(c.flags);
  }
}

// One vault at a time is moved off its associated account; either side alone makes the amm refuse
// quotes in both directions.
TEST(PumpAmm, VaultsOffTheClassicAssociatedAccountMeanToken2022) {
  for (int side = 0; side < 2; ++side) {
    PumpPool p;
    (side == 0 ? p.base_vault : p.quote_vault) = key("token-2022-vault");
    const auto amm = p.updated();
    EXPECT_EQ(error_of(amm->quote(p.sell_base(1'000'000))), "Token2022 not supported") << side;
    EXPECT_EQ(error_of(amm->quote(p.sell_quote(1'000'000))), "Token2022 not supported") << side;
    // Swap building still names the inferred token programs.
    const auto swap = amm->get_swap_and_account_metas(p.base_to_quote());
    ASSERT_TRUE(swap) << swap.error().message();
    // Index 12 is the base token program and index 13 the quote token program.
    EXPECT_EQ(swap->account_metas[12].pubkey,
              side == 0 ? solana::TOKEN_2022_PROGRAM_ID : solana::TOKEN_PROGRAM_ID);
    EXPECT_EQ(swap->account_metas[13].pubkey,
              side == 1 ? solana::TOKEN_2022_PROGRAM_ID : solana::TOKEN_PROGRAM_ID);
  }
}

// update reads the global configuration first, so an empty map names the configuration's address
// in its error.
TEST(PumpAmm, UpdateStopsAtTheFirstErrorKeepingWhatItReplaced) {
  PumpPool p;
  auto amm = PumpAmm::from_keyed_account(p.keyed_account(), p.context).value();
  EXPECT_EQ(error_of(amm->update({})),
            "Could not find address: ADyA8hdefvWN2dbGGWFotbzWxrAvLW83WG6QCVXvJKqw");

  auto map = p.accounts();
  // Truncated configuration data fails to deserialize, giving Anchor error 3003.
  map[PUMP_AMM_GLOBAL_CONFIG].data.resize(100);
  auto r = amm->update(map);
  ASSERT_FALSE(r);
  EXPECT_EQ(program_interfaces::anchor_error(r.error())->number, 3003u);

  struct Case {
    std::vector<std::uint8_t> vault;
    std::string want;
  };
  // A frozen vault is accepted: only the data layout and the uninitialized state are rejected.
  auto frozen = testing::token_account_data(p.base_mint, 7, solana::AccountState::Frozen);
  const Case cases[] = {
      {std::vector<std::uint8_t>(100, 0), "An account's data contents was invalid"},
      {std::vector<std::uint8_t>(166, 0), "An account's data contents was invalid"},
      {testing::token_account_data(p.base_mint, 7, solana::AccountState::Uninitialized),
       "An attempt to operate on an account that hasn't been initialized"},
      {frozen, "ok"},
  };
  for (const auto& c : cases) {
    map = p.accounts();
    map[p.base_vault].data = c.vault;
    EXPECT_EQ(error_of(amm->update(map)), c.want);
  }

  // A failed vault read leaves the configuration it already replaced.
  amm = PumpAmm::from_keyed_account(p.keyed_account(), p.context).value();
  map = p.accounts();
  map.erase(p.quote_vault);
  EXPECT_EQ(error_of(amm->update(map)), "Could not find address: " + p.quote_vault.to_base58());
  // The quote fails for another reason, since the reserves were never read, but no longer for a
  // missing configuration.
  EXPECT_NE(error_of(amm->quote(p.sell_quote(1'000'000))), "Missing global config");
}

TEST(PumpAmm, SwapAccountsNameTheDirectionAndTheDerivedAccounts) {
  PumpPool p;
  const auto amm = p.updated();
  const Pubkey user = key("user"), user_base = key("user-base"), user_quote = key("user-quote");
  const auto r = AccountMeta::readonly, w = AccountMeta::writable;
  // Addresses derived by Pump's SDK for this coin creator and the wrapped SOL quote mint.
  const Pubkey vault_authority =
      Pubkey::from_str_unchecked("8zW8T4CkMsCAA1VVJeYj8F6MZaQGWYKDuwXSPSD924aP");
  const Pubkey vault_token_account =
      Pubkey::from_str_unchecked("GUVjPguY5LNEAiZHu9BqDbu2tzJnmpbGv8Cuz9h2LU8A");
  // The constant must equal the event authority derived from the program id.
  EXPECT_EQ(PUMP_AMM_EVENT_AUTHORITY, program_interfaces::find_event_authority(kProgram));

  amm::SwapParams params;
  params.source_mint = p.base_mint;
  params.destination_mint = p.quote_mint;
  params.source_token_account = user_base;
  params.destination_token_account = user_quote;
  params.token_transfer_authority = user;
  auto swap = amm->get_swap_and_account_metas(params).value();
  // Base to quote uses swap variant 73 and quote to base uses 72.
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 73);
  // 20 metas because the program id appears twice, at indexes 0 and 17, matching swap_accounts_len
  // of 19.
  ASSERT_EQ(swap.account_metas.size(), 20u);
  const Pubkey recipient = swap.account_metas[10].pubkey;
  EXPECT_THAT(p.recipients(), ::testing::Contains(recipient));
  EXPECT_THAT(
      swap.account_metas,
      ::testing::ElementsAre(
          r(kProgram, false), w(p.pool, false), w(user, false), r(PUMP_AMM_GLOBAL_CONFIG, false),
          r(p.base_mint, false), r(p.quote_mint, false), w(user_base, false), w(user_quote, false),
          w(p.base_vault, false), w(p.quote_vault, false), r(recipient, false),
          w(solana::get_associated_token_address(recipient, p.quote_mint), false),
          r(solana::TOKEN_PROGRAM_ID, false), r(solana::TOKEN_PROGRAM_ID, false),
          r(solana::SYSTEM_PROGRAM_ID, false), r(solana::ASSOCIATED_TOKEN_PROGRAM_ID, false),
          r(PUMP_AMM_EVENT_AUTHORITY, false), r(kProgram, false), w(vault_token_account, false),
          w(vault_authority, false)));

  // Quote to base: the user's quote account is now the source.
  std::swap(params.source_mint, params.destination_mint);
  std::swap(params.source_token_account, params.destination_token_account);
  swap = amm->get_swap_and_account_metas(params).value();
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 72);
  // The user's base account stays at index 6 and the quote account at index 7 whatever the
  // direction.
  EXPECT_EQ(swap.account_metas[6], w(user_base, false));
  EXPECT_EQ(swap.account_metas[7], w(user_quote, false));

  // A foreign destination mint fails swap building just as it fails quoting.
  params.destination_mint = key("other");
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas(params)), "Invaild mints for AMM");

  // Without a coin creator the vault authority comes from 32 zero bytes.
  PumpPool no_creator;
  no_creator.coin_creator.reset();
  params.source_mint = no_creator.base_mint;
  params.destination_mint = no_creator.quote_mint;
  swap = no_creator.updated()->get_swap_and_account_metas(params).value();
  // Index 19 is the vault authority.
  EXPECT_EQ(swap.account_metas[19].pubkey,
            Pubkey::from_str_unchecked("8N3GDaZ2iwN65oxVatKTLPNooAVUJTbfiVJ1ahyqwjSk"));
}

// Beyond the recipient itself, index 11 must always be that recipient's associated account for the
// quote mint.
TEST(PumpAmm, EachSwapDrawsAProtocolFeeRecipient) {
  PumpPool p;
  const auto amm = p.updated();
  const amm::SwapParams params = p.base_to_quote();
  std::set<Pubkey> seen;
  for (int i = 0; i < 200; ++i) {
    const auto swap = amm->get_swap_and_account_metas(params).value();
    const Pubkey recipient = swap.account_metas[10].pubkey;
    EXPECT_THAT(p.recipients(), ::testing::Contains(recipient));
    EXPECT_EQ(swap.account_metas[11].pubkey,
              solana::get_associated_token_address(recipient, p.quote_mint));
    seen.insert(recipient);
  }
  // 200 uniform draws from 8 leave one out with probability below 1e-10.
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace kestrom::core
