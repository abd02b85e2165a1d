#pragma once
// A pool for tests of the pool update steps: it reads given accounts, counts its updates and
// notes the clock each saw. Header-only; used by tests only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "amm-interface/keyed_account.h"
#include "core/router/router.h"
#include "core/router/router_setup.h"
#include "core/testing/test_amm.h"
#include "solana/pubkey.h"

namespace kestrom::testing {

using solana::Pubkey;

// What a test pool saw, shared by all its copies.
struct PoolLog {
  int updates = 0;
  bool fail = false;
  // The clock's unix timestamp at each update.
  std::vector<std::int64_t> clock_seen;
  // Runs inside each update: what happens to the router while a pool updates.
  std::function<void()> during_update;
};

// A pool that reads given accounts, counts its updates and takes the first data byte of its first
// account as its version. With `changing`, it reads `changing` too once updated.
class CountingPool final : public TestAmm {
 public:
  CountingPool(const Pubkey& pool_key, std::vector<Pubkey> accounts, amm::ClockRef clock,
               std::shared_ptr<PoolLog> log, std::optional<Pubkey> changing)
      : TestAmm(config(pool_key)),
        accounts_(std::move(accounts)),
        clock_(std::move(clock)),
        log_(std::move(log)),
        changing_(changing) {}

  std::vector<Pubkey> get_accounts_to_update() const override {
    auto keys = accounts_;
    if (changing_ && updated_) keys.push_back(*changing_);
    return keys;
  }
  bool has_changing_accounts() const override { return changing_.has_value(); }
  amm::AmmPtr clone_boxed() const override { return std::make_unique<CountingPool>(*this); }

  Result<void> update(const amm::AccountMap& accounts) override {
    ++log_->updates;
    log_->clock_seen.push_back(clock_.unix_timestamp->load());
    updated_ = true;
    if (log_->during_update) log_->during_update();
    if (log_->fail) return fail("pool state unreadable");
    auto data = KESTROM_TRY(amm::get_account_data(accounts, accounts_.front()));
    version = data.empty() ? 0 : data[0];
    return {};
  }

  int version = -1;

 private:
  static TestAmmConfig config(const Pubkey& pool_key) {
    TestAmmConfig c;
    c.key = pool_key;
    c.mint_a = Pubkey::from_seed_text("counting pool mint A");
    c.mint_b = Pubkey::from_seed_text("counting pool mint B");
    return c;
  }

  std::vector<Pubkey> accounts_;
  amm::ClockRef clock_;
  std::shared_ptr<PoolLog> log_;
  std::optional<Pubkey> changing_;
  bool updated_ = false;
};

// Indexes `pools` and gives the router their pool map and both account indexes, as router
// set-up does.
inline void install_pools(core::Router& router, std::vector<amm::SharedAmm> pools) {
  core::RouterIndexes indexes = core::compute_router_indexes(std::move(pools), false, {});
  router.amm_key_to_amm_map = indexes.amm_key_to_amm_map;
  router.account_key_to_amm_keys_map = indexes.account_key_to_amm_keys_map;
  router.amm_key_to_account_keys_map = indexes.amm_key_to_account_keys_map;
}

}  // namespace kestrom::testing
