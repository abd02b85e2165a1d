/*
 * Encodes the aggregator program's six route instructions and its helper instructions. form_of
 * maps each RouteInstruction to its on-chain name, which also feeds the discriminator, and to two
 * flags. aggregator_instruction_data lays out the data bytes from those flags. The account-list
 * builders assemble fixed-order AccountMeta vectors from shared pieces: a user head, optional
 * slots filled with the program id, and the event authority plus program at the end. The event
 * authority and the program token accounts are program addresses derived under
 * aggregator_program_id().
 */
#include "aggregator/route_instructions.h"

#include <limits>

#include "aggregator/deployment.h"
#include "solana/hash.h"
#include "solana/program_ids.h"

namespace kestrom::aggregator {
namespace {

using solana::BorshWriter;

// The per-instruction table. name is both the returned instruction name and the discriminator
// input. shared_accounts adds the program authority id byte to the data, and token_ledger drops
// the amount.
struct RouteInstructionForm {
  std::string_view name;
  bool shared_accounts;
  bool token_ledger;
};

constexpr RouteInstructionForm form_of(RouteInstruction instruction) {
  switch (instruction) {
    case RouteInstruction::Route:
      return {"route", false, false};
    case RouteInstruction::RouteWithTokenLedger:
      return {"route_with_token_ledger", false, true};
    case RouteInstruction::ExactOutRoute:
      return {"exact_out_route", false, false};
    case RouteInstruction::SharedAccountsRoute:
      return {"shared_accounts_route", true, false};
    case RouteInstruction::SharedAccountsRouteWithTokenLedger:
      return {"shared_accounts_route_with_token_ledger", true, true};
    case RouteInstruction::SharedAccountsExactOutRoute:
      return {"shared_accounts_exact_out_route", true, false};
  }
  // Reached only for a value outside the six enumerators, e.g. a byte 6 cast to RouteInstruction,
  // which is then encoded as a plain route.
  return {"route", false, false};
}

// An optional account that is writable when present; absent, the program id read-only.
AccountMeta optional_writable(const std::optional<Pubkey>& key) {
  return key ? AccountMeta::writable(*key) : AccountMeta::readonly(aggregator_program_id());
}
// Both optional helpers turn an absent key into the same read-only program id, so a bare list
// keeps its length. Unlike optional_writable, a present key stays read-only here; it is used for
// the Token-2022 slot.
AccountMeta optional_readonly(const std::optional<Pubkey>& key) {
  return AccountMeta::readonly(key.value_or(aggregator_program_id()));
}

// The event authority and the program close every route list.
void append_program_accounts(std::vector<AccountMeta>& metas) {
  // Event authority before the program id. Every builder calls this last, after any token ledger.
  metas.push_back(AccountMeta::readonly(find_event_authority()));
  metas.push_back(AccountMeta::readonly(aggregator_program_id()));
}

// The first five accounts of the lists without shared accounts.
std::vector<AccountMeta> user_accounts_head(const Pubkey& token_program, const Pubkey& user,
                                            const Pubkey& source, const Pubkey& destination,
                                            const std::optional<Pubkey>& requested_destination) {
  // Token program, then the user as a read-only signer, source and destination token accounts
  // (writable), then the requested-destination slot.
  return {
      AccountMeta::readonly(token_program),
      AccountMeta::readonly(user, true),
      AccountMeta::writable(source),
      AccountMeta::writable(destination),
      optional_writable(requested_destination),
  };
}

std::vector<AccountMeta> plain_route_metas(const RouteAccounts& a,
                                           const std::optional<Pubkey>& token_ledger) {
  // 7 accounts, plus the ledger when given, plus 2 program accounts: 9 for route and 10 for
  // route_with_token_ledger.
  std::vector<AccountMeta> metas =
      user_accounts_head(a.token_program, a.user_transfer_authority, a.user_source_token_account,
                         a.user_destination_token_account, a.destination_token_account);
  metas.push_back(AccountMeta::readonly(a.destination_mint));
  metas.push_back(optional_writable(a.platform_fee_account));
  if (token_ledger) metas.push_back(AccountMeta::readonly(*token_ledger));
  append_program_accounts(metas);
  return metas;
}

std::vector<AccountMeta> shared_route_metas(const SharedAccountsRouteAccounts& a,
                                            const std::optional<Pubkey>& token_ledger) {
  // 11 accounts, starting with the fixed SPL Token program whatever the mints are. With the
  // optional ledger and the program accounts, the list has 13 or 14 entries.
  std::vector<AccountMeta> metas{
      AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
      AccountMeta::readonly(a.program_authority),
      AccountMeta::readonly(a.user_transfer_authority, true),
      AccountMeta::writable(a.source_token_account),
      AccountMeta::writable(a.program_source_token_account),
      AccountMeta::writable(a.program_destination_token_account),
      AccountMeta::writable(a.destination_token_account),
      AccountMeta::readonly(a.source_mint),
      AccountMeta::readonly(a.destination_mint),
      optional_writable(a.platform_fee_account),
      optional_readonly(a.token_2022_program),
  };
  // The ledger goes after the Token-2022 slot and before the event authority, the same place as in
  // the plain lists.
  if (token_ledger) metas.push_back(AccountMeta::readonly(*token_ledger));
  append_program_accounts(metas);
  return metas;
}

}  // namespace

std::string_view instruction_name(RouteInstruction instruction) {
  return form_of(instruction).name;
}
bool uses_shared_accounts(RouteInstruction instruction) {
  return form_of(instruction).shared_accounts;
}
bool uses_token_ledger(RouteInstruction instruction) {
  return form_of(instruction).token_ledger;
}

Result<void> serialize_route_plan(std::span<const RouteStep> route_plan, BorshWriter& out) {
  // The count is written as u32, so a longer plan is rejected before its count is written.
  if (route_plan.size() > std::numeric_limits<std::uint32_t>::max()) {
    return failf("Invalid input: {} route steps do not fit a u32 length", route_plan.size());
  }
  // A Borsh u32 count comes first, then each step as its swap encoding followed by three bytes.
  // serialize_swap returns a Result, which is checked per step through KESTROM_TRY.
  out.u32(static_cast<std::uint32_t>(route_plan.size()));
  for (const RouteStep& step : route_plan) {
    KESTROM_TRY(serialize_swap(step.swap, out));
    out.u8(step.percent).u8(step.input_index).u8(step.output_index);
  }
  return {};
}

Result<std::vector<std::uint8_t>> aggregator_instruction_data(RouteInstruction instruction,
                                                              const RouteInstructionArgs& args) {
  const RouteInstructionForm form = form_of(instruction);
  BorshWriter out;
  // Trace for Route with one 100 % step, amount 1000, quoted 990, slippage 50 and fee 0: 8
  // discriminator + 4 count + 4 step + 8 amount + 8 quoted + 2 slippage + 1 fee = 35 bytes. A
  // shared form adds the authority byte (36), and a token-ledger form omits the amount (27).
  out.bytes(solana::instruction_discriminator(form.name));
  if (form.shared_accounts) out.u8(args.program_authority_id);
  KESTROM_TRY(serialize_route_plan(args.route_plan, out));
  // Token-ledger forms leave the amount out because the program reads the input amount from the
  // ledger.
  if (!form.token_ledger) out.u64(args.amount);
  // Slippage (u16) and fee (u8) must stay last; callers rely on this to patch the slippage at size
  // - 3.
  out.u64(args.quoted_amount).u16(args.slippage_bps).u8(args.platform_fee_bps);
  return std::move(out).take();
}

std::vector<AccountMeta> route_account_metas(const RouteAccounts& accounts) {
  return plain_route_metas(accounts, std::nullopt);
}

std::vector<AccountMeta> route_with_token_ledger_account_metas(const RouteAccounts& accounts,
                                                               const Pubkey& token_ledger) {
  return plain_route_metas(accounts, token_ledger);
}

// Like the plain route, but with the source mint before the destination mint and a Token-2022
// slot. There is no ledger variant, so the list always has 11 accounts.
std::vector<AccountMeta> exact_out_route_account_metas(const ExactOutRouteAccounts& a) {
  std::vector<AccountMeta> metas =
      user_accounts_head(a.token_program, a.user_transfer_authority, a.user_source_token_account,
                         a.user_destination_token_account, a.destination_token_account);
  metas.push_back(AccountMeta::readonly(a.source_mint));
  metas.push_back(AccountMeta::readonly(a.destination_mint));
  metas.push_back(optional_writable(a.platform_fee_account));
  metas.push_back(optional_readonly(a.token_2022_program));
  append_program_accounts(metas);
  return metas;
}

std::vector<AccountMeta> shared_accounts_route_account_metas(
    const SharedAccountsRouteAccounts& accounts) {
  return shared_route_metas(accounts, std::nullopt);
}

std::vector<AccountMeta> shared_accounts_route_with_token_ledger_account_metas(
    const SharedAccountsRouteAccounts& accounts, const Pubkey& token_ledger) {
  return shared_route_metas(accounts, token_ledger);
}

// Builds exactly the shared_accounts_route list; the two forms differ only in their data.
std::vector<AccountMeta> shared_accounts_exact_out_route_account_metas(
    const SharedAccountsRouteAccounts& accounts) {
  return shared_route_metas(accounts, std::nullopt);
}

const Pubkey& find_event_authority() {
  // find_program_address yields (address, bump) and only the address is kept. The static computes
  // it once per process.
  static const Pubkey authority =
      Pubkey::find_program_address({solana::seed_bytes("__event_authority")},
                                   aggregator_program_id())
          .first;
  return authority;
}

std::optional<Instruction> set_token_ledger_data(const std::optional<Pubkey>& token_ledger,
                                                 const Pubkey& token_account) {
  // With no ledger there is no instruction, so callers add one only when the result is present.
  if (!token_ledger) return std::nullopt;
  const auto discriminator = solana::instruction_discriminator("set_token_ledger");
  // The data is the discriminator alone; the ledger is writable and the token account read-only.
  return Instruction{
      .program_id = aggregator_program_id(),
      .accounts = {AccountMeta::writable(*token_ledger), AccountMeta::readonly(token_account)},
      .data = {discriminator.begin(), discriminator.end()},
  };
}

std::pair<Pubkey, std::uint8_t> find_program_token_account(const Pubkey& owner,
                                                           const Pubkey& mint) {
  // aggregator_create_token_account_ix uses this same derivation, so the returned address matches
  // the account that instruction creates.
  return Pubkey::find_program_address(
      {solana::seed_bytes("token_account"), owner.as_span(), mint.as_span()},
      aggregator_program_id());
}

std::vector<AccountMeta> aggregator_create_token_account_metas(const Pubkey& token_account,
                                                               const Pubkey& owner,
                                                               const Pubkey& mint) {
  return {
      AccountMeta::writable(token_account),
      AccountMeta::writable(owner, true),
      AccountMeta::readonly(mint),
      AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
      AccountMeta::readonly(solana::SYSTEM_PROGRAM_ID),
  };
}

std::pair<Pubkey, Instruction> aggregator_create_token_account_ix(
    const Pubkey& owner, const std::optional<Pubkey>& additional_signer, const Pubkey& mint) {
  // The bump goes into the data. With it, create_program_address over the same seeds gives back
  // token_account.
  const auto [token_account, bump] = find_program_token_account(owner, mint);
  Instruction ix{
      .program_id = aggregator_program_id(),
      .accounts = aggregator_create_token_account_metas(token_account, owner, mint),
      .data = {},
  };
  // An extra signer becomes a sixth account after the fixed five; the data is the same with or
  // without it.
  if (additional_signer) ix.accounts.push_back(AccountMeta::writable(*additional_signer, true));
  BorshWriter data;
  // Data is the discriminator followed by the single bump byte, 9 bytes in all.
  data.bytes(solana::instruction_discriminator("create_token_account")).u8(bump);
  ix.data = std::move(data).take();
  return {token_account, std::move(ix)};
}

}  // namespace kestrom::aggregator
