#pragma once
// The exchange operation of one aggregator route step: a tagged union of 89 variants numbered
// 0 to 88. The variant number is the tag (the first byte of the encoding); the payload is a few
// fixed-width fields written after it in declaration order. Only numbers and payloads reach the
// wire, so variants are named by their number: `make_swap<17>(a_to_b)`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "solana/borsh.h"

namespace kestrom::aggregator {

struct BytePair {
  std::uint8_t first = 0;
  std::uint8_t second = 0;

  friend bool operator==(const BytePair&, const BytePair&) = default;
};
using BytePairs = std::vector<BytePair>;
using OptionalBytePairs = std::optional<BytePairs>;

// One alternative of `Swap`: variant number N and its payload fields in encoding order.
template <std::uint8_t N, class... Fields>
struct SwapVariant {
  static constexpr std::uint8_t kVariant = N;
  std::tuple<Fields...> fields;

  friend bool operator==(const SwapVariant&, const SwapVariant&) = default;
};

namespace swap_fields {
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
}  // namespace swap_fields

// The alternative at index N is variant N (checked below), so `index()` is the tag.
// clang-format off
using Swap = std::variant<
    // 0-9
    SwapVariant<0>, SwapVariant<1>, SwapVariant<2>, SwapVariant<3>, SwapVariant<4>,
    SwapVariant<5>, SwapVariant<6>, SwapVariant<7>, SwapVariant<8, swap_fields::u8>,
    SwapVariant<9>,
    // 10-19
    SwapVariant<10>, SwapVariant<11>, SwapVariant<12, swap_fields::u8>, SwapVariant<13>,
    SwapVariant<14>, SwapVariant<15, swap_fields::u8>, SwapVariant<16, swap_fields::u8>,
    SwapVariant<17, swap_fields::u8>, SwapVariant<18, swap_fields::u8>, SwapVariant<19>,
    // 20-29
    SwapVariant<20>, SwapVariant<21, swap_fields::u8>, SwapVariant<22>,
    SwapVariant<23, swap_fields::u8>, SwapVariant<24, swap_fields::u8>, SwapVariant<25>,
    SwapVariant<26>, SwapVariant<27, swap_fields::u8>, SwapVariant<28, swap_fields::u8>,
    SwapVariant<29, swap_fields::u64, swap_fields::u64>,
    // 30-39
    SwapVariant<30>, SwapVariant<31>, SwapVariant<32>, SwapVariant<33, swap_fields::u32>,
    SwapVariant<34>, SwapVariant<35>, SwapVariant<36>, SwapVariant<37>, SwapVariant<38>,
    SwapVariant<39, swap_fields::u8>,
    // 40-49
    SwapVariant<40>, SwapVariant<41, swap_fields::u32>,
    SwapVariant<42, swap_fields::u8, swap_fields::u8, swap_fields::u8>,
    SwapVariant<43, swap_fields::u8, swap_fields::u8, swap_fields::u32, swap_fields::u32>,
    SwapVariant<44, swap_fields::u8, swap_fields::u32>,
    SwapVariant<45, swap_fields::u8, swap_fields::u32>, SwapVariant<46>,
    SwapVariant<47, swap_fields::u8, OptionalBytePairs>, SwapVariant<48>, SwapVariant<49>,
    // 50-59
    SwapVariant<50>, SwapVariant<51>, SwapVariant<52>, SwapVariant<53>, SwapVariant<54>,
    SwapVariant<55>, SwapVariant<56>, SwapVariant<57>, SwapVariant<58, swap_fields::u8>,
    SwapVariant<59>,
    // 60-69
    SwapVariant<60, swap_fields::u8>, SwapVariant<61, swap_fields::u8>, SwapVariant<62>,
    SwapVariant<63>, SwapVariant<64, swap_fields::u8>, SwapVariant<65>, SwapVariant<66>,
    SwapVariant<67>, SwapVariant<68>, SwapVariant<69>,
    // 70-79
    SwapVariant<70>, SwapVariant<71, swap_fields::u8, swap_fields::u8>, SwapVariant<72>,
    SwapVariant<73>, SwapVariant<74>, SwapVariant<75, BytePairs>, SwapVariant<76>,
    SwapVariant<77>, SwapVariant<78>, SwapVariant<79>,
    // 80-88
    SwapVariant<80>, SwapVariant<81, swap_fields::u64>, SwapVariant<82, swap_fields::u64>,
    SwapVariant<83>, SwapVariant<84>, SwapVariant<85, swap_fields::u8>,
    SwapVariant<86, swap_fields::u8, swap_fields::u8>,
    SwapVariant<87, swap_fields::u64, swap_fields::u8>, SwapVariant<88>>;
// clang-format on

inline constexpr std::size_t SWAP_VARIANT_COUNT = 89;
static_assert(std::variant_size_v<Swap> == SWAP_VARIANT_COUNT);
static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
  return ((std::variant_alternative_t<I, Swap>::kVariant == I) && ...);
}(std::make_index_sequence<SWAP_VARIANT_COUNT>{}));

// Builds variant N from its payload fields, in declaration order: `make_swap<43>(5, 6, 1, 2)`.
template <std::size_t N, class... Args>
Swap make_swap(Args&&... args) {
  using Alternative = std::variant_alternative_t<N, Swap>;
  return Swap(std::in_place_index<N>,
              Alternative{decltype(Alternative::fields)(std::forward<Args>(args)...)});
}

inline std::uint8_t swap_variant(const Swap& swap) {
  return static_cast<std::uint8_t>(swap.index());
}

// Borsh encoding: the variant number as one byte, then the payload fields (u8 one byte; u32
// and u64 little-endian; a byte-pair list as a u32 pair count then each pair's two bytes; an
// optional list as 0, or 1 and the list). A list whose count does not fit a u32 fails with an
// invalid-input error before its count is written.
Result<void> serialize_swap(const Swap& swap, solana::BorshWriter& out);
Result<void> serialize_byte_pairs(std::span<const BytePair> pairs, solana::BorshWriter& out);
Result<void> serialize_optional_byte_pairs(const OptionalBytePairs& pairs,
                                           solana::BorshWriter& out);

}  // namespace kestrom::aggregator
