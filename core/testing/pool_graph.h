#pragma once
// A small token graph for tests of the split-routing searches: the pool map, the metadata map
// and the token route segments filled together, with shorthands for linear and constant-product
// test pools, and a linear pool that runs out of liquidity above an input cap. Header-only; used
// by tests only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/amm_metadata.h"
#include "core/quoters/amm_quoter.h"
#include "core/route/token_route_segments.h"
#include "core/testing/linear_amm.h"
#include "core/testing/test_amm.h"

namespace kestrom::testing {

// Pays in * num / den between its two mints (ExactIn only) and fails with "Not enough
// liquidity" for an input above `cap`.
class CappedAmm final : public amm::Amm {
 public:
  struct Config {
    amm::Pubkey key{};
    amm::Pubkey mint_a{};
    amm::Pubkey mint_b{};
    std::uint64_t num = 1;
    std::uint64_t den = 1;
    std::uint64_t cap = 0;
    std::optional<std::unordered_set<amm::Pubkey>> underlying_liquidities{};
  };
  explicit CappedAmm(Config config) : c_(std::move(config)) {}

  std::string_view label() const override { return "Capped AMM"; }
  amm::Pubkey program_id() const override {
    return amm::Pubkey::from_seed_text("kestrom-test:capped-amm-program");
  }
  amm::Pubkey key() const override { return c_.key; }
  std::vector<amm::Pubkey> get_reserve_mints() const override { return {c_.mint_a, c_.mint_b}; }
  std::vector<amm::Pubkey> get_accounts_to_update() const override { return {c_.key}; }
  Result<void> update(const amm::AccountMap&) override { return {}; }
  Result<amm::Quote> quote(const amm::QuoteParams& p) const override {
    if (p.swap_mode != amm::SwapMode::ExactIn) return fail("ExactOut not supported");
    if (p.amount > c_.cap) return fail("Not enough liquidity");
    amm::Quote q;
    q.in_amount = p.amount;
    q.out_amount = static_cast<std::uint64_t>((unsigned __int128)p.amount * c_.num / c_.den);
    q.fee_mint = p.input_mint;
    return q;
  }
  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams&) const override {
    return amm::SwapAndAccountMetas{};
  }
  amm::AmmPtr clone_boxed() const override { return std::make_unique<CappedAmm>(*this); }
  std::size_t swap_accounts_len() const override { return 10; }
  std::optional<std::unordered_set<amm::Pubkey>> underlying_liquidities() const override {
    return c_.underlying_liquidities;
  }

 private:
  Config c_;
};

struct PoolGraph {
  core::TokenRouteSegments segments;
  core::AmmMap amms;
  core::AmmMetadataMap metadata;

  // Adds a pool to the pool map, the metadata (routing group Full: a leg costs
  // swap_accounts_len - 1 accounts) and the token graph.
  void add(const amm::SharedAmm& pool) {
    amms.insert(pool->key(), pool);
    metadata.insert(pool->key(), core::build_amm_metadata(*pool, core::RoutingGroup::Full));
    std::vector<amm::SharedAmm> one = {pool};
    core::insert_amms_into_token_route_segments(segments, one, true);
  }
  std::shared_ptr<const LinearAmm> linear(std::string_view name, amm::Pubkey x, amm::Pubkey y,
                                          std::uint64_t num = 1, std::uint64_t den = 1) {
    auto pool = LinearAmm::shared({.key = key(name), .mints = {x, y}, .num = num, .den = den});
    add(pool);
    return pool;
  }
  void constant_product(std::string_view name, amm::Pubkey x, amm::Pubkey y,
                        std::uint64_t reserve_x, std::uint64_t reserve_y,
                        std::uint64_t fee_bps = 0) {
    add(TestAmm::shared({.key = key(name),
                         .mint_a = x,
                         .mint_b = y,
                         .reserve_a = reserve_x,
                         .reserve_b = reserve_y,
                         .fee_bps = fee_bps}));
  }

  core::AmmQuoteContext context(bool exact_out = false) const {
    return core::AmmQuoteContext{.amm_key_to_amm_map = &amms, .exact_out = exact_out};
  }
};

}  // namespace kestrom::testing
