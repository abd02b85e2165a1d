#pragma once
// Deployment values of the aggregator program: its program id, its four token ledger accounts,
// its sixteen program authorities and the eight anti-front-running marker accounts. They belong to
// the deployed on-chain program, not to this server; every other piece of code refers to them
// through these functions.
//
// PLACEHOLDERS: the keys below are SHA-256 digests of descriptive seed texts
// ("kestrom-placeholder:..."), plainly not real accounts. A real deployment replaces them here,
// and only here.

#include <array>
#include <cstddef>
#include <cstdint>

#include "solana/pubkey.h"

namespace kestrom::aggregator {

inline constexpr std::size_t TOKEN_LEDGER_COUNT = 4;
inline constexpr std::size_t PROGRAM_AUTHORITY_COUNT = 16;
inline constexpr std::size_t ANTI_MEV_ACCOUNT_COUNT = 8;

// The aggregator program id. Also the placeholder of every absent optional account in the
// aggregator's own account lists.
const solana::Pubkey& aggregator_program_id();

// The wallet GET /quote-and-simulate swaps for when the caller names none; simulations succeed
// only when it holds the input tokens.
const solana::Pubkey& default_simulation_wallet();

// The token ledger accounts, one of which a token-ledger route reads its input amount from.
const std::array<solana::Pubkey, TOKEN_LEDGER_COUNT>& token_ledgers();

// The program authorities of the shared-accounts routes, indexed by program authority id.
const std::array<solana::Pubkey, PROGRAM_AUTHORITY_COUNT>& program_authorities();

// Marker accounts a swap instruction may carry, read-only, to ask not to be front-run (vanity
// addresses with a marker prefix in a real deployment).
extern const std::array<solana::Pubkey, ANTI_MEV_ACCOUNT_COUNT> ANTI_MEV_ACCOUNTS;

// The referral program, and the aggregator's referral account under it: a mint's referral token
// account is derived from both (router set-up fetches those of the categorised mints).
const solana::Pubkey& referral_program_id();
const solana::Pubkey& aggregator_referral_account();

// One of the token ledgers, uniformly at random.
solana::Pubkey random_pick();

// A uniform random byte in [low, high) from this thread's generator. Callers pass a non-empty
// range; an empty one yields `low`.
std::uint8_t random_u8_in_range(std::uint8_t low, std::uint8_t high);

}  // namespace kestrom::aggregator
