// Pool accounts of any length and content reach the stable and weighted pool kinds without
// harm: each build, update, quote and swap-account listing returns a result or an error of its
// pool. Run under the sanitizers, this also shows that no read leaves its account. The Stabble,
// Invariant and Crema kinds also get accounts that decode with random numbers, which reach their
// arithmetic; so do the Woofi and Obric V2 pair records.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core/amms/gavel_amm.h"
#include "core/amms/registry.h"
#include "core/testing/token_accounts.h"
#include "json/parse.h"
#include "pools/obric_v2/pair.h"
#include "pools/stabble/accounts.h"
#include "pools/woofi/accounts.h"
#include "program-interfaces/account_readers.h"
#include "program-interfaces/dex_program_ids.h"

namespace kestrom::core {
namespace {

namespace pi = program_interfaces;
using solana::Pubkey;

struct Kind {
  Pubkey program;
  // Makes random bytes pass the kind's first check, so that the later fields are reached too.
  void (*pass_first_check)(std::vector<std::uint8_t>&);
};

void none(std::vector<std::uint8_t>&) {}
void saber_flags(std::vector<std::uint8_t>& d) {
  if (d.size() > 1) d[0] = 1, d[1] = 0;
}
// An Invariant pool: its closing flag 0 or 1 and a fee below 2^96.
void invariant_pool(std::vector<std::uint8_t>& d) {
  if (d.size() >= 8 + 392) d[8 + 390] &= 1, std::memset(d.data() + 8 + 146 + 12, 0, 4);
}
// A Crema pool: its pause flag 0 or 1.
void crema_pool(std::vector<std::uint8_t>& d) {
  if (d.size() >= 8 + 740) d[8 + 739] &= 1;
}
void solayer_discriminator(std::vector<std::uint8_t>& d) {
  if (d.size() >= 8) std::memcpy(d.data(), pi::solayer::EndoAVS::DISCRIMINATOR.data(), 8);
}
void gavel_discriminator(std::vector<std::uint8_t>& d) {
  if (d.size() >= 8) std::memcpy(d.data(), &GAVEL_POOL_DISCRIMINATOR, 8);
}

// A Woofi pair or an Obric V2 pair with its own discriminator, its flag bytes and oracle mode
// made valid.
void woofi_discriminator(std::vector<std::uint8_t>& d) {
  if (d.size() >= 8) std::memcpy(d.data(), pools::woofi::WooAmmPool::DISCRIMINATOR.data(), 8);
}
void obric_pair(std::vector<std::uint8_t>& d) {
  if (d.size() < 618) return;
  std::memcpy(d.data(), pools::obric_v2::SSTradingPair::DISCRIMINATOR.data(), 8);
  d[8] &= 1;
  d[479] %= 4;
  d[616] &= 1;
  d[617] &= 1;
}

// A Stabble pool that decodes whatever its numbers: flag bytes of 0 or 1, up to three tokens
// from `head` on in entries of `entry` bytes, no pending key.
template <std::size_t head, std::size_t entry>
void stabble_pool(std::vector<std::uint8_t>& d) {
  if (d.size() < head + 1) return;
  std::memcpy(d.data(), pools::stabble::POOL_DISCRIMINATOR.data(), 8);
  d[105] &= 1;
  const std::size_t n = std::min<std::size_t>(3, (d.size() - head - 1) / entry);
  const auto count = static_cast<std::uint32_t>(n);
  std::memcpy(d.data() + head - 4, &count, 4);
  for (std::size_t k = 0; k < n; ++k) d[head + entry * k + 33] &= 1;
  d[head + entry * n] = 0;
}

TEST(MalformedPoolAccounts, NeverHarmThePoolKinds) {
  const Kind kinds[] = {
      {pi::SABER_PROGRAM_ID, saber_flags},
      {pi::SABER_DECIMALS_PROGRAM_ID, none},
      {pi::MERCURIAL_PROGRAM_ID, none},
      {pi::ALDRIN_PROGRAM_ID, none},
      {pi::ALDRIN_V2_PROGRAM_ID, none},
      {pi::ONEDEX_PROGRAM_ID, none},
      {pi::GAVEL_PROGRAM_ID, gavel_discriminator},
      {pi::BALANSOL_PROGRAM_ID, none},
      {pi::STABBLE_STABLE_SWAP_PROGRAM_ID, stabble_pool<138, 50>},
      {pi::STABBLE_WEIGHTED_SWAP_PROGRAM_ID, stabble_pool<126, 58>},
      {pi::INVARIANT_PROGRAM_ID, invariant_pool},
      {pi::CREMA_PROGRAM_ID, crema_pool},
      {pi::WOOFI_PROGRAM_ID, woofi_discriminator},
      {pi::OBRIC_V2_PROGRAM_ID, obric_pair},
      {pi::MARINADE_PROGRAM_ID, none},
      {pi::SOLAYER_PROGRAM_ID, solayer_discriminator},
  };
  std::mt19937_64 random(2026);
  const auto bytes = [&](std::size_t n) {
    std::vector<std::uint8_t> d(n);
    for (auto& b : d) b = static_cast<std::uint8_t>(random());
    return d;
  };
  const std::uint64_t amounts[] = {0, 1, 1'000'000, ~std::uint64_t{0}};
  int built_pools = 0;
  for (const Kind& kind : kinds) {
    // Up to the longest pool account of the kinds (Crema's, 748 bytes).
    for (std::size_t len = 0; len <= 760; ++len) {
      for (int variant = 0; variant < 2; ++variant) {
        amm::KeyedAccount keyed;
        keyed.key = Pubkey::from_seed_text("kestrom-test:malformed:pool");
        keyed.account.owner = kind.program;
        keyed.account.data = bytes(len);
        if (variant == 1) kind.pass_first_check(keyed.account.data);
        if (kind.program == pi::ALDRIN_V2_PROGRAM_ID && variant == 1)
          keyed.params = *json::parse(R"({"amp":100})");
        if (kind.program == pi::CREMA_PROGRAM_ID) keyed.params = *json::parse("null");
        amm::AmmContext context;
        context.clock_ref.slot->store(random());
        const auto built = amm_from_keyed_account(keyed, context);
        if (!built) {
          EXPECT_FALSE(built.error().message().empty());
          continue;
        }
        ASSERT_TRUE(*built);
        ++built_pools;
        amm::Amm& pool = **built;
        // Every account it asks for holds random bytes too: token accounts fail to decode.
        amm::AccountMap accounts;
        for (const Pubkey& k : pool.get_accounts_to_update())
          accounts[k] = solana::Account{.data = bytes(random() % 700), .owner = kind.program};
        accounts[pool.key()] = keyed.account;
        (void)pool.update(accounts);
        const std::vector<Pubkey> mints = pool.get_reserve_mints();
        for (const std::uint64_t amount : amounts) {
          for (std::size_t i = 0; i < mints.size(); ++i) {
            const Pubkey& output = mints[(i + 1) % mints.size()];
            (void)pool.quote({.amount = amount, .input_mint = mints[i], .output_mint = output});
          }
          (void)pool.quote({.amount = amount, .input_mint = Pubkey(), .output_mint = Pubkey()});
        }
        amm::SwapParams params;
        params.source_mint = mints.empty() ? Pubkey() : mints.front();
        (void)pool.get_swap_and_account_metas(params);
        (void)pool.clone_boxed();
      }
    }
  }
  // The kinds that accept longer accounts (1DEX, the decimal wrapper) and the exact lengths of
  // the others were built.
  EXPECT_GT(built_pools, 400);
}

// The market-maker kinds read accounts of one exact length: random contents of that length reach
// their arithmetic (a few fields kept in range so that more of it is reached), with vaults that
// decode and clocks anywhere.
TEST(MalformedPoolAccounts, RandomMarketMakerAccountsOfTheirLength) {
  const struct {
    Pubkey program;
    std::size_t len;
  } kinds[] = {
      {pi::SOLFI_PROGRAM_ID, 2800}, {pi::ZEROFI_PROGRAM_ID, 7456}, {pi::GOONFI_PROGRAM_ID, 856}};
  std::mt19937_64 random(2027);
  const auto bytes = [&](std::size_t n) {
    std::vector<std::uint8_t> d(n);
    for (auto& b : d) b = static_cast<std::uint8_t>(random());
    return d;
  };
  // Small numbers half of the time: slots, times and amounts near each other.
  const auto number = [&]() -> std::uint64_t { return random() % 2 ? random() : random() % 4'000; };
  int quotes = 0;
  for (const auto& kind : kinds) {
    for (int round = 0; round < 300; ++round) {
      amm::KeyedAccount keyed;
      keyed.key = Pubkey::from_seed_text("kestrom-test:malformed:market-maker");
      keyed.account.owner = kind.program;
      keyed.account.data = bytes(kind.len);
      auto& d = keyed.account.data;
      if (kind.program == pi::SOLFI_PROGRAM_ID && round % 2 == 0) {
        for (const std::size_t at : {16 + 128, 152 + 128}) {  // spline point counts
          const std::uint64_t n = random() % 9;
          std::memcpy(&d[at], &n, 8);
        }
        const std::int64_t exponent = static_cast<std::int64_t>(random() % 21) - 10;
        std::memcpy(&d[448], &exponent, 8);
      }
      amm::AmmContext context;
      context.clock_ref.slot->store(number());
      context.clock_ref.unix_timestamp->store(static_cast<std::int64_t>(number()));
      const auto built = amm_from_keyed_account(keyed, context);
      if (!built) {
        EXPECT_FALSE(built.error().message().empty());
        continue;
      }
      ASSERT_TRUE(*built);
      amm::Amm& pool = **built;
      const std::vector<Pubkey> mints = pool.get_reserve_mints();
      amm::AccountMap accounts;
      const std::vector<Pubkey> keys = pool.get_accounts_to_update();
      for (std::size_t i = 0; i < keys.size(); ++i) {
        // Vault infos of ZeroFi sit at the even places after the market.
        accounts[keys[i]] =
            kind.program == pi::ZEROFI_PROGRAM_ID && i % 2 == 0
                ? solana::Account{.data = bytes(1072), .owner = kind.program}
                : testing::program_account(testing::token_account_data(Pubkey(), number()),
                                           solana::TOKEN_PROGRAM_ID);
      }
      accounts[keys.front()] = keyed.account;
      (void)pool.update(accounts);
      for (const std::uint64_t amount :
           {std::uint64_t{0}, std::uint64_t{1}, number(), number(), ~std::uint64_t{0}}) {
        for (std::size_t i = 0; i < mints.size(); ++i) {
          const auto q =
              pool.quote({.amount = amount, .input_mint = mints[i], .output_mint = mints[1 - i]});
          quotes += q.has_value();
        }
      }
      amm::SwapParams params;
      params.source_mint = mints.front();
      (void)pool.get_swap_and_account_metas(params);
      (void)pool.clone_boxed();
    }
  }
  EXPECT_GT(quotes, 100);  // some reached the end of their arithmetic
}

}  // namespace
}  // namespace kestrom::core
