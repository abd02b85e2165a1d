#include "core/amms/pump_fun_amm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "aggregator/swap.h"
#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/launchpad_pools.h"
#include "program-interfaces/anchor_account.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::QuoteParams;
using solana::AccountMeta;
using solana::Pubkey;
using testing::error_of;
using testing::PumpFunCurve;
using u128 = unsigned __int128;

const Pubkey kProgram = program_interfaces::PUMP_PROGRAM_ID;
const Pubkey kWsol = solana::WSOL_MINT;

amm::AmmPtr built(const PumpFunCurve& c) {
  return testing::built_pool(c.accounts());
}
amm::AmmPtr updated(const PumpFunCurve& c) {
  return testing::updated_pool(c.accounts());
}

QuoteParams buy(const PumpFunCurve& c, std::uint64_t amount) {
  return {amount, kWsol, c.mint, amm::SwapMode::ExactIn};
}
QuoteParams sell(const PumpFunCurve& c, std::uint64_t amount) {
  return {amount, c.mint, kWsol, amm::SwapMode::ExactIn};
}

TEST(PumpBondingCurveAmm, ConstructionReadsParamsAndTheCurve) {
  PumpFunCurve c;
  auto keyed = c.accounts().pool;
  // The params name the mint as an object or a one-element array.
  for (const char* params : {R"({"mint":"%s","other":1})", R"(["%s"])"}) {
    std::string text = params;
    text.replace(text.find("%s"), 2, c.mint.to_base58());
    keyed.params = json::parse(text).value();
    const auto amm = PumpBondingCurveAmm::from_keyed_account(keyed, {});
    ASSERT_TRUE(amm) << amm.error().message();
    EXPECT_THAT((*amm)->get_reserve_mints(), ::testing::ElementsAre(c.mint, kWsol));
  }
  keyed.params.reset();
  EXPECT_EQ(error_of(PumpBondingCurveAmm::from_keyed_account(keyed, {})),
            "Could not deserialize pump params");
  keyed.params = json::parse("7").value();
  EXPECT_EQ(error_of(PumpBondingCurveAmm::from_keyed_account(keyed, {})),
            "invalid type: integer `7`, expected struct PumpParams");

  keyed = c.accounts().pool;
  keyed.account.data.resize(48);
  const auto short_curve = PumpBondingCurveAmm::from_keyed_account(keyed, {});
  ASSERT_FALSE(short_curve);
  EXPECT_EQ(program_interfaces::anchor_error(short_curve.error())->number, 3003u);

  const auto amm = built(c);
  EXPECT_EQ(amm->label(), "Pump.fun");
  EXPECT_EQ(amm->program_id(), kProgram);
  EXPECT_EQ(amm->key(), c.curve);
  EXPECT_THAT(amm->get_accounts_to_update(), ::testing::ElementsAre(PUMP_GLOBAL, c.curve));
  testing::expect_registry_answers(*amm);
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000'000))), "Missing global extract");
  EXPECT_EQ(error_of(amm->get_swap_and_account_metas({})), "Missing global extract");
}

TEST(PumpBondingCurveAmm, BuysPayTheFeeOnSolInAndSellsOnSolOut) {
  PumpFunCurve c;
  const auto amm = updated(c);
  // 1 SOL at 100 bps (95 protocol + 5 creator): 10,000,000 fee, 990,000,000 enters the curve.
  auto q = amm->quote(buy(c, 1'000'000'000)).value();
  EXPECT_EQ(q.in_amount, 990'000'000u);
  EXPECT_EQ(q.fee_amount, 10'000'000u);
  EXPECT_EQ(q.out_amount,
            u128{990'000'000} * 1'000'000'000'000'000 / (32'190'000'000 + 990'000'000));
  EXPECT_EQ(q.fee_mint, kWsol);
  EXPECT_EQ(q.fee_pct.to_string(), "0.01");

  // Sell: gross = floor(t × vs / (vt + t)); each fee rounds up on its own.
  const std::uint64_t tokens = 12'345'678'901;
  q = amm->quote(sell(c, tokens)).value();
  const u128 gross = u128{tokens} * 32'190'000'000 / (1'000'000'000'000'000 + tokens);
  const u128 fee = (gross * 95 + 9'999) / 10'000 + (gross * 5 + 9'999) / 10'000;
  // The curve step reports the tokens its rounded-up new reserve needs, a little below the input.
  EXPECT_EQ(q.in_amount, 12'345'663'442u);
  EXPECT_EQ(q.fee_amount, fee);
  EXPECT_EQ(q.out_amount, gross - fee);
  EXPECT_EQ(q.fee_mint, c.mint);

  // No creator: the protocol fee only, and the creator's rate is not charged.
  c.creator.reset();
  q = updated(c)->quote(buy(c, 1'000'000'000)).value();
  EXPECT_EQ(q.fee_amount, 9'500'000u);
  EXPECT_EQ(q.fee_pct.to_string(), "0.0095");
}

TEST(PumpBondingCurveAmm, QuoteRefusals) {
  struct Case {
    const char* name;
    void (*setup)(PumpFunCurve&);
    bool is_buy;
    std::uint64_t amount;
    std::string want;
  };
  const Case cases[] = {
      {"zero buy", [](PumpFunCurve&) {}, true, 0, "Failed to exchange"},
      // 100 bps of 50 lamports is 0.5, raised to the minimum fee of 1: 49 still enters.
      {"tiny buy", [](PumpFunCurve&) {}, true, 50, "ok"},
      {"buy below its fee", [](PumpFunCurve& c) { c.fee_basis_points = 20'000; }, true, 10,
       "Failed to exchange"},
      {"buy equal to its fee", [](PumpFunCurve& c) { c.fee_basis_points = 9'995; }, true, 1,
       "Failed to exchange"},
      {"zero sell", [](PumpFunCurve&) {}, false, 0, "Failed to exchange"},
      {"complete", [](PumpFunCurve& c) { c.complete = true; }, true, 1'000,
       "Bonding curve is complete"},
      {"fee sum overflows",
       [](PumpFunCurve& c) {
         c.fee_basis_points = UINT64_MAX;
         c.creator_fee_basis_points = 1;
       },
       true, 1'000, "Total fee basis points overflow"},
      // Without a creator the creator's rate is not added, so the sum cannot overflow.
      {"no creator, no overflow",
       [](PumpFunCurve& c) {
         c.fee_basis_points = 100;
         c.creator_fee_basis_points = UINT64_MAX;
         c.creator.reset();
       },
       true, 1'000, "ok"},
      {"buy beyond the real tokens", [](PumpFunCurve& c) { c.real_token_reserves = 1'000; }, true,
       1'000'000, "Not enough liquidity"},
      // The virtual reserves would pay ~32 SOL; the curve holds 2.19 SOL.
      {"sell beyond the real SOL", [](PumpFunCurve&) {}, false, 100'000'000'000'000,
       "Not enough liquidity"},
  };
  for (const auto& k : cases) {
    PumpFunCurve c;
    k.setup(c);
    const auto amm = updated(c);
    EXPECT_EQ(error_of(amm->quote(k.is_buy ? buy(c, k.amount) : sell(c, k.amount))), k.want)
        << k.name;
  }

  PumpFunCurve c;
  const auto amm = updated(c);
  EXPECT_EQ(error_of(amm->quote({1, kWsol, Pubkey::from_seed_text("other"), {}})),
            "Invalid mints for AMM");
  EXPECT_EQ(error_of(amm->quote({1, c.mint, c.mint, {}})), "Invalid mints for AMM");
}

TEST(PumpBondingCurveAmm, FeeRateZeroChargesNothingAndAnyRateAtLeastOne) {
  PumpFunCurve c;
  c.fee_basis_points = 0;
  c.creator_fee_basis_points = 0;
  auto q = updated(c)->quote(buy(c, 1'000)).value();
  EXPECT_EQ(q.fee_amount, 0u);
  EXPECT_EQ(q.in_amount, 1'000u);
  EXPECT_EQ(q.fee_pct.to_string(), "0");
  EXPECT_EQ(updated(c)->quote(sell(c, 1'000'000'000)).value().fee_amount, 0u);

  c.fee_basis_points = 1;
  q = updated(c)->quote(buy(c, 1'000)).value();
  EXPECT_EQ(q.fee_amount, 1u);
  EXPECT_EQ(q.in_amount, 999u);
  // 100,000,000 tokens pay 3,219 lamports; 1 bps of that is 0.32, rounded up to 1.
  EXPECT_EQ(updated(c)->quote(sell(c, 100'000'000)).value().fee_amount, 1u);
}

TEST(PumpBondingCurveAmm, TheCreatorNeedsMoreThanEightyBytes) {
  PumpFunCurve c;
  auto accounts = c.accounts();
  // 81 bytes: the creator is there and its fee is charged.
  ASSERT_EQ(accounts.pool.account.data.size(), 81u);
  auto amm = built(c);
  ASSERT_TRUE(amm->update(accounts.all()));
  EXPECT_EQ(amm->quote(buy(c, 1'000'000)).value().fee_amount, 10'000u);
  // 80 bytes: the last creator byte is cut and the curve has none.
  accounts.pool.account.data.pop_back();
  ASSERT_TRUE(amm->update(accounts.all()));
  EXPECT_EQ(amm->quote(buy(c, 1'000'000)).value().fee_amount, 9'500u);
}

TEST(PumpBondingCurveAmm, UpdateReplacesTheGlobalSettingsThenTheCurve) {
  PumpFunCurve c;
  auto amm = built(c);
  EXPECT_EQ(error_of(amm->update({})),
            "Could not find address: 4wTV1YmiEkRvAtNtsSGPtUrqRYQMe5SKy2uB4Jjaxnjf");
  auto map = c.accounts().all();
  map[PUMP_GLOBAL].data.resize(400);
  const auto short_global = amm->update(map);
  ASSERT_FALSE(short_global);
  EXPECT_EQ(program_interfaces::anchor_error(short_global.error())->number, 3003u);
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000))), "Missing global extract");

  // A failed curve read keeps the global settings just read.
  map = c.accounts().all();
  map.erase(c.curve);
  EXPECT_EQ(error_of(amm->update(map)), "Could not find address: " + c.curve.to_base58());
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000))), "ok");

  // A completed curve refuses until an update clears the flag.
  PumpFunCurve done = c;
  done.complete = true;
  ASSERT_TRUE(amm->update(done.accounts().all()));
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000))), "Bonding curve is complete");
  ASSERT_TRUE(amm->update(c.accounts().all()));
  EXPECT_EQ(error_of(amm->quote(buy(c, 1'000))), "ok");
}

TEST(PumpBondingCurveAmm, SwapLegsListTheirAccountsWithExactFlags) {
  PumpFunCurve c;
  auto amm = updated(c);
  auto& curve = dynamic_cast<PumpBondingCurveAmm&>(*amm);
  std::mt19937 seeded(7);
  std::vector<std::uint32_t> draws;
  curve.set_random_source([&] {
    draws.push_back(static_cast<std::uint32_t>(seeded()));
    return draws.back();
  });

  const Pubkey user = Pubkey::from_seed_text("user"),
               user_wsol = Pubkey::from_seed_text("user-wsol"),
               user_token = Pubkey::from_seed_text("user-token");
  const Pubkey aggregator = Pubkey::from_seed_text("aggregator");
  const auto r = AccountMeta::readonly, w = AccountMeta::writable;
  const Pubkey associated = solana::get_associated_token_address(c.curve, c.mint);
  const Pubkey vault = Pubkey::find_program_address(
                           {solana::seed_bytes("creator-vault"), c.creator->as_span()}, kProgram)
                           .first;
  EXPECT_EQ(PUMP_EVENT_AUTHORITY, program_interfaces::find_event_authority(kProgram));

  amm::SwapParams params;
  params.source_mint = kWsol;
  params.destination_mint = c.mint;
  params.source_token_account = user_wsol;
  params.destination_token_account = user_token;
  params.token_transfer_authority = user;
  params.aggregator_program_id = aggregator;
  auto swap = curve.get_swap_and_account_metas(params).value();
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 49);
  const Pubkey recipient = PumpFunCurve::recipient(draws.back() >> 29);
  EXPECT_THAT(
      swap.account_metas,
      ::testing::ElementsAre(
          r(kProgram, false), r(PUMP_GLOBAL, false), w(recipient, false), r(c.mint, false),
          w(c.curve, false), w(associated, false), w(user_token, false), w(user, false),
          r(solana::SYSTEM_PROGRAM_ID, false), r(solana::TOKEN_PROGRAM_ID, false), w(vault, false),
          r(PUMP_EVENT_AUTHORITY, false), r(kProgram, false), w(user_wsol, false),
          w(program_interfaces::find_temporary_wsol_account(aggregator, user), false),
          r(kWsol, false)));

  std::swap(params.source_mint, params.destination_mint);
  std::swap(params.source_token_account, params.destination_token_account);
  swap = curve.get_swap_and_account_metas(params).value();
  EXPECT_EQ(aggregator::swap_variant(swap.swap), 50);
  EXPECT_THAT(
      swap.account_metas,
      ::testing::ElementsAre(
          r(kProgram, false), r(PUMP_GLOBAL, false),
          w(PumpFunCurve::recipient(draws.back() >> 29), false), r(c.mint, false),
          w(c.curve, false), w(associated, false), w(user_token, false), w(user, false),
          r(solana::SYSTEM_PROGRAM_ID, false), w(vault, false), r(solana::TOKEN_PROGRAM_ID, false),
          r(PUMP_EVENT_AUTHORITY, false), r(kProgram, false), w(user_wsol, false)));

  params.destination_mint = Pubkey::from_seed_text("other");
  EXPECT_EQ(error_of(curve.get_swap_and_account_metas(params)), "Invalid mints for AMM");

  // The top three bits pick the recipient: every one of the eight in account order.
  params.destination_mint = kWsol;
  for (std::uint32_t i = 0; i < 8; ++i) {
    curve.set_random_source([i] { return (i << 29) | 0x1234u; });
    EXPECT_EQ(curve.get_swap_and_account_metas(params).value().account_metas[2].pubkey,
              PumpFunCurve::recipient(i));
  }

  // Without a creator the vault is still derived, from 32 zero bytes.
  c.creator.reset();
  swap = updated(c)->get_swap_and_account_metas(params).value();
  EXPECT_EQ(swap.account_metas[9].pubkey,
            Pubkey::find_program_address({solana::seed_bytes("creator-vault"), Pubkey().as_span()},
                                         kProgram)
                .first);
}

// Buys and sells computed by Pump's own SDK (pools/pump_fun/testdata/gen).
TEST(PumpBondingCurveAmm, MatchesTheSdk) {
  const auto path =
      std::filesystem::path(KESTROM_SOURCE_DIR) / "pools/pump_fun/testdata/sdk_vectors.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::size_t sells = 0, sells_matched = 0, buys = 0, buys_matched = 0, capped = 0, refused = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string side, result;
    std::uint64_t amount, fee_bps, creator_bps;
    int has_creator;
    PumpFunCurve c;
    fields >> side >> amount >> c.virtual_token_reserves >> c.virtual_sol_reserves >>
        c.real_token_reserves >> c.real_sol_reserves >> fee_bps >> creator_bps >> has_creator >>
        result;
    ASSERT_TRUE(fields) << line;
    c.fee_basis_points = fee_bps;
    c.creator_fee_basis_points = creator_bps;
    if (!has_creator) c.creator.reset();
    const u128 total_bps = u128{fee_bps} + (has_creator ? creator_bps : 0);

    // The constant-product step refuses a state whose invariant is below the new source reserve
    // (its rounded-up new reserve would be 0), where the SDK's floor formula still pays out.
    const u128 invariant = u128{c.virtual_token_reserves} * c.virtual_sol_reserves;
    const auto step_refuses = [&](u128 in, u128 source) { return invariant < source + in; };

    if (side == "sell") {
      ++sells;
      if (step_refuses(amount, c.virtual_token_reserves)) {
        EXPECT_EQ(error_of(updated(c)->quote(sell(c, amount))), "Failed to exchange") << line;
        ++refused;
        continue;
      }
      // The SDK prices the same curve step and per-component fees; where the curve's ceiling
      // step refuses (nothing out) the SDK reports 0.
      const auto q = updated(c)->quote(sell(c, amount));
      if (!q) {
        if (error_of(q) == "Not enough liquidity") {
          // The SDK does not cap a sell; the program cannot pay beyond its real SOL.
          EXPECT_GT(std::stoull(result), c.real_sol_reserves) << line;
          ++capped;
        } else {
          EXPECT_TRUE(result == "0" || result == "-") << line << ": " << error_of(q);
          ++refused;
        }
        continue;
      }
      EXPECT_EQ(std::to_string(q->out_amount), result) << line;
      sells_matched += std::to_string(q->out_amount) == result;
      continue;
    }

    // The SDK buys for amount lamports with the fee on top of the curve's cost: it puts
    // floor((amount − 1) × 10,000 / (10,000 + bps)) into the curve and caps the tokens at the
    // real reserves. The same SOL through this curve without a fee must buy the same tokens.
    ++buys;
    if (amount == 0 || total_bps > UINT64_MAX) continue;
    const u128 net = u128{amount - 1} * 10'000 / (10'000 + total_bps);
    if (step_refuses(net, c.virtual_sol_reserves)) {
      ++refused;
      continue;
    }
    PumpFunCurve no_fee = c;
    no_fee.fee_basis_points = 0;
    no_fee.creator_fee_basis_points = 0;
    const auto q = updated(no_fee)->quote(buy(no_fee, static_cast<std::uint64_t>(net)));
    if (q) {
      EXPECT_EQ(std::to_string(q->out_amount), result) << line;
      buys_matched += std::to_string(q->out_amount) == result;
    } else if (error_of(q) == "Not enough liquidity") {
      EXPECT_EQ(result, std::to_string(c.real_token_reserves)) << line;
      ++capped;
    } else {
      // A step that buys nothing: the SDK reports 0 tokens.
      EXPECT_EQ(result, "0") << line << ": " << error_of(q);
      ++refused;
    }
  }
  EXPECT_EQ(sells + buys, 600u);
  EXPECT_GT(sells_matched, 60u);
  EXPECT_GT(buys_matched, 60u);
  std::printf(
      "%zu sells (%zu matched), %zu buys (%zu matched), %zu beyond the real reserves, "
      "%zu refused by the curve step\n",
      sells, sells_matched, buys, buys_matched, capped, refused);
}

}  // namespace
}  // namespace kestrom::core
