#pragma once
// A synthetic market set for the quote load benchmark: 10,000 constant-product "Token Swap"
// pools over 2,000 mints, as a market file and the accounts a node serves for it, so that the
// server loads them as it loads real markets. Five hubs (wrapped SOL, USDC, USDT, mSOL, stSOL,
// the router's intermediate tokens) join most pools to the other mints; the rest join two other
// mints. Each pool is the test market file's Token Swap pool with its vaults and mints replaced,
// each vault an SPL token account holding a random reserve, each mint an SPL Token mint of 6
// decimals. Deterministic for a seed. Header-only; benchmarks only.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "core/amms/spl_token_swap_amm.h"
#include "core/testing/market_file_router.h"
#include "json/write.h"
#include "solana/base64.h"
#include "solana/borsh.h"
#include "solana/program_ids.h"
#include "solana/token.h"

namespace kestrom::bench {

struct SyntheticMarketSet {
  std::vector<solana::Pubkey> mints;  // the hubs first
  std::size_t hub_count = 0;
  std::vector<std::pair<solana::Pubkey, solana::Pubkey>> markets;  // pool, program
  std::vector<std::pair<solana::Pubkey, solana::Account>> accounts;
  // GET /quote targets: mixed pairs (most between two ordinary mints, which route through the
  // hubs, some from a hub), all of mints some pool trades, and amounts of 1 to 9 times 10^3 to
  // 10^9 base units. Some pairs have no route through the hubs and answer NO_ROUTES_FOUND.
  std::vector<std::string> quote_targets;
};

namespace detail {

inline solana::Pubkey seeded_key(const std::string& text) {
  return solana::Pubkey::from_seed_text("quote load " + text);
}

inline solana::Account mint_account(std::uint8_t decimals) {
  solana::BorshWriter w;
  w.u32(0).pubkey({}).u64(1'000'000'000'000'000).u8(decimals).u8(1).u32(0).pubkey({});
  return {.lamports = 1'461'600, .data = std::move(w).take(), .owner = solana::TOKEN_PROGRAM_ID};
}

inline solana::Account vault_account(const solana::Pubkey& mint, const solana::Pubkey& owner,
                                     std::uint64_t amount) {
  solana::BorshWriter w;
  w.pubkey(mint).pubkey(owner).u64(amount).u32(0).pubkey({}).u8(1).u32(0).u64(0).u64(0);
  w.u32(0).pubkey({});
  return {.lamports = 2'039'280, .data = std::move(w).take(), .owner = solana::TOKEN_PROGRAM_ID};
}

// Overwrites the 32 bytes that hold `from` in `data` with `to`.
inline Result<void> replace_key(std::vector<std::uint8_t>& data, const solana::Pubkey& from,
                                const solana::Pubkey& to) {
  const auto bytes = from.as_span();
  const auto at = std::search(data.begin(), data.end(), bytes.begin(), bytes.end());
  if (at == data.end()) return fail("key not found in the template pool");
  std::copy(to.as_span().begin(), to.as_span().end(), at);
  return {};
}

}  // namespace detail

// The set built from the test market file's first Token Swap pool.
inline Result<SyntheticMarketSet> build_synthetic_market_set(std::size_t pools = 10'000,
                                                             std::size_t mints = 2'000,
                                                             std::uint64_t seed = 42) {
  // The template: a Token Swap pool of the test market file.
  auto text = core::read_text_file(testing::market_file_dir() / "accounts.json");
  if (!text) return fail(text.error());
  auto file_accounts = solana::rpc::testing::read_keyed_accounts(*text);
  if (!file_accounts) return fail(file_accounts.error());
  const solana::Account* pool_template = nullptr;
  for (const auto& [key, account] : *file_accounts) {
    if (account.owner ==
            solana::Pubkey::from_str_unchecked("SwaPpA9LAaLfeLi3a68M4DjnLqgtticKg6CnyNwgAC8") &&
        core::decode_token_swap_pool(account.data)) {
      pool_template = &account;
      break;
    }
  }
  if (pool_template == nullptr) return fail("the test market file has no Token Swap pool");
  const auto state = *core::decode_token_swap_pool(pool_template->data);

  SyntheticMarketSet set;
  for (const char* hub : {"So11111111111111111111111111111111111111112",
                          "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v",
                          "Es9vMFrzaCERmJfrF4H2FYD4KCoNkY11McCe8BenwNYB",
                          "mSoLzYCxHdYgdzU16g5QSh3i5K3z3KZK7ytfqcJm7So",
                          "7dHbWXmci3dT8UFYWYZweBLXgycu7Y3iL6trKn1Y7ARj"}) {
    set.mints.push_back(solana::Pubkey::from_str_unchecked(hub));
  }
  set.hub_count = set.mints.size();
  const std::vector<double> hub_weights = {0.35, 0.25, 0.12, 0.05, 0.03};
  while (set.mints.size() < mints)
    set.mints.push_back(detail::seeded_key("mint " + std::to_string(set.mints.size())));
  for (const solana::Pubkey& mint : set.mints)
    set.accounts.emplace_back(mint, detail::mint_account(6));

  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::size_t> other(set.hub_count, mints - 1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<std::uint64_t> reserve(1'000'000'000ULL, 1'000'000'000'000ULL);
  std::vector<bool> traded(mints, false);  // the mints some pool trades
  for (std::size_t p = 0; p < pools; ++p) {
    const std::size_t a = other(rng);
    std::size_t b = a;
    double roll = unit(rng);
    for (std::size_t h = 0; h < set.hub_count; ++h) {
      if (roll < hub_weights[h]) {
        b = h;
        break;
      }
      roll -= hub_weights[h];
    }
    while (b == a) b = other(rng);
    traded[a] = traded[b] = true;
    const solana::Pubkey pool = detail::seeded_key("pool " + std::to_string(p));
    const solana::Pubkey vault_a = detail::seeded_key("vault a " + std::to_string(p));
    const solana::Pubkey vault_b = detail::seeded_key("vault b " + std::to_string(p));
    solana::Account account = *pool_template;
    for (const auto& [from, to] : {std::pair{state.reserve_a, vault_a},
                                   {state.reserve_b, vault_b},
                                   {state.mint_a, set.mints[a]},
                                   {state.mint_b, set.mints[b]}}) {
      if (auto replaced = detail::replace_key(account.data, from, to); !replaced)
        return fail(replaced.error());
    }
    const solana::Pubkey authority = core::token_swap_authority(account.owner, pool);
    set.accounts.emplace_back(vault_a,
                              detail::vault_account(set.mints[a], authority, reserve(rng)));
    set.accounts.emplace_back(vault_b,
                              detail::vault_account(set.mints[b], authority, reserve(rng)));
    set.markets.emplace_back(pool, account.owner);
    set.accounts.emplace_back(pool, std::move(account));
  }

  // Query mints that some pool trades, so that every target is tradable.
  std::vector<std::size_t> traded_others;
  for (std::size_t i = set.hub_count; i < mints; ++i) {
    if (traded[i]) traded_others.push_back(i);
  }
  std::uniform_int_distribution<std::size_t> traded_other(0, traded_others.size() - 1);
  const auto pick_other = [&] { return set.mints[traded_others[traded_other(rng)]]; };
  std::uniform_int_distribution<int> exponent(3, 9);
  std::uniform_int_distribution<int> leading(1, 9);
  for (int i = 0; i < 256; ++i) {
    const solana::Pubkey input = i % 8 == 0 ? set.mints[i / 8 % set.hub_count] : pick_other();
    solana::Pubkey output = pick_other();
    while (output == input) output = pick_other();
    std::uint64_t amount = static_cast<std::uint64_t>(leading(rng));
    for (int e = exponent(rng); e > 0; --e) amount *= 10;
    set.quote_targets.push_back(
        fmt::format("/quote?inputMint={}&outputMint={}&amount={}", input, output, amount));
  }
  return set;
}

// Writes markets.json, accounts.json (the node double's form) and quotes.txt (one GET /quote
// target a line) into `dir`.
inline Result<void> write_synthetic_market_files(const SyntheticMarketSet& set,
                                                 const std::filesystem::path& dir) {
  std::string markets;
  json::Writer m(markets);
  m.begin_array();
  for (const auto& [pool, program] : set.markets)
    m.begin_object()
        .member("pubkey", pool.to_base58())
        .member("owner", program.to_base58())
        .end_object();
  m.end_array();

  std::string accounts;
  json::Writer a(accounts);
  a.begin_array();
  for (const auto& [key, account] : set.accounts) {
    a.begin_object().member("pubkey", key.to_base58()).key("account").begin_object();
    a.member("lamports", account.lamports).key("data").begin_array();
    a.value(solana::base64_encode(account.data)).value("base64").end_array();
    a.member("owner", account.owner.to_base58()).member("executable", false);
    a.member("rentEpoch", std::uint64_t{0}).member("space", account.data.size());
    a.end_object().end_object();
  }
  a.end_array();

  std::string targets;
  for (const std::string& target : set.quote_targets) targets += target + "\n";

  for (const auto& [name, body] :
       {std::pair<const char*, const std::string*>{"markets.json", &markets},
        {"accounts.json", &accounts},
        {"quotes.txt", &targets}}) {
    std::ofstream out(dir / name, std::ios::binary);
    out << *body;
    if (!out) return failf("cannot write {}", (dir / name).string());
  }
  return {};
}

}  // namespace kestrom::bench
