#include <fmt/format.h>

int main() {
  fmt::print("kestrom-swap-api {}\n", KESTROM_VERSION);
  return 0;
}
