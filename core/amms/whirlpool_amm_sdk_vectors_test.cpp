// Whole-account quotes against Orca's SDK (pools/whirlpool/testdata/account_vectors.txt): the
// pool, its tick arrays in the fixed and the dynamic layout (some not existing) and the oracle
// of adaptive-fee pools, encoded by Orca's own account codecs, go through the adapter's update
// and quote as the router calls them. No quote may pay more than the SDK's or quote where the
// SDK refuses; every case must equal the SDK's, but for those the program itself refuses.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "core/amms/whirlpool_amm.h"
#include "core/testing/amm_checks.h"
#include "core/testing/token_accounts.h"
#include "pools/common/discriminated_account.h"
#include "pools/whirlpool/swap.h"
#include "pools/whirlpool/test_fixtures.h"
#include "pools/whirlpool/tick_array.h"
#include "pools/whirlpool/tick_math.h"
#include "program-interfaces/dex_program_ids.h"
#include "solana/program_ids.h"

namespace kestrom::core {
namespace {

namespace wp = pools::whirlpool;

struct Tally {
  std::size_t equal = 0, under = 0, over = 0, fee_differs = 0;
  std::size_t refused = 0;         // the SDK quotes, we refuse
  std::size_t quoted_refused = 0;  // we quote, the SDK refuses
  std::size_t both_refuse = 0;
  std::size_t program_refuses = 0;   // of `refused`: the program refuses too (see above)
  std::size_t zero_out = 0;          // the SDK gives nothing out, we refuse a quote of nothing
  std::size_t crossing_dynamic = 0;  // SDK quotes crossing an initialised tick of a dynamic array
  std::map<std::string, std::size_t> refusal_reasons;
};

// The initialised ticks of dynamic arrays that a swap from `from` to `to` crosses.
std::size_t dynamic_ticks_crossed(const wp::testing::AccountCase& c, std::int32_t from,
                                  std::int32_t to, std::uint16_t spacing) {
  std::size_t n = 0;
  for (const auto& [key, data] : c.accounts) {
    if (data.size() < 8 ||
        !std::equal(wp::DynamicTickArrayLayout::DISCRIMINATOR.begin(),
                    wp::DynamicTickArrayLayout::DISCRIMINATOR.end(), data.begin()))
      continue;
    const auto array = wp::decode_tick_array(data);
    if (!array) continue;
    for (std::size_t i = 0; i < array->ticks.size(); ++i) {
      if (!array->ticks[i].initialized) continue;
      const std::int64_t t = array->start_tick_index + static_cast<std::int64_t>(i) * spacing;
      if ((t <= from && t > to) || (t > from && t <= to)) ++n;
    }
  }
  return n;
}

// The case's swap by the arithmetic over the decoded accounts, up to the limit (0: none).
Result<wp::WhirlpoolSwapResult> direct_swap(const wp::testing::AccountCase& c,
                                            const wp::WhirlpoolState& state,
                                            const amm::AccountMap& accounts, wp::u128 limit) {
  const solana::Pubkey program = program_interfaces::WHIRLPOOL_PROGRAM_ID;
  std::vector<wp::WhirlpoolTickArray> arrays;
  std::optional<wp::TickArrayView> views[3];
  const auto starts =
      wp::tick_array_start_indexes(state.current_tick, state.tick_spacing, c.sells_a);
  arrays.reserve(3);
  for (std::size_t i = 0; i < starts.size() && i < 3; ++i) {
    const auto it = accounts.find(wp::tick_array_address(program, c.pool, starts[i]).first);
    if (it == accounts.end()) {
      views[i] = wp::TickArrayView::empty(starts[i]);
      continue;
    }
    arrays.push_back(wp::decode_tick_array(it->second.data).value());
    views[i] = wp::TickArrayView::loaded(arrays.back());
  }
  if (!views[0]) return fail("no arrays");
  std::optional<wp::AdaptiveFeeInput> adaptive;
  if (const auto it = accounts.find(wp::oracle_address(program, c.pool)); it != accounts.end()) {
    const auto oracle = pools::deserialize_account_data<wp::WhirlpoolOracle>(it->second.data);
    adaptive = wp::AdaptiveFeeInput{oracle->params, oracle->vars};
  }
  if (limit == 0) limit = c.sells_a ? wp::MIN_SQRT_PRICE : wp::MAX_SQRT_PRICE;
  return wp::whirlpool_swap(state, wp::TickArraySequence(*views[0], views[1], views[2]), c.amount,
                            limit, c.exact_in, c.sells_a,
                            adaptive ? static_cast<std::uint64_t>(c.timestamp) : UINT64_MAX,
                            adaptive ? &*adaptive : nullptr);
}

// Where the SDK quotes and the program refuses: moving up, the swap crosses the initialised tick at
// the last offset of the third array with amount left, after which the program looks for the next
// tick from the start of a fourth array (the one that holds the last tick spacing of the third
// when moving up), which a three-array swap does not have. The SDK searches on in the third.
bool program_needs_a_fourth_array(const wp::testing::AccountCase& c,
                                  const wp::WhirlpoolState& state,
                                  const amm::AccountMap& accounts) {
  if (c.sells_a) return false;
  const auto starts = wp::tick_array_start_indexes(state.current_tick, state.tick_spacing, false);
  if (starts.size() < 3) return false;
  const auto it = accounts.find(
      wp::tick_array_address(program_interfaces::WHIRLPOOL_PROGRAM_ID, c.pool, starts[2]).first);
  if (it == accounts.end()) return false;
  const auto third = wp::decode_tick_array(it->second.data).value();
  const std::int64_t last = starts[2] + std::int64_t{87} * state.tick_spacing;
  if (!third.ticks[87].initialized || last > wp::MAX_TICK) return false;
  const auto r =
      direct_swap(c, state, accounts, wp::tick_to_sqrt_price(static_cast<std::int32_t>(last)));
  return r && (c.exact_in ? r->amount_b : r->amount_a) < c.amount;
}

TEST(WhirlpoolAmmSdkVectors, WholeAccountQuotesEqualTheSdk) {
  const auto cases = wp::testing::load_account_cases();
  ASSERT_GE(cases.size(), 500u);
  std::map<std::string, Tally> tallies;
  for (const wp::testing::AccountCase& c : cases) {
    Tally& t = tallies[c.feature];
    amm::AccountMap accounts;
    for (const auto& [key, data] : c.accounts)
      accounts[key] = testing::program_account(data, program_interfaces::WHIRLPOOL_PROGRAM_ID);
    amm::AmmContext context;
    context.clock_ref.unix_timestamp->store(c.timestamp);
    const auto keyed = amm::KeyedAccount{c.pool, accounts.at(c.pool), std::nullopt};
    auto built = WhirlpoolAmm::from_keyed_account(keyed, context);
    ASSERT_TRUE(built) << c.line << ": " << built.error().message();
    const auto* pool = static_cast<const WhirlpoolAmm*>(built->get());
    const wp::WhirlpoolState state = pool->state();
    for (const auto& mint : {state.token_mint_a, state.token_mint_b})
      accounts[mint] = testing::program_account(testing::mint_data(), solana::TOKEN_PROGRAM_ID);
    const auto updated = (*built)->update(accounts);
    ASSERT_TRUE(updated) << c.line << ": " << updated.error().message();

    const amm::QuoteParams params{c.amount, c.sells_a ? state.token_mint_a : state.token_mint_b,
                                  c.sells_a ? state.token_mint_b : state.token_mint_a,
                                  c.exact_in ? amm::SwapMode::ExactIn : amm::SwapMode::ExactOut};
    const auto q = (*built)->quote(params);
    if (!c.ok) {
      if (q) {
        ++t.quoted_refused;
        ADD_FAILURE() << "quoted where the SDK refuses (" << c.error << "): " << c.line
                      << "\n ours: in " << q->in_amount << " out " << q->out_amount;
      } else {
        ++t.both_refuse;
      }
      continue;
    }
    // How far the walk goes: the dynamic arrays' initialised ticks it crosses.
    if (const auto r = direct_swap(c, state, accounts, 0);
        r && dynamic_ticks_crossed(c, state.current_tick, r->next_tick, state.tick_spacing) > 0)
      ++t.crossing_dynamic;
    if (!q && c.out == 0 && c.exact_in) {
      // The SDK answers nothing out; a quote of nothing is refused by design.
      ++t.zero_out;
      EXPECT_EQ(q.error().message(), "Zero out amount") << c.line;
      continue;
    }
    if (!q) {
      ++t.refused;
      ++t.refusal_reasons[q.error().message()];
      if (q.error().message() == "Invalid index for tick array sequence" &&
          program_needs_a_fourth_array(c, state, accounts)) {
        ++t.program_refuses;
        continue;
      }
      ADD_FAILURE() << "refused where the SDK quotes: " << q.error().message() << "\n" << c.line;
      continue;
    }
    const bool more = c.exact_in ? q->out_amount > c.out : q->in_amount < c.in;
    const bool less = c.exact_in ? q->out_amount < c.out : q->in_amount > c.in;
    if (more) {
      ++t.over;
      ADD_FAILURE() << "over the SDK: " << c.line << "\n ours: in " << q->in_amount << " out "
                    << q->out_amount << " fee " << q->fee_amount;
    } else if (less) {
      ++t.under;
      ADD_FAILURE() << "under the SDK: " << c.line << "\n ours: in " << q->in_amount << " out "
                    << q->out_amount << " fee " << q->fee_amount;
    } else if (q->fee_amount != c.trade_fee) {
      ++t.fee_differs;
      ADD_FAILURE() << "fee differs: " << c.line << "\n ours: " << q->fee_amount;
    } else {
      ++t.equal;
    }
  }
  for (const auto& [feature, t] : tallies) {
    std::printf(
        "%-9s equal %zu, under %zu, over %zu, fee differs %zu, refused where the SDK quotes %zu, "
        "quoted where the SDK refuses %zu, both refuse %zu, nothing out %zu; crossing initialised "
        "ticks of dynamic arrays %zu\n",
        feature.c_str(), t.equal, t.under, t.over, t.fee_differs, t.refused, t.quoted_refused,
        t.both_refuse, t.zero_out, t.crossing_dynamic);
    if (t.program_refuses > 0)
      std::printf("  of which the program refuses for want of a fourth array: %zu\n",
                  t.program_refuses);
    for (const auto& [reason, n] : t.refusal_reasons)
      std::printf("  refused %zu: %s\n", n, reason.c_str());
    // Every feature is exercised by enough quotes, the dynamic layout by walks across its ticks.
    EXPECT_GE(t.equal, 100u) << feature;
    if (feature != "fixed") {
      EXPECT_GE(t.crossing_dynamic, feature == "missing" ? 50u : 100u) << feature;
    }
  }
  EXPECT_EQ(tallies.size(), 5u);
}

}  // namespace
}  // namespace kestrom::core
