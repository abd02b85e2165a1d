/*
 * A two-mint constant-product pool for route-search tests whose whole state is one TestAmmConfig.
 * `shared` wraps a config as an immutable pool, `update` overwrites the two reserves from the pool
 * account, and `quote` prices swaps in either direction from those reserves, taking the fee from
 * the input. Swap building lists four account metas, while `swap_accounts_len` reports the
 * configured count.
 */
#pragma once
// A constant-product pool kind for tests of the route search: two mints, configurable reserves,
// fee, exact-out support, swap account count and underlying liquidities. Header-only; used by
// tests only.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"

namespace kestrom::testing {

using amm::Pubkey;

struct TestAmmConfig {
  Pubkey key{};
  Pubkey mint_a{};
  Pubkey mint_b{};
  std::uint64_t reserve_a = 1'000'000'000;
  std::uint64_t reserve_b = 1'000'000'000;
  std::uint64_t fee_bps = 0;  // taken from the input
  bool exact_out = true;
  std::size_t swap_accounts_len = 10;
  std::optional<std::unordered_set<Pubkey>> underlying_liquidities{};
  std::string label = "Test AMM";
  Pubkey program_id = Pubkey::from_seed_text("kestrom-test:test-amm-program");
};

class TestAmm : public amm::Amm {
 public:
  explicit TestAmm(TestAmmConfig config) : c_(std::move(config)) {}

  static std::shared_ptr<const amm::Amm> shared(TestAmmConfig config) {
    return std::make_shared<const TestAmm>(std::move(config));
  }

  std::string_view label() const override { return c_.label; }
  Pubkey program_id() const override { return c_.program_id; }
  Pubkey key() const override { return c_.key; }
  std::vector<Pubkey> get_reserve_mints() const override { return {c_.mint_a, c_.mint_b}; }
  std::vector<Pubkey> get_accounts_to_update() const override { return {c_.key}; }

  // Reads new reserves from the pool account's data: two little-endian u64.
  Result<void> update(const amm::AccountMap& accounts) override {
    auto data = KESTROM_TRY(amm::get_account_data(accounts, c_.key));
    // Bytes past the first 16 are ignored, and on short data the reserves are left unchanged.
    if (data.size() < 16) return fail("Not enough data");
    std::memcpy(&c_.reserve_a, data.data(), 8);
    std::memcpy(&c_.reserve_b, data.data() + 8, 8);
    return {};
  }

  Result<amm::Quote> quote(const amm::QuoteParams& p) const override {
    using u128 = unsigned __int128;
    const bool a_to_b = p.input_mint == c_.mint_a;
    if (!a_to_b && p.input_mint != c_.mint_b) return fail("Invalid input mint");
    const u128 x = a_to_b ? c_.reserve_a : c_.reserve_b;
    const u128 y = a_to_b ? c_.reserve_b : c_.reserve_a;
    amm::Quote q;
    q.fee_mint = p.input_mint;
    // The fee in basis points over 10,000, so 30 bps gives 0.003.
    q.fee_pct = math::Decimal::from_u64(c_.fee_bps).checked_div(math::Decimal::from_u64(10'000)).value();
    if (p.swap_mode == amm::SwapMode::ExactIn) {
      // Fee and output both round down, in 128 bits so the products cannot overflow. Example:
      // 1,000 in at 30 bps gives a fee of 3 and a net of 997, and with both reserves at 1e9 the
      // output is 997e9 / 1,000,000,997, which floors to 996.
      const u128 fee = u128(p.amount) * c_.fee_bps / 10'000;
      const u128 net = p.amount - fee;
      const u128 out = net * y / (x + net);
      q.in_amount = p.amount;
      q.out_amount = static_cast<std::uint64_t>(out);
      q.fee_amount = static_cast<std::uint64_t>(fee);
      return q;
    }
    // The output must stay below the output-side reserve, or the divisor below would be zero.
    if (p.amount >= y) return fail("Not enough liquidity");
    // The net input is rounded up, as is the gross input below. Example: with both reserves at
    // 1,000, 500 out and no fee, net = ceil(500,000 / 500) = 1,000 and gross = 1,000.
    const u128 net = (x * p.amount + (y - p.amount) - 1) / (y - p.amount);
    const u128 gross = (net * 10'000 + (10'000 - c_.fee_bps) - 1) / (10'000 - c_.fee_bps);
    if (gross > UINT64_MAX) return fail("Overflow");
    q.in_amount = static_cast<std::uint64_t>(gross);
    q.out_amount = p.amount;
    q.fee_amount = static_cast<std::uint64_t>(gross - net);
    return q;
  }

  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams& params) const override {
    amm::SwapAndAccountMetas out{};
    out.account_metas = {solana::AccountMeta::readonly(c_.program_id),
                         solana::AccountMeta::writable(c_.key),
                         solana::AccountMeta::writable(params.source_token_account),
                         solana::AccountMeta::writable(params.destination_token_account)};
    return out;
  }

  // Only reports the flag; `quote` answers ExactOut whatever its value.
  bool can_quote_exact_out() const override { return c_.exact_out; }
  amm::AmmPtr clone_boxed() const override { return std::make_unique<TestAmm>(*this); }
  std::size_t swap_accounts_len() const override { return c_.swap_accounts_len; }
  std::optional<std::unordered_set<Pubkey>> underlying_liquidities() const override {
    return c_.underlying_liquidities;
  }

  const TestAmmConfig& config() const { return c_; }

 private:
  TestAmmConfig c_;
};

// Distinct, readable test keys: key("SOL"), key("pool-1").
inline Pubkey key(std::string_view name) { return Pubkey::from_seed_text(name); }

}  // namespace kestrom::testing
