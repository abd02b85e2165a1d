/*
 * Builds Token-2022 mint records byte by byte and checks the forward and inverse transfer-fee
 * arithmetic, the per-pair fee and hook flags, the error text and log for a mint under a foreign
 * owner, and the decimals map. Each fee case is a pair of fees, older then newer, and the newer
 * one takes over from its own epoch.
 */
#include "core/amms/token2022.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using solana::BorshWriter;
using solana::Pubkey;

// One transfer fee as it is written into the record: the first epoch it applies from, the cap on a
// single fee, and the rate in basis points.
struct Fee {
  std::uint64_t epoch;
  std::uint64_t maximum;
  std::uint16_t bps;
};

// A Token-2022 mint with an optional transfer fee and an optional hook program.
std::vector<std::uint8_t> mint_data(std::optional<std::pair<Fee, Fee>> fees,
                                    std::optional<Pubkey> hook_program = std::nullopt) {
  // The first 82 bytes follow the classic mint layout: an option tag and 32-byte mint authority,
  // supply, decimals, the initialised flag, then the freeze authority in the same tagged form.
  BorshWriter w;
  w.u32(0).bytes(std::vector<std::uint8_t>(32, 0));  // no mint authority
  w.u64(1'000'000).u8(6).u8(1);                       // supply, decimals, initialised
  w.u32(0).bytes(std::vector<std::uint8_t>(32, 0));  // no freeze authority
  // With no extension, the bare 82-byte classic record is returned.
  if (!fees && !hook_program) return std::move(w).take();
  // Extensions start after padding to 165 bytes, the length of a token account, and are followed
  // by the account-type byte 1 for a mint.
  w.bytes(std::vector<std::uint8_t>(165 - 82, 0)).u8(1);  // padding, account type: mint
  if (fees) {
    // Extension type 1, 108 bytes long: 64 zero bytes for the two authority keys, a zero withheld
    // amount, then 18 bytes per fee (epoch, maximum, bps), older first and newer second.
    w.u16(1).u16(108);
    w.bytes(std::vector<std::uint8_t>(64, 0)).u64(0);
    for (const Fee& f : {fees->first, fees->second}) w.u64(f.epoch).u64(f.maximum).u16(f.bps);
  }
  if (hook_program) {
    // Extension type 14, 64 bytes long: a zeroed authority key followed by the hook program.
    w.u16(14).u16(64).bytes(std::vector<std::uint8_t>(32, 0)).pubkey(*hook_program);
  }
  return std::move(w).take();
}

// value() assumes the record parses, and every fee pair built here does.
MintWithProgram mint_with(std::optional<std::pair<Fee, Fee>> fees) {
  auto data = mint_data(fees);
  return {unpack_mint_checked(data, solana::TOKEN_2022_PROGRAM_ID).value(), solana::TOKEN_2022_PROGRAM_ID};
}

TEST(TransferFee, ForwardFeesFollowTheEpochRoundingAndCap) {
  const auto stepped = mint_with(std::pair{Fee{10, 1'000, 100}, Fee{20, 1'000, 200}});
  // Epoch 19 falls before the newer fee's epoch 20, so 10,000 pays the older 100 bps, a fee of
  // 100; from epoch 20 the fee is 200.
  EXPECT_EQ(amount_after_transfer_fee(stepped, 10'000, 19).value(), (AmountAndFee{9'900, 100}));
  EXPECT_EQ(amount_after_transfer_fee(stepped, 10'000, 20).value(), (AmountAndFee{9'800, 200}));

  const auto one_bps = mint_with(std::pair{Fee{0, 10, 1}, Fee{0, 10, 1}});
  // One unit at 1 bps gives 0.0001, which rounds up to a fee of 1 and leaves 0; zero units pay
  // nothing.
  EXPECT_EQ(amount_after_transfer_fee(one_bps, 1, 5).value(), (AmountAndFee{0, 1}));
  EXPECT_EQ(amount_after_transfer_fee(one_bps, 0, 5).value(), (AmountAndFee{0, 0}));

  const auto capped = mint_with(std::pair{Fee{0, 100, 500}, Fee{0, 100, 500}});
  // 500 bps of 1,000,000 is 50,000, which is cut to the cap of 100.
  EXPECT_EQ(amount_after_transfer_fee(capped, 1'000'000, 0).value(), (AmountAndFee{999'900, 100}));

  // A fee above 100% cannot be paid out of the amount.
  const auto broken = mint_with(std::pair{Fee{0, UINT64_MAX, 20'000}, Fee{0, UINT64_MAX, 20'000}});
  // At 20,000 bps the fee on 10 would be 20, more than the amount.
  EXPECT_EQ(amount_after_transfer_fee(broken, 10, 0).error().message(), "TransferFeeCalculationError");
}

TEST(TransferFee, InverseFeesReachTheWantedAmount) {
  // At 10,000 bps the fee equals the amount sent, so for 1,000 to arrive the capped 50 is added;
  // for nothing to arrive, no fee is added.
  const auto full = mint_with(std::pair{Fee{0, 50, 10'000}, Fee{0, 50, 10'000}});
  EXPECT_EQ(amount_before_transfer_fee(full, 1'000, 0).value(), (AmountAndFee{1'050, 50}));
  EXPECT_EQ(amount_before_transfer_fee(full, 0, 0).value(), (AmountAndFee{0, 0}));

  const auto stepped = mint_with(std::pair{Fee{10, 1'000'000, 100}, Fee{20, 1'000'000, 250}});
  // Round trip: the inverse result at each epoch, fed forward at the same epoch, must give back
  // exactly the wanted amount and the same fee. Epoch 10 uses the older 100 bps and epoch 25 the
  // newer 250.
  for (std::uint64_t want : {1ull, 7ull, 9'999ull, 10'000ull, 123'456'789ull}) {
    for (std::uint64_t epoch : {10ull, 25ull}) {
      auto before = amount_before_transfer_fee(stepped, want, epoch);
      ASSERT_TRUE(before) << want;
      auto after = amount_after_transfer_fee(stepped, before->amount, epoch);
      EXPECT_EQ(after->amount, want) << want << " at epoch " << epoch;
      EXPECT_EQ(after->fee, before->fee);
    }
  }
  // Adding the fee would overflow u64.
  const auto capped = mint_with(std::pair{Fee{0, 100, 500}, Fee{0, 100, 500}});
  // UINT64_MAX − 10 plus the capped fee of 100 passes the u64 limit.
  EXPECT_FALSE(amount_before_transfer_fee(capped, UINT64_MAX - 10, 0));
}

TEST(TransferFee, ClassicMintsAndMintsWithoutTheExtensionPayNoFee) {
  auto classic_data = mint_data(std::nullopt);
  // A classic-program mint has no fee configuration, so both directions return the amount
  // unchanged with a fee of 0.
  MintWithProgram classic{unpack_mint_checked(classic_data, solana::TOKEN_PROGRAM_ID).value(),
                          solana::TOKEN_PROGRAM_ID};
  EXPECT_EQ(amount_after_transfer_fee(classic, 500, 3).value(), (AmountAndFee{500, 0}));
  EXPECT_EQ(amount_before_transfer_fee(classic, 500, 3).value(), (AmountAndFee{500, 0}));
}

TEST(TransferFee, PairFlagsAndMissingMints) {
  const Pubkey fee_mint = Pubkey::from_seed_text("fee-mint");
  const Pubkey hook_mint = Pubkey::from_seed_text("hook-mint");
  const Pubkey zero_fee_mint = Pubkey::from_seed_text("zero-fee-mint");
  const Pubkey plain_mint = Pubkey::from_seed_text("plain-mint");
  const Pubkey foreign = Pubkey::from_seed_text("foreign");
  amm::AccountMap accounts;
  // The older fee is 0 bps but the newer one, from epoch 5, is 30 bps; that is enough for the pair
  // with the plain mint to count as having a fee.
  accounts[fee_mint] = {.data = mint_data(std::pair{Fee{0, 9, 0}, Fee{5, 9, 30}}), .owner = solana::TOKEN_2022_PROGRAM_ID};
  accounts[hook_mint] = {.data = mint_data(std::nullopt, Pubkey::from_seed_text("hook")),
                         .owner = solana::TOKEN_2022_PROGRAM_ID};
  // Both fees are 0 bps, and the test expects this mint not to make its pair count as having a
  // fee.
  accounts[zero_fee_mint] = {.data = mint_data(std::pair{Fee{0, 9, 0}, Fee{0, 9, 0}}),
                             .owner = solana::TOKEN_2022_PROGRAM_ID};
  accounts[plain_mint] = {.data = mint_data(std::nullopt), .owner = solana::TOKEN_PROGRAM_ID};
  accounts[foreign] = {.data = mint_data(std::nullopt), .owner = solana::SYSTEM_PROGRAM_ID};

  auto pair = get_transfer_fee_configs(accounts, plain_mint, fee_mint);
  ASSERT_TRUE(pair);
  EXPECT_TRUE(pair_has_transfer_fee(*pair));
  EXPECT_FALSE(pair_has_transfer_hook(*pair));

  pair = get_transfer_fee_configs(accounts, hook_mint, zero_fee_mint);
  ASSERT_TRUE(pair);
  EXPECT_FALSE(pair_has_transfer_fee(*pair));
  EXPECT_TRUE(pair_has_transfer_hook(*pair));

  // A key missing from the map makes the whole pair come back empty.
  EXPECT_FALSE(get_transfer_fee_configs(accounts, plain_mint, Pubkey::from_seed_text("absent")));

  log::LogCapture capture;
  // A mint owned by neither token program fails the owner check, and the pair lookup logs exactly
  // one error naming the key and the check's message.
  EXPECT_FALSE(get_transfer_fee_configs(accounts, foreign, plain_mint));
  EXPECT_THAT(capture.messages(TOKEN2022_LOG_TARGET, log::Level::Error),
              ::testing::ElementsAre("err deser mint: " + foreign.to_base58() +
                                     " Condition failed: `check_spl_token_program_account(account_owner).is_ok()`"));
}

TEST(TokenProgramChecks, RefuseForeignOwnersAndCollectDecimals) {
  const auto data = mint_data(std::nullopt);
  EXPECT_EQ(unpack_mint_checked(data, solana::SYSTEM_PROGRAM_ID).error().message(),
            "Condition failed: `check_spl_token_program_account(account_owner).is_ok()`");
  EXPECT_FALSE(unpack_token_account_checked(std::vector<std::uint8_t>(165, 0), solana::SYSTEM_PROGRAM_ID));

  const Pubkey a = Pubkey::from_seed_text("a"), b = Pubkey::from_seed_text("b"), c = Pubkey::from_seed_text("c");
  // Only a is kept: b fails the owner check and c's three bytes cannot be decoded as a mint, so
  // the map holds a's 6 decimals.
  auto map = collect_price_tracker_map({{a, {.data = data, .owner = solana::TOKEN_PROGRAM_ID}},
                                        {b, {.data = data, .owner = solana::SYSTEM_PROGRAM_ID}},
                                        {c, {.data = {1, 2, 3}, .owner = solana::TOKEN_2022_PROGRAM_ID}}});
  EXPECT_EQ(map->size(), 1u);
  EXPECT_EQ(map->get(a), 6);
}

}  // namespace
}  // namespace kestrom::core
