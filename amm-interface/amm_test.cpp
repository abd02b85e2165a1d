/*
 * Tests the Amm interface through MinimalAmm, a pool kind that implements only the required
 * operations. It covers the optional operations' defaults and parse_swap_mode's exact matching and
 * error text. It also covers the clone-then-update pattern: an update on a clone changes only the
 * clone, while both copies read one clock through a shared atomic handle.
 */
#include "amm-interface/amm.h"

#include <gtest/gtest.h>

#include "amm-interface/keyed_account.h"

namespace kestrom::amm {
namespace {

// A kind that overrides none of the optional operations and keeps a clock handle.
class MinimalAmm final : public Amm {
 public:
  // Keeps only the unix_timestamp handle by copying the shared_ptr, so later stores through the
  // context's ClockRef are seen here.
  MinimalAmm(Pubkey key, const AmmContext& context) : key_(key), unix_timestamp_(context.clock_ref.unix_timestamp) {}

  std::string_view label() const override { return "Minimal"; }
  Pubkey program_id() const override { return Pubkey::from_seed_text("minimal-program"); }
  Pubkey key() const override { return key_; }
  std::vector<Pubkey> get_reserve_mints() const override { return {}; }
  std::vector<Pubkey> get_accounts_to_update() const override { return {key_}; }
  Result<void> update(const AccountMap& accounts) override {
    auto data = KESTROM_TRY(get_account_data(accounts, key_));
    // An empty account gives state 0; otherwise the state is the first data byte.
    state_ = data.empty() ? 0 : data[0];
    return {};
  }
  Result<Quote> quote(const QuoteParams&) const override { return Quote{}; }
  Result<SwapAndAccountMetas> get_swap_and_account_metas(const SwapParams&) const override {
    return fail("not supported");
  }
  // The copy constructor copies the shared_ptr, so a clone shares the same atomic timestamp
  // instead of holding its own value.
  AmmPtr clone_boxed() const override { return std::make_unique<MinimalAmm>(*this); }

  int state() const { return state_; }
  std::int64_t now() const { return unix_timestamp_->load(); }

 private:
  Pubkey key_;
  int state_ = 0;
  std::shared_ptr<std::atomic<std::int64_t>> unix_timestamp_;
};

TEST(Amm, OptionalOperationsAnswerTheirDefaults) {
  AmmContext context;
  MinimalAmm pool(Pubkey::from_seed_text("pool"), context);
  EXPECT_FALSE(pool.has_changing_accounts());
  EXPECT_FALSE(pool.needs_update_for_reserve_mints());
  EXPECT_FALSE(pool.can_quote_exact_out());
  EXPECT_FALSE(pool.is_one_way());
  EXPECT_TRUE(pool.dependent_programs().empty());
  EXPECT_EQ(pool.swap_accounts_len(), 32u);
  EXPECT_FALSE(pool.underlying_liquidities().has_value());
  EXPECT_TRUE(pool.is_trading_enabled());
}

TEST(Amm, ParseSwapModeAcceptsTheTwoExactNamesOnly) {
  EXPECT_EQ(parse_swap_mode("ExactIn").value(), SwapMode::ExactIn);
  EXPECT_EQ(parse_swap_mode("ExactOut").value(), SwapMode::ExactOut);
  for (std::string_view bad : {"exactin", "EXACTOUT", "ExactIn ", "", "Exact"}) {
    auto r = parse_swap_mode(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), std::string(bad) + " is not a valid SwapMode");
  }
  // The empty string still yields the message, with nothing before its leading space.
  EXPECT_EQ(parse_swap_mode("").error().message(), " is not a valid SwapMode");
  EXPECT_EQ(fmt::format("{}", SwapMode::ExactOut), "ExactOut");
}

TEST(Amm, CloneUpdatesIndependentlyButSharesTheClock) {
  AmmContext context;
  const Pubkey key = Pubkey::from_seed_text("pool");
  AmmPtr original = std::make_unique<MinimalAmm>(key, context);
  AmmPtr copy = clone_boxed_amm(original);

  AccountMap accounts;
  accounts[key].data = {7};
  // Only the copy is updated, so the original keeps its initial 0, as a published pool does while
  // its replacement is prepared.
  ASSERT_TRUE(copy->update(accounts));
  EXPECT_EQ(static_cast<MinimalAmm&>(*copy).state(), 7);
  EXPECT_EQ(static_cast<MinimalAmm&>(*original).state(), 0);

  solana::Clock clock{.slot = 1, .epoch_start_timestamp = 2, .epoch = 3, .leader_schedule_epoch = 4, .unix_timestamp = 1'700'000'000};
  // The store goes through the context's handles, which both the original and its clone hold, so
  // both read the new timestamp.
  update_clock_ref(context.clock_ref, clock);
  EXPECT_EQ(static_cast<MinimalAmm&>(*original).now(), 1'700'000'000);
  EXPECT_EQ(static_cast<MinimalAmm&>(*copy).now(), 1'700'000'000);
}

}  // namespace
}  // namespace kestrom::amm
