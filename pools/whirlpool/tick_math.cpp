/*
 * Converts between Whirlpool ticks and their Q64.64 square-root prices, and derives which tick
 * arrays a swap walks and their program-derived addresses. tick_to_sqrt_price multiplies together
 * one precomputed factor per set bit of |tick|. sqrt_price_to_tick takes a fixed-point base-2
 * logarithm, scales it to ticks and settles any doubt by calling tick_to_sqrt_price, so the two
 * functions agree exactly. tick_array_start_indexes aligns the current tick to its array with
 * floor_div and keeps only the candidates that is_valid_start_tick accepts. The address helpers
 * feed the decimal start index into find_program_address.
 */
#include "pools/whirlpool/tick_math.h"

#include <bit>

#include <fmt/format.h>

#include "math/wide_uint.h"

namespace kestrom::pools::whirlpool {

namespace {

// u128 has no literal wider than 64 bits, so the larger multipliers are parsed from decimal text;
// the digits are not checked.
constexpr u128 dec(const char* digits) {
  u128 v = 0;
  for (const char* p = digits; *p != '\0'; ++p) v = v * 10 + static_cast<u128>(*p - '0');
  return v;
}

// (a × b) >> 96 over the full 256-bit product, kept in 128 bits.
u128 mul_shift_96(u128 a, u128 b) {
  // Two 128-bit Q96 factors give a product of up to 256 bits; only the low 128 bits of the shifted
  // product are returned.
  const math::U256 product = math::WideUint<2>(a).widening_mul(math::WideUint<2>(b));
  return (product >> 96).low_u128();
}

}  // namespace

const u128 POSITIVE_TICK_MULTIPLIERS[19] = {
    dec("79232123823359799118286999567"),       dec("79236085330515764027303304731"),
    dec("79244008939048815603706035061"),       dec("79259858533276714757314932305"),
    dec("79291567232598584799939703904"),       dec("79355022692464371645785046466"),
    dec("79482085999252804386437311141"),       dec("79736823300114093921829183326"),
    dec("80248749790819932309965073892"),       dec("81282483887344747381513967011"),
    dec("83390072131320151908154831281"),       dec("87770609709833776024991924138"),
    dec("97234110755111693312479820773"),       dec("119332217159966728226237229890"),
    dec("179736315981702064433883588727"),      dec("407748233172238350107850275304"),
    dec("2098478828474011932436660412517"),     dec("55581415166113811149459800483533"),
    dec("38992368544603139932233054999993551"),
};

const std::uint64_t NEGATIVE_TICK_MULTIPLIERS[19] = {
    18445821805675392311ULL, 18444899583751176498ULL, 18443055278223354162ULL,
    18439367220385604838ULL, 18431993317065449817ULL, 18417254355718160513ULL,
    18387811781193591352ULL, 18329067761203520168ULL, 18212142134806087854ULL,
    17980523815641551639ULL, 17526086738831147013ULL, 16651378430235024244ULL,
    15030750278693429944ULL, 12247334978882834399ULL, 8131365268884726200ULL,
    3584323654723342297ULL,  696457651847595233ULL,   26294789957452057ULL,
    37481735321082ULL,
};

u128 tick_to_sqrt_price(std::int32_t tick) {
  if (tick >= 0) {
    // Q96 accumulator: bit 0 picks the first factor, otherwise it starts at 1.0 (2^96).
    u128 r = (tick & 1) != 0 ? POSITIVE_TICK_MULTIPLIERS[0] : u128{1} << 96;
    for (int bit = 1; bit <= 18; ++bit)
      if ((tick >> bit) & 1) r = mul_shift_96(r, POSITIVE_TICK_MULTIPLIERS[bit]);
    // Q96 to Q64.64; for tick 0 this gives 2^96 >> 32 = 2^64, which is 1.0.
    return r >> 32;
  }
  // Negating in 64 bits keeps INT32_MIN from overflowing; bits above 18 are never read.
  const std::uint32_t t = static_cast<std::uint32_t>(-static_cast<std::int64_t>(tick));
  // r never exceeds 2^64, so r × N >> 64 = high × N + (low × N) >> 64 without overflow.
  u128 r = (t & 1) != 0 ? u128{NEGATIVE_TICK_MULTIPLIERS[0]} : u128{1} << 64;
  for (int bit = 1; bit <= 18; ++bit) {
    if (((t >> bit) & 1) == 0) continue;
    const u128 n = NEGATIVE_TICK_MULTIPLIERS[bit];
    const u128 high = r >> 64;
    const u128 low = static_cast<std::uint64_t>(r);
    // The multipliers are Q64 and below 2^64, so each step keeps r in Q64.64 with no final shift.
    r = high * n + ((low * n) >> 64);
  }
  return r;
}

std::int32_t sqrt_price_to_tick(u128 sqrt_price) {
  if (sqrt_price == 0) return MIN_TICK;  // outside the contract: there is no highest bit
  const auto high = static_cast<std::uint64_t>(sqrt_price >> 64);
  const auto low = static_cast<std::uint64_t>(sqrt_price);
  // Index of the highest set bit, for example 64 for 2^64, which is 1.0 in Q64.64.
  const int msb = high != 0 ? 127 - std::countl_zero(high) : 63 - std::countl_zero(low);

  // Whole part of log2(price), with price as a Q64.64 value, in Q32.
  const i128 integer_x32 = static_cast<i128>(msb - 64) * (i128{1} << 32);
  // Normalises the mantissa into [2^63, 2^64), which is [1, 2) in Q63, so r × r stays below 2^128.
  u128 r = msb >= 63 ? sqrt_price >> (msb - 63) : sqrt_price << (63 - msb);
  u128 bit = u128{1} << 63;
  u128 fraction_x64 = 0;
  for (int round = 0; round < 14; ++round) {
    r *= r;
    const unsigned is_more = static_cast<unsigned>(r >> 127);
    // A square of 2 or more sets bit 127; shifting by 64 instead of 63 halves it back into [1, 2)
    // and records a 1 in that fraction bit.
    r >>= 63 + is_more;
    fraction_x64 += bit * is_more;
    bit >>= 1;
  }
  // 14 fraction bits from bit 63 down fit inside the 32 bits kept here.
  const i128 log2_x32 = integer_x32 + static_cast<i128>(fraction_x64 >> 32);
  const i128 logb_x64 = log2_x32 * 59543866431248;

  // Two tick estimates with a low and a high offset, floored by the arithmetic shift. For 2^64,
  // log2 is 0: tick_low is -1 and tick_high is 0. The price of tick 0 is 2^64, which is not above
  // the input, so the result is 0.
  const auto tick_low = static_cast<std::int32_t>((logb_x64 - i128{184467440737095516}) >> 64);
  const auto tick_high =
      static_cast<std::int32_t>((logb_x64 + static_cast<i128>(15793534762490258745ULL)) >> 64);
  if (tick_low == tick_high) return tick_low;
  return tick_to_sqrt_price(tick_high) <= sqrt_price ? tick_high : tick_low;
}

bool is_valid_start_tick(std::int32_t index, std::uint16_t tick_spacing) {
  const std::int32_t size = TICKS_PER_ARRAY * tick_spacing;
  if (index > MAX_TICK) return false;
  // Below MIN_TICK only the lowest array's start is accepted. For spacing 64, size 5632 and
  // MAX_TICK % 5632 = 4340, so the start is -443636 + 4340 - 5632 = -444928.
  if (index < MIN_TICK) return index == MIN_TICK + (MAX_TICK % size) - size;
  return index % size == 0;
}

std::vector<std::int32_t> tick_array_start_indexes(std::int32_t current_tick,
                                                   std::uint16_t tick_spacing, bool sells_a) {
  std::vector<std::int32_t> starts;
  if (tick_spacing == 0) return starts;
  const std::int32_t size = TICKS_PER_ARRAY * tick_spacing;
  // 64 bits: a tick far outside the range (odd account data) must not overflow.
  const std::int64_t start = std::int64_t{floor_div(current_tick, size)} * size;
  std::int64_t first = start;
  const std::int64_t step = sells_a ? -size : size;
  // Moving up from the last spacing of an array, the swap starts in the next one.
  if (!sells_a && std::int64_t{current_tick} + tick_spacing >= start + size) first = start + size;
  starts.reserve(3);
  for (int i = 0; i < 3; ++i) {
    const std::int64_t candidate = first + i * step;
    // Candidates outside int32 or the valid starts are dropped rather than ending the loop, so
    // near either end fewer than three remain.
    if (candidate < INT32_MIN || candidate > INT32_MAX) continue;
    if (is_valid_start_tick(static_cast<std::int32_t>(candidate), tick_spacing))
      starts.push_back(static_cast<std::int32_t>(candidate));
  }
  return starts;
}

std::string start_index_seed(std::int32_t start_tick_index) {
  // Plain decimal with a leading minus for negatives, for example "-444928".
  return fmt::format("{}", start_tick_index);
}

std::pair<solana::Pubkey, std::uint8_t> tick_array_address(const solana::Pubkey& program_id,
                                                           const solana::Pubkey& pool,
                                                           std::int32_t start_tick_index) {
  const std::string seed = start_index_seed(start_tick_index);
  return solana::Pubkey::find_program_address(
      {solana::seed_bytes("tick_array"), pool.as_span(), solana::seed_bytes(seed)}, program_id);
}

solana::Pubkey oracle_address(const solana::Pubkey& program_id, const solana::Pubkey& pool) {
  // Only the address is returned; the bump from find_program_address is dropped.
  return solana::Pubkey::find_program_address({solana::seed_bytes("oracle"), pool.as_span()},
                                              program_id)
      .first;
}

}  // namespace kestrom::pools::whirlpool
