#include "program-interfaces/depeg_rate.h"

#include "base/error.h"
#include "solana/borsh.h"

namespace kestrom::program_interfaces {
namespace {

constexpr std::size_t DISCRIMINATOR_LEN = 8;
constexpr std::size_t MSOL_PRICE_OFFSET = 512;

Result<std::uint64_t> read_msol_price(std::span<const std::uint8_t> data) {
  if (data.size() < DISCRIMINATOR_LEN) return fail("Not enough data for discriminator");
  solana::BorshReader reader(data);
  KESTROM_TRY(reader.skip(MSOL_PRICE_OFFSET));
  const std::uint64_t price = KESTROM_TRY(reader.u64());
  // The rest of the state (seven u64) must be present too.
  KESTROM_TRY(reader.skip(MARINADE_STATE_LEN - reader.position()));
  return price;
}

}  // namespace

std::optional<std::uint64_t> decode_discriminated_account(std::span<const std::uint8_t> data) {
  // Why the read failed does not matter to the caller: an unreadable state means no price.
  const auto price = read_msol_price(data);
  if (!price) return std::nullopt;
  // price × 10⁶ / 2³²: below 2⁵² for any u64 price, so it always fits.
  return static_cast<std::uint64_t>(
      (static_cast<unsigned __int128>(*price) * DEPEG_PRICE_PRECISION) >> 32);
}

}  // namespace kestrom::program_interfaces
