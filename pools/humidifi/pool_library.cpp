/*
 * Supplies the HumidiFi pool library the server uses, one that knows no pool format. Reading a
 * pool and quoting on it both fail with the not-supported text, and the swap value is 0. A single
 * shared instance is handed to every caller.
 */
#include "pools/humidifi/pool_library.h"

#include <string>

namespace kestrom::pools::humidifi {
namespace {

class UnsupportedLibrary final : public HumidifiPoolLibrary {
 public:
  Result<HumidifiPoolState> read_pool(std::span<const std::uint8_t>) const override {
    return fail(std::string(HUMIDIFI_FORMAT_NOT_SUPPORTED));
  }
  Result<std::uint64_t> quote(const HumidifiPoolState&, std::uint64_t, bool,
                              std::uint64_t) const override {
    return fail(std::string(HUMIDIFI_FORMAT_NOT_SUPPORTED));
  }
  std::uint64_t swap_value(const solana::Pubkey&, const solana::Pubkey&,
                           std::uint64_t) const override {
    return 0;
  }
};

}  // namespace

std::shared_ptr<const HumidifiPoolLibrary> unsupported_humidifi_library() {
  // The function-local static is built once, on the first call, and every later call returns the
  // same shared object.
  static const auto library = std::make_shared<const UnsupportedLibrary>();
  return library;
}

}  // namespace kestrom::pools::humidifi
