/*
 * Pins the aggregator instruction encodings byte for byte and the account lists entry by entry.
 * Keys come from deterministic seed texts, hex() turns data into comparable strings, and the w/r/s
 * helpers spell out the expected flags. Expected discriminators are literal hex, so any change in
 * the names or in how discriminators are derived shows up as a mismatch here.
 */
#include "aggregator/route_instructions.h"

#include <set>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aggregator/associated_token_ix.h"
#include "aggregator/deployment.h"
#include "solana/associated_token.h"
#include "solana/program_ids.h"

namespace kestrom::aggregator {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two lower-case hex digits per byte, in data order, so little-endian fields read reversed: 1000
// appears as e803000000000000.
std::string hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Equal names give equal keys on every run, and distinct names give distinct keys. The "test:"
// prefix differs from the deployment seed texts.
Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(fmt::format("test:{}", name));
}

AccountMeta w(const Pubkey& k) {
  return AccountMeta::writable(k);
}
AccountMeta r(const Pubkey& k) {
  return AccountMeta::readonly(k);
}
// A read-only signer, the flags the user transfer authority carries in every route list.
AccountMeta s(const Pubkey& k) {
  return AccountMeta::readonly(k, true);
}

// One step sends 100 % from mint 0 to mint 1 through swap 0. program_authority_id 7 appears only
// in the shared forms' data.
RouteInstructionArgs one_step_args() {
  return RouteInstructionArgs{
      .route_plan = {RouteStep{
          .swap = make_swap<0>(), .percent = 100, .input_index = 0, .output_index = 1}},
      .amount = 1000,
      .quoted_amount = 990,
      .slippage_bps = 50,
      .platform_fee_bps = 0,
      .program_authority_id = 7,
  };
}

TEST(RouteInstructionData, RouteExample) {
  const auto data = aggregator_instruction_data(RouteInstruction::Route, one_step_args());
  ASSERT_TRUE(data.has_value());
  // 8 + 4 + 4 + 8 + 8 + 2 + 1 = 35 bytes.
  EXPECT_EQ(data->size(), 35u);
  EXPECT_EQ(hex(*data),
            "e517cb977ae3ad2a"  // discriminator
            "01000000"          // one step
            "00"
            "64"
            "00"
            "01"                // Swap 0, 100 %, mint 0 -> mint 1
            "e803000000000000"  // input amount 1,000
            "de03000000000000"  // quoted output 990
            "3200"              // slippage 50
            "00");              // platform fee
}

// Discriminator, the authority id of the shared forms, and which amounts each form carries.
TEST(RouteInstructionData, EveryFormsLayout) {
  // A count of 1, then one four-byte step: swap 0, 0x64 = 100 %, input 0, output 1.
  const std::string plan =
      "01000000"
      "00640001";
  const std::string amount = "e803000000000000";
  const std::string quoted = "de03000000000000";
  const std::string tail =
      "3200"
      "00";
  struct Case {
    RouteInstruction instruction;
    std::string expected;
  };
  // Token-ledger forms lack the amount, and shared forms insert 07 right after the discriminator.
  // Every form ends with the quoted amount, slippage and fee.
  const Case cases[] = {
      {RouteInstruction::Route, "e517cb977ae3ad2a" + plan + amount + quoted + tail},
      {RouteInstruction::RouteWithTokenLedger, "96564774a75d0e68" + plan + quoted + tail},
      {RouteInstruction::ExactOutRoute, "d033ef977b2bed5c" + plan + amount + quoted + tail},
      {RouteInstruction::SharedAccountsRoute,
       "c1209b3341d69c81"
       "07" +
           plan + amount + quoted + tail},
      {RouteInstruction::SharedAccountsRouteWithTokenLedger,
       "e6798f50779f6aaa"
       "07" +
           plan + quoted + tail},
      {RouteInstruction::SharedAccountsExactOutRoute,
       "b0d169a89a7d453e"
       "07" +
           plan + amount + quoted + tail},
  };
  for (const Case& c : cases) {
    const auto data = aggregator_instruction_data(c.instruction, one_step_args());
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(hex(*data), c.expected) << instruction_name(c.instruction);
  }
}

TEST(RouteInstructionData, StepsWithPayloadsAndFeeAreLastBytes) {
  // Three steps using swaps that carry payloads, with values chosen so each field is easy to spot
  // in the hex: a 60 / 40 split from mint 0 to 1, then 100 % from 1 to 2.
  RouteInstructionArgs args{
      .route_plan =
          {
              RouteStep{make_swap<47>(1, std::nullopt), 60, 0, 1},
              RouteStep{make_swap<87>(0x0102, 0), 40, 0, 1},
              RouteStep{make_swap<75>(BytePairs{}), 100, 1, 2},
          },
      .amount = 0x1122334455667788ull,
      .quoted_amount = 1,
      .slippage_bps = 0x0302,
      .platform_fee_bps = 0xFE,
      .program_authority_id = 3,
  };
  const auto data = aggregator_instruction_data(RouteInstruction::SharedAccountsRoute, args);
  ASSERT_TRUE(data.has_value());
  // Each step's bytes end with percent, input and output (3c0001, 280001, 640102). The amount
  // 0x1122334455667788 appears as 8877665544332211, slippage 0x0302 as 0203, and the fee fe is the
  // final byte.
  EXPECT_EQ(hex(*data),
            "c1209b3341d69c81"
            "03"
            "03000000"
            "2f0100"
            "3c0001"
            "57"
            "0201000000000000"
            "00"
            "280001"
            "4b00000000"
            "640102"
            "8877665544332211"
            "0100000000000000"
            "0203"
            "fe");
}

TEST(RouteInstructionData, NamesAndFlags) {
  std::set<std::string_view> names;
  int shared = 0, ledger = 0;
  // Adding a bool counts true as 1, so the totals count how many forms set each flag.
  for (RouteInstruction instruction : ALL_ROUTE_INSTRUCTIONS) {
    names.insert(instruction_name(instruction));
    shared += uses_shared_accounts(instruction);
    ledger += uses_token_ledger(instruction);
  }
  // Six distinct names, three shared-accounts forms, and only the two with-token-ledger forms
  // reading a ledger.
  EXPECT_EQ(names.size(), 6u);
  EXPECT_EQ(shared, 3);
  EXPECT_EQ(ledger, 2);
  EXPECT_TRUE(uses_shared_accounts(RouteInstruction::SharedAccountsExactOutRoute));
  EXPECT_FALSE(uses_token_ledger(RouteInstruction::ExactOutRoute));
}

TEST(RouteAccountMetas, ListsInOrderWithFlags) {
  const Pubkey program = aggregator_program_id();
  const Pubkey event = find_event_authority();
  const Pubkey token_program = key("token program"), user = key("user"), source = key("source"),
               destination = key("destination"), requested = key("requested destination"),
               in_mint = key("in mint"), out_mint = key("out mint"), fee = key("fee"),
               ledger = key("ledger"), authority = key("authority"),
               program_source = key("program source"),
               program_destination = key("program destination");
  const Pubkey& spl = solana::TOKEN_PROGRAM_ID;
  const Pubkey& t22 = solana::TOKEN_2022_PROGRAM_ID;

  // Positional initialisation follows field order. The full variants set every optional, and the
  // bare ones leave them empty.
  const RouteAccounts route_full{token_program, user,     source, destination,
                                 requested,     out_mint, fee};
  const RouteAccounts route_bare{token_program, user,     source,      destination,
                                 std::nullopt,  out_mint, std::nullopt};
  const ExactOutRouteAccounts exact_full{token_program, user,     source, destination, requested,
                                         in_mint,       out_mint, fee,    t22};
  const ExactOutRouteAccounts exact_bare{token_program, user,         source,
                                         destination,   std::nullopt, in_mint,
                                         out_mint,      std::nullopt, std::nullopt};
  const SharedAccountsRouteAccounts shared_full{
      authority, user, source, program_source, program_destination, requested, in_mint,
      out_mint,  fee,  t22};
  // Copying and then clearing both optionals makes shared_bare differ from shared_full only in the
  // fee and Token-2022 slots.
  SharedAccountsRouteAccounts shared_bare = shared_full;
  shared_bare.platform_fee_account.reset();
  shared_bare.token_2022_program.reset();

  struct Case {
    const char* what;
    std::vector<AccountMeta> actual;
    std::vector<AccountMeta> expected;
  };
  // The nine fixed leading entries of every shared list; the destination slot here holds
  // `requested`.
  const std::vector<AccountMeta> shared_head = {
      r(spl),       r(authority), s(user),    w(source), w(program_source), w(program_destination),
      w(requested), r(in_mint),   r(out_mint)};
  auto concat = [](std::vector<AccountMeta> a, const std::vector<AccountMeta>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Each bare case keeps its full length, with read-only program ids where optionals are missing;
  // for example, route stays at nine entries. shared_accounts_exact_out_route is checked with
  // shared_bare.
  const Case cases[] = {
      {"route",
       route_account_metas(route_full),
       {r(token_program), s(user), w(source), w(destination), w(requested), r(out_mint), w(fee),
        r(event), r(program)}},
      {"route without optional accounts",
       route_account_metas(route_bare),
       {r(token_program), s(user), w(source), w(destination), r(program), r(out_mint), r(program),
        r(event), r(program)}},
      {"route_with_token_ledger",
       route_with_token_ledger_account_metas(route_full, ledger),
       {r(token_program), s(user), w(source), w(destination), w(requested), r(out_mint), w(fee),
        r(ledger), r(event), r(program)}},
      {"exact_out_route",
       exact_out_route_account_metas(exact_full),
       {r(token_program), s(user), w(source), w(destination), w(requested), r(in_mint), r(out_mint),
        w(fee), r(t22), r(event), r(program)}},
      {"exact_out_route without optional accounts",
       exact_out_route_account_metas(exact_bare),
       {r(token_program), s(user), w(source), w(destination), r(program), r(in_mint), r(out_mint),
        r(program), r(program), r(event), r(program)}},
      {"shared_accounts_route", shared_accounts_route_account_metas(shared_full),
       concat(shared_head, {w(fee), r(t22), r(event), r(program)})},
      {"shared_accounts_route without optional accounts",
       shared_accounts_route_account_metas(shared_bare),
       concat(shared_head, {r(program), r(program), r(event), r(program)})},
      {"shared_accounts_route_with_token_ledger",
       shared_accounts_route_with_token_ledger_account_metas(shared_full, ledger),
       concat(shared_head, {w(fee), r(t22), r(ledger), r(event), r(program)})},
      {"shared_accounts_exact_out_route",
       shared_accounts_exact_out_route_account_metas(shared_bare),
       concat(shared_head, {r(program), r(program), r(event), r(program)})},
  };
  // Compares whole vectors; `what` names the case that differs.
  for (const Case& c : cases) {
    EXPECT_EQ(c.actual, c.expected) << c.what;
  }
}

TEST(AggregatorInstructions, SetTokenLedger) {
  // Without a ledger nothing is built.
  EXPECT_EQ(set_token_ledger_data(std::nullopt, key("account")), std::nullopt);

  const auto ix = set_token_ledger_data(key("ledger"), key("account"));
  ASSERT_TRUE(ix.has_value());
  EXPECT_EQ(ix->program_id, aggregator_program_id());
  EXPECT_EQ(ix->accounts, (std::vector{w(key("ledger")), r(key("account"))}));
  // The data is only the 8-byte discriminator.
  EXPECT_EQ(hex(ix->data), "e455b9704e4f4d02");
}

TEST(AggregatorInstructions, CreateTokenAccount) {
  const Pubkey owner = key("owner"), mint = solana::WSOL_MINT, payer = key("payer");
  const auto [address, ix] = aggregator_create_token_account_ix(owner, std::nullopt, mint);

  // The address is the program address of ["token_account", owner, mint] with the bump that
  // the data carries.
  ASSERT_EQ(ix.data.size(), 9u);
  // The first 8 bytes are the discriminator and byte 8 is the bump.
  EXPECT_EQ(hex(std::span(ix.data).first(8)), "93f17b64f484ae76");
  const std::uint8_t bump = ix.data[8];
  // Rebuilding the address from the seeds plus the recorded bump checks that the data carries the
  // bump find_program_token_account found.
  const std::array<std::span<const std::uint8_t>, 4> seeds = {
      solana::seed_bytes("token_account"), owner.as_span(), mint.as_span(),
      std::span<const std::uint8_t>(&bump, 1)};
  const auto derived = Pubkey::create_program_address(seeds, aggregator_program_id());
  ASSERT_TRUE(derived.has_value());
  EXPECT_EQ(*derived, address);
  EXPECT_EQ(find_program_token_account(owner, mint), std::pair(address, bump));

  const std::vector<AccountMeta> five = {w(address), AccountMeta::writable(owner, true), r(mint),
                                         r(solana::TOKEN_PROGRAM_ID), r(solana::SYSTEM_PROGRAM_ID)};
  EXPECT_EQ(ix.program_id, aggregator_program_id());
  EXPECT_EQ(ix.accounts, five);
  EXPECT_EQ(aggregator_create_token_account_metas(address, owner, mint), five);

  // Adding a payer must change neither the address nor the data; it only appends the payer as a
  // sixth signer-writable account.
  const auto [same_address, with_payer] = aggregator_create_token_account_ix(owner, payer, mint);
  EXPECT_EQ(same_address, address);
  ASSERT_EQ(with_payer.accounts.size(), 6u);
  EXPECT_EQ(with_payer.accounts.back(), AccountMeta::writable(payer, true));
  EXPECT_EQ(with_payer.data, ix.data);
}

TEST(AggregatorInstructions, CreateAssociatedTokenAccount) {
  const Pubkey payer = key("payer"), wallet = key("wallet"), mint = key("mint");
  const Pubkey& program = solana::TOKEN_2022_PROGRAM_ID;
  const Pubkey ata = solana::get_associated_token_address_with_program_id(wallet, mint, program);
  // Expected order: payer (signer, writable), the derived associated account, wallet, mint, System
  // program, and the token program last.
  const std::vector<AccountMeta> accounts = {
      AccountMeta::writable(payer, true), w(ata),    r(wallet), r(mint),
      r(solana::SYSTEM_PROGRAM_ID),       r(program)};

  const auto create =
      create_associated_token_account_ix(payer, wallet, mint, program, ASSOCIATED_TOKEN_CREATE);
  EXPECT_EQ(create.program_id, solana::ASSOCIATED_TOKEN_PROGRAM_ID);
  EXPECT_EQ(create.accounts, accounts);
  // Plain creation carries data byte 0 and the idempotent helper byte 1, with the same accounts.
  EXPECT_EQ(create.data, Bytes{0});

  const auto idempotent =
      create_associated_token_account_idempotent_ix(payer, wallet, mint, program);
  EXPECT_EQ(idempotent.accounts, accounts);
  EXPECT_EQ(idempotent.data, Bytes{1});
}

}  // namespace
}  // namespace kestrom::aggregator
