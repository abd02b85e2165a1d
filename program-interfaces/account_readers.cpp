/*
 * Decoders for the records declared in the header, one per record type. Each public reader hands
 * read_account the record type and a lambda. The lambda pulls the Borsh fields in on-chain order
 * into a default-constructed record. read_account passes the type's DISCRIMINATOR and ACCOUNT_NAME
 * to read_anchor_account, which runs the lambda on a BorshReader. Borsh reads are sequential with
 * no padding, so the order of the assignments in each lambda is the layout itself: swapping two
 * lines shifts every later field. The two helpers adapt reader members into callables for the
 * array and vec element readers.
 */
#include "program-interfaces/account_readers.h"

#include "program-interfaces/anchor_account.h"
#include "solana/borsh.h"

namespace kestrom::program_interfaces {
namespace {

using solana::BorshReader;

// Wraps the member read as a free callable so it can be passed as the element reader to
// r.array<N>, as the GlobalConfig and PoolState padding reads do.
Result<std::uint64_t> read_u64(BorshReader& r) {
  return r.u64();
}
// Same adapter for keys, used by the fixed Pubkey arrays of pump_amm and pump_fun and by the
// length-prefixed operator list of boop_fun::Config.
Result<Pubkey> read_key(BorshReader& r) {
  return r.pubkey();
}

// Decodes the body of `T` with `decode` after checking T's discriminator.
template <class T, class F>
Result<T> read_account(AccountData data, F&& decode) {
  // The record type supplies both the expected discriminator and the name passed with it, so a
  // record type without these two statics does not compile here.
  return read_anchor_account(data, T::DISCRIMINATOR, T::ACCOUNT_NAME,
                             [&](BorshReader& r) -> Result<T> {
                               // Fields the decoder never assigns keep the record's default member
                               // initializers: zero, false or empty.
                               T out;
                               KESTROM_TRY(decode(r, out));
                               return out;
                             });
}

}  // namespace

// The body is 363 bytes (LEN 371 minus the 8-byte discriminator): 8 + 1 + 2 + 8 x 8 + 5 x 32 + 16
// x 8. Its discriminator equals pump_amm::GlobalConfig's, so a 321-byte pump_amm config passes the
// discriminator check here but has too few bytes to reach the padding, and fails to decode.
Result<raydium_launchlab::GlobalConfig> read_launchlab_global_config(AccountData data) {
  return read_account<raydium_launchlab::GlobalConfig>(
      data, [](BorshReader& r, raydium_launchlab::GlobalConfig& c) -> Result<void> {
        c.epoch = KESTROM_TRY(r.u64());
        c.curve_type = KESTROM_TRY(r.u8());
        // index is a u16 right after a u8, and Borsh stores fields with no alignment, so
        // migrate_fee starts at body offset 8 + 1 + 2 = 11.
        c.index = KESTROM_TRY(r.u16());
        c.migrate_fee = KESTROM_TRY(r.u64());
        c.trade_fee_rate = KESTROM_TRY(r.u64());
        c.max_share_fee_rate = KESTROM_TRY(r.u64());
        c.min_base_supply = KESTROM_TRY(r.u64());
        c.max_lock_rate = KESTROM_TRY(r.u64());
        c.min_base_sell_rate = KESTROM_TRY(r.u64());
        c.min_base_migrate_rate = KESTROM_TRY(r.u64());
        c.min_quote_fund_raising = KESTROM_TRY(r.u64());
        c.quote_mint = KESTROM_TRY(r.pubkey());
        c.protocol_fee_owner = KESTROM_TRY(r.pubkey());
        c.migrate_fee_owner = KESTROM_TRY(r.pubkey());
        c.migrate_to_amm_wallet = KESTROM_TRY(r.pubkey());
        c.migrate_to_cpswap_wallet = KESTROM_TRY(r.pubkey());
        // All sixteen u64 words, 128 bytes, are read and kept, so equality on the record compares
        // them too.
        c.padding = KESTROM_TRY(r.array<16>(read_u64));
        return {};
      });
}

Result<raydium_launchlab::PlatformConfig> read_launchlab_platform_config(AccountData data) {
  return read_account<raydium_launchlab::PlatformConfig>(
      data, [](BorshReader& r, raydium_launchlab::PlatformConfig& c) -> Result<void> {
        c.epoch = KESTROM_TRY(r.u64());
        c.platform_fee_wallet = KESTROM_TRY(r.pubkey());
        c.platform_nft_wallet = KESTROM_TRY(r.pubkey());
        c.platform_scale = KESTROM_TRY(r.u64());
        c.creator_scale = KESTROM_TRY(r.u64());
        c.burn_scale = KESTROM_TRY(r.u64());
        c.fee_rate = KESTROM_TRY(r.u64());
        // These are read as exactly 64, 256 and 256 bytes with no length prefix, so unused
        // trailing bytes are kept as stored rather than trimmed.
        c.name = KESTROM_TRY(r.fixed_bytes<64>());
        c.web = KESTROM_TRY(r.fixed_bytes<256>());
        c.img = KESTROM_TRY(r.fixed_bytes<256>());
        c.padding = KESTROM_TRY(r.fixed_bytes<256>());
        return {};
      });
}

// The body is 421 bytes. The five u8 fields occupy body offsets 8 to 12, which puts supply at
// offset 13.
Result<raydium_launchlab::PoolState> read_launchlab_pool_state(AccountData data) {
  return read_account<raydium_launchlab::PoolState>(
      data, [](BorshReader& r, raydium_launchlab::PoolState& p) -> Result<void> {
        p.epoch = KESTROM_TRY(r.u64());
        p.auth_bump = KESTROM_TRY(r.u8());
        p.status = KESTROM_TRY(r.u8());
        p.base_decimals = KESTROM_TRY(r.u8());
        p.quote_decimals = KESTROM_TRY(r.u8());
        p.migrate_type = KESTROM_TRY(r.u8());
        p.supply = KESTROM_TRY(r.u64());
        p.total_base_sell = KESTROM_TRY(r.u64());
        p.virtual_base = KESTROM_TRY(r.u64());
        p.virtual_quote = KESTROM_TRY(r.u64());
        p.real_base = KESTROM_TRY(r.u64());
        p.real_quote = KESTROM_TRY(r.u64());
        p.total_quote_fund_raising = KESTROM_TRY(r.u64());
        p.quote_protocol_fee = KESTROM_TRY(r.u64());
        p.platform_fee = KESTROM_TRY(r.u64());
        p.migrate_fee = KESTROM_TRY(r.u64());
        // The nested vesting schedule sits inline in the body as five u64 values, read in the
        // struct's declaration order.
        p.vesting_schedule.total_locked_amount = KESTROM_TRY(r.u64());
        p.vesting_schedule.cliff_period = KESTROM_TRY(r.u64());
        p.vesting_schedule.unlock_period = KESTROM_TRY(r.u64());
        p.vesting_schedule.start_time = KESTROM_TRY(r.u64());
        p.vesting_schedule.allocated_share_amount = KESTROM_TRY(r.u64());
        p.global_config = KESTROM_TRY(r.pubkey());
        p.platform_config = KESTROM_TRY(r.pubkey());
        p.base_mint = KESTROM_TRY(r.pubkey());
        p.quote_mint = KESTROM_TRY(r.pubkey());
        p.base_vault = KESTROM_TRY(r.pubkey());
        p.quote_vault = KESTROM_TRY(r.pubkey());
        p.creator = KESTROM_TRY(r.pubkey());
        p.padding = KESTROM_TRY(r.array<8>(read_u64));
        return {};
      });
}

// Shares its discriminator with pump_fun::BondingCurve. This body needs 117 bytes against
// pump_fun's 41, so a pump_fun curve of exactly 49 bytes cannot decode here. The pump_fun reader,
// by contrast, can decode a 125-byte boop curve, taking the creator key's bytes as reserves.
Result<boop_fun::BondingCurve> read_boop_bonding_curve(AccountData data) {
  return read_account<boop_fun::BondingCurve>(
      data, [](BorshReader& r, boop_fun::BondingCurve& c) -> Result<void> {
        c.creator = KESTROM_TRY(r.pubkey());
        c.mint = KESTROM_TRY(r.pubkey());
        c.virtual_sol_reserves = KESTROM_TRY(r.u64());
        c.virtual_token_reserves = KESTROM_TRY(r.u64());
        c.sol_reserves_limit = KESTROM_TRY(r.u64());
        c.graduation_fee = KESTROM_TRY(r.u64());
        c.real_sol_reserves = KESTROM_TRY(r.u64());
        c.real_token_reserves = KESTROM_TRY(r.u64());
        c.curve_kind = KESTROM_TRY(r.u8());
        c.swap_fee_basis_points = KESTROM_TRY(r.u8());
        c.token_for_stakers_basis_points = KESTROM_TRY(r.u16());
        // The argument is the variant count, as the field's note in the header gives it, so the
        // stored byte is expected to lie between 0 and 4.
        c.status = KESTROM_TRY(r.enum_index(boop_fun::BondingCurve::STATUS_VARIANTS));
        return {};
      });
}

// No fixed length. operators is a Borsh vector with a u32 count prefix, so every later field moves
// with the count. With two operators, protocol_fee_recipient starts at body offset 1 + 32 + 32 + 4
// + 64 = 133.
Result<boop_fun::Config> read_boop_config(AccountData data) {
  return read_account<boop_fun::Config>(
      data, [](BorshReader& r, boop_fun::Config& c) -> Result<void> {
        c.paused = KESTROM_TRY(r.boolean());
        c.authority = KESTROM_TRY(r.pubkey());
        c.pending_authority = KESTROM_TRY(r.pubkey());
        c.operators = KESTROM_TRY(r.vec(read_key));
        c.protocol_fee_recipient = KESTROM_TRY(r.pubkey());
        c.token_distributor = KESTROM_TRY(r.pubkey());
        c.virtual_sol_reserves = KESTROM_TRY(r.u64());
        c.virtual_token_reserves = KESTROM_TRY(r.u64());
        c.sol_reserves_limit = KESTROM_TRY(r.u64());
        c.graduation_fee = KESTROM_TRY(r.u64());
        c.curve_kind = KESTROM_TRY(r.u8());
        // Here token_for_stakers_basis_points is read before swap_fee_basis_points, the reverse of
        // the BondingCurve decoder, so lines cannot be copied between the two.
        c.token_for_stakers_basis_points = KESTROM_TRY(r.u16());
        c.swap_fee_basis_points = KESTROM_TRY(r.u8());
        c.token_amount_for_raydium_liquidity = KESTROM_TRY(r.u64());
        c.max_graduation_price_deviation_basis_points = KESTROM_TRY(r.u16());
        c.max_swap_amount_for_pool_price_correction_basis_points = KESTROM_TRY(r.u16());
        return {};
      });
}

// Variable length: name and url are Borsh strings, each a u32 byte count followed by that many
// bytes.
Result<solayer::EndoAVS> read_solayer_endo_avs(AccountData data) {
  return read_account<solayer::EndoAVS>(data,
                                        [](BorshReader& r, solayer::EndoAVS& a) -> Result<void> {
                                          a.bump = KESTROM_TRY(r.u8());
                                          a.authority = KESTROM_TRY(r.pubkey());
                                          a.avs_token_mint = KESTROM_TRY(r.pubkey());
                                          a.delegated_token_mint = KESTROM_TRY(r.pubkey());
                                          a.delegated_token_vault = KESTROM_TRY(r.pubkey());
                                          a.name = KESTROM_TRY(r.string());
                                          a.url = KESTROM_TRY(r.string());
                                          return {};
                                        });
}

Result<moonit::CurveAccount> read_moonit_curve_account(AccountData data) {
  return read_account<moonit::CurveAccount>(
      data, [](BorshReader& r, moonit::CurveAccount& c) -> Result<void> {
        c.total_supply = KESTROM_TRY(r.u64());
        c.curve_amount = KESTROM_TRY(r.u64());
        c.mint = KESTROM_TRY(r.pubkey());
        c.decimals = KESTROM_TRY(r.u8());
        // The enum_index arguments here are the variant counts noted on the fields in the header:
        // 1, 4, 1 and later 2.
        c.collateral_currency = KESTROM_TRY(r.enum_index(1));
        c.curve_type = KESTROM_TRY(r.enum_index(4));
        c.marketcap_threshold = KESTROM_TRY(r.u64());
        c.marketcap_currency = KESTROM_TRY(r.enum_index(1));
        c.migration_fee = KESTROM_TRY(r.u64());
        // coef_b is a u32 between a u64 and a u8. The body totals 76 bytes, which matches LEN 84
        // once the discriminator is added.
        c.coef_b = KESTROM_TRY(r.u32());
        c.bump = KESTROM_TRY(r.u8());
        c.migration_target = KESTROM_TRY(r.enum_index(2));
        c.price_increase = KESTROM_TRY(r.u16());
        return {};
      });
}

// The body is 313 bytes: 32 + 8 + 8 + 1 + 8 x 32 + 8. Every field here accepts any byte values,
// and trailing bytes are ignored. A 371-byte LaunchLab GlobalConfig, which carries the same
// discriminator, therefore decodes here without error into misplaced values.
Result<pump_amm::GlobalConfig> read_pump_amm_global_config(AccountData data) {
  return read_account<pump_amm::GlobalConfig>(
      data, [](BorshReader& r, pump_amm::GlobalConfig& c) -> Result<void> {
        c.admin = KESTROM_TRY(r.pubkey());
        c.lp_fee_basis_points = KESTROM_TRY(r.u64());
        c.protocol_fee_basis_points = KESTROM_TRY(r.u64());
        c.disable_flags = KESTROM_TRY(r.u8());
        c.protocol_fee_recipients = KESTROM_TRY(r.array<8>(read_key));
        c.coin_creator_fee_basis_points = KESTROM_TRY(r.u64());
        return {};
      });
}

// The body is 203 bytes: a u8 bump and a u16 index, followed by six keys and lp_supply.
Result<pump_amm::Pool> read_pump_amm_pool(AccountData data) {
  return read_account<pump_amm::Pool>(data, [](BorshReader& r, pump_amm::Pool& p) -> Result<void> {
    p.pool_bump = KESTROM_TRY(r.u8());
    p.index = KESTROM_TRY(r.u16());
    p.creator = KESTROM_TRY(r.pubkey());
    p.base_mint = KESTROM_TRY(r.pubkey());
    p.quote_mint = KESTROM_TRY(r.pubkey());
    p.lp_mint = KESTROM_TRY(r.pubkey());
    p.pool_base_token_account = KESTROM_TRY(r.pubkey());
    p.pool_quote_token_account = KESTROM_TRY(r.pubkey());
    p.lp_supply = KESTROM_TRY(r.u64());
    return {};
  });
}

// The smallest body here, 41 bytes: five u64 values and a one-byte Borsh boolean.
Result<pump_fun::BondingCurve> read_pump_bonding_curve(AccountData data) {
  return read_account<pump_fun::BondingCurve>(
      data, [](BorshReader& r, pump_fun::BondingCurve& c) -> Result<void> {
        c.virtual_token_reserves = KESTROM_TRY(r.u64());
        c.virtual_sol_reserves = KESTROM_TRY(r.u64());
        c.real_token_reserves = KESTROM_TRY(r.u64());
        c.real_sol_reserves = KESTROM_TRY(r.u64());
        c.token_total_supply = KESTROM_TRY(r.u64());
        c.complete = KESTROM_TRY(r.boolean());
        return {};
      });
}

// The body is 410 bytes. initialized sits at body offset 0 and enable_migrate at 1 + 32 + 32 + 40
// + 32 = 137.
Result<pump_fun::Global> read_pump_global(AccountData data) {
  return read_account<pump_fun::Global>(data,
                                        [](BorshReader& r, pump_fun::Global& g) -> Result<void> {
                                          g.initialized = KESTROM_TRY(r.boolean());
                                          g.authority = KESTROM_TRY(r.pubkey());
                                          g.fee_recipient = KESTROM_TRY(r.pubkey());
                                          g.initial_virtual_token_reserves = KESTROM_TRY(r.u64());
                                          g.initial_virtual_sol_reserves = KESTROM_TRY(r.u64());
                                          g.initial_real_token_reserves = KESTROM_TRY(r.u64());
                                          g.token_total_supply = KESTROM_TRY(r.u64());
                                          g.fee_basis_points = KESTROM_TRY(r.u64());
                                          g.withdraw_authority = KESTROM_TRY(r.pubkey());
                                          g.enable_migrate = KESTROM_TRY(r.boolean());
                                          g.pool_migration_fee = KESTROM_TRY(r.u64());
                                          g.creator_fee_basis_points = KESTROM_TRY(r.u64());
                                          // Seven keys, 224 bytes, read as a fixed array with no
                                          // length prefix, unlike boop_fun's operator vector.
                                          g.fee_recipients = KESTROM_TRY(r.array<7>(read_key));
                                          g.set_creator_authority = KESTROM_TRY(r.pubkey());
                                          return {};
                                        });
}

// The body is 82 bytes. status is only bounded to four variants here; the tradable value noted on
// the field is not checked by this reader.
Result<virtuals::VirtualsPool> read_virtuals_pool(AccountData data) {
  return read_account<virtuals::VirtualsPool>(
      data, [](BorshReader& r, virtuals::VirtualsPool& p) -> Result<void> {
        p.creator = KESTROM_TRY(r.pubkey());
        p.mint = KESTROM_TRY(r.pubkey());
        p.virtual_quote_reserve = KESTROM_TRY(r.u64());
        p.graduation_threshold = KESTROM_TRY(r.u64());
        p.status = KESTROM_TRY(r.enum_index(4));
        p.bump = KESTROM_TRY(r.u8());
        return {};
      });
}

}  // namespace kestrom::program_interfaces
