#pragma once
// A pool kind for tests whose quotes are easy to reason about: out = in * num / den in every
// direction between its reserve mints (any number of them), in = ceil(out * den / num) for
// ExactOut. It records every quote it is asked for and can be told to fail. Header-only; used
// by tests and benchmarks only.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "amm-interface/amm.h"
#include "amm-interface/keyed_account.h"

namespace kestrom::testing {

struct LinearAmmConfig {
  amm::Pubkey key{};
  std::vector<amm::Pubkey> mints{};
  std::uint64_t num = 1;
  std::uint64_t den = 1;
  std::size_t swap_accounts_len = 10;
  bool exact_out = true;
  std::optional<std::unordered_set<amm::Pubkey>> underlying_liquidities{};
  std::string label = "Linear AMM";
  std::optional<std::string> fail_with{};  // every quote fails with this text
  bool one_way = false;
};

// The quotes a LinearAmm was asked for, shared by its copies.
struct QuoteLog {
  std::vector<amm::QuoteParams> params;
  std::size_t count() const {
    std::lock_guard lock(mutex);
    return params.size();
  }
  mutable std::mutex mutex;
};

class LinearAmm final : public amm::Amm {
 public:
  explicit LinearAmm(LinearAmmConfig config)
      : c_(std::move(config)), log_(std::make_shared<QuoteLog>()) {}

  static std::shared_ptr<const LinearAmm> shared(LinearAmmConfig config) {
    return std::make_shared<const LinearAmm>(std::move(config));
  }

  std::string_view label() const override { return c_.label; }
  amm::Pubkey program_id() const override {
    return amm::Pubkey::from_seed_text("kestrom-test:linear-amm-program");
  }
  amm::Pubkey key() const override { return c_.key; }
  std::vector<amm::Pubkey> get_reserve_mints() const override { return c_.mints; }
  std::vector<amm::Pubkey> get_accounts_to_update() const override { return {c_.key}; }
  Result<void> update(const amm::AccountMap&) override { return {}; }

  Result<amm::Quote> quote(const amm::QuoteParams& p) const override {
    {
      std::lock_guard lock(log_->mutex);
      log_->params.push_back(p);
    }
    if (c_.fail_with) return fail(*c_.fail_with);
    auto holds = [&](const amm::Pubkey& m) {
      return std::find(c_.mints.begin(), c_.mints.end(), m) != c_.mints.end();
    };
    if (!holds(p.input_mint) || !holds(p.output_mint)) return fail("Invalid mint");
    using u128 = unsigned __int128;
    amm::Quote q;
    q.fee_mint = p.input_mint;
    if (p.swap_mode == amm::SwapMode::ExactIn) {
      const u128 out = u128(p.amount) * c_.num / c_.den;
      if (out > UINT64_MAX) return fail("Overflow");
      q.in_amount = p.amount;
      q.out_amount = static_cast<std::uint64_t>(out);
    } else {
      const u128 in = (u128(p.amount) * c_.den + c_.num - 1) / c_.num;
      if (in > UINT64_MAX) return fail("Overflow");
      q.in_amount = static_cast<std::uint64_t>(in);
      q.out_amount = p.amount;
    }
    q.fee_amount = q.in_amount / 100;
    return q;
  }

  Result<amm::SwapAndAccountMetas> get_swap_and_account_metas(
      const amm::SwapParams&) const override {
    return amm::SwapAndAccountMetas{};
  }

  bool can_quote_exact_out() const override { return c_.exact_out; }
  amm::AmmPtr clone_boxed() const override { return std::make_unique<LinearAmm>(*this); }
  std::size_t swap_accounts_len() const override { return c_.swap_accounts_len; }
  std::optional<std::unordered_set<amm::Pubkey>> underlying_liquidities() const override {
    return c_.underlying_liquidities;
  }
  bool is_one_way() const override { return c_.one_way; }

  const QuoteLog& quotes() const { return *log_; }

 private:
  LinearAmmConfig c_;
  std::shared_ptr<QuoteLog> log_;
};

}  // namespace kestrom::testing
