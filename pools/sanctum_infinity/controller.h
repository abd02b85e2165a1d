#pragma once
// The Infinity controller's accounts and the helpers its quote, update and legs share: the pool
// state and LST state list layouts, the controller's program addresses, reserves and protocol-fee
// accumulators made from the bumps stored per LST, the key builders of swaps and liquidity, the
// rules appending a calculator's or the pricing program's accounts, and the read-only token
// account check.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "amm-interface/amm.h"
#include "base/error.h"
#include "pools/sanctum_infinity/flat_fee_pricing.h"
#include "pools/sanctum_infinity/sol_value_calculator.h"
#include "solana/account.h"
#include "solana/pubkey.h"

namespace kestrom::pools::sanctum_infinity {

// The controller's 176-byte pool state; bytes 12 to 111 are not read.
struct InfinityPoolState {
  static constexpr std::size_t kSize = 176;
  std::uint64_t total_sol_value = 0;
  std::uint16_t trading_protocol_fee_bps = 0;
  std::uint16_t lp_protocol_fee_bps = 0;
  Pubkey pricing_program{};
  Pubkey lp_token_mint{};
};
// Exactly 176 bytes, else InvalidPoolStateData. Stored accounts are kept 8-aligned and read with
// memcpy, so only the length is checked.
Result<InfinityPoolState> decode_infinity_pool_state(std::span<const std::uint8_t> data);

// One 80-byte record of the LST state list; its position is the LST's index.
struct LstState {
  static constexpr std::size_t kSize = 80;
  std::uint8_t is_input_disabled = 0;
  std::uint8_t pool_reserves_bump = 0;
  std::uint8_t protocol_fee_accumulator_bump = 0;
  std::uint64_t sol_value = 0;
  Pubkey mint{};
  Pubkey sol_value_calculator{};
  friend bool operator==(const LstState&, const LstState&) = default;
};
// A length that is a multiple of 80, else InvalidLstStateListData.
Result<std::vector<LstState>> decode_lst_state_list(std::span<const std::uint8_t> data);

struct ControllerAddresses {
  Pubkey pool_state;      // ["state"]
  Pubkey lst_state_list;  // ["lst-state-list"]
  Pubkey protocol_fee;    // ["protocol-fee"]
};
ControllerAddresses controller_addresses(const Pubkey& program_id);
Pubkey pool_state_address(const Pubkey& program_id);
Pubkey lst_state_list_address(const Pubkey& program_id);

// The first record with the mint and its index, else InvalidLstIndex.
Result<std::pair<std::size_t, LstState>> find_lst_index(std::span<const LstState> list,
                                                        const Pubkey& mint);

// The associated token accounts of the pool state and of the protocol-fee owner, created from the
// stored bumps; InvalidReserves when a bump gives no valid address.
Result<Pubkey> reserves_address(const ControllerAddresses& addresses, const LstState& lst,
                                const Pubkey& token_program);
Result<Pubkey> protocol_fee_accumulator_address(const ControllerAddresses& addresses,
                                                const LstState& lst, const Pubkey& token_program);

struct SwapKeys {
  std::uint64_t src_lst_index = 0;
  std::uint64_t dst_lst_index = 0;
  Pubkey src_pool_reserves;
  Pubkey dst_pool_reserves;
  Pubkey protocol_fee_accumulator;  // of the destination LST
  Pubkey src_lst_calculator_program;
  Pubkey dst_lst_calculator_program;
};
Result<SwapKeys> swap_keys(std::span<const std::uint8_t> lst_state_list_data,
                           const ControllerAddresses& addresses, const Pubkey& src_mint,
                           const Pubkey& src_token_program, const Pubkey& dst_mint,
                           const Pubkey& dst_token_program);

struct LiquidityKeys {
  Pubkey signer;
  Pubkey lst_account;
  Pubkey lp_token_account;
  Pubkey lst_mint;
  Pubkey lp_token_mint{};
  Pubkey lst_token_program;
  Pubkey lp_token_program;
  Pubkey pool_state;
  Pubkey lst_state_list;
  Pubkey pool_reserves;
  Pubkey protocol_fee_accumulator;
  std::uint64_t lst_index = 0;
  Pubkey lst_calculator_program;
  Pubkey pricing_program{};
};
// Adding liquidity pays the leg's source LST account into the pool and mints to its destination.
Result<LiquidityKeys> add_liquidity_keys(std::span<const std::uint8_t> pool_state_data,
                                         std::span<const std::uint8_t> lst_state_list_data,
                                         const ControllerAddresses& addresses,
                                         const amm::SwapParams& params,
                                         const Pubkey& lst_token_program);
// Removing liquidity burns the leg's source LP tokens and pays the destination LST account.
Result<LiquidityKeys> remove_liquidity_keys(std::span<const std::uint8_t> pool_state_data,
                                            std::span<const std::uint8_t> lst_state_list_data,
                                            const ControllerAddresses& addresses,
                                            const amm::SwapParams& params,
                                            const Pubkey& lst_token_program);

// Each appends the program (read-only) and the list without its leading mints, and returns the
// count the instruction data carries: the accounts appended, program included.
// Above 255: "out of range integral type conversion attempted".
Result<std::uint8_t> append_calculator_accounts(std::vector<AccountMeta>& out,
                                                const SolValueCalculator& calculator);
Result<std::pair<std::uint8_t, std::uint8_t>> append_swap_calculator_accounts(
    std::vector<AccountMeta>& out, const SolValueCalculator& src, const SolValueCalculator& dst);
// `list` is the pricing program's add- or remove-liquidity list.
Result<std::uint8_t> append_pricing_accounts(std::vector<AccountMeta>& out,
                                             const Pubkey& pricing_program,
                                             std::span<const AccountMeta> list);
// `list` is the pricing program's swap list; a count out of a byte's range is MathError.
Result<std::uint8_t> append_swap_pricing_accounts(std::vector<AccountMeta>& out,
                                                  const Pubkey& pricing_program,
                                                  std::span<const AccountMeta> list);

// The SPL token account layout checked in place: 165 bytes or more, option tags 0 or 1, a state of
// at most 2; else the chain's InvalidAccountData.
Result<void> check_token_account(std::span<const std::uint8_t> data);

}  // namespace kestrom::pools::sanctum_infinity
