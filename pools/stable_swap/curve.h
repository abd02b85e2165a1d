#pragma once
// The stable-swap exchange of a pool of two to four tokens with per-token rate multipliers, as
// the Mercurial, Aldrin V2 (stable) and Meteora stable pools compute it: the invariant D by at
// most 32 Newton rounds, the output token's new balance by at most 32 more, one scaled unit kept
// back, then the token-swap trade and owner fee rules taken off the scaled output. Every
// overflow, zero divisor or unsettled iteration is "no result"; the callers word the error.
//
// Also the one-operation curve interface `ExchangeCurve` with its stable and constant-product
// kinds, for pools whose curve kind is known only from their account.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "math/decimal.h"
#include "pools/token_swap/curve.h"

namespace kestrom::pools::stable_swap {

using u128 = unsigned __int128;
using token_swap::TokenSwapQuote;
using token_swap::TradeFees;

inline constexpr std::size_t MAX_TOKENS = 4;

struct StableSwapCurve {
  // Only the trade and owner trade fee words are read.
  TradeFees fees;
  // rates[k] scales token k's balance and amounts into the pool's common precision.
  std::array<std::uint64_t, MAX_TOKENS> rates{1, 1, 1, 1};
  std::uint64_t amp = 0;
};

// D of the scaled balances for amplification `amp` (Ann = amp × n); 0 for an empty pool.
std::optional<u128> stable_swap_invariant(std::span<const u128> xp, std::uint64_t amp);

// The balance of token j that keeps D once token i holds x (all other balances as in xp).
std::optional<u128> stable_swap_new_balance(std::size_t i, std::size_t j, u128 x,
                                            std::span<const u128> xp, u128 d, std::uint64_t amp);

// The exchange of `amount_in` of token i for token j (default: 1 when i is 0, else 0). An input
// of 0 quotes zeros with the fee percentage. Indices that are not two distinct tokens of a pool
// of two to four tokens give no result.
std::optional<TokenSwapQuote> curve_exchange(const StableSwapCurve& curve,
                                             std::span<const u128> balances, u128 amount_in,
                                             std::size_t i, std::optional<std::size_t> j);

// The constant-product kind of the curve interface: the token-swap step on two balances with the
// trade and owner fee rules taken off the input (`fees_on_input`) or off the output.
struct ConstantProductExchange {
  TradeFees fees;
  math::Decimal fee_pct;
  bool fees_on_input = true;
};

std::optional<TokenSwapQuote> constant_product_exchange(const ConstantProductExchange& curve,
                                                        std::span<const u128> balances,
                                                        u128 amount_in, std::size_t i);

// A curve whose kind is fixed when the pool is read. Immutable: copies of a pool may share one.
class ExchangeCurve {
 public:
  virtual ~ExchangeCurve() = default;
  // The output index, when absent, is the other of two tokens; the constant-product kind
  // always uses the other token.
  virtual std::optional<TokenSwapQuote> exchange(std::span<const u128> balances, u128 amount_in,
                                                 std::size_t i,
                                                 std::optional<std::size_t> j) const = 0;
};

class StableSwapExchange final : public ExchangeCurve {
 public:
  explicit StableSwapExchange(StableSwapCurve curve) : curve_(curve) {}
  std::optional<TokenSwapQuote> exchange(std::span<const u128> balances, u128 amount_in,
                                         std::size_t i,
                                         std::optional<std::size_t> j) const override {
    return curve_exchange(curve_, balances, amount_in, i, j);
  }

 private:
  StableSwapCurve curve_;
};

class ConstantProductCurveExchange final : public ExchangeCurve {
 public:
  explicit ConstantProductCurveExchange(ConstantProductExchange curve) : curve_(curve) {}
  std::optional<TokenSwapQuote> exchange(std::span<const u128> balances, u128 amount_in,
                                         std::size_t i, std::optional<std::size_t>) const override {
    return constant_product_exchange(curve_, balances, amount_in, i);
  }

 private:
  ConstantProductExchange curve_;
};

}  // namespace kestrom::pools::stable_swap
