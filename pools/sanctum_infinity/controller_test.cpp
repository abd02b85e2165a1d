/*
 * Tests the Infinity controller helpers against bytes built here. Pool state and LST state list
 * bytes come from the fixtures encoders and are fed to the decoders, the address and lookup
 * functions, the key builders, the account appenders and the token account check. Each LST record
 * stores the bumps the associated-token-account search finds, so the reserves and protocol-fee
 * accumulator addresses recreated from them must equal the associated token addresses;
 * bad_ata_bump supplies a bump that yields no address, to reach InvalidReserves. Failures are
 * checked by message text, which errors.cpp maps from each enumeration value.
 */
#include "pools/sanctum_infinity/controller.h"

#include <gtest/gtest.h>

#include <cstring>

#include "pools/sanctum_infinity/bytes.h"
#include "pools/sanctum_infinity/errors.h"
#include "pools/sanctum_infinity/infinity_testing.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"

namespace kestrom::pools::sanctum_infinity {
namespace {

const Pubkey kProgram = Pubkey::from_seed_text("infinity controller");
const Pubkey kMintA = Pubkey::from_seed_text("lst a");
const Pubkey kMintB = Pubkey::from_seed_text("lst b");
const Pubkey kCalcA = Pubkey::from_seed_text("calculator a");
const Pubkey kCalcB = Pubkey::from_seed_text("calculator b");
const Pubkey kLpMint = Pubkey::from_seed_text("lp mint");
// The same pricing program is stored by pool_state_bytes, so builders that read it from the pool
// state must return this key.
const Pubkey kPricing = FLAT_FEE_PRICING_PROGRAM_ID;
const Pubkey& kToken = solana::TOKEN_PROGRAM_ID;

// The bump under which the associated-token-account search finds the address.
std::uint8_t ata_bump(const Pubkey& owner, const Pubkey& mint) {
  // The seeds are owner, token program and mint under the associated token program; only the bump
  // is kept, because lst stores it and the controller recreates the address from it.
  return Pubkey::find_program_address({owner.as_span(), kToken.as_span(), mint.as_span()},
                                      solana::ASSOCIATED_TOKEN_PROGRAM_ID)
      .second;
}

// Walks bumps from 255 down and returns the first under which create_program_address gives no
// address; stored in a record, it sends the address helpers to InvalidReserves.
std::uint8_t bad_ata_bump(const Pubkey& owner, const Pubkey& mint) {
  for (int b = 255; b >= 0; --b) {
    const std::uint8_t seed[1] = {static_cast<std::uint8_t>(b)};
    if (!Pubkey::create_program_address({owner.as_span(), kToken.as_span(), mint.as_span(), seed},
                                        solana::ASSOCIATED_TOKEN_PROGRAM_ID))
      return static_cast<std::uint8_t>(b);
  }
  // If every bump gives an address, the test is marked failed and 0 is returned, which would not
  // exercise the failure.
  ADD_FAILURE() << "no bump off the curve";
  return 0;
}

// Bumps are the real ones for this mint under the pool state and the protocol-fee owner, so the
// derived reserves and accumulator match the associated token addresses; sol_value 77 only has to
// survive the round trip compared through operator==.
LstState lst(const Pubkey& mint, const Pubkey& calculator) {
  const auto a = controller_addresses(kProgram);
  return LstState{.is_input_disabled = 0,
                  .pool_reserves_bump = ata_bump(a.pool_state, mint),
                  .protocol_fee_accumulator_bump = ata_bump(a.protocol_fee, mint),
                  .sol_value = 77,
                  .mint = mint,
                  .sol_value_calculator = calculator};
}

std::vector<std::uint8_t> encode(std::span<const LstState> list) {
  return fixtures::encode_lst_state_list(list);
}

std::vector<std::uint8_t> pool_state_bytes() {
  return fixtures::encode_pool_state({.total_sol_value = 5'000,
                                      .trading_protocol_fee_bps = 100,
                                      .lp_protocol_fee_bps = 200,
                                      .pricing_program = kPricing,
                                      .lp_token_mint = kLpMint});
}

TEST(InfinityController, Layouts) {
  const auto pool = decode_infinity_pool_state(pool_state_bytes());
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->total_sol_value, 5'000u);
  EXPECT_EQ(pool->trading_protocol_fee_bps, 100);
  EXPECT_EQ(pool->lp_protocol_fee_bps, 200);
  EXPECT_EQ(pool->pricing_program, kPricing);
  EXPECT_EQ(pool->lp_token_mint, kLpMint);
  // The pool state length must be exactly 176, so one byte short, one byte over and empty all
  // fail.
  for (const std::size_t size : {175u, 177u, 0u})
    EXPECT_EQ(decode_infinity_pool_state(std::vector<std::uint8_t>(size)).error().message(),
              "Invalid pool state data");

  const LstState records[] = {lst(kMintA, kCalcA), lst(kMintB, kCalcB)};
  const auto list = decode_lst_state_list(encode(records));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<LstState>{records[0], records[1]}));
  // Zero bytes is a multiple of 80 and decodes to an empty list, while 81 is not a multiple and
  // fails.
  EXPECT_TRUE(decode_lst_state_list({})->empty());
  EXPECT_EQ(decode_lst_state_list(std::vector<std::uint8_t>(81)).error().message(),
            "Invalid lst state data");
}

TEST(InfinityController, AddressesAndLookups) {
  const auto a = controller_addresses(kProgram);
  EXPECT_EQ(a.pool_state, pool_state_address(kProgram));
  EXPECT_EQ(a.lst_state_list, lst_state_list_address(kProgram));
  EXPECT_EQ(a.protocol_fee,
            Pubkey::find_program_address({solana::seed_bytes("protocol-fee")}, kProgram).first);
  EXPECT_NE(a.pool_state, a.lst_state_list);

  // Mint A appears again at index 2 with calculator B and sol_value 1; finding index 1 with kCalcA
  // shows the first match wins.
  LstState twice = lst(kMintA, kCalcB);
  twice.sol_value = 1;
  const LstState records[] = {lst(kMintB, kCalcB), lst(kMintA, kCalcA), twice};
  const auto found = find_lst_index(records, kMintA);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, 1u);  // the first of two equal mints
  EXPECT_EQ(found->second.sol_value_calculator, kCalcA);
  // The LP mint is not an LST in the list.
  EXPECT_EQ(find_lst_index(records, kLpMint).error().message(),
            "LST with given index does not exist");

  // Created from the stored bumps, they are the associated token accounts.
  EXPECT_EQ(*reserves_address(a, records[1], kToken),
            solana::get_associated_token_address_with_program_id(a.pool_state, kMintA, kToken));
  EXPECT_EQ(*protocol_fee_accumulator_address(a, records[1], kToken),
            solana::get_associated_token_address_with_program_id(a.protocol_fee, kMintA, kToken));
  LstState bad = records[1];
  // Only the reserves bump is spoiled, so the failure comes from reserves_address.
  bad.pool_reserves_bump = bad_ata_bump(a.pool_state, kMintA);
  EXPECT_EQ(reserves_address(a, bad, kToken).error().message(), "Invalid LST reserves account");
  // Ties the message compared above to the InvalidReserves value itself.
  EXPECT_EQ(to_error(SControllerError::InvalidReserves).message(), "Invalid LST reserves account");
}

TEST(InfinityController, KeyBuilders) {
  const auto a = controller_addresses(kProgram);
  const LstState records[] = {lst(kMintA, kCalcA), lst(kMintB, kCalcB)};
  const auto data = encode(records);
  // A is record 0 and B is record 1, so the source index is 0, the destination index is 1, and the
  // accumulator is derived from B's record.
  const auto keys = swap_keys(data, a, kMintA, kToken, kMintB, kToken);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->src_lst_index, 0u);
  EXPECT_EQ(keys->dst_lst_index, 1u);
  EXPECT_EQ(keys->src_pool_reserves, *reserves_address(a, records[0], kToken));
  EXPECT_EQ(keys->dst_pool_reserves, *reserves_address(a, records[1], kToken));
  EXPECT_EQ(keys->protocol_fee_accumulator,
            *protocol_fee_accumulator_address(a, records[1], kToken));
  EXPECT_EQ(keys->src_lst_calculator_program, kCalcA);
  EXPECT_EQ(keys->dst_lst_calculator_program, kCalcB);

  // LST B into the LP mint is an add-liquidity leg: the source account holds the user's LST and
  // the destination receives LP tokens.
  amm::SwapParams params;
  params.source_mint = kMintB;
  params.destination_mint = kLpMint;
  params.source_token_account = Pubkey::from_seed_text("user lst");
  params.destination_token_account = Pubkey::from_seed_text("user lp");
  params.token_transfer_authority = Pubkey::from_seed_text("user");
  const auto add = add_liquidity_keys(pool_state_bytes(), data, a, params, kToken);
  ASSERT_TRUE(add);
  EXPECT_EQ(add->signer, params.token_transfer_authority);
  EXPECT_EQ(add->lst_account, params.source_token_account);
  EXPECT_EQ(add->lp_token_account, params.destination_token_account);
  EXPECT_EQ(add->lst_mint, kMintB);
  EXPECT_EQ(add->lp_token_mint, kLpMint);
  EXPECT_EQ(add->lp_token_program, solana::TOKEN_PROGRAM_ID);
  EXPECT_EQ(add->lst_index, 1u);
  EXPECT_EQ(add->lst_calculator_program, kCalcB);
  EXPECT_EQ(add->pricing_program, kPricing);
  // Adding B pays into the same reserves that a swap into B uses.
  EXPECT_EQ(add->pool_reserves, keys->dst_pool_reserves);

  // Swapping mints and accounts makes the leg LP into B; remove_liquidity_keys maps the accounts
  // back, so both LST and LP accounts equal add's and the LST mint stays B.
  std::swap(params.source_mint, params.destination_mint);
  std::swap(params.source_token_account, params.destination_token_account);
  const auto remove = remove_liquidity_keys(pool_state_bytes(), data, a, params, kToken);
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->lst_account, add->lst_account);
  EXPECT_EQ(remove->lp_token_account, add->lp_token_account);
  EXPECT_EQ(remove->lst_mint, kMintB);

  // Failures, each the first step's.
  auto short_list = data;
  // 160 bytes become 159, no longer a multiple of 80, so the list decode fails.
  short_list.pop_back();
  EXPECT_EQ(swap_keys(short_list, a, kMintA, kToken, kMintB, kToken).error().message(),
            "Invalid lst state data");
  EXPECT_EQ(
      remove_liquidity_keys(pool_state_bytes(), short_list, a, params, kToken).error().message(),
      "Invalid lst state data");
  // The destination mint is absent from the list.
  EXPECT_EQ(swap_keys(data, a, kMintA, kToken, kLpMint, kToken).error().message(),
            "LST with given index does not exist");
  // A valid list with a pool state one byte off either way fails on the pool state length.
  for (const std::size_t size : {175u, 177u}) {
    auto pool = pool_state_bytes();
    pool.resize(size);
    EXPECT_EQ(remove_liquidity_keys(pool, data, a, params, kToken).error().message(),
              "Invalid pool state data");
  }
  LstState bad[] = {records[0], records[1]};
  // A spoiled accumulator bump on the destination gives the same InvalidReserves text as a spoiled
  // reserves bump.
  bad[1].protocol_fee_accumulator_bump = bad_ata_bump(a.protocol_fee, kMintB);
  EXPECT_EQ(swap_keys(encode(bad), a, kMintA, kToken, kMintB, kToken).error().message(),
            "Invalid LST reserves account");
}

TEST(InfinityController, AppendCounts) {
  // A default calculator appends only the WSOL calculator program, giving count 1.
  SolValueCalculator wsol;
  SolValueCalculator spl;
  spl.kind = CalculatorKind::Spl;
  spl.lst_mint = kMintA;
  spl.stake_pool = Pubkey::from_seed_text("pool");

  std::vector<AccountMeta> out;
  EXPECT_EQ(*append_calculator_accounts(out, wsol), 1);
  EXPECT_EQ(out, std::vector{AccountMeta::readonly(WSOL_CALCULATOR_PROGRAM_ID)});

  out.clear();
  // The SPL calculator counts 5, its program plus four accounts, and WSOL counts 1, so 6 metas are
  // appended in order, source first.
  const auto counts = append_swap_calculator_accounts(out, spl, wsol);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->first, 5);
  EXPECT_EQ(counts->second, 1);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0].pubkey, SPL_CALCULATOR_PROGRAM_ID);
  EXPECT_EQ(out[2].pubkey, spl.stake_pool);  // the mint skipped, the state account first
  EXPECT_EQ(out[5].pubkey, WSOL_CALCULATOR_PROGRAM_ID);

  FlatFeePricing pricing;
  // The swap list's first two entries are mints and are skipped: the program plus entries 2 and 3
  // count 3.
  const auto swap_list = *pricing_swap_accounts(pricing, kMintA, kMintB);
  out.clear();
  EXPECT_EQ(*append_swap_pricing_accounts(out, kPricing, swap_list), 3);
  EXPECT_EQ(out, (std::vector{AccountMeta::readonly(kPricing), swap_list[2], swap_list[3]}));
  out.clear();
  // The add-liquidity list adds nothing after its skipped mint, leaving just the program; the
  // remove list adds the flat-fee state, for a count of 2.
  EXPECT_EQ(*append_pricing_accounts(out, kPricing, pricing_add_liquidity_accounts(kMintA)), 1);
  EXPECT_EQ(out.size(), 1u);
  out.clear();
  EXPECT_EQ(*append_pricing_accounts(out, kPricing, pricing_remove_liquidity_accounts(kMintA)), 2);
  EXPECT_EQ(out, (std::vector{AccountMeta::readonly(kPricing),
                              AccountMeta::readonly(flat_fee_state_address())}));

  // Counts that leave a byte.
  const std::vector<AccountMeta> long_list(256, AccountMeta::readonly(kMintA));
  EXPECT_EQ(append_pricing_accounts(out, kPricing, long_list).error().message(),
            "out of range integral type conversion attempted");
  // The swap variant skips two: 254 entries plus the program give 255, the largest count a byte
  // holds. 257 entries give 256, which is MathError, and an empty list is MathError too.
  EXPECT_EQ(*append_swap_pricing_accounts(out, kPricing, long_list), 255);
  const std::vector<AccountMeta> longer(257, AccountMeta::readonly(kMintA));
  EXPECT_EQ(append_swap_pricing_accounts(out, kPricing, longer).error().message(), "Math error");
  EXPECT_EQ(append_swap_pricing_accounts(out, kPricing, {}).error().message(), "Math error");
}

TEST(InfinityController, TokenAccountCheck) {
  // SPL layout: the delegate option tag is at 72, the state at 108, the is-native tag at 109 and
  // the close-authority tag at 129; each tag is a 4-byte little-endian word.
  std::vector<std::uint8_t> account(165, 0);
  account[72] = 1;   // a delegate
  account[108] = 1;  // initialised
  EXPECT_TRUE(check_token_account(account));
  struct Case {
    std::size_t offset;
    std::uint8_t value;
  };
  for (const Case c :
       {Case{72, 2}, Case{75, 1}, Case{108, 3}, Case{109, 2}, Case{129, 2}, Case{132, 0x80}}) {
    auto bad = account;
    bad[c.offset] = c.value;
    const auto r = check_token_account(bad);
    ASSERT_FALSE(r) << c.offset;
    EXPECT_EQ(r.error().message(), "An account's data contents was invalid");
  }
  // 164 bytes is below the layout's 165.
  account.pop_back();
  EXPECT_FALSE(check_token_account(account));
  account.resize(200, 0xff);  // bytes after the layout are not read
  EXPECT_TRUE(check_token_account(account));
  std::vector<std::uint8_t> amounts(165, 0);
  // The amount at offset 64 is read as little-endian, so a low byte of 9 reads as 9.
  amounts[64] = 9;
  EXPECT_EQ(read_u64_at(amounts, 64), 9u);
}

}  // namespace
}  // namespace kestrom::pools::sanctum_infinity
