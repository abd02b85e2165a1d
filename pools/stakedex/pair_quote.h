#pragma once
// The arithmetic and account list shared by the stake-pool pair routes: the user's LST is
// redeemed for a stake account at the withdraw side, the stake account moves through a bridge
// account whose rent the stakedex program prefunds, and the deposit side takes it and mints its
// own LST (or, for Unstake.it, pays SOL).

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "amm-interface/amm.h"
#include "base/error.h"
#include "pools/stakedex/prefund.h"
#include "pools/stakedex/stake_pool_state.h"

namespace kestrom::pools::stakedex {

// The stake taken from the withdraw side, counted with the bridge account's rent, and what the
// deposit side pays for it.
struct PairQuote {
  WithdrawStakeQuote withdraw;
  DepositStakeQuote deposit;

  friend bool operator==(const PairQuote&, const PairQuote&) = default;
};

using DepositGate = std::function<Result<bool>()>;
using DepositQuoter = std::function<Result<DepositStakeQuote>(const WithdrawStakeQuote&)>;

// Walks the withdrawal candidates in order and returns the first the deposit side takes. A
// candidate whose lamports plus the bridge rent do not exceed `prefund_repay` is skipped; the
// deposit side is offered the stake less the repayment, and a zero deposit quote moves on. The
// deposit gate is asked only once a candidate passes the rent test.
Result<PairQuote> walk_pair_candidates(WithdrawStakeCandidates& candidates,
                                       std::uint64_t prefund_repay, const DepositGate& can_deposit,
                                       const DepositQuoter& quote_deposit);
// The same over two protocol states, after the withdraw side's own gate.
Result<PairQuote> first_accepted_pair_quote(std::uint64_t amount, std::uint64_t prefund_repay,
                                            const StakePoolState& withdraw,
                                            const StakePoolState& deposit);

// Whether the stakedex program takes its 10-basis-point fee on a deposit into `deposit`: not
// when the deposit side pays wrapped SOL (Unstake.it, or an SPL pool of wrapped SOL).
bool charges_stakedex_fee(const StakePoolState& deposit);

// The quote of an accepted pair for `amount` of input LST: the output after the stakedex fee,
// and as fee the stakedex fee, the deposit fee, the prefund's cost and the withdrawal fee, each
// converted to output units. Sums leaving 64 bits fail with "Math error".
Result<amm::Quote> compose_pair_quote(std::uint64_t amount, std::uint64_t prefund_repay,
                                      const PairQuote& pair, bool charge_stakedex_fee,
                                      const Pubkey& fee_mint);

// The quote of a pair route whose direction is already chosen: "prefund_repay_params not
// initialized" while the parameters are absent.
Result<amm::Quote> quote_pair(const amm::QuoteParams& params,
                              const std::optional<PrefundRepayParams>& prefund,
                              const StakePoolState& withdraw, const StakePoolState& deposit);

// The leg's accounts after the stakedex program: the sixteen prefund-withdraw accounts, the
// withdraw side's stake withdrawal accounts, the aggregator program, the five deposit accounts
// and the deposit side's stake deposit accounts. The bridge stake account and the addresses
// derived from it follow from `bridge_stake_seed`.
Result<std::vector<AccountMeta>> pair_account_metas(
    const amm::SwapParams& params, const std::optional<PrefundRepayParams>& prefund,
    const StakePoolState& withdraw, const StakePoolState& deposit, std::uint32_t bridge_stake_seed);

// The whole leg: the stakedex program, the pair's accounts, the aggregator program again, and
// the swap variant carrying the seed.
Result<amm::SwapAndAccountMetas> pair_swap_and_account_metas(
    const amm::SwapParams& params, const std::optional<PrefundRepayParams>& prefund,
    const StakePoolState& withdraw, const StakePoolState& deposit, std::uint32_t bridge_stake_seed);

// Where a pair route draws its bridge stake seeds; the default draws uniformly from a generator
// of the calling thread.
using BridgeSeedSource = std::function<std::uint32_t()>;
std::uint32_t random_bridge_stake_seed();

}  // namespace kestrom::pools::stakedex
