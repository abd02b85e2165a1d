/*
 * Decodes a Pyth version-2 price account into PythPriceAccount and refuses input that fails the
 * length, magic, version or account-type check. Each field is read little-endian at a fixed byte
 * offset, and the gaps between fields are skipped.
 */
#include "pools/pyth/price_account.h"

#include "pools/common/le_words.h"

namespace kestrom::pools::pyth {

bool has_pyth_magic(std::span<const std::uint8_t> data) {
  // The size test runs first, so the four-byte read never goes past the end; three bytes give
  // false.
  return data.size() >= 4 && read_le_at<std::uint32_t>(data.data()) == PYTH_MAGIC;
}

std::expected<PythPriceAccount, PriceAccountFault> read_price_account(
    std::span<const std::uint8_t> data) {
  // The full 3,312 bytes are required even though the last field read ends at byte 240, so every
  // offset below is in range.
  if (data.size() < PRICE_ACCOUNT_LEN) return std::unexpected(PriceAccountFault::TooShort);
  const std::uint8_t* d = data.data();
  PythPriceAccount a;
  a.magic = read_le_at<std::uint32_t>(d);
  // The checks run in order and stop at the first mismatch, so data that fails several of them
  // reports only the earliest fault.
  if (a.magic != PYTH_MAGIC) return std::unexpected(PriceAccountFault::BadMagic);
  a.version = read_le_at<std::uint32_t>(d + 4);
  if (a.version != PYTH_VERSION_2) return std::unexpected(PriceAccountFault::BadVersion);
  a.account_type = read_le_at<std::uint32_t>(d + 8);
  if (a.account_type != ACCOUNT_TYPE_PRICE)
    return std::unexpected(PriceAccountFault::NotPriceAccount);
  a.size = read_le_at<std::uint32_t>(d + 12);
  a.price_type = read_le_at<std::uint32_t>(d + 16);
  a.exponent = read_le_at<std::int32_t>(d + 20);
  a.num_components = read_le_at<std::uint32_t>(d + 24);
  a.num_quoters = read_le_at<std::uint32_t>(d + 28);
  a.last_slot = read_le_at<std::uint64_t>(d + 32);
  a.valid_slot = read_le_at<std::uint64_t>(d + 40);
  // 48..96: the moving averages, not read
  a.timestamp = read_le_at<std::int64_t>(d + 96);
  // 104..176: publisher settings, product and next-price keys, not read
  a.prev_slot = read_le_at<std::uint64_t>(d + 176);
  a.prev_price = read_le_at<std::int64_t>(d + 184);
  a.prev_conf = read_le_at<std::uint64_t>(d + 192);
  a.prev_timestamp = read_le_at<std::int64_t>(d + 200);
  a.agg.price = read_le_at<std::int64_t>(d + 208);
  a.agg.conf = read_le_at<std::uint64_t>(d + 216);
  a.agg.status = read_le_at<std::uint32_t>(d + 224);
  a.agg.corp_act = read_le_at<std::uint32_t>(d + 228);
  a.agg.pub_slot = read_le_at<std::uint64_t>(d + 232);
  return a;
}

}  // namespace kestrom::pools::pyth
