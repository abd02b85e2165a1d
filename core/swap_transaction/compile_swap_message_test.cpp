/*
 * Checks compile_swap_message on one fixed set of groups: the message order and the dropped
 * token-ledger instruction for both message kinds, what lookup tables change between legacy and
 * version 0, a separate payer, and a compile error passed through. Keys are derived from seeded
 * names, so every test rebuilds the same accounts. Instructions made by tagged carry their tag as
 * their only data byte, which lets data_of read the order back.
 */
#include "core/swap_transaction/compile_swap_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "solana/compute_budget.h"
#include "solana/program_ids.h"
#include "solana/system_instruction.h"
#include "solana/token_instruction.h"
#include "solana/versioned_transaction.h"

namespace kestrom::core {
namespace {

using solana::AccountMeta;
using solana::AddressLookupTableAccount;
using solana::Instruction;
using solana::Pubkey;
using solana::VersionedMessage;
using ::testing::ElementsAre;

// The same name always gives the same key, so tests can refer to one account from several places.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(std::string("swap-message:") + std::string(name));
}

const solana::Hash BLOCKHASH(key("blockhash").bytes());

// Each instruction tells itself apart by its data byte.
Instruction tagged(std::uint8_t tag, std::vector<AccountMeta> accounts = {}) {
  return Instruction{.program_id = key("program"), .accounts = std::move(accounts), .data = {tag}};
}

// The ledger account appears only in the token-ledger instruction, so its absence from the message
// keys proves that instruction was dropped. The "table" key is listed but given no table here.
SwapInstructions groups() {
  const Pubkey user = key("user");
  return SwapInstructions{
      .token_ledger_instruction = Instruction{.program_id = key("aggregator"),
                                              .accounts = {AccountMeta::writable(key("ledger"))},
                                              .data = {99}},
      .compute_budget_instructions = {solana::set_compute_unit_limit(1'400'000),
                                      solana::set_compute_unit_price(5'000)},
      .setup_instructions = {solana::system_transfer(user, key("wsol account"), 1'000)},
      .swap_instruction =
          tagged(1, {AccountMeta::readonly(user, true), AccountMeta::writable(key("pool")),
                     AccountMeta::readonly(key("pool config"))}),
      .cleanup_instruction =
          solana::close_account(solana::TOKEN_PROGRAM_ID, key("wsol account"), user, user),
      .other_instructions = {tagged(2)},
      .address_lookup_table_addresses = {key("table")},
  };
}

// The data of each compiled instruction, in message order.
std::vector<std::vector<std::uint8_t>> data_of(const VersionedMessage& m) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& ix : m.instructions()) out.push_back(ix.data);
  return out;
}

TEST(CompileSwapMessage, OrdersTheGroupsAndLeavesTheTokenLedgerOut) {
  const SwapInstructions g = groups();
  for (const bool legacy : {true, false}) {
    // No tables are passed, so both message kinds keep every key static.
    const auto m = compile_swap_message(std::nullopt, key("user"), g, {}, legacy, BLOCKHASH);
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_EQ(data_of(*m),
              (std::vector<std::vector<std::uint8_t>>{g.compute_budget_instructions[0].data,
                                                      g.compute_budget_instructions[1].data,
                                                      g.setup_instructions[0].data,
                                                      {1},
                                                      g.cleanup_instruction->data,
                                                      {2}}));
    const auto keys = m->static_account_keys();
    // With no payer, the user is the fee payer and therefore the first key.
    EXPECT_EQ(keys.front(), key("user"));
    EXPECT_EQ(std::count(keys.begin(), keys.end(), key("ledger")), 0);
    // A table address listed in the groups does not become an account of the message.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), key("table")), 0);
    EXPECT_EQ(m->recent_blockhash(), BLOCKHASH);
    EXPECT_EQ(m->is_legacy(), legacy);
  }

  // Without a cleanup instruction the others follow the swap directly.
  SwapInstructions no_cleanup = g;
  no_cleanup.cleanup_instruction.reset();
  const auto m = compile_swap_message(std::nullopt, key("user"), no_cleanup, {}, false, BLOCKHASH);
  ASSERT_TRUE(m.has_value());
  const auto data = data_of(*m);
  // The swap (tag 1) and the other instruction (tag 2) are then the last two.
  EXPECT_THAT(std::vector(data.end() - 2, data.end()),
              ElementsAre(std::vector<std::uint8_t>{1}, std::vector<std::uint8_t>{2}));
}

TEST(CompileSwapMessage, LegacyIgnoresTheTablesThatVersionZeroLoadsFrom) {
  const SwapInstructions g = groups();
  // The table holds pool config at index 0, pool at index 1 and the user at index 2.
  const std::vector<AddressLookupTableAccount> tables = {
      {.key = key("table"), .addresses = {key("pool config"), key("pool"), key("user")}}};

  const auto legacy = compile_swap_message(std::nullopt, key("user"), g, tables, true, BLOCKHASH);
  ASSERT_TRUE(legacy.has_value());
  EXPECT_TRUE(legacy->address_table_lookups().empty());
  EXPECT_THAT(legacy->static_account_keys(), ::testing::Contains(key("pool")));

  const auto v0 = compile_swap_message(std::nullopt, key("user"), g, tables, false, BLOCKHASH);
  ASSERT_TRUE(v0.has_value());
  ASSERT_EQ(v0->address_table_lookups().size(), 1u);
  // The writable pool loads through index 1 and the read-only pool config through index 0; the
  // user signs, so it stays static and is not loaded from the table.
  EXPECT_EQ(v0->address_table_lookups()[0],
            (solana::MessageAddressTableLookup{
                .account_key = key("table"), .writable_indexes = {1}, .readonly_indexes = {0}}));
  EXPECT_THAT(v0->static_account_keys(), ::testing::Not(::testing::Contains(key("pool"))));
  // Legacy keeps pool and pool config as static keys, hence two more.
  EXPECT_EQ(v0->static_account_keys().size() + 2, legacy->static_account_keys().size());

  // The message travels as an unsigned transaction and reads back the same.
  const auto bytes = solana::VersionedTransaction::unsigned_of(*v0).serialize();
  ASSERT_TRUE(bytes.has_value());
  const auto back = solana::VersionedTransaction::deserialize(*bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->message, *v0);
  // One signature slot, for the user, the only required signer.
  EXPECT_EQ(back->signatures.size(), 1u);
}

TEST(CompileSwapMessage, ThePayerPaysAndTheUserStillSigns) {
  const auto m = compile_swap_message(key("payer"), key("user"), groups(), {}, false, BLOCKHASH);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->static_account_keys()[0], key("payer"));
  // The payer and the user both sign, the payer first as fee payer.
  EXPECT_EQ(m->header().num_required_signatures, 2);
  EXPECT_EQ(m->static_account_keys()[1], key("user"));
}

TEST(CompileSwapMessage, ReturnsTheCompileError) {
  SwapInstructions g = groups();
  // 260 distinct extra accounts push the key count past what a one-byte account index can address.
  for (int i = 0; i < 260; ++i) {
    g.swap_instruction.accounts.push_back(AccountMeta::readonly(key("leg " + std::to_string(i))));
  }
  const auto m = compile_swap_message(std::nullopt, key("user"), g, {}, false, BLOCKHASH);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "account index overflowed during compilation");
}

}  // namespace
}  // namespace kestrom::core
