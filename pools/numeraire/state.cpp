/*
 * Decodes the pool and config accounts from their fixed little-endian layouts and supplies the
 * error table and the amount conversions the pool code uses. A base token amount becomes a virtual
 * amount by scaling to 6 decimals and then applying the token's rate; the reverse conversion
 * undoes the rate first and then the scale. apply_config_rates sets each token's rate from the
 * config by mint, and token_is_usable gates a token on its curve parameters and rate.
 */
#include "pools/numeraire/state.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "program-interfaces/anchor_account.h"
#include "program-interfaces/dex_program_ids.h"

namespace kestrom::pools::numeraire {
namespace {

// Name and message of each error, indexed by the enum value; error_name and error_message read the
// entry at that index, so the order must follow the enum's.
constexpr std::array<std::pair<std::string_view, std::string_view>, 34> kErrors = {{
    {"OnlyOwner", "Attempt to call an owner only function not by the owner"},
    {"InvalidTokenAccountData", "Token account data is not as expected"},
    {"InvalidAccountData", "Account data is not as expected"},
    {"DecimalsMismatch", "Token pair decimals mismatch"},
    {"InvalidTokenExtension", "Token should not have this extension"},
    {"IncorrectAccounts", "Wrong account(s) passed as input"},
    {"IncorrectAuthority", "Wrong authority passed as input"},
    {"InvalidDelegate", "Delegate not allowed"},
    {"UnsupportedFeature", "This feature is currently unsupported or unenabled"},
    {"FunctionPaused", "This function is currently paused"},
    {"InvalidFee", "Fee must be less than 100 basis points"},
    {"InvalidPoolCreate", "Token mints must be ordered by pubkey"},
    {"InvalidCurveParams", "Curve params must be positive"},
    {"InsufficientLiquidity", "Pool has too little liquidity for action"},
    {"LiquidityAddUnbalanced",
     "Liquidity add does not make pool balanced (or curve params are asymmetric)"},
    {"InsufficientBalance", "Input is more than trader balance"},
    {"InputTooSmall", "Input is below the minimum expected"},
    {"InputTooBig", "Input is more than available liquidity"},
    {"OutputTooSmall", "Output is below the minimum expected"},
    {"InvariantOverflow", "Invariant computation overflowed"},
    {"InvariantViolated", "Invariant does not hold"},
    {"LiquidityAddTooSmall", "Depositing too little liquidity"},
    {"UnsupportedTokenProgram", "Only Token Program 2022 and/or Token Program are supported"},
    {"InvalidPoolWeights", "Some pool weights are zero or nonzero and shouldn't be"},
    {"SwapOverflowError", "A swap math operation overflowed"},
    {"LiquidityMathOverflow", "An add/remove liquidity math operation overflowed"},
    {"InvalidBalanceDeltas", "Some add/remove balance deltas are nonzero and shouldn't be"},
    {"InvalidPoolParams", "The provided pool params were not well formed"},
    {"InvalidHints", "The hints provided do not bound the swap amounts"},
    {"FeeError", "Unexpected fee result"},
    {"VaultOverflowError", "A vault math operation overflowed"},
    {"OutputTooBig", "Output is above the maximum expected"},
    {"Unreachable", "This cannot happen"},
    {"InvalidAction", "This action is not allowed"},
}};
// Checks only that there is one entry per value up to InvalidAction; the order of the entries is
// not checked.
static_assert(kErrors.size() == static_cast<std::size_t>(NumeraireError::InvalidAction) + 1);

// memcpy lets V be read at any byte offset with no alignment requirement.
template <class V>
V read_at(const std::uint8_t* p, std::size_t offset) {
  V value;
  std::memcpy(&value, p + offset, sizeof(V));  // the host is little-endian
  return value;
}

Pubkey key_at(const std::uint8_t* p, std::size_t offset) {
  Pubkey::Bytes bytes;
  std::memcpy(bytes.data(), p + offset, bytes.size());
  return Pubkey(bytes);
}

// 10^n in 64 bits by square-and-multiply; nullopt past 2^64 − 1.
std::optional<std::uint64_t> pow10_u64(unsigned n) {
  std::uint64_t result = 1;
  std::uint64_t base = 10;
  while (n > 0) {
    if (n & 1) {
      if (__builtin_mul_overflow(result, base, &result)) return std::nullopt;
    }
    n >>= 1;
    // Squaring is skipped after the last bit: for n = 16 the base reaches 10^16 and is used once,
    // where one more squaring to 10^32 would overflow and fail a result that fits.
    if (n > 0 && __builtin_mul_overflow(base, base, &base)) return std::nullopt;
  }
  return result;
}

// x / d rounded down or up; nullopt for d = 0 or an overflowing x + d − 1.
std::optional<std::uint64_t> div_rounded(std::uint64_t x, std::uint64_t d, bool round_down) {
  if (d == 0) return std::nullopt;
  if (round_down) return x / d;
  std::uint64_t sum;
  // Rounding up adds d − 1 first: 7 / 2 gives (7 + 1) / 2 = 4, while 8 / 2 stays (8 + 1) / 2 = 4.
  if (__builtin_add_overflow(x, d - 1, &sum)) return std::nullopt;
  return sum / d;
}

std::optional<std::uint64_t> mul_u64(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Every missing value becomes VaultOverflowError, including a division by zero, so a zero rate
// numerator or denominator is also reported as an overflow.
Result<std::uint64_t> vault_overflow_if_none(std::optional<std::uint64_t> v) {
  if (!v) return fail(NumeraireError::VaultOverflowError);
  return *v;
}

}  // namespace

// Reads all MAX_TOKENS token entries whatever token_count says, starting at 144 in TOKEN_ENTRY_LEN
// strides, then the weights, flags, swap ratio, estimate decimals and token count. The first 32
// bytes of each entry are not read, and token_count is not checked here.
NumerairePool NumerairePool::from_body(std::span<const std::uint8_t, BODY_SIZE> body) {
  // Offsets are within the body, 8 below the account's.
  const std::uint8_t* p = body.data();
  NumerairePool pool;
  pool.header_key = key_at(p, 0);
  pool.lp_mint = key_at(p, 32);
  pool.owner = key_at(p, 64);
  pool.second_owner = key_at(p, 96);
  pool.total_numeraire = read_at<std::uint64_t>(p, 128);
  pool.numeraire_cap = read_at<std::uint64_t>(p, 136);
  for (std::size_t i = 0; i < MAX_TOKENS; ++i) {
    const std::uint8_t* e = p + 144 + TOKEN_ENTRY_LEN * i;
    NumeraireToken& t = pool.tokens[i];
    t.vault_amount = read_at<std::uint64_t>(e, 32);
    t.numeraire_reserve = read_at<std::uint64_t>(e, 40);
    t.curvature = read_at<u128>(e, 48);
    t.token_offset = read_at<u128>(e, 64);
    t.numeraire_offset = read_at<u128>(e, 80);
    t.unit_scale = read_at<u128>(e, 96);
    t.owner_pool = key_at(e, 112);
    t.token_mint = key_at(e, 144);
    t.token_vault = key_at(e, 176);
    t.plan_bound_low = read_at<double>(e, 208);
    t.plan_bound_high = read_at<double>(e, 216);
    t.rate_numerator = read_at<std::uint32_t>(e, 224);
    t.rate_denominator = read_at<std::uint32_t>(e, 228);
    t.token_decimals = read_at<std::uint8_t>(e, 232);
    t.token_index = read_at<std::uint8_t>(e, 233);
  }
  for (std::size_t i = 0; i < MAX_TOKENS; ++i)
    pool.weights[i] = read_at<std::uint32_t>(p, 3'824 + 4 * i);
  pool.weight_sum = read_at<std::uint64_t>(p, 3'864);
  pool.pool_flags = read_at<std::uint8_t>(p, 3'872);
  pool.swap_ratio_numerator = read_at<std::uint32_t>(p, 3'876);
  pool.swap_ratio_denominator = read_at<std::uint32_t>(p, 3'880);
  pool.estimate_decimals = read_at<std::uint8_t>(p, 3'884);
  pool.token_count = read_at<std::uint8_t>(p, 3'885);
  return pool;
}

// Three parallel arrays of ten: mints from 36 (36 + 10 × 32 = 356), numerators from 356 (356 + 10
// × 4 = 396) and denominators from 396, matched by index in apply_config_rates.
NumeraireConfig NumeraireConfig::from_body(std::span<const std::uint8_t, BODY_SIZE> body) {
  const std::uint8_t* p = body.data();
  NumeraireConfig config;
  for (std::size_t k = 0; k < MAX_TOKENS; ++k) {
    config.rate_mints[k] = key_at(p, 36 + 32 * k);
    config.rate_numerators[k] = read_at<std::uint32_t>(p, 356 + 4 * k);
    config.rate_denominators[k] = read_at<std::uint32_t>(p, 396 + 4 * k);
  }
  return config;
}

// The program-derived address for the seed "config"; the bump seed is dropped.
Pubkey config_address() {
  return Pubkey::find_program_address({solana::seed_bytes("config")},
                                      program_interfaces::PERENA_PROGRAM_ID)
      .first;
}

// The enum value is used as the index unchecked, so it must be within kErrors.
std::string_view error_name(NumeraireError e) {
  return kErrors[static_cast<std::size_t>(e)].first;
}

std::string_view error_message(NumeraireError e) {
  return kErrors[static_cast<std::size_t>(e)].second;
}

Error to_error(NumeraireError e) {
  return program_interfaces::program_error(error_number(e), error_name(e), error_message(e));
}

// Uses NUMERIC_CONVERSION_ERROR, a number kept outside the kErrors table.
Error numeric_conversion_error() {
  return program_interfaces::program_error(NUMERIC_CONVERSION_ERROR, "InvalidNumericConversion",
                                           "Error during numeric conversion");
}

Error program_fault(std::string_view what) {
  return Error(fmt::format("Numeraire program fault: {}", what));
}

// Gives the number only when anchor_error recognises the error, otherwise nullopt.
std::optional<std::uint32_t> numeraire_error_number(const Error& error) {
  if (const auto* e = program_interfaces::anchor_error(error)) return e->number;
  return std::nullopt;
}

// Both the decimal step and the rate step round in the requested direction; with 6 decimals or
// fewer the scaling is an exact multiplication. For 9 decimals, amount 1,234,567,891 and rate 3 /
// 2, rounding down gives 1,234,567, then 3,703,701, then 1,851,850. Rounding up gives 1,234,568,
// then 3,703,704, then 1,851,852.
Result<std::uint64_t> to_virtual_amount(const NumeraireToken& token, std::uint64_t amount,
                                        bool round_down) {
  const unsigned d = token.token_decimals;
  std::uint64_t scaled;
  if (d <= 6) {
    const auto f = KESTROM_TRY(vault_overflow_if_none(pow10_u64(6 - d)));
    scaled = KESTROM_TRY(vault_overflow_if_none(mul_u64(amount, f)));
  } else {
    const auto f = KESTROM_TRY(vault_overflow_if_none(pow10_u64(d - 6)));
    scaled = KESTROM_TRY(vault_overflow_if_none(div_rounded(amount, f, round_down)));
  }
  const auto product = KESTROM_TRY(vault_overflow_if_none(mul_u64(scaled, token.rate_numerator)));
  return vault_overflow_if_none(div_rounded(product, token.rate_denominator, round_down));
}

// Undoes the rate first (multiply by the denominator, divide by the numerator), then the 6-decimal
// scale. Above 6 decimals the last step multiplies, so only the rate division rounds there; a zero
// rate numerator fails with VaultOverflowError.
Result<std::uint64_t> from_virtual_amount(const NumeraireToken& token, std::uint64_t amount,
                                          bool round_down) {
  const auto product = KESTROM_TRY(vault_overflow_if_none(mul_u64(amount, token.rate_denominator)));
  const auto unrated =
      KESTROM_TRY(vault_overflow_if_none(div_rounded(product, token.rate_numerator, round_down)));
  const unsigned d = token.token_decimals;
  if (d < 6) {
    const auto f = KESTROM_TRY(vault_overflow_if_none(pow10_u64(6 - d)));
    return vault_overflow_if_none(div_rounded(unrated, f, round_down));
  }
  if (d == 6) return unrated;
  const auto f = KESTROM_TRY(vault_overflow_if_none(pow10_u64(d - 6)));
  return vault_overflow_if_none(mul_u64(unrated, f));
}

Result<std::uint64_t> virtual_vault_amount(const NumeraireToken& token) {
  return to_virtual_amount(token, token.vault_amount, true);
}

// Refuses an entry with zero curvature, unit scale or decimals, or with both vault and numeraire
// reserve empty. With compare set, amount converted rounding down must be at least the vault's
// virtual amount; a conversion overflow comes back as an error rather than false.
Result<bool> token_is_usable(const NumeraireToken& token, bool compare, std::uint64_t amount) {
  if (token.curvature == 0 || token.unit_scale == 0 || token.token_decimals == 0 ||
      (token.vault_amount == 0 && token.numeraire_reserve == 0))
    return false;
  const double rate =
      static_cast<double>(token.rate_numerator) / static_cast<double>(token.rate_denominator);
  // The rate must lie in [1, 2); a zero denominator gives an infinite or NaN rate, which is
  // refused here before any integer division by it.
  if (!std::isfinite(rate) || !(rate >= 1.0 && rate < 2.0)) return false;
  if (!compare) return true;
  const auto actual = KESTROM_TRY(to_virtual_amount(token, amount, true));
  return actual >= KESTROM_TRY(virtual_vault_amount(token));
}

// Only the first token_count entries change, each reset to a 1 / 1 rate, so a mint absent from the
// config loses the rate decoded from the pool. When a mint appears twice in the config, the first
// matching slot wins.
Result<void> apply_config_rates(const NumeraireConfig& config, NumerairePool& pool) {
  if (pool.token_count > MAX_TOKENS) return fail(program_fault("more than 10 tokens"));
  for (std::size_t i = 0; i < pool.token_count; ++i) {
    NumeraireToken& t = pool.tokens[i];
    t.rate_numerator = 1;
    t.rate_denominator = 1;
    for (std::size_t k = 0; k < MAX_TOKENS; ++k) {
      if (config.rate_mints[k] == t.token_mint) {
        t.rate_numerator = config.rate_numerators[k];
        t.rate_denominator = config.rate_denominators[k];
        break;
      }
    }
  }
  return {};
}

}  // namespace kestrom::pools::numeraire
