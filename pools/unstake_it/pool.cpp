/*
 * Decodes the pool, fee and protocol-fee accounts from their Borsh data, each after an 8-byte
 * prefix, keeps them on UnstakeItPool through update_pool, and quotes a stake deposit from that
 * state. quote_deposit_stake first works out the slumdog unstake with pseudo_reverse and moves
 * incoming stake and the reserve to their values after it. Only then does it price the caller's
 * lamports with unstake_fee. The fee ratio is either a flat fraction or a linear fee between its
 * full- and no-liquidity fractions, computed in Precise. Quoting and account metas read the state
 * update_pool stores.
 */
#include "pools/unstake_it/pool.h"

#include <limits>

#include "solana/borsh.h"

namespace kestrom::pools::unstake_it {
namespace {

using solana::BorshReader;
using u128 = unsigned __int128;

// Reads the numerator, then the denominator, as two u64 values.
Result<FeeFraction> read_fraction(BorshReader& r) {
  FeeFraction f;
  f.numerator = KESTROM_TRY(r.u64());
  f.denominator = KESTROM_TRY(r.u64());
  return f;
}

// The fraction's value as numerator / denominator in Precise.
std::optional<Precise> ratio(const FeeFraction& f) {
  return Precise::from_int(f.numerator).div(Precise::from_int(f.denominator));
}

// m, D = z - m and T = I + R of the linear fee.
struct LinearTerms {
  Precise m;
  Precise d;
  Precise t;
};

std::optional<LinearTerms> linear_fee_terms(const UnstakeItFee& fee, std::uint64_t incoming_stake,
                                            std::uint64_t sol_reserve) {
  // A failed fraction or a failed z − m leaves no terms. Example: m 0.01 and z 0.1 give D 0.09.
  const Precise m = KESTROM_TRY_OPT(ratio(fee.fee_at_full_liquidity));
  const Precise z = KESTROM_TRY_OPT(ratio(fee.fee_at_no_liquidity));
  const Precise d = KESTROM_TRY_OPT(z.sub(m));
  // I + R is summed in u128, so two u64 values cannot overflow.
  return LinearTerms{m, d, Precise::from_int(u128{incoming_stake} + sol_reserve)};
}

}  // namespace

Result<UnstakeItPoolAccount> decode_pool_account(std::span<const std::uint8_t> data) {
  BorshReader r(data);
  // Reads only the fields up to incoming_stake; any bytes after them are not checked.
  KESTROM_TRY(r.skip(8));
  UnstakeItPoolAccount a;
  a.fee_authority = KESTROM_TRY(r.pubkey());
  a.lp_mint = KESTROM_TRY(r.pubkey());
  a.incoming_stake = KESTROM_TRY(r.u64());
  return a;
}

Result<UnstakeItFee> decode_fee_account(std::span<const std::uint8_t> data) {
  BorshReader r(data);
  KESTROM_TRY(r.skip(8));
  UnstakeItFee fee;
  const std::uint8_t tag = KESTROM_TRY(r.u8());
  // Tag 0 is a flat fee with one fraction, and tag 1 a linear fee with the full-liquidity fraction
  // before the no-liquidity one; any other tag is an error.
  switch (tag) {
    case 0:
      fee.kind = UnstakeItFee::Kind::FlatFee;
      fee.flat = KESTROM_TRY(read_fraction(r));
      return fee;
    case 1:
      fee.kind = UnstakeItFee::Kind::LiquidityLinearFee;
      fee.fee_at_full_liquidity = KESTROM_TRY(read_fraction(r));
      fee.fee_at_no_liquidity = KESTROM_TRY(read_fraction(r));
      return fee;
    default:
      return failf("Unexpected variant tag: {}", tag);
  }
}

Result<UnstakeItProtocolFeeAccount> decode_protocol_fee_account(
    std::span<const std::uint8_t> data) {
  BorshReader r(data);
  KESTROM_TRY(r.skip(8));
  UnstakeItProtocolFeeAccount a;
  a.protocol_fee_destination = KESTROM_TRY(r.pubkey());
  a.authority = KESTROM_TRY(r.pubkey());
  a.protocol_fee_fraction = KESTROM_TRY(read_fraction(r));
  a.referrer_fee_fraction = KESTROM_TRY(read_fraction(r));
  return a;
}

std::vector<Pubkey> UnstakeItPool::pool_accounts_to_update() const {
  return {UNSTAKE_IT_POOL, UNSTAKE_IT_SOL_RESERVES, UNSTAKE_IT_FEE, UNSTAKE_IT_PROTOCOL_FEE};
}

Result<void> UnstakeItPool::update_pool(const amm::AccountMap& accounts) {
  // Each account is decoded and assigned in turn, so an error partway leaves earlier fields
  // updated and later ones as they were. The reserve contributes its lamport balance, not its
  // data.
  const auto* pool_account = KESTROM_TRY(stakedex::stake_pool_account(accounts, UNSTAKE_IT_POOL));
  pool = KESTROM_TRY(decode_pool_account(pool_account->data));
  const auto* fee_account = KESTROM_TRY(stakedex::stake_pool_account(accounts, UNSTAKE_IT_FEE));
  fee = KESTROM_TRY(decode_fee_account(fee_account->data));
  const auto* protocol_account =
      KESTROM_TRY(stakedex::stake_pool_account(accounts, UNSTAKE_IT_PROTOCOL_FEE));
  protocol_fee = KESTROM_TRY(decode_protocol_fee_account(protocol_account->data));
  const auto* reserves =
      KESTROM_TRY(stakedex::stake_pool_account(accounts, UNSTAKE_IT_SOL_RESERVES));
  sol_reserve_lamports = reserves->lamports;
  return {};
}

std::optional<Precise> UnstakeItPool::fee_ratio(std::uint64_t lamports,
                                                std::uint64_t incoming_stake,
                                                std::uint64_t sol_reserve) const {
  // Flat fees ignore the amount and the liquidity.
  if (fee.kind == UnstakeItFee::Kind::FlatFee) return ratio(fee.flat);
  // r solves r = m + D (I + L (1 - r)) / T, in the program's order of steps.
  const LinearTerms k = KESTROM_TRY_OPT(linear_fee_terms(fee, incoming_stake, sol_reserve));
  // Solving gives r = (T m / D + I + L) / (T / D + L). Example with m 0.01, D 0.09, I 0, R 1,000
  // and L 100: (111.1 + 100) / (11,111.1 + 100) ≈ 0.01883, and 0.01 + 0.09 × 100 × 0.98117 / 1,000
  // agrees.
  const Precise m1 = KESTROM_TRY_OPT(k.t.mul(k.m));
  const Precise m2 = KESTROM_TRY_OPT(m1.div(k.d));
  const Precise s1 = KESTROM_TRY_OPT(m2.add(Precise::from_int(u128{incoming_stake} + lamports)));
  const Precise m3 = KESTROM_TRY_OPT(k.t.div(k.d));
  const Precise s2 = KESTROM_TRY_OPT(m3.add(Precise::from_int(lamports)));
  return s1.div(s2);
}

std::optional<Precise> UnstakeItPool::reverse_fee_ratio(std::uint64_t payout,
                                                        std::uint64_t incoming_stake,
                                                        std::uint64_t sol_reserve) const {
  if (fee.kind == UnstakeItFee::Kind::FlatFee) return ratio(fee.flat);
  const LinearTerms k = KESTROM_TRY_OPT(linear_fee_terms(fee, incoming_stake, sol_reserve));
  // The payout P stands in for L (1 − r), so r = m + D (I + P) / T needs no solving.
  const Precise n = Precise::from_int(u128{incoming_stake} + payout);
  const Precise product = KESTROM_TRY_OPT(k.d.mul(n));
  const Precise v = KESTROM_TRY_OPT(product.div(k.t));
  return v.add(k.m);
}

std::optional<std::uint64_t> UnstakeItPool::unstake_fee(std::uint64_t lamports,
                                                        std::uint64_t incoming_stake,
                                                        std::uint64_t sol_reserve) const {
  const Precise r = KESTROM_TRY_OPT(fee_ratio(lamports, incoming_stake, sol_reserve));
  // lamports × r, raised to a whole lamport and narrowed to u64: 10,000 lamports at r 0.01883 give
  // 188.3, so 189.
  const Precise fee_lamports = KESTROM_TRY_OPT(Precise::from_int(lamports).mul(r));
  return KESTROM_TRY_OPT(fee_lamports.ceiling()).to_u64();
}

std::optional<std::uint64_t> UnstakeItPool::pseudo_reverse(std::uint64_t payout,
                                                           std::uint64_t incoming_stake,
                                                           std::uint64_t sol_reserve) const {
  const Precise r = KESTROM_TRY_OPT(reverse_fee_ratio(payout, incoming_stake, sol_reserve));
  // The input whose payout after the fee is P is P / (1 − r), raised; a flat 1/100 turns 99 into
  // 100.
  const Precise keep = KESTROM_TRY_OPT(Precise::from_int(1).sub(r));
  const Precise q = KESTROM_TRY_OPT(Precise::from_int(payout).div(keep));
  return KESTROM_TRY_OPT(q.ceiling()).to_u64();
}

Result<std::uint64_t> UnstakeItPool::slumdog_unstake_lamports(std::uint64_t incoming_stake,
                                                              std::uint64_t sol_reserve) const {
  // Below MIN_SLUMDOG_RESERVE no slumdog amount is computed.
  if (sol_reserve < MIN_SLUMDOG_RESERVE)
    return fail("Not enough liquidity for slumdog instant unstake");
  const auto lamports = pseudo_reverse(SLUMDOG_TARGET_LAMPORTS, incoming_stake, sol_reserve);
  if (!lamports) return fail("pseudo_reverse() MathError");
  return *lamports;
}

std::optional<std::uint64_t> UnstakeItPool::protocol_fee_share(std::uint64_t fee_lamports) const {
  const FeeFraction& f = protocol_fee.protocol_fee_fraction;
  if (f.denominator == 0) return std::nullopt;
  // fee × numerator / denominator, floored. The u128 product of two u64 values cannot overflow,
  // but the quotient exceeds u64 when the numerator is large enough; that gives no result, as a
  // zero denominator does above.
  const u128 share = u128{fee_lamports} * f.numerator / f.denominator;
  if (share > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(share);
}

DepositStakeQuote UnstakeItPool::quote_deposit_stake(const WithdrawStakeQuote& stake) const {
  // Every failure below returns an empty quote rather than an error.
  const std::uint64_t incoming = pool.incoming_stake;
  const std::uint64_t reserve = sol_reserve_lamports;
  const auto slumdog = slumdog_unstake_lamports(incoming, reserve);
  if (!slumdog) return {};
  // The slumdog fee is what it pays above its target, or 0.
  const std::uint64_t slumdog_fee =
      *slumdog > SLUMDOG_TARGET_LAMPORTS ? *slumdog - SLUMDOG_TARGET_LAMPORTS : 0;
  const auto protocol_share = protocol_fee_share(slumdog_fee);
  if (!protocol_share) return {};
  // The reserve pays the slumdog its target and the protocol its share; the rest of the slumdog
  // fee stays in the reserve.
  std::uint64_t incoming_after, reserve_after;
  // Incoming stake grows by the whole slumdog amount.
  if (__builtin_add_overflow(incoming, *slumdog, &incoming_after)) return {};
  // The reserve must cover the target first and then the protocol's share.
  if (reserve < SLUMDOG_TARGET_LAMPORTS ||
      __builtin_sub_overflow(reserve - SLUMDOG_TARGET_LAMPORTS, *protocol_share, &reserve_after))
    return {};
  // The caller's fee is priced on the state after the slumdog unstake.
  const auto fee_lamports = unstake_fee(stake.lamports_out, incoming_after, reserve_after);
  if (!fee_lamports) return {};
  const std::uint64_t out =
      stake.lamports_out > *fee_lamports ? stake.lamports_out - *fee_lamports : 0;
  // The reserve may be emptied, or must keep its rent-exempt minimum.
  if (out > reserve_after) return {};
  // A remainder strictly between 0 and SOL_RESERVES_RENT_EXEMPT_LAMPORTS is refused; a remainder
  // of exactly 0 is allowed.
  if (out < reserve_after && reserve_after - out < SOL_RESERVES_RENT_EXEMPT_LAMPORTS) return {};
  return DepositStakeQuote{.voter = stake.voter, .tokens_out = out, .fee_amount = *fee_lamports};
}

std::vector<AccountMeta> UnstakeItPool::deposit_stake_account_metas(
    const Pubkey& stake_account) const {
  // The stake account record is derived from the given stake account, and the protocol fee
  // destination comes from the last decoded protocol-fee account.
  return {
      AccountMeta::readonly(UNSTAKE_IT_PROGRAM_ID),
      AccountMeta::writable(UNSTAKE_IT_POOL),
      AccountMeta::writable(UNSTAKE_IT_SOL_RESERVES),
      AccountMeta::readonly(UNSTAKE_IT_FEE),
      AccountMeta::writable(stakedex::find_stake_account_record(stake_account)),
      AccountMeta::readonly(UNSTAKE_IT_PROTOCOL_FEE),
      AccountMeta::writable(protocol_fee.protocol_fee_destination),
      AccountMeta::readonly(solana::SYSVAR_CLOCK_ID),
      AccountMeta::readonly(stakedex::STAKE_PROGRAM_ID),
      AccountMeta::readonly(solana::SYSTEM_PROGRAM_ID),
      AccountMeta::readonly(solana::TOKEN_PROGRAM_ID),
  };
}

}  // namespace kestrom::pools::unstake_it
