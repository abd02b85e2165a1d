#pragma once
// Borsh reading and writing: little-endian integers, bools that must be 0 or 1, one-byte
// enum indices, u32-prefixed vectors and strings. Every read is bounds-checked; vectors grow
// as elements arrive and are never reserved from a count taken from the data.

#include <array>
#include <optional>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::solana {

using u128 = unsigned __int128;
using i128 = __int128;

class BorshReader {
 public:
  explicit BorshReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }

  // Reads a little-endian integer of any width up to 128 bits (bool has its own checked reader).
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, u128> ||
            std::is_same_v<T, i128>
  Result<T> read() {
    if (remaining() < sizeof(T)) return short_read(sizeof(T));
    T value{};
    std::memcpy(&value, data_.data() + pos_, sizeof(T));  // the host is little-endian
    pos_ += sizeof(T);
    return value;
  }

  Result<std::uint8_t> u8() { return read<std::uint8_t>(); }
  Result<std::uint16_t> u16() { return read<std::uint16_t>(); }
  Result<std::uint32_t> u32() { return read<std::uint32_t>(); }
  Result<std::uint64_t> u64() { return read<std::uint64_t>(); }
  Result<u128> u128_() { return read<u128>(); }
  Result<std::int8_t> i8() { return read<std::int8_t>(); }
  Result<std::int16_t> i16() { return read<std::int16_t>(); }
  Result<std::int32_t> i32() { return read<std::int32_t>(); }
  Result<std::int64_t> i64() { return read<std::int64_t>(); }
  Result<i128> i128_() { return read<i128>(); }

  // A byte that must be 0 or 1.
  Result<bool> boolean();
  // A one-byte variant index that must be below `variant_count`.
  Result<std::uint8_t> enum_index(std::uint8_t variant_count);
  Result<Pubkey> pubkey();
  // A view of the next `n` bytes (valid while the underlying data lives).
  Result<std::span<const std::uint8_t>> bytes(std::size_t n);
  template <std::size_t N>
  Result<std::array<std::uint8_t, N>> fixed_bytes() {
    auto view = KESTROM_TRY(bytes(N));
    std::array<std::uint8_t, N> out;
    std::memcpy(out.data(), view.data(), N);
    return out;
  }
  Result<void> skip(std::size_t n);
  // u32 byte count, then that many bytes of valid UTF-8.
  Result<std::string> string();

  // u32 element count, then the elements, each read by `read_element(*this)`.
  template <class F>
  auto vec(F&& read_element) -> Result<std::vector<typename std::invoke_result_t<F&, BorshReader&>::value_type>> {
    using T = typename std::invoke_result_t<F&, BorshReader&>::value_type;
    const std::uint32_t count = KESTROM_TRY(u32());
    std::vector<T> out;
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(KESTROM_TRY(read_element(*this)));
    return out;
  }

  // A fixed array of N elements.
  template <std::size_t N, class F>
  auto array(F&& read_element) -> Result<std::array<typename std::invoke_result_t<F&, BorshReader&>::value_type, N>> {
    std::array<typename std::invoke_result_t<F&, BorshReader&>::value_type, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = KESTROM_TRY(read_element(*this));
    return out;
  }

  // One tag byte (0 absent, 1 present), then the value when present.
  template <class F>
  auto option(F&& read_element) -> Result<std::optional<typename std::invoke_result_t<F&, BorshReader&>::value_type>> {
    const bool present = KESTROM_TRY(boolean());
    if (!present) return std::nullopt;
    return KESTROM_TRY(read_element(*this));
  }

 private:
  std::unexpected<Error> short_read(std::size_t wanted) const;

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

class BorshWriter {
 public:
  template <class T>
    requires std::is_integral_v<T> || std::is_same_v<T, u128> || std::is_same_v<T, i128>
  BorshWriter& write(T value) {
    if constexpr (std::is_same_v<T, bool>) {
      out_.push_back(value ? 1 : 0);
    } else {
      const auto at = out_.size();
      out_.resize(at + sizeof(T));
      std::memcpy(out_.data() + at, &value, sizeof(T));
    }
    return *this;
  }
  BorshWriter& u8(std::uint8_t v) { return write(v); }
  BorshWriter& u16(std::uint16_t v) { return write(v); }
  BorshWriter& u32(std::uint32_t v) { return write(v); }
  BorshWriter& u64(std::uint64_t v) { return write(v); }
  BorshWriter& u128_(u128 v) { return write(v); }
  BorshWriter& i8(std::int8_t v) { return write(v); }
  BorshWriter& i16(std::int16_t v) { return write(v); }
  BorshWriter& i32(std::int32_t v) { return write(v); }
  BorshWriter& i64(std::int64_t v) { return write(v); }
  BorshWriter& i128_(i128 v) { return write(v); }
  BorshWriter& boolean(bool v) { return write(v); }
  BorshWriter& pubkey(const Pubkey& key) { return bytes(key.as_span()); }
  BorshWriter& bytes(std::span<const std::uint8_t> b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  BorshWriter& string(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }

  const std::vector<std::uint8_t>& data() const& { return out_; }
  std::vector<std::uint8_t> take() && { return std::move(out_); }
  std::size_t size() const { return out_.size(); }

 private:
  std::vector<std::uint8_t> out_;
};

}  // namespace kestrom::solana
