// Linked into every unit-test executable: the remote documents whose default address is a real
// host (the liquid-staking token list) are set to none before any test runs, so a test binary,
// however it is started, and the servers it starts send nothing off loopback.

#include <cstdlib>

namespace {

[[maybe_unused]] const bool kOffline = [] {
  ::setenv("SANCTUM_LST_LIST_URL", "", 1);
  return true;
}();

}  // namespace
