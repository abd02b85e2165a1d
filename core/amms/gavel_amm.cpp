/*
 * Reads Gavel pool accounts and answers quotes and swaps for them. parse_gavel_pool checks the
 * exact length and the discriminator, then pulls the mints, vaults and Plasma state from fixed
 * offsets. Construction and update both parse and then derive the fee percentage. quote copies the
 * state and calls the Plasma fee-on-input or fee-on-output quote, depending on direction, at the
 * slot read from the shared clock.
 */
#include "core/amms/gavel_amm.h"

#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
namespace plasma = pools::plasma;
using solana::Pubkey;

// The second account of every Gavel swap.
constexpr Pubkey GAVEL_FIXED_ACCOUNT =
    Pubkey::from_str_unchecked("37zgQb6PjFuxah6R8CTk67gEvLrpqPQ61E7vh9ARPGFD");

// fee_bps over 10,000: 30 gives 0.003, 100 gives 0.01.
Result<math::Decimal> fee_pct_of(const GavelPool& pool) {
  const auto pct =
      math::Decimal::from_u64(pool.state.fee_bps).checked_div(math::Decimal::from_u64(10'000));
  if (!pct) return fail("Could not compute fee pct");
  return *pct;
}

}  // namespace

Result<GavelPool> parse_gavel_pool(std::span<const std::uint8_t> data) {
  // Only exactly 624 bytes is accepted: shorter and longer data fail with different messages.
  if (data.size() < GAVEL_POOL_LEN) return fail("Unexpected length of input");
  if (data.size() > GAVEL_POOL_LEN) return fail("Not all bytes read");
  solana::BorshReader r(data);
  const std::uint64_t discriminator = KESTROM_TRY(r.u64());
  if (discriminator != GAVEL_POOL_DISCRIMINATOR)
    return fail(condition_failed("pool_account.header.discriminator == POOL_DISCRIMINATOR",
                                 discriminator, GAVEL_POOL_DISCRIMINATOR));
  GavelPool pool;
  // After the 8-byte discriminator and these 16 bytes the base mint sits at 24 and its vault at
  // 56; the next skip puts the quote mint at 96 and its vault at 128.
  KESTROM_TRY(r.skip(8 + 8));  // a word, the base token settings
  pool.base_mint = KESTROM_TRY(r.pubkey());
  pool.base_vault = KESTROM_TRY(r.pubkey());
  KESTROM_TRY(r.skip(8));  // the quote token settings
  pool.quote_mint = KESTROM_TRY(r.pubkey());
  pool.quote_vault = KESTROM_TRY(r.pubkey());
  // The quote vault ends at 160, and these 368 bytes put fee_bps at 528.
  KESTROM_TRY(r.skip(3 * 56 + 12 * 8 + 8 + 12 * 8));
  auto& s = pool.state;
  s.fee_bps = KESTROM_TRY(r.u32());
  // fee_bps ends at 532; skipping 28 bytes puts the six u64 fields at 560 through 600, ending at
  // 608.
  KESTROM_TRY(r.skip(4 + 3 * 8));
  s.initialized = KESTROM_TRY(r.u64());
  s.snapshot_slot = KESTROM_TRY(r.u64());
  s.snapshot_base_reserve = KESTROM_TRY(r.u64());
  s.snapshot_quote_reserve = KESTROM_TRY(r.u64());
  s.base_reserve = KESTROM_TRY(r.u64());
  s.quote_reserve = KESTROM_TRY(r.u64());
  return pool;  // two words follow, not read
}

Result<amm::AmmPtr> GavelAmm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                 const amm::AmmContext& context) {
  const auto pool = KESTROM_TRY(parse_gavel_pool(keyed_account.account.data));
  const auto fee_pct = KESTROM_TRY(fee_pct_of(pool));
  // The slot pointer is shared with the context, so quotes see the clock as it moves.
  return amm::AmmPtr(new GavelAmm(keyed_account.key, pool, fee_pct, context.clock_ref.slot));
}

Pubkey GavelAmm::program_id() const {
  return pi::GAVEL_PROGRAM_ID;
}

std::vector<Pubkey> GavelAmm::get_reserve_mints() const {
  return {pool_.base_mint, pool_.quote_mint};
}

Result<void> GavelAmm::update(const amm::AccountMap& accounts) {
  // Parsing finishes before pool_ is assigned, so a malformed or missing account leaves the pool
  // as it was.
  pool_ = KESTROM_TRY(parse_gavel_pool(KESTROM_TRY(amm::get_account_data(accounts, key_))));
  fee_pct_ = KESTROM_TRY(fee_pct_of(pool_));
  return {};
}

Result<amm::Quote> GavelAmm::quote(const amm::QuoteParams& params) const {
  plasma::PlasmaPoolState state = pool_.state;  // a quote never changes the pool
  const std::uint64_t slot = slot_->load(std::memory_order_relaxed);
  // Input in the quote mint takes the fee on input; any other input mint is priced as base in with
  // the fee on output. Either way the fee is reported in the quote mint.
  const auto r = params.input_mint == pool_.quote_mint
                     ? plasma::plasma_quote_fee_on_input(state, slot, params.amount)
                     : plasma::plasma_quote_fee_on_output(state, slot, params.amount);
  // Plasma errors pass through unchanged, such as "Pool is uninitialized".
  if (!r) return std::unexpected(r.error());
  return amm::Quote{.in_amount = params.amount,
                    .out_amount = r->out_amount,
                    .fee_amount = r->fee_amount,
                    .fee_mint = pool_.quote_mint,
                    .fee_pct = fee_pct_};
}

Result<amm::SwapAndAccountMetas> GavelAmm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  // sell is any source other than the quote mint, and it becomes the swap's direction byte, 1 for
  // sell.
  const bool sell = params.source_mint != pool_.quote_mint;
  const bool from_base = params.source_mint == pool_.base_mint;
  // The user's base account is the source only when the source is the base mint.
  const pi::GavelSwapAccounts accounts{
      .program = pi::GAVEL_PROGRAM_ID,
      .fixed_account = GAVEL_FIXED_ACCOUNT,
      .pool = key_,
      .token_transfer_authority = params.token_transfer_authority,
      .user_base_token_account =
          from_base ? params.source_token_account : params.destination_token_account,
      .user_quote_token_account =
          from_base ? params.destination_token_account : params.source_token_account,
      .base_vault = pool_.base_vault,
      .quote_vault = pool_.quote_vault,
      .token_program = solana::TOKEN_PROGRAM_ID,
  };
  return amm::SwapAndAccountMetas{
      aggregator::make_swap<85>(static_cast<std::uint8_t>(sell ? 1 : 0)),
      pi::dex_swap_account_metas(pi::GAVEL_PROGRAM_ID, accounts)};
}

}  // namespace kestrom::core
