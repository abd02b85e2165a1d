/*
 * Builds the account images and parsed reference data that the Whirlpool tests feed to the
 * decoders and to the swap. Pool, fixed and dynamic tick-array, and oracle accounts are written
 * field by field at fixed offsets into zero-filled buffers, so unwritten bytes stay zero. Lines of
 * the SDK vector files are split on spaces and parsed into SwapVector or AccountCase; an "account"
 * line attaches to the most recent "case" line. The file loaders exist only when
 * KESTROM_SOURCE_DIR is defined. code_of narrows a failed Result to its Whirlpool error code.
 */
#pragma once
// Whirlpool test helpers: byte images of the pool, tick-array and oracle accounts written at the
// account offsets of the layouts, and the SDK reference lines of testdata/sdk_vectors.txt
// (testdata/gen/gen.js gives their format). Header-only; used by tests only.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pools/common/vectors_testing.h"
#include "pools/whirlpool/errors.h"
#include "pools/whirlpool/fee_rate.h"
#include "pools/whirlpool/state.h"
#include "pools/whirlpool/tick_array.h"

namespace kestrom::pools::whirlpool::testing {

using Bytes = std::vector<std::uint8_t>;

// The Whirlpool error code of a failed result; nothing for a success or another error.
template <class T>
std::optional<WhirlpoolErrorCode> code_of(const Result<T>& r) {
  // A success and an error that is not a WhirlpoolError both give nullopt, so comparing with an
  // expected code fails in both cases.
  if (r) return std::nullopt;
  const auto* e = WhirlpoolError::of(r.error());
  return e ? std::optional(e->code) : std::nullopt;
}

namespace detail {
template <class V>
void put(Bytes& data, std::size_t offset, const V& value) {
  // Copies sizeof(V) bytes in host byte order with no bounds check: offset + sizeof(V) must lie
  // inside data, and V's width must match the account field.
  std::memcpy(data.data() + offset, &value, sizeof(V));
}
inline void put_key(Bytes& data, std::size_t offset, const Pubkey& key) {
  std::memcpy(data.data() + offset, key.data(), Pubkey::kBytes);
}
inline void put_discriminator(Bytes& data, const solana::Discriminator& d) {
  std::memcpy(data.data(), d.data(), d.size());
}
}  // namespace detail

// The 653-byte pool account.
inline Bytes pool_account_data(const WhirlpoolState& s) {
  using detail::put;
  using detail::put_key;
  // Each offset is the previous one plus that field's width. For example, the 8-byte discriminator
  // and the 32-byte config put bump at 40, and the 16-byte liquidity at 49 puts sqrt_price at 65.
  // The member types written must therefore have exactly those widths.
  Bytes d(653, 0);
  detail::put_discriminator(d, *WhirlpoolState::DISCRIMINATOR);
  put_key(d, 8, s.config);
  put(d, 40, s.bump);
  put(d, 41, s.tick_spacing);
  put(d, 43, s.fee_tier_number);
  put(d, 45, s.fee_rate);
  put(d, 47, s.protocol_fee_rate);
  put(d, 49, s.liquidity);
  put(d, 65, s.sqrt_price);
  put(d, 81, s.current_tick);
  put(d, 85, s.protocol_fees_a);
  put(d, 93, s.protocol_fees_b);
  put_key(d, 101, s.token_mint_a);
  put_key(d, 133, s.token_vault_a);
  put(d, 165, s.fee_growth_a);
  put_key(d, 181, s.token_mint_b);
  put_key(d, 213, s.token_vault_b);
  put(d, 245, s.fee_growth_b);
  put(d, 261, s.rewards_updated_at);
  for (std::size_t i = 0; i < 3; ++i) {
    // Each reward slot is three 32-byte keys and two 16-byte values, 128 bytes; 269 + 3 × 128 =
    // 653, the account's size.
    const std::size_t at = 269 + 128 * i;
    put_key(d, at, s.rewards[i].mint);
    put_key(d, at + 32, s.rewards[i].vault);
    put_key(d, at + 64, s.rewards[i].authority);
    put(d, at + 96, s.rewards[i].emission_rate);
    put(d, at + 112, s.rewards[i].reward_growth);
  }
  return d;
}

// The 9,988-byte tick-array account.
inline Bytes tick_array_data(const WhirlpoolTickArray& a) {
  using detail::put;
  // The ticks fill offsets 12 up to the pool key at 9,956, 9,944 bytes in all. Each tick as
  // written spans 113 bytes: a flag byte, four 16-byte values and three 16-byte reward growths.
  Bytes d(9988, 0);
  detail::put_discriminator(d, *WhirlpoolTickArray::DISCRIMINATOR);
  put(d, 8, a.start_tick_index);
  for (std::size_t i = 0; i < a.ticks.size(); ++i) {
    const WhirlpoolTick& t = a.ticks[i];
    const std::size_t at = 12 + WhirlpoolTick::SIZE * i;
    // The flag is stored as one byte, 0 or 1.
    put(d, at, static_cast<std::uint8_t>(t.initialized));
    put(d, at + 1, t.net_liquidity);
    put(d, at + 17, t.gross_liquidity);
    put(d, at + 33, t.outer_fee_growth_a);
    put(d, at + 49, t.outer_fee_growth_b);
    for (std::size_t r = 0; r < 3; ++r) put(d, at + 65 + 16 * r, t.outer_reward_growths[r]);
  }
  detail::put_key(d, 9956, a.pool);
  return d;
}

// The dynamic tick-array account: the initialised ticks in full, the others one tag byte each.
inline Bytes dynamic_tick_array_data(const WhirlpoolTickArray& a) {
  using L = DynamicTickArrayLayout;
  // Only the header up to TICKS_OFFSET is allocated up front. Each tick then appends a tag byte,
  // and an initialised tick also appends TICK_DATA_SIZE bytes, whose field offsets start at 0
  // because the tag precedes them.
  Bytes d(L::TICKS_OFFSET, 0);
  detail::put_discriminator(d, L::DISCRIMINATOR);
  detail::put(d, 8, a.start_tick_index);
  detail::put_key(d, L::POOL_OFFSET, a.pool);
  u128 bitmap = 0;
  for (std::size_t i = 0; i < a.ticks.size(); ++i) {
    const WhirlpoolTick& t = a.ticks[i];
    d.push_back(t.initialized ? 1 : 0);
    if (!t.initialized) continue;
    // Bit i marks tick i as initialised; i must stay below 128 for the shift to be defined.
    bitmap |= u128{1} << i;
    const std::size_t at = d.size();
    d.resize(at + L::TICK_DATA_SIZE);
    detail::put(d, at, t.net_liquidity);
    detail::put(d, at + 16, t.gross_liquidity);
    detail::put(d, at + 32, t.outer_fee_growth_a);
    detail::put(d, at + 48, t.outer_fee_growth_b);
    for (std::size_t r = 0; r < 3; ++r) detail::put(d, at + 64 + 16 * r, t.outer_reward_growths[r]);
  }
  // The bitmap lives in the header but is known only after the loop, so it is written last.
  detail::put(d, L::BITMAP_OFFSET, bitmap);
  return d;
}

// The 254-byte oracle account.
inline Bytes oracle_account_data(const WhirlpoolOracle& o) {
  using detail::put;
  // Bytes not written, such as 66 up to the variables at 82, stay zero.
  Bytes d(254, 0);
  detail::put_discriminator(d, *WhirlpoolOracle::DISCRIMINATOR);
  detail::put_key(d, 8, o.pool);
  put(d, 40, o.trading_opens_at);
  put(d, 48, o.params.reference_hold_seconds);
  put(d, 50, o.params.reference_decay_seconds);
  put(d, 52, o.params.volatility_reduction);
  put(d, 54, o.params.adaptive_fee_weight);
  put(d, 58, o.params.volatility_ceiling);
  put(d, 62, o.params.tick_group_size);
  put(d, 64, o.params.large_swap_ticks);
  put(d, 82, o.vars.reference_set_at);
  put(d, 90, o.vars.large_swap_at);
  put(d, 98, o.vars.base_volatility);
  put(d, 102, o.vars.base_tick_group);
  put(d, 106, o.vars.current_volatility);
  return d;
}

// A tick array with the given initialised ticks (offset, net liquidity).
inline WhirlpoolTickArray tick_array(std::int32_t start,
                                     std::vector<std::pair<int, i128>> initialised = {},
                                     const Pubkey& pool = Pubkey()) {
  WhirlpoolTickArray a;
  a.start_tick_index = start;
  a.pool = pool;
  for (const auto& [offset, net] : initialised) {
    // The offset indexes ticks directly, so it must be within the array; a repeated offset
    // overwrites the earlier net liquidity.
    a.ticks[static_cast<std::size_t>(offset)].initialized = true;
    a.ticks[static_cast<std::size_t>(offset)].net_liquidity = net;
  }
  return a;
}

inline u128 parse_u128(std::string_view text) {
  u128 v = 0;
  // Expects decimal digits only, with no sign. An empty string gives 0, and values past 128 bits
  // wrap modulo 2^128.
  for (char c : text) v = v * 10 + static_cast<u128>(c - '0');
  return v;
}
inline i128 parse_i128(std::string_view text) {
  // The magnitude is parsed unsigned and then negated, so "-" alone gives 0.
  if (!text.empty() && text[0] == '-') return -static_cast<i128>(parse_u128(text.substr(1)));
  return static_cast<i128>(parse_u128(text));
}

inline std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    // Empty fields are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty
    // field. For the last field, end is npos and substr clamps to the text's end.
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// One transfer-fee schedule of a mint: basis points and the largest fee.
struct VectorTransferFee {
  std::uint16_t bps = 0;
  std::uint64_t max_fee = 0;
};

// A swap quote of the SDK: the pool, its oracle and tick arrays, the request and the answer.
struct SwapVector {
  std::string line;
  bool exact_in = true;
  bool sells_a = true;
  std::uint64_t amount = 0;
  WhirlpoolState pool;
  std::optional<AdaptiveFeeInput> adaptive;
  std::uint64_t trading_opens_at = 0;
  std::uint64_t timestamp = 0;
  std::optional<VectorTransferFee> fee_a;
  std::optional<VectorTransferFee> fee_b;
  std::vector<WhirlpoolTickArray> arrays;  // in walking order
  bool ok = false;
  std::uint64_t in = 0;
  std::uint64_t out = 0;
  std::uint64_t trade_fee = 0;
  std::string error;  // the SDK's message when !ok
};

// Fields are: exact-in flag, sells-A flag, amount, spacing, fee tier, fee rate, protocol fee rate,
// liquidity, square-root price, tick, timestamp, oracle or "-", two transfer fees or "-", and the
// arrays. Then come "=" and either "error" with a message or in, out and fee. Malformed numbers
// throw from the std::sto* calls, and missing fields throw from at().
inline SwapVector parse_swap_vector(const std::vector<std::string>& f) {
  SwapVector v;
  // Rebuilds the whole line, with a trailing space, so failures can name the vector.
  for (const auto& w : f) v.line += w + " ";
  v.exact_in = f.at(0) == "1";
  v.sells_a = f.at(1) == "1";
  // Parsed at 128 bits and truncated to 64.
  v.amount = static_cast<std::uint64_t>(parse_u128(f.at(2)));
  v.pool.tick_spacing = static_cast<std::uint16_t>(std::stoul(f.at(3)));
  v.pool.fee_tier_number = static_cast<std::uint16_t>(std::stoul(f.at(4)));
  v.pool.fee_rate = static_cast<std::uint16_t>(std::stoul(f.at(5)));
  v.pool.protocol_fee_rate = static_cast<std::uint16_t>(std::stoul(f.at(6)));
  v.pool.liquidity = parse_u128(f.at(7));
  v.pool.sqrt_price = parse_u128(f.at(8));
  v.pool.current_tick = std::stoi(f.at(9));
  v.timestamp = std::stoull(f.at(10));
  if (f.at(11) != "-") {
    // Thirteen comma-separated oracle fields. The last one, trading_opens_at, goes to the vector
    // rather than to the AdaptiveFeeInput.
    const auto o = split(f.at(11), ',');
    AdaptiveFeeInput a;
    a.params.reference_hold_seconds = static_cast<std::uint16_t>(std::stoul(o.at(0)));
    a.params.reference_decay_seconds = static_cast<std::uint16_t>(std::stoul(o.at(1)));
    a.params.volatility_reduction = static_cast<std::uint16_t>(std::stoul(o.at(2)));
    a.params.adaptive_fee_weight = static_cast<std::uint32_t>(std::stoul(o.at(3)));
    a.params.volatility_ceiling = static_cast<std::uint32_t>(std::stoul(o.at(4)));
    a.params.tick_group_size = static_cast<std::uint16_t>(std::stoul(o.at(5)));
    a.params.large_swap_ticks = static_cast<std::uint16_t>(std::stoul(o.at(6)));
    a.vars.reference_set_at = std::stoull(o.at(7));
    a.vars.large_swap_at = std::stoull(o.at(8));
    a.vars.base_volatility = static_cast<std::uint32_t>(std::stoul(o.at(9)));
    a.vars.base_tick_group = std::stoi(o.at(10));
    a.vars.current_volatility = static_cast<std::uint32_t>(std::stoul(o.at(11)));
    v.trading_opens_at = std::stoull(o.at(12));
    v.adaptive = a;
  }
  const auto fee = [](const std::string& text) -> std::optional<VectorTransferFee> {
    if (text == "-") return std::nullopt;
    const auto p = split(text, ',');
    return VectorTransferFee{static_cast<std::uint16_t>(std::stoul(p.at(0))),
                             static_cast<std::uint64_t>(parse_u128(p.at(1)))};
  };
  v.fee_a = fee(f.at(12));
  v.fee_b = fee(f.at(13));
  // Arrays are '/'-separated, each as start or start:offset=net,…; "-5632:78=400" gives an array
  // at −5,632 with net 400 at offset 78. Without a colon, substr(0, npos) takes the whole text as
  // the start and there are no ticks.
  for (const auto& array_text : split(f.at(14), '/')) {
    const auto colon = array_text.find(':');
    std::vector<std::pair<int, i128>> ticks;
    if (colon != std::string::npos) {
      for (const auto& t : split(std::string_view(array_text).substr(colon + 1), ',')) {
        const auto eq = t.find('=');
        ticks.emplace_back(std::stoi(t.substr(0, eq)), parse_i128(t.substr(eq + 1)));
      }
    }
    v.arrays.push_back(tick_array(std::stoi(array_text.substr(0, colon)), std::move(ticks)));
  }
  // f[15] is "=".
  if (f.at(16) == "error") {
    // The message words are rejoined with single spaces.
    for (std::size_t i = 17; i < f.size(); ++i) v.error += (i > 17 ? " " : "") + f[i];
  } else {
    v.ok = true;
    v.in = static_cast<std::uint64_t>(parse_u128(f.at(16)));
    v.out = static_cast<std::uint64_t>(parse_u128(f.at(17)));
    v.trade_fee = static_cast<std::uint64_t>(parse_u128(f.at(18)));
  }
  return v;
}

// Bytes from hexadecimal digit pairs in which "z<count>." stands for that many zero bytes.
inline Bytes from_packed_hex(std::string_view text) {
  // "00z3.ff" gives 00 00 00 00 ff. Each 'z' needs a closing '.', and the other characters must
  // come in hexadecimal pairs.
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == 'z') {
      const std::size_t end = text.find('.', i);
      out.resize(out.size() + std::stoul(std::string(text.substr(i + 1, end - i - 1))), 0);
      i = end + 1;
      continue;
    }
    out.push_back(
        static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// A whole-account case of testdata/account_vectors.txt (testdata/gen/gen_accounts.js): the
// accounts of a pool, its tick arrays and its oracle, a request and the SDK's answer.
struct AccountCase {
  std::string line;
  std::string feature;
  bool exact_in = true;
  bool sells_a = true;
  std::uint64_t amount = 0;
  std::int64_t timestamp = 0;
  Pubkey pool;
  std::vector<std::pair<Pubkey, Bytes>> accounts;
  bool ok = false;
  std::uint64_t in = 0;
  std::uint64_t out = 0;
  std::uint64_t trade_fee = 0;
  std::string error;
};

// A "case" line starts a new AccountCase, and each following "account" line adds a key and its
// unpacked bytes to it. Account lines before the first case, and lines of any other kind, are
// dropped.
inline std::vector<AccountCase> parse_account_cases(std::istream& in) {
  std::vector<AccountCase> cases;
  for (std::string line; std::getline(in, line);) {
    const auto f = split(line, ' ');
    // split always returns at least one field, so f[0] exists even for an empty line.
    if (f[0] == "case") {
      AccountCase c;
      c.line = line;
      c.feature = f.at(1);
      c.exact_in = f.at(2) == "1";
      c.sells_a = f.at(3) == "1";
      c.amount = static_cast<std::uint64_t>(parse_u128(f.at(4)));
      c.timestamp = std::stoll(f.at(5));
      c.pool = Pubkey::from_str_unchecked(f.at(6));
      // f[7] is "=".
      if (f.at(8) == "error") {
        for (std::size_t i = 9; i < f.size(); ++i) c.error += (i > 9 ? " " : "") + f[i];
      } else {
        c.ok = true;
        c.in = static_cast<std::uint64_t>(parse_u128(f.at(8)));
        c.out = static_cast<std::uint64_t>(parse_u128(f.at(9)));
        c.trade_fee = static_cast<std::uint64_t>(parse_u128(f.at(10)));
      }
      cases.push_back(std::move(c));
    } else if (f[0] == "account" && !cases.empty()) {
      cases.back().accounts.emplace_back(Pubkey::from_str_unchecked(f.at(1)),
                                         from_packed_hex(f.at(2)));
    }
  }
  return cases;
}

#ifdef KESTROM_SOURCE_DIR
inline std::vector<AccountCase> load_account_cases() {
  std::ifstream in(pools::testing::source_root() / "pools" / "whirlpool" / "testdata" /
                   "account_vectors.txt");
  // A missing file throws rather than yielding an empty list, so a test cannot pass vacuously.
  if (!in) throw std::runtime_error("cannot open account_vectors.txt");
  return parse_account_cases(in);
}

inline std::filesystem::path sdk_vectors_path() {
  return pools::testing::source_root() / "pools" / "whirlpool" / "testdata" / "sdk_vectors.txt";
}

inline std::vector<std::vector<std::string>> load_vectors(std::string_view kind) {
  return pools::testing::load_vector_lines(sdk_vectors_path(), kind);
}

inline std::vector<SwapVector> load_swap_vectors() {
  std::vector<SwapVector> out;
  // Each line of kind "swap" is parsed, and a malformed line throws out of the loader.
  for (const auto& fields : load_vectors("swap")) out.push_back(parse_swap_vector(fields));
  return out;
}
#endif

// The sequence over the vector's arrays, all loaded (an array without initialised ticks walks
// like an empty one).
inline TickArraySequence sequence_of(const std::vector<WhirlpoolTickArray>& arrays) {
  // Only the first three arrays are used and later ones are ignored. arrays must hold at least one
  // entry, because the first view is dereferenced unconditionally.
  std::optional<TickArrayView> views[3];
  for (std::size_t i = 0; i < arrays.size() && i < 3; ++i)
    views[i] = TickArrayView::loaded(arrays[i]);
  return TickArraySequence(*views[0], views[1], views[2]);
}

}  // namespace kestrom::pools::whirlpool::testing
