/*
 * Supplies the aggregator deployment's fixed keys and two random helpers. Each key comes from a
 * seed text through Pubkey::from_seed_text and is cached in a function-local static, so it is
 * computed once on first use and the returned reference stays valid for the program's lifetime.
 * ANTI_MEV_ACCOUNTS alone is a namespace-scope array built during static initialisation.
 * random_pick and random_u8_in_range share one generator per thread.
 */
#include "aggregator/deployment.h"

#include <random>
#include <string>

#include <fmt/format.h>

namespace kestrom::aggregator {
namespace {

using solana::Pubkey;

// Derives N keys from seed texts that differ only in `what` and the index i, so each group and
// index gets its own seed, e.g. "token-ledger" with i from 0 to 3.
template <std::size_t N>
std::array<Pubkey, N> placeholder_keys(std::string_view what) {
  std::array<Pubkey, N> keys;
  for (std::size_t i = 0; i < N; ++i) {
    keys[i] = Pubkey::from_seed_text(fmt::format("kestrom-placeholder:aggregator-{}-{}", what, i));
  }
  return keys;
}

std::mt19937_64& thread_generator() {
  // Seeded once per thread from random_device, so draws on different threads never share a
  // generator or need a lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

}  // namespace

const Pubkey& aggregator_program_id() {
  static const Pubkey id = Pubkey::from_seed_text("kestrom-placeholder:aggregator-program");
  return id;
}

const Pubkey& default_simulation_wallet() {
  static const Pubkey wallet = Pubkey::from_seed_text("kestrom-placeholder:simulation-wallet");
  return wallet;
}

const std::array<Pubkey, TOKEN_LEDGER_COUNT>& token_ledgers() {
  static const auto keys = placeholder_keys<TOKEN_LEDGER_COUNT>("token-ledger");
  return keys;
}

const std::array<Pubkey, PROGRAM_AUTHORITY_COUNT>& program_authorities() {
  static const auto keys = placeholder_keys<PROGRAM_AUTHORITY_COUNT>("program-authority");
  return keys;
}

const std::array<Pubkey, ANTI_MEV_ACCOUNT_COUNT> ANTI_MEV_ACCOUNTS =
    placeholder_keys<ANTI_MEV_ACCOUNT_COUNT>("anti-mev");

const Pubkey& referral_program_id() {
  static const Pubkey id = Pubkey::from_seed_text("kestrom-placeholder:referral-program");
  return id;
}

const Pubkey& aggregator_referral_account() {
  static const Pubkey id = Pubkey::from_seed_text("kestrom-placeholder:aggregator-referral");
  return id;
}

// The index is uniform over [0, TOKEN_LEDGER_COUNT - 1], i.e. 0 to 3 for the four ledgers.
Pubkey random_pick() {
  std::uniform_int_distribution<std::size_t> index(0, TOKEN_LEDGER_COUNT - 1);
  return token_ledgers()[index(thread_generator())];
}

std::uint8_t random_u8_in_range(std::uint8_t low, std::uint8_t high) {
  // Without this guard high - 1u would fall below low, or wrap to UINT_MAX for high 0, and the
  // distribution bounds would be invalid. For example, (255, 255) returns 255.
  if (low >= high) return low;
  // uniform_int_distribution is not defined for byte types; draw in unsigned and narrow.
  std::uniform_int_distribution<unsigned> draw(low, high - 1u);
  return static_cast<std::uint8_t>(draw(thread_generator()));
}

}  // namespace kestrom::aggregator
