/*
 * Reads the Sanctum Infinity controller accounts (the pool state and the packed list of LST
 * records), derives the controller's program addresses, and assembles the keys and account lists
 * that swap and liquidity instructions need. The decode functions parse raw bytes at fixed
 * offsets. find_lst_index locates a mint's record, whose stored bumps then rebuild its reserves
 * and protocol-fee token accounts. swap_keys and the liquidity key builders chain these steps and
 * stop at the first error. The append functions add a program account plus the tail of a
 * calculator or pricing list to an instruction's accounts, and return the count byte that the
 * instruction carries.
 */
#include "pools/sanctum_infinity/controller.h"

#include <cstring>

#include "pools/sanctum_infinity/bytes.h"
#include "pools/sanctum_infinity/errors.h"
#include "solana/program_error.h"
#include "solana/program_ids.h"

namespace kestrom::pools::sanctum_infinity {
namespace {

// Wraps a controller error code as an Error. It shadows kestrom::fail inside this namespace, which
// is why count_to_byte names kestrom::fail explicitly.
std::unexpected<Error> fail(SControllerError error) {
  return std::unexpected(to_error(error));
}

// Copies 32 bytes with no bounds check; callers have already fixed the data size before reading.
Pubkey key_at(std::span<const std::uint8_t> data, std::size_t offset) {
  Pubkey::Bytes bytes;
  std::memcpy(bytes.data(), data.data() + offset, Pubkey::kBytes);
  return Pubkey(bytes);
}

// Single-seed program address; the bump is dropped.
Pubkey controller_pda(std::string_view seed, const Pubkey& program_id) {
  return Pubkey::find_program_address({solana::seed_bytes(seed)}, program_id).first;
}

// Rebuilds an associated token account from its stored bump with create_program_address instead of
// searching. A bump that gives no valid address reports InvalidReserves, for the fee accumulator
// as well.
Result<Pubkey> token_account_from_bump(const Pubkey& owner, const Pubkey& token_program,
                                       const Pubkey& mint, std::uint8_t bump) {
  const std::uint8_t bump_seed[1] = {bump};
  auto address = Pubkey::create_program_address(
      {owner.as_span(), token_program.as_span(), mint.as_span(), bump_seed},
      solana::ASSOCIATED_TOKEN_PROGRAM_ID);
  if (!address) return fail(SControllerError::InvalidReserves);
  return *address;
}

Result<std::uint8_t> count_to_byte(std::size_t count) {
  if (count > 255) return kestrom::fail("out of range integral type conversion attempted");
  return static_cast<std::uint8_t>(count);
}

// Pushes the program as read-only, then the list entries from index skipped onward. Example: a
// 3-entry list with skipped 1 appends the program and 2 entries; a list no longer than skipped
// appends only the program.
void append_tail(std::vector<AccountMeta>& out, const Pubkey& program,
                 std::span<const AccountMeta> list, std::size_t skipped) {
  out.push_back(AccountMeta::readonly(program));
  if (list.size() > skipped) out.insert(out.end(), list.begin() + skipped, list.end());
}

struct LiquidityLst {
  std::size_t index;
  LstState lst;
  Pubkey reserves;
  Pubkey accumulator;
  InfinityPoolState pool;
};

// Decodes the LST list, finds the mint, derives the reserves and accumulator, then decodes the
// pool state, returning the first error in that order.
Result<LiquidityLst> liquidity_lst(std::span<const std::uint8_t> pool_state_data,
                                   std::span<const std::uint8_t> lst_state_list_data,
                                   const ControllerAddresses& addresses, const Pubkey& lst_mint,
                                   const Pubkey& lst_token_program) {
  const auto list = KESTROM_TRY(decode_lst_state_list(lst_state_list_data));
  const auto [index, lst] = KESTROM_TRY(find_lst_index(list, lst_mint));
  const Pubkey reserves = KESTROM_TRY(reserves_address(addresses, lst, lst_token_program));
  const Pubkey accumulator =
      KESTROM_TRY(protocol_fee_accumulator_address(addresses, lst, lst_token_program));
  const InfinityPoolState pool = KESTROM_TRY(decode_infinity_pool_state(pool_state_data));
  return LiquidityLst{index, lst, reserves, accumulator, pool};
}

// The LP token program is always TOKEN_PROGRAM_ID. The callers decide which user account is the
// LST account and which is the LP account.
LiquidityKeys liquidity_keys(const LiquidityLst& l, const ControllerAddresses& addresses,
                             const amm::SwapParams& params, const Pubkey& lst_mint,
                             const Pubkey& lst_account, const Pubkey& lp_account,
                             const Pubkey& lst_token_program) {
  return LiquidityKeys{
      .signer = params.token_transfer_authority,
      .lst_account = lst_account,
      .lp_token_account = lp_account,
      .lst_mint = lst_mint,
      .lp_token_mint = l.pool.lp_token_mint,
      .lst_token_program = lst_token_program,
      .lp_token_program = solana::TOKEN_PROGRAM_ID,
      .pool_state = addresses.pool_state,
      .lst_state_list = addresses.lst_state_list,
      .pool_reserves = l.reserves,
      .protocol_fee_accumulator = l.accumulator,
      .lst_index = l.index,
      .lst_calculator_program = l.lst.sol_value_calculator,
      .pricing_program = l.pool.pricing_program,
  };
}

}  // namespace

// The size must match exactly. Only total_sol_value, the two fee bps values at 8 and 10, and the
// keys at 112 and 144 are read.
Result<InfinityPoolState> decode_infinity_pool_state(std::span<const std::uint8_t> data) {
  if (data.size() != InfinityPoolState::kSize) return fail(SControllerError::InvalidPoolStateData);
  InfinityPoolState state;
  state.total_sol_value = read_u64_at(data, 0);
  std::memcpy(&state.trading_protocol_fee_bps, data.data() + 8, 2);
  std::memcpy(&state.lp_protocol_fee_bps, data.data() + 10, 2);
  state.pricing_program = key_at(data, 112);
  state.lp_token_mint = key_at(data, 144);
  return state;
}

// The data must be a whole number of records. Empty data gives an empty list, and any mint lookup
// in it then fails with InvalidLstIndex.
Result<std::vector<LstState>> decode_lst_state_list(std::span<const std::uint8_t> data) {
  if (data.size() % LstState::kSize != 0) return fail(SControllerError::InvalidLstStateListData);
  std::vector<LstState> list(data.size() / LstState::kSize);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto record = data.subspan(i * LstState::kSize, LstState::kSize);
    LstState& lst = list[i];
    // Record layout: byte 0 is the disabled flag, bytes 1 and 2 are the bumps, bytes 3 to 7 are
    // unread, sol_value sits at 8, the mint at 16 and the calculator at 48.
    lst.is_input_disabled = record[0];
    lst.pool_reserves_bump = record[1];
    lst.protocol_fee_accumulator_bump = record[2];
    lst.sol_value = read_u64_at(record, 8);
    lst.mint = key_at(record, 16);
    lst.sol_value_calculator = key_at(record, 48);
  }
  return list;
}

// The three fields come from the seeds "state", "lst-state-list" and "protocol-fee". The two
// functions below derive the first two of these again on their own.
ControllerAddresses controller_addresses(const Pubkey& program_id) {
  return {controller_pda("state", program_id), controller_pda("lst-state-list", program_id),
          controller_pda("protocol-fee", program_id)};
}
Pubkey pool_state_address(const Pubkey& program_id) {
  return controller_pda("state", program_id);
}
Pubkey lst_state_list_address(const Pubkey& program_id) {
  return controller_pda("lst-state-list", program_id);
}

// The first matching record wins. Its position in the list is the index the instructions carry.
Result<std::pair<std::size_t, LstState>> find_lst_index(std::span<const LstState> list,
                                                        const Pubkey& mint) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].mint == mint) return std::pair{i, list[i]};
  return fail(SControllerError::InvalidLstIndex);
}

// Owned by the pool state address, whereas the fee accumulator below is owned by the protocol-fee
// address.
Result<Pubkey> reserves_address(const ControllerAddresses& addresses, const LstState& lst,
                                const Pubkey& token_program) {
  return token_account_from_bump(addresses.pool_state, token_program, lst.mint,
                                 lst.pool_reserves_bump);
}

Result<Pubkey> protocol_fee_accumulator_address(const ControllerAddresses& addresses,
                                                const LstState& lst, const Pubkey& token_program) {
  return token_account_from_bump(addresses.protocol_fee, token_program, lst.mint,
                                 lst.protocol_fee_accumulator_bump);
}

// The source is looked up before the destination, so an unknown source mint is reported first. The
// protocol-fee accumulator is the one for the destination mint.
Result<SwapKeys> swap_keys(std::span<const std::uint8_t> lst_state_list_data,
                           const ControllerAddresses& addresses, const Pubkey& src_mint,
                           const Pubkey& src_token_program, const Pubkey& dst_mint,
                           const Pubkey& dst_token_program) {
  const auto list = KESTROM_TRY(decode_lst_state_list(lst_state_list_data));
  const auto [src_index, src] = KESTROM_TRY(find_lst_index(list, src_mint));
  const Pubkey src_reserves = KESTROM_TRY(reserves_address(addresses, src, src_token_program));
  const auto [dst_index, dst] = KESTROM_TRY(find_lst_index(list, dst_mint));
  const Pubkey dst_reserves = KESTROM_TRY(reserves_address(addresses, dst, dst_token_program));
  const Pubkey accumulator =
      KESTROM_TRY(protocol_fee_accumulator_address(addresses, dst, dst_token_program));
  return SwapKeys{src_index,
                  dst_index,
                  src_reserves,
                  dst_reserves,
                  accumulator,
                  src.sol_value_calculator,
                  dst.sol_value_calculator};
}

// When adding, the LST is the swap's source mint and the LP account is the swap's destination
// account.
Result<LiquidityKeys> add_liquidity_keys(std::span<const std::uint8_t> pool_state_data,
                                         std::span<const std::uint8_t> lst_state_list_data,
                                         const ControllerAddresses& addresses,
                                         const amm::SwapParams& params,
                                         const Pubkey& lst_token_program) {
  const LiquidityLst l = KESTROM_TRY(liquidity_lst(pool_state_data, lst_state_list_data, addresses,
                                                   params.source_mint, lst_token_program));
  return liquidity_keys(l, addresses, params, params.source_mint, params.source_token_account,
                        params.destination_token_account, lst_token_program);
}

// When removing, the roles are reversed: the LST is the destination mint and the LP tokens come
// from the source account.
Result<LiquidityKeys> remove_liquidity_keys(std::span<const std::uint8_t> pool_state_data,
                                            std::span<const std::uint8_t> lst_state_list_data,
                                            const ControllerAddresses& addresses,
                                            const amm::SwapParams& params,
                                            const Pubkey& lst_token_program) {
  const LiquidityLst l = KESTROM_TRY(liquidity_lst(pool_state_data, lst_state_list_data, addresses,
                                                   params.destination_mint, lst_token_program));
  return liquidity_keys(l, addresses, params, params.destination_mint,
                        params.destination_token_account, params.source_token_account,
                        lst_token_program);
}

// The count is checked before anything is appended, so a list over 255 entries leaves out
// untouched. For n ≥ 1 entries, the program replaces the first entry, so n accounts are appended
// and n is returned; for example, 4 entries append the program plus 3 and return 4.
Result<std::uint8_t> append_calculator_accounts(std::vector<AccountMeta>& out,
                                                const SolValueCalculator& calculator) {
  const auto list = calculator_swap_accounts(calculator);
  const std::uint8_t count = KESTROM_TRY(count_to_byte(list.size()));
  append_tail(out, calculator_program(calculator.kind), list, 1);
  return count;
}

// Source accounts go first. If the destination then fails, out already holds the source's
// accounts.
Result<std::pair<std::uint8_t, std::uint8_t>> append_swap_calculator_accounts(
    std::vector<AccountMeta>& out, const SolValueCalculator& src, const SolValueCalculator& dst) {
  const std::uint8_t src_count = KESTROM_TRY(append_calculator_accounts(out, src));
  const std::uint8_t dst_count = KESTROM_TRY(append_calculator_accounts(out, dst));
  return std::pair{src_count, dst_count};
}

Result<std::uint8_t> append_pricing_accounts(std::vector<AccountMeta>& out,
                                             const Pubkey& pricing_program,
                                             std::span<const AccountMeta> list) {
  const std::uint8_t count = KESTROM_TRY(count_to_byte(list.size()));
  append_tail(out, pricing_program, list, 1);
  return count;
}

// Skips two entries but counts size − 1. For example, a 4-entry list appends the program plus 2
// entries and returns 3. An empty list is a MathError.
Result<std::uint8_t> append_swap_pricing_accounts(std::vector<AccountMeta>& out,
                                                  const Pubkey& pricing_program,
                                                  std::span<const AccountMeta> list) {
  const std::int64_t count = static_cast<std::int64_t>(list.size()) - 1;
  if (count < 0 || count > 255) return fail(SControllerError::MathError);
  append_tail(out, pricing_program, list, 2);
  return static_cast<std::uint8_t>(count);
}

// Follows the SPL Token account layout: at least 165 bytes, with the delegate option tag at 72,
// the state byte at 108 (0 to 2), the is-native option tag at 109 and the close-authority option
// tag at 129. Longer data passes this check.
Result<void> check_token_account(std::span<const std::uint8_t> data) {
  constexpr std::size_t kTokenAccountLen = 165;
  if (data.size() < kTokenAccountLen) return std::unexpected(solana::invalid_account_data());
  const auto tag_at = [&](std::size_t offset) {
    std::uint32_t tag;
    std::memcpy(&tag, data.data() + offset, 4);
    return tag;
  };
  if (tag_at(72) > 1 || data[108] > 2 || tag_at(109) > 1 || tag_at(129) > 1)
    return std::unexpected(solana::invalid_account_data());
  return {};
}

}  // namespace kestrom::pools::sanctum_infinity
