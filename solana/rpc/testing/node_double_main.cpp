// Runs the node double until SIGINT or SIGTERM:
//
//   solana-node-double [--port N] [--slot S] [--accounts FILE]... [--delay METHOD=MS]...
//
// Each FILE is a JSON array of {"pubkey": base58, "account": RPC account form}. Each --delay
// answers every request of the RPC method METHOD after MS milliseconds (for load benchmarks of
// slow node calls). The first line of standard output is the node's URL.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "solana/rpc/testing/node_double.h"

namespace {

using kestrom::solana::rpc::testing::NodeDouble;

int usage() {
  std::fprintf(stderr,
               "usage: solana-node-double [--port N] [--slot S] [--accounts FILE]... "
               "[--delay METHOD=MS]...\n");
  return 2;
}

bool read_number(const char* text, std::uint64_t max, std::uint64_t& out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  NodeDouble::Options options;
  std::vector<std::string> accounts_files;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> delays;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    std::uint64_t n = 0;
    if (arg == "--port") {
      if (!read_number(argv[++i], 65535, n)) return usage();
      options.port = static_cast<std::uint16_t>(n);
    } else if (arg == "--slot") {
      if (!read_number(argv[++i], UINT64_MAX, n)) return usage();
      options.slot = n;
    } else if (arg == "--accounts") {
      accounts_files.emplace_back(argv[++i]);
    } else if (arg == "--delay") {
      const std::string_view delay = argv[++i];
      const std::size_t eq = delay.find('=');
      if (eq == std::string_view::npos || eq == 0) return usage();
      const std::string ms(delay.substr(eq + 1));
      if (!read_number(ms.c_str(), 3'600'000, n)) return usage();
      delays.emplace_back(std::string(delay.substr(0, eq)), std::chrono::milliseconds(n));
    } else {
      return usage();
    }
  }

  // Wait for the stop signals synchronously, so block them before any thread starts.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto node = NodeDouble::start(options);
  if (!node) {
    std::fprintf(stderr, "%s\n", node.error().full_message().c_str());
    return 1;
  }
  for (const auto& accounts_file : accounts_files) {
    auto accounts = kestrom::solana::rpc::testing::read_keyed_accounts_file(accounts_file);
    if (!accounts) {
      std::fprintf(stderr, "%s\n", accounts.error().full_message().c_str());
      return 1;
    }
    for (auto& [key, account] : *accounts) (*node)->put_account(key, std::move(account));
  }
  for (const auto& [method, delay] : delays) {
    (*node)->inject_fault(method, kestrom::solana::rpc::testing::NodeFault::delayed(delay), 0);
  }
  std::printf("%s\n", (*node)->url().c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
