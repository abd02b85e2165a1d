#pragma once
// Arithmetic of the token-swap program family: fee rules, the four curve kinds
// a pool can carry, the curve step with fees, and the decoding of the 324-byte pool account,
// exactly as the on-chain program computes them. Every overflow, division by zero or refused case
// is "no result"; only the quote and the decoders attach messages.
//
// Curves are immutable once decoded and shared between copies of a pool, so any number of
// threads may quote through the same curve at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/error.h"
#include "math/decimal.h"
#include "math/wide_uint.h"
#include "solana/pubkey.h"

namespace kestrom::pools::token_swap {

using u128 = unsigned __int128;
using math::U256;
using solana::Pubkey;

// The eight fee fields of a token-swap pool, in account order. Only the first four are read.
struct TradeFees {
  std::uint64_t trade_fee_numerator = 0;
  std::uint64_t trade_fee_denominator = 0;
  std::uint64_t owner_trade_fee_numerator = 0;
  std::uint64_t owner_trade_fee_denominator = 0;
  std::uint64_t owner_withdraw_fee_numerator = 0;
  std::uint64_t owner_withdraw_fee_denominator = 0;
  std::uint64_t host_fee_numerator = 0;
  std::uint64_t host_fee_denominator = 0;

  friend bool operator==(const TradeFees&, const TradeFees&) = default;
};

// amount × numerator / denominator rounded down, but never below 1 for a non-zero fee.
std::optional<u128> compute_trade_fee(const TradeFees& fees, u128 amount);
std::optional<u128> compute_owner_trade_fee(const TradeFees& fees, u128 amount);

// trade numerator / denominator + owner numerator / denominator (a zero denominator counts as 0).
std::optional<math::Decimal> trade_fees_fee_pct(const TradeFees& fees);

struct CurveSwapResult {
  u128 source_amount_swapped = 0;
  u128 destination_amount_swapped = 0;

  friend bool operator==(const CurveSwapResult&, const CurveSwapResult&) = default;
};

// One constant-product step; refuses a step that pays out nothing.
std::optional<CurveSwapResult> constant_product_swap(u128 source_amount, u128 source_reserve,
                                                     u128 destination_reserve);

enum class SwapDirection : std::uint8_t { AToB = 0, BToA = 1 };

enum class CurveType : std::uint8_t {
  ConstantProduct = 0,
  ConstantPrice = 1,
  Stable = 2,
  Offset = 3,
};

// The swap half of a curve kind. The pool-token operations of the on-chain curves (deposits,
// withdrawals, pool value) are not here: nothing in the router calls them.
class TradingCurve {
 public:
  virtual ~TradingCurve() = default;
  // The kind's name with its parameter, e.g. "StableCurve { amp: 100 }".
  virtual std::string to_string() const = 0;
  // Writes the parameter as 8 little-endian bytes at the start of `out` (nothing for the
  // constant-product kind); `out` must hold at least 8 bytes, a shorter buffer is left alone.
  virtual void pack_parameters(std::span<std::uint8_t> out) const = 0;
  virtual std::optional<CurveSwapResult> curve_swap(u128 source_amount, u128 source_reserve,
                                                    u128 destination_reserve,
                                                    SwapDirection direction) const = 0;
};

class ConstantProductCurve final : public TradingCurve {
 public:
  std::string to_string() const override;
  void pack_parameters(std::span<std::uint8_t> out) const override;
  std::optional<CurveSwapResult> curve_swap(u128 source_amount, u128 source_reserve,
                                            u128 destination_reserve,
                                            SwapDirection direction) const override;
};

// A fixed price: one unit of token B costs `token_b_price` units of token A; reserves unused.
class ConstantPriceCurve final : public TradingCurve {
 public:
  explicit ConstantPriceCurve(std::uint64_t token_b_price) : token_b_price(token_b_price) {}
  std::string to_string() const override;
  void pack_parameters(std::span<std::uint8_t> out) const override;
  std::optional<CurveSwapResult> curve_swap(u128 source_amount, u128 source_reserve,
                                            u128 destination_reserve,
                                            SwapDirection direction) const override;

  const std::uint64_t token_b_price;
};

class StableCurve final : public TradingCurve {
 public:
  explicit StableCurve(std::uint64_t amp) : amp(amp) {}
  std::string to_string() const override;
  void pack_parameters(std::span<std::uint8_t> out) const override;
  std::optional<CurveSwapResult> curve_swap(u128 source_amount, u128 source_reserve,
                                            u128 destination_reserve,
                                            SwapDirection direction) const override;

  const std::uint64_t amp;
};

// Constant product with `token_b_offset` added to token B's reserve in every computation.
class OffsetCurve final : public TradingCurve {
 public:
  explicit OffsetCurve(std::uint64_t token_b_offset) : token_b_offset(token_b_offset) {}
  std::string to_string() const override;
  void pack_parameters(std::span<std::uint8_t> out) const override;
  std::optional<CurveSwapResult> curve_swap(u128 source_amount, u128 source_reserve,
                                            u128 destination_reserve,
                                            SwapDirection direction) const override;

  const std::uint64_t token_b_offset;
};

// The stable-swap invariant D of two reserves for leverage A (= 2 × amp), in 256-bit arithmetic
// with at most 32 Newton rounds; no result when A is 0 or D does not fit in 128 bits.
std::optional<u128> stable_curve_invariant(std::uint64_t leverage, u128 reserve_a, u128 reserve_b);

// The stable-swap step: takes all of the source amount; a zero output is a valid result.
std::optional<CurveSwapResult> stable_curve_swap(std::uint64_t amp, u128 source_amount,
                                                 u128 source_reserve, u128 destination_reserve);

// The curve of a pool; copies share the immutable curve object.
struct PoolCurve {
  CurveType curve_type = CurveType::ConstantProduct;
  std::shared_ptr<const TradingCurve> calculator;
};

inline constexpr std::size_t POOL_CURVE_LEN = 33;

// Byte 0 is the curve type, bytes 1-8 the parameter of types 1-3; a type above 3 is invalid
// account data. Parameters are not checked.
Result<PoolCurve> decode_pool_curve(std::span<const std::uint8_t> data);

// Result of a curve step with fees; the fees count as taken input.
struct CurveSwapOutcome {
  u128 new_source_reserve = 0;
  u128 new_destination_reserve = 0;
  u128 source_swapped = 0;
  u128 destination_swapped = 0;
  u128 trade_fee = 0;
  u128 owner_fee = 0;

  friend bool operator==(const CurveSwapOutcome&, const CurveSwapOutcome&) = default;
};

// Takes the trade and owner fees off the source amount, then runs the curve on the rest.
std::optional<CurveSwapOutcome> pool_curve_swap(const PoolCurve& curve, u128 source_amount,
                                                u128 source_reserve, u128 destination_reserve,
                                                SwapDirection direction, const TradeFees& fees);

struct TokenSwapQuote {
  math::Decimal fee_pct;
  u128 fee_amount = 0;
  u128 in_amount = 0;
  u128 out_amount = 0;
};

// The quote of a token-swap pool: "quote failed" when the curve refuses the trade, "failed to get
// fee pct" or "Failed to add fees" when the fee figures cannot be formed.
Result<TokenSwapQuote> token_swap_quote(const PoolCurve& curve, std::uint64_t amount,
                                        u128 source_reserve, SwapDirection direction,
                                        u128 destination_reserve, const TradeFees& fees);

inline constexpr std::size_t TOKEN_SWAP_STATE_LEN = 324;

// The token-swap pool account.
struct TokenSwapState {
  bool initialized = false;
  Pubkey token_program;
  Pubkey reserve_a;
  Pubkey reserve_b;
  Pubkey lp_mint;
  Pubkey mint_a;
  Pubkey mint_b;
  Pubkey fee_account;
  TradeFees fees;
  PoolCurve swap_curve;
};

// Decodes bytes 1-323 of the account (the leading byte is not part of the state). An
// `initialized` byte above 1, a curve type above 3 or a body of another length is invalid
// account data; an uninitialised state decodes and is left to the caller to refuse.
Result<TokenSwapState> decode_token_swap_state(std::span<const std::uint8_t> body);

}  // namespace kestrom::pools::token_swap
