/*
 * Tests MeteoraDlmmAmm against a fixture pair whose bin arrays are serialized into the same
 * account map the AMM reads. DlmmPool holds an LbPair, its bin arrays by index, an optional bitmap
 * extension, the two mint kinds and a clock context. It also builds the keyed pair account and the
 * full AccountMap, plus quote requests and pointer lists for a direct walk. Each test first builds
 * the AMM with from_keyed_account and then calls update; a quote before update fails. Quotes are
 * checked against walk_bins_exact_in over the same arrays, clock and amount, so the AMM and the
 * walk must agree to the unit.
 */
#include "core/amms/meteora_dlmm_amm.h"

#include <gtest/gtest.h>

#include "core/amms/registry.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/meteora_dlmm/errors.h"
#include "pools/meteora_dlmm/swap.h"
#include "pools/meteora_dlmm/test_fixtures.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/swap_addresses.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

using amm::AccountMap;
using namespace pools::meteora_dlmm;
namespace fx = pools::meteora_dlmm::testing;
using ::kestrom::testing::error_of;
using solana::AccountMeta;
using solana::Pubkey;

// Owner of the pair, extension and bin array accounts built below.
const Pubkey DLMM = program_interfaces::METEORA_DLMM_PROGRAM_ID;
// The timestamp stored in the shared clock and also passed to each direct walk, so quote and walk
// price at the same moment; the slot, 50, is matched the same way.
constexpr std::int64_t NOW = 1'010;

// Selects which mint account mint_account builds for each side of the pair.
enum class MintKind { Token, Token2022, TransferFee, TransferHook };

// Builds a mint account owned by the token program that matches kind; the three Token-2022 kinds
// share mint data built from a TransferFeeConfigFixture, with the transfer-fee kind filling in its
// two fee entries.
solana::Account mint_account(MintKind kind) {
  using ::kestrom::testing::mint_data;
  using ::kestrom::testing::program_account;
  using ::kestrom::testing::TransferFeeConfigFixture;
  switch (kind) {
    case MintKind::Token:
      return program_account(mint_data(), solana::TOKEN_PROGRAM_ID);
    case MintKind::Token2022:
      return program_account(mint_data(TransferFeeConfigFixture{}), solana::TOKEN_2022_PROGRAM_ID);
    case MintKind::TransferFee:  // 1 %
      return program_account(
          mint_data(TransferFeeConfigFixture{{0, UINT64_MAX, 100}, {0, UINT64_MAX, 100}}),
          solana::TOKEN_2022_PROGRAM_ID);
    // Appends one TLV extension entry after the fee-config mint data: a u16 type, a u16 length,
    // then the hook's two keys.
    case MintKind::TransferHook: {
      auto data = mint_data(TransferFeeConfigFixture{});
      solana::BorshWriter w;
      w.u16(static_cast<std::uint16_t>(solana::ExtensionType::TransferHook))
          .u16(solana::TransferHook::LEN);
      // A default key, then a key derived from seed text, filling the extension's two pubkey
      // slots.
      w.pubkey(Pubkey()).pubkey(Pubkey::from_seed_text("hook-program"));
      const auto hook = std::move(w).take();
      data.insert(data.end(), hook.begin(), hook.end());
      return program_account(std::move(data), solana::TOKEN_2022_PROGRAM_ID);
    }
  }
  // Reached only if kind holds a value outside the four enumerators; a default account is
  // returned.
  return {};
}

// Active bin 0 with liquidity in arrays −3, −1 and 0 (both tokens) and 2 and 5 above.
struct DlmmPool {
  Pubkey key = Pubkey::from_seed_text("dlmm-pair");
  LbPair pair = fx::make_pair(0);
  // Keyed by bin array index; accounts() writes each entry at its derived bin-array address.
  std::map<std::int32_t, BinArray> arrays;
  // Empty by default, so accounts() leaves the extension address out of the map.
  std::optional<BinArrayBitmapExtension> extension;
  MintKind mint_x = MintKind::Token, mint_y = MintKind::Token;
  // Holds the shared clock; loaded() hands it to the AMM, so stores made here reach its quotes.
  amm::AmmContext context;

  // Fills every bin of arrays −3, −1, 0, 2 and 5 with 1,000,000 of each token and sets the pair
  // bitmap bit for each index, so the bitmap and the map of arrays agree.
  DlmmPool() {
    for (const std::int32_t index : {-3, -1, 0, 2, 5}) {
      BinArray a = fx::make_array(index);
      for (auto& bin : a.bins) bin = Bin{1'000'000, 1'000'000, 0};
      arrays[index] = a;
      fx::set_pair_bit(pair, index);
    }
    context.clock_ref.unix_timestamp->store(NOW);
    context.clock_ref.slot->store(50);
  }
  amm::KeyedAccount keyed() const {
    return {key, ::kestrom::testing::program_account(fx::pair_account_data(pair), DLMM), {}};
  }
  // Serialized from the current fields, so changes made to pair, arrays, extension or mint kinds
  // before the next loaded() or update show up in it.
  AccountMap accounts() const {
    using ::kestrom::testing::program_account;
    AccountMap m;
    m[key] = program_account(fx::pair_account_data(pair), DLMM);
    if (extension)
      m[dlmm_bitmap_extension_address(key)] = program_account(fx::extension_data(*extension), DLMM);
    m[pair.mint_x] = mint_account(mint_x);
    m[pair.mint_y] = mint_account(mint_y);
    for (const auto& [index, array] : arrays)
      m[dlmm_bin_array_address(key, index)] = program_account(fx::bin_array_data(array), DLMM);
    return m;
  }
  // Builds and updates in one step; it uses EXPECT rather than ASSERT because it returns a value.
  amm::AmmPtr loaded() const {
    auto amm = MeteoraDlmmAmm::from_keyed_account(keyed(), context);
    EXPECT_TRUE(amm) << error_of(amm);
    const auto r = (*amm)->update(accounts());
    EXPECT_TRUE(r) << error_of(r);
    return std::move(*amm);
  }
  // swap_for_y sells X for Y (input mint_x, output mint_y); false sells Y for X; always exact in.
  amm::QuoteParams request(std::uint64_t amount, bool swap_for_y) const {
    return {amount, swap_for_y ? pair.mint_x : pair.mint_y, swap_for_y ? pair.mint_y : pair.mint_x,
            amm::SwapMode::ExactIn};
  }
  // Pointers into the arrays map in the given order; they stay valid while this pool and those
  // entries live.
  std::vector<const BinArray*> walk_arrays(std::initializer_list<std::int32_t> indexes) const {
    std::vector<const BinArray*> out;
    for (const auto i : indexes) out.push_back(&arrays.at(i));
    return out;
  }
};

// Checks the order of calls the AMM needs, the accounts it asks for before and after update, and
// that its quote equals the direct walk.
TEST(MeteoraDlmmAmm, UpdateChoosesThreeArraysEachWayAndQuotesTheWalk) {
  const DlmmPool p;
  auto amm = MeteoraDlmmAmm::from_keyed_account(p.keyed(), p.context);
  ASSERT_TRUE(amm) << error_of(amm);
  auto& dlmm = static_cast<MeteoraDlmmAmm&>(**amm);
  EXPECT_EQ(dlmm.label(), "Meteora DLMM");
  // With no arrays loaded yet, quoting fails even though the AMM was built.
  EXPECT_EQ(error_of(dlmm.quote(p.request(1'000, true))), "Bin arrays not found");
  // Before update the list is the pair, the extension address (asked for even when no such account
  // exists) and the two mints.
  EXPECT_EQ(dlmm.get_accounts_to_update(),
            (std::vector<Pubkey>{p.key, dlmm_bitmap_extension_address(p.key), p.pair.mint_x,
                                 p.pair.mint_y}));

  ASSERT_TRUE(dlmm.update(p.accounts()));
  // The active array comes first both ways.
  EXPECT_EQ(dlmm.bin_array_indexes(true), (std::vector<std::int32_t>{0, -1, -3}));
  // The false direction walks upwards from the active array.
  EXPECT_EQ(dlmm.bin_array_indexes(false), (std::vector<std::int32_t>{0, 2, 5}));
  const auto keys = dlmm.get_accounts_to_update();
  // The four fixed keys followed by the five loaded arrays.
  ASSERT_EQ(keys.size(), 4u + 5u);
  EXPECT_EQ(keys[4], dlmm_bin_array_address(p.key, -3));  // ascending index order
  EXPECT_EQ(keys[8], dlmm_bin_array_address(p.key, 5));
  ::kestrom::testing::expect_registry_answers(dlmm);

  // Across all three arrays downwards; the same as the walk over the same arrays.
  const std::uint64_t amount = 150'000'000;
  // For each direction the quote must match the walk over the three arrays in walk order, with the
  // fee charged in the input mint.
  for (const bool swap_for_y : {true, false}) {
    const auto quote = dlmm.quote(p.request(amount, swap_for_y));
    ASSERT_TRUE(quote) << error_of(quote);
    const auto walk = walk_bins_exact_in(
        p.pair, swap_for_y ? p.walk_arrays({0, -1, -3}) : p.walk_arrays({0, 2, 5}), nullptr, amount,
        swap_for_y, NOW, 50);
    ASSERT_TRUE(walk) << error_of(walk);
    EXPECT_EQ(quote->in_amount, amount);
    EXPECT_EQ(quote->out_amount, walk->amount_out);
    EXPECT_EQ(quote->fee_amount, walk->fee);
    EXPECT_EQ(quote->fee_mint, swap_for_y ? p.pair.mint_x : p.pair.mint_y);
    EXPECT_EQ(quote->fee_pct.to_string(), "250");  // 2,500,000 / 10,000
  }
  // More than the arrays hold: past the last one the jump finds nothing below the pair bitmap
  // and no extension to search.
  const auto too_much = dlmm.quote(p.request(1'000'000'000, true));
  ASSERT_FALSE(too_much);
  EXPECT_TRUE(is_liquidity_bin_error(too_much.error(),
                                     LiquidityBinErrorCode::BitmapExtensionAccountIsNotProvided));
}

// Bins whose Y rests in bids only: the walk fills the orders and quotes, where passing them over
// would run past the last array and fail for want of the extension. A pair that collects its
// fee in Y takes it from the output when X is sold.
TEST(MeteoraDlmmAmm, LimitOrdersAndFeeOnTheOutput) {
  DlmmPool p;
  // Leaves no resting Y in the lower arrays; only the order fields give these bins Y to sell.
  for (const std::int32_t index : {-3, -1, 0})
    for (auto& bin : p.arrays[index].bins) {
      bin.amount_y = 0;
      bin.processed_order_remaining = 400'000;
      bin.open_order_amount = 600'000;
    }
  // Collect mode 1 puts the fee on Y; since selling X outputs Y, the walk reports a fee that is
  // not on the input.
  p.pair.collect_fee_mode = 1;
  const auto amm = p.loaded();
  const std::uint64_t amount = 150'000'000;
  const auto quote = amm->quote(p.request(amount, true));
  ASSERT_TRUE(quote) << error_of(quote);
  const auto walk =
      walk_bins_exact_in(p.pair, p.walk_arrays({0, -1, -3}), nullptr, amount, true, NOW, 50);
  ASSERT_TRUE(walk) << error_of(walk);
  EXPECT_FALSE(walk->fee_on_input);
  EXPECT_EQ(quote->out_amount, walk->amount_out);
  EXPECT_EQ(quote->fee_amount, walk->fee);
  EXPECT_EQ(quote->fee_mint, p.pair.mint_y);
  // Buying X the fee stays on the input, in Y.
  const auto up = amm->quote(p.request(amount, false));
  ASSERT_TRUE(up) << error_of(up);
  EXPECT_EQ(up->fee_mint, p.pair.mint_y);

  // A liquidity-mining pair keeps reward data in those bytes: its bins below hold nothing.
  p.pair.function_type = 1;
  // loaded() re-serializes the pair, so the new function_type reaches the AMM.
  const auto mining = p.loaded()->quote(p.request(amount, true));
  ASSERT_FALSE(mining);
  EXPECT_TRUE(is_liquidity_bin_error(mining.error(),
                                     LiquidityBinErrorCode::BitmapExtensionAccountIsNotProvided));
}

// With only array −1 marked below and nothing above, the upward list is empty and the outcome
// depends on whether the extension account is present.
TEST(MeteoraDlmmAmm, EmptyDirectionFailsInTheFirstJump) {
  DlmmPool p;
  p.arrays.erase(5);
  p.arrays.erase(2);
  // Clears every bitmap bit before setting only −1, so array 0 is no longer marked even though its
  // account is still in the map.
  p.pair.bin_array_bitmap = {};
  fx::set_pair_bit(p.pair, -1);  // only below the active array
  p.pair.active_bin_id = 10;
  {
    auto amm = p.loaded();
    EXPECT_EQ(static_cast<MeteoraDlmmAmm&>(*amm).bin_array_indexes(false).size(), 0u);
    const auto r = amm->quote(p.request(1'000, false));
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_liquidity_bin_error(r.error(),
                                       LiquidityBinErrorCode::BitmapExtensionAccountIsNotProvided));
    // Selling X still quotes, since array −1 lies below.
    EXPECT_TRUE(amm->quote(p.request(1'000, true)));
  }
  // A default extension is present but empty, so the search for a non-empty array fails with a
  // different error.
  p.extension.emplace();
  auto amm = p.loaded();
  const auto r = amm->quote(p.request(1'000, false));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_liquidity_bin_error(r.error(),
                                     LiquidityBinErrorCode::CannotFindNonZeroLiquidityBinArrayId));
}

// Both mints take 1 %, so the input that reaches the bins and the output that reaches the user are
// both reduced.
TEST(MeteoraDlmmAmm, TransferFeesHooksAndMissingArrays) {
  DlmmPool p;
  p.mint_x = MintKind::TransferFee;
  p.mint_y = MintKind::TransferFee;
  const auto quote = p.loaded()->quote(p.request(1'000'000, true));
  ASSERT_TRUE(quote) << error_of(quote);
  const auto walk =
      walk_bins_exact_in(p.pair, p.walk_arrays({0, -1, -3}), nullptr, 990'000, true, NOW, 50);
  ASSERT_TRUE(walk);
  EXPECT_EQ(quote->in_amount, 1'000'000u);  // the caller's amount
  // The output fee rounds up: for example, an output of 501 loses (501 + 99) / 100 = 6.
  EXPECT_EQ(quote->out_amount, walk->amount_out - (walk->amount_out + 99) / 100);

  p.mint_y = MintKind::TransferHook;
  // A hook on either mint is refused at quote time, after update succeeded.
  EXPECT_EQ(error_of(p.loaded()->quote(p.request(1'000, true))), "Transfer hook is not supported");

  // A missing array ends the direction's list of arrays there.
  p.mint_y = MintKind::Token;
  p.arrays.erase(-1);
  // With −1 gone, the downward list ends at array 0, and 3,000,000,000 runs past it.
  const auto r = p.loaded()->quote(p.request(3'000'000'000, true));
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_liquidity_bin_error(r.error(), LiquidityBinErrorCode::InvalidBinArray));
}

// Checks the leg layout: the program first, then the swap accounts, the walked arrays as writable,
// and the aggregator program last.
TEST(MeteoraDlmmAmm, SwapLegsClassicAndToken2022) {
  DlmmPool p;
  amm::SwapParams params;
  params.source_mint = p.pair.mint_x;
  params.destination_mint = p.pair.mint_y;
  params.source_token_account = Pubkey::from_seed_text("user-x");
  params.destination_token_account = Pubkey::from_seed_text("user-y");
  params.token_transfer_authority = Pubkey::from_seed_text("user");
  params.aggregator_program_id = Pubkey::from_seed_text("aggregator");

  const auto classic = p.loaded()->get_swap_and_account_metas(params);
  ASSERT_TRUE(classic) << error_of(classic);
  EXPECT_EQ(aggregator::swap_variant(classic->swap), 38);
  const auto& m = classic->account_metas;
  // 20 metas: the program, 15 swap accounts, three arrays and the aggregator program.
  ASSERT_EQ(m.size(), 1u + 15u + 3u + 1u);
  EXPECT_EQ(m[0], AccountMeta::readonly(DLMM));
  EXPECT_EQ(m[1].pubkey, p.key);
  // Without an extension account, the program id fills the extension slot.
  EXPECT_EQ(m[2].pubkey, DLMM);  // no extension
  EXPECT_EQ(m[9].pubkey, dlmm_oracle_address(p.key));
  EXPECT_EQ(m[12].pubkey, solana::TOKEN_PROGRAM_ID);
  EXPECT_EQ(m[14].pubkey, program_interfaces::find_event_authority(DLMM));
  // The arrays follow the selling-X walk order 0, −1, −3.
  EXPECT_EQ(m[16], AccountMeta::writable(dlmm_bin_array_address(p.key, 0)));
  EXPECT_EQ(m[18], AccountMeta::writable(dlmm_bin_array_address(p.key, -3)));
  EXPECT_EQ(m[19], AccountMeta::readonly(params.aggregator_program_id));

  // A Token-2022 mint on Y and a present extension switch the variant, add one swap account and
  // put the extension address in its slot.
  p.mint_y = MintKind::Token2022;
  p.extension.emplace();
  const auto t22 = p.loaded()->get_swap_and_account_metas(params);
  ASSERT_TRUE(t22) << error_of(t22);
  EXPECT_EQ(aggregator::swap_variant(t22->swap), 75);
  const auto& n = t22->account_metas;
  ASSERT_EQ(n.size(), 1u + 16u + 3u + 1u);  // 21: one more than swap_accounts_len
  EXPECT_EQ(n[2].pubkey, dlmm_bitmap_extension_address(p.key));
  EXPECT_EQ(n[13].pubkey, solana::TOKEN_2022_PROGRAM_ID);
  // The Token-2022 layout adds the memo program to the swap accounts.
  EXPECT_EQ(n[14].pubkey, solana::MEMO_PROGRAM_ID);
}

TEST(MeteoraDlmmAmm, DecodeRefusesOtherSizes) {
  DlmmPool p;
  auto keyed = p.keyed();
  // One extra byte makes the size wrong, so the build is refused.
  keyed.account.data.push_back(0);
  EXPECT_FALSE(MeteoraDlmmAmm::from_keyed_account(keyed, p.context));
  // Four bytes are too few to hold the discriminator, which gives a distinct error.
  keyed.account.data.resize(4);
  EXPECT_EQ(error_of(MeteoraDlmmAmm::from_keyed_account(keyed, p.context)),
            "AccountDiscriminatorNotFound");
}

}  // namespace
}  // namespace kestrom::core
